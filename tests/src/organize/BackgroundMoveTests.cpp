// The background move by object IDs: progress, cancellation, skipped notes, copy then delete,
// undo and redo through new tasks, the one undo group registered when the task completes, and
// a failed save reported as a failure.
#include "OrganizeTestSupport.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSProgress.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVNote+UndoSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVLongRunningTaskController.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreLocation.h"
#include <mutex>
#include <sqlite3.h>

namespace {

// Fixture that runs one move to its end and hands back what the callbacks reported, so that a test
// can compare the report with the notes, the undo manager and the log.
class BackgroundMove : public OrganizeTest {
protected:
    struct Run {
        bool done = false;
        std::vector<std::shared_ptr<SVNote>> moved;
        // Notes that were named but not moved, for example because an earlier run had moved them
        // or their destination had been deleted.
        SVObjectIDs notMoved;
        std::shared_ptr<NSError> error;
        std::shared_ptr<SVLongRunningTaskController> controller;
        std::vector<int64_t> completed; // the completed count after each note
        // Stays at -1 if no progress is ever reported.
        int64_t total = -1;
    };

    // Saves what the worker must find, starts the move and waits for its completion.
    Run move(const std::vector<std::shared_ptr<SVNote>>& notesToMove, const std::shared_ptr<SVFolder>& folder,
             int64_t cancelAfter = -1, std::optional<std::string> actionName = std::nullopt) {
        EXPECT_TRUE(store.noteContext->save());
        // The callbacks hold the record and the mutex by shared pointer, so both stay alive for as
        // long as a callback can still run.
        auto run = std::make_shared<Run>();
        auto mutex = std::make_shared<std::mutex>();
        run->controller = undoablyMoveNotes(
            *store.noteContext, notesToMove, folder, actionName, nullptr,
            [run](const std::vector<std::shared_ptr<SVNote>>& moved, const SVObjectIDs& notMoved,
                  const std::shared_ptr<NSError>& error) {
                run->moved = moved;
                run->notMoved = notMoved;
                run->error = error;
                run->done = true;
            },
            [run, mutex, cancelAfter](NSProgress& progress) {
                std::lock_guard lock(*mutex);
                run->completed.push_back(progress.completedUnitCount());
                run->total = progress.totalUnitCount();
                // A negative limit never cancels. With a limit of 4, the call after the fourth
                // note finds 4 >= 4 and cancels, so the fifth note is not started and completed
                // ends as 1, 2, 3, 4.
                if (cancelAfter >= 0 && progress.completedUnitCount() >= cancelAfter)
                    progress.cancel();
            });
        waitForTasks();
        EXPECT_TRUE(run->done);
        // Copied after the tasks have ended, so the record can be read without the lock.
        return *run;
    }

    std::vector<std::shared_ptr<SVNote>> makeNotes(const std::shared_ptr<SVFolder>& folder, int count) {
        std::vector<std::shared_ptr<SVNote>> made;
        for (int i = 0; i < count; ++i)
            made.push_back(makeNote(folder, "Note " + std::to_string(i)));
        return made;
    }

    // A note marked for deletion has a place such as "Work (deleted)", so it is not counted under
    // "Work".
    size_t countIn(const std::vector<std::shared_ptr<SVNote>>& list, const std::string& place) {
        return static_cast<size_t>(
            std::count_if(list.begin(), list.end(), [&](auto& note) { return where(note) == place; }));
    }
};

TEST_F(BackgroundMove, TenNotesMoveWithProgressAndUndoAndRedoAsTasks) {
    auto ten = makeNotes(work, 10);
    auto run = move(ten, home);
    EXPECT_EQ(run.total, 10);
    EXPECT_EQ(run.completed, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(run.controller->progressFormatString(), "Moving note %ld of %ld…");
    // The format keeps its two placeholders; the text below has them filled with the completed and
    // the total count.
    EXPECT_EQ(run.controller->progressText(), "Moving note 10 of 10…");
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.moved, ten); // plain moves: the notes themselves, objects of the main context
    EXPECT_EQ(countIn(ten, "Home"), 10u);
    EXPECT_EQ(undoManager().undoActionName(), "Move 10 Notes");
    // The group was registered already closed, so a following command does not fall into it.
    EXPECT_EQ(undoManager().groupingLevel(), 0);

    undo();
    // Undo only starts another task, so the notes can be checked once that task has ended. The
    // same holds for redo.
    waitForTasks();
    EXPECT_EQ(countIn(ten, "Work"), 10u);
    EXPECT_EQ(undoManager().redoActionName(), "Move 10 Notes");

    redo();
    waitForTasks();
    EXPECT_EQ(countIn(ten, "Home"), 10u);
    EXPECT_EQ(undoManager().undoActionName(), "Move 10 Notes");
}

TEST_F(BackgroundMove, RedoingOneMoveKeepsTheMovesAfterItRedoable) {
    auto first = makeNotes(work, 3);
    auto second = makeNote(work, "Second");
    (void)move(first, home);
    (void)move({second}, home, -1, "Move Second");
    // Undoing both moves leaves two redo steps, with the first move's on top.
    undo();
    waitForTasks();
    undo();
    waitForTasks();
    EXPECT_EQ(countIn(first, "Work"), 3u);
    EXPECT_EQ(where(second), "Work");

    redo();
    waitForTasks();
    EXPECT_EQ(countIn(first, "Home"), 3u);
    // An undo manager normally drops its redo steps when an undo step is registered outside a
    // redo. The redone move registers its step when its task ends, after redo() has returned, so
    // the second move's redo step could be lost here.
    ASSERT_TRUE(undoManager().canRedo());
    EXPECT_EQ(undoManager().redoActionName(), "Move Second");
    redo();
    waitForTasks();
    EXPECT_EQ(where(second), "Home");

    // The redone moves undo again, in order, with what their tasks did.
    undo();
    waitForTasks();
    EXPECT_EQ(where(second), "Work");
    undo();
    waitForTasks();
    EXPECT_EQ(countIn(first, "Work"), 3u);
}

TEST_F(BackgroundMove, CancellingKeepsTheNotesMovedSoFarAndUndoMovesOnlyThoseBack) {
    auto ten = makeNotes(work, 10);
    auto run = move(ten, home, 4);
    EXPECT_EQ(run.completed, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(run.moved.size(), 4u);
    EXPECT_EQ(countIn(ten, "Home"), 4u);
    // What was done is in the store.
    EXPECT_FALSE(context->hasChanges());

    // One of the others goes to Home without undo: undoing the move must leave it there.
    ten[9]->setFolder(home);
    // This change bypasses the undo functions, so the undo manager knows nothing of it.
    ASSERT_TRUE(store.noteContext->save());
    undo();
    waitForTasks();
    // The four moved notes come back and five never left: 4 + 5 = 9. The tenth was put into Home
    // by hand and is not touched.
    EXPECT_EQ(countIn(ten, "Work"), 9u);
    EXPECT_EQ(where(ten[9]), "Home");
}

TEST_F(BackgroundMove, NotesThatNoLongerExistAreSkippedAndCounted) {
    auto kept = makeNotes(work, 2);
    auto gone = makeNote(work, "Gone");
    ASSERT_TRUE(store.noteContext->save());
    // The ID is taken while the note is still stored; the deletion is then saved so that the
    // worker cannot find the note.
    auto goneID = gone->objectID();
    context->deleteObject(gone);
    ASSERT_TRUE(store.noteContext->save());

    // The missing note stands between two existing ones, which shows that the work goes on after a
    // skip.
    SVObjectIDs ids = {kept[0]->objectID(), goneID, kept[1]->objectID()};
    SVObjectIDMap folders;
    // The destination is given per note, keyed by the note's ID; here they all go to Home.
    for (auto& id : ids)
        folders[SVObjectIDKey(id)] = home->objectID();
    SVLogCapture log;
    bool done = false;
    SVObjectIDs moved;
    auto controller =
        undoablyMoveNoteIDs(*store.noteContext, ids, folders, "Move", nullptr,
                            [&](const SVObjectIDs& ids, const SVObjectIDs&, const std::shared_ptr<NSError>&) {
                                moved = ids;
                                done = true;
                            });
    waitForTasks();
    ASSERT_TRUE(done);
    // The skipped note is left out of the moved IDs but counted in the progress: two moved, yet
    // the text reaches 3 of 3.
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(controller->progressText(), "Moving note 3 of 3…");
    EXPECT_TRUE(log.contains(SVLogLevel::Info, "Cannot retrieve note to be processed — skipping"));
    EXPECT_EQ(countIn(kept, "Home"), 2u);
}

TEST_F(BackgroundMove, AMoveAcrossAccountsIsUndoneByTheCopysMarkAndRedoneWithANewCopy) {
    auto note = makeNote(work, "Travels");
    auto attachment = note->addAttachmentWithData(NSData::fromString("ticket"), "ticket.txt");
    ASSERT_TRUE(attachment);
    note->appendAttachment(*attachment);
    auto run = move({note}, cloudNotes);
    ASSERT_EQ(run.moved.size(), 1u);
    auto copy = run.moved.front();
    // A note cannot change its account, so the move makes a copy there and marks the original and
    // its attachment for deletion.
    EXPECT_NE(copy, note);
    EXPECT_EQ(where(copy), "Notes");
    EXPECT_EQ(copy->account(), cloud);
    EXPECT_EQ(copy->plainText().find("Travels"), 0u);
    EXPECT_TRUE(note->markedForDeletion());
    EXPECT_TRUE(attachment->markedForDeletion());

    undo();
    waitForTasks();
    // Undo swaps the marks: the original and its attachment lose theirs and the copy gets one.
    // Nothing is copied back.
    EXPECT_FALSE(note->markedForDeletion());
    EXPECT_FALSE(attachment->markedForDeletion());
    EXPECT_TRUE(copy->markedForDeletion());
    EXPECT_EQ(where(note), "Work");

    redo();
    waitForTasks();
    EXPECT_TRUE(note->markedForDeletion());
    std::shared_ptr<SVNote> second;
    // The first copy is still marked for deletion and so is not among the visible notes; what the
    // loop finds is the copy made by the redo.
    for (auto& candidate : cloudNotes->visibleNotes())
        second = candidate;
    ASSERT_TRUE(second);
    EXPECT_NE(second, copy);
}

TEST_F(BackgroundMove, ASmartFolderDestinationSendsNotesToTheDefaultFolder) {
    auto smart = makeFolder(account, "Tagged");
    // A smart folder cannot take the note itself, so the move has to choose another folder of the
    // account.
    smart->setFolderType(SVFolderTypeSmart);
    auto note = makeNote(work, "Idea");
    move({note}, smart);
    EXPECT_EQ(where(note), "Notes");
}

TEST_F(BackgroundMove, ALockedOpenNoteAcrossAccountsEndsAsItsCopyOutsideTheUndo) {
    auto locked = makeNote(work, "Safe combination");
    ASSERT_TRUE(locked->lockWithPassphrase("pass"));
    auto run = move({locked}, cloudNotes);
    ASSERT_EQ(run.moved.size(), 1u);
    auto copy = run.moved.front();
    EXPECT_TRUE(copy->isPasswordProtected());
    EXPECT_TRUE(locked->markedForDeletion());
    // An unlocked note moved across accounts can be undone, as tested above. For this locked one
    // no undo step is registered, although the move itself was carried out.
    EXPECT_FALSE(undoManager().canUndo());
}

TEST_F(BackgroundMove, TheUndoGroupIsRegisteredClosedWhenTheTaskCompletes) {
    auto note = makeNote(work, "Slow");
    ASSERT_TRUE(store.noteContext->save());
    bool done = false;
    // Called directly and not through move(), because the test has to act between the start of the
    // task and its end.
    undoablyMoveNotes(*store.noteContext, {note}, home, std::nullopt, nullptr,
                      [&](auto&, auto&, auto&) { done = true; });
    // While the task runs no group is open; another command is a step of its own.
    EXPECT_EQ(undoManager().groupingLevel(), 0);
    undoManager().beginUndoGrouping();
    undoablySetTitle(work, "Office");
    undoManager().endUndoGrouping();
    waitForTasks();
    ASSERT_TRUE(done);
    // The move was started before the rename but registered its step when it completed, so it lies
    // on top and is undone first.
    EXPECT_EQ(undoManager().undoActionName(), "Move 1 Notes");
    undo();
    waitForTasks();
    // The note is back in its old folder, which keeps its new title because the rename has not
    // been undone.
    EXPECT_EQ(where(note), "Office");
    EXPECT_EQ(undoManager().undoActionName(), "Set Folder Name");
}

TEST_F(BackgroundMove, MovingIntoAShareRecordsItsActivityAndUndoRemovesIt) {
    auto note = makeNote(plans, "Route");
    auto run = move({note}, shared);
    ASSERT_EQ(run.moved.size(), 1u);
    EXPECT_EQ(activityKinds(*note), std::vector<std::string>{"move"});
    undo();
    waitForTasks();
    // Undo takes the note out of the share by another move, and that move must not leave an
    // activity either.
    EXPECT_TRUE(activityKinds(*note).empty());
    EXPECT_EQ(where(note), "Plans");
}

TEST_F(BackgroundMove, AFailedSaveIsReportedAndKeepsNothing) {
    auto notesToMove = makeNotes(work, 3);
    // The move saves through this context, so a hook here fails the worker's save while the save
    // at the start of move() still succeeds.
    auto worker = store.noteContext->snapshotManagedObjectContext();
    worker->standin_setSaveTestHook([]() -> std::expected<void, NSError> {
        return std::unexpected(NSError::withDescription("Test", 1, "disk full"));
    });
    SVLogCapture log;
    auto run = move(notesToMove, home);
    worker->standin_setSaveTestHook(nullptr);
    ASSERT_TRUE(run.error);
    // The three notes were processed before the save failed; what counts as moved is what was
    // saved.
    EXPECT_TRUE(run.moved.empty());
    EXPECT_EQ(countIn(notesToMove, "Work"), 3u);
    EXPECT_FALSE(undoManager().canUndo());
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "Error while saving after processing notes."));
}

TEST_F(BackgroundMove, ASaveFailingAfterTheFirstBatchKeepsThatBatchAndReportsTheFailure) {
    // Twenty more than one batch holds, so the move needs two batches and therefore two saves.
    const int count = static_cast<int>(kSVNoteProcessingBatchSize) + 20;
    auto many = makeNotes(work, count);
    auto worker = store.noteContext->snapshotManagedObjectContext();
    auto saves = std::make_shared<int>(0);
    worker->standin_setSaveTestHook([saves]() -> std::expected<void, NSError> {
        // The first save passes, the second fails. The first batch is then stored in Home and the
        // last 20 notes stay in Work.
        if (++*saves == 2)
            return std::unexpected(NSError::withDescription("Test", 1, "disk full"));
        return {};
    });
    auto run = move(many, home);
    worker->standin_setSaveTestHook(nullptr);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.moved.size(), kSVNoteProcessingBatchSize);
    EXPECT_EQ(countIn(many, "Home"), kSVNoteProcessingBatchSize);
    EXPECT_EQ(countIn(many, "Work"), 20u);
    // The error does not cost the undo step: the stored batch can still be moved back, which
    // brings all the notes into Work again.
    ASSERT_TRUE(undoManager().canUndo());
    undo();
    waitForTasks();
    EXPECT_EQ(countIn(many, "Work"), static_cast<size_t>(count));
}

TEST_F(BackgroundMove, ANoteListedTwiceMovesOnceAndItsUndoLeavesNoCopy) {
    auto note = makeNote(work, "Twice");
    // Across accounts a repeated note would show as a second copy. The repeat is dropped and is
    // not reported as not moved either.
    auto run = move({note, note}, cloudNotes);
    ASSERT_EQ(run.moved.size(), 1u);
    EXPECT_TRUE(run.notMoved.empty());
    EXPECT_EQ(cloudNotes->visibleNotes().size(), 1u);
    undo();
    waitForTasks();
    EXPECT_EQ(where(note), "Work");
    EXPECT_TRUE(cloudNotes->visibleNotes().empty());
}

TEST_F(BackgroundMove, ARunAgainMovesOnlyWhatIsLeftAndNamesTheRest) {
    auto three = makeNotes(work, 3);
    // Cancelled after the first note, so its copy exists and the original is marked for deletion;
    // the other two are untouched.
    auto stopped = move(three, cloudNotes, 1);
    ASSERT_EQ(stopped.moved.size(), 1u);
    auto again = move(three, cloudNotes);
    EXPECT_EQ(again.moved.size(), 2u);
    // The first original is still in the list but already marked, so it is named here and not
    // copied again. That makes 1 + 2 = 3 copies in all.
    ASSERT_EQ(again.notMoved.size(), 1u);
    EXPECT_EQ(SVObjectIDKey(again.notMoved.front()), SVObjectIDKey(three[0]->objectID()));
    EXPECT_EQ(cloudNotes->visibleNotes().size(), 3u);
    EXPECT_EQ(countIn(three, "Work (deleted)"), 3u);
}

TEST_F(BackgroundMove, WhatTheStoreHoldsNowDecidesEachBatch) {
    // Another writer deletes a note and the destination after the notes were named; the worker
    // reads the store afresh for its batch and moves nothing into the deleted folder.
    auto two = makeNotes(work, 2);
    auto other = makeNote(work, "Other");
    ASSERT_TRUE(store.noteContext->save());
    auto writer = store.noteContext->workerManagedObjectContext();
    // Work on a context that has its own queue goes through a block on that queue; here the
    // context plays the other writer.
    writer->performBlockAndWait([&] {
        auto folder = sv_existingObjectWithID<SVFolder>(home->objectID(), *writer);
        ASSERT_TRUE(folder);
        folder->markForDeletion();
        ASSERT_TRUE(writer->save());
    });
    auto run = move(two, home);
    EXPECT_TRUE(run.moved.empty());
    EXPECT_EQ(run.notMoved.size(), 2u);
    EXPECT_EQ(countIn(two, "Work"), 2u);
    // Nothing was moved, so there must be no empty step on the undo stack.
    EXPECT_FALSE(undoManager().canUndo());
    (void)other;
}

TEST_F(BackgroundMove, UndoLeavesWhatWasDeletedOrMovedSinceAsItIs) {
    auto plain = makeNotes(work, 2);
    auto across = makeNote(work, "Across");
    (void)move(plain, home);
    auto run = move({across}, cloudNotes);
    ASSERT_EQ(run.moved.size(), 1u);
    auto copy = run.moved.front();
    // Since the moves, another process deleted one moved note, moved the other, and deleted the
    // copy made across accounts.
    auto writer = store.noteContext->workerManagedObjectContext();
    writer->performBlockAndWait([&] {
        // The writer looks up each object by its ID, since objects of the main context must not be
        // used on its queue.
        sv_existingObjectWithID<SVNote>(plain[0]->objectID(), *writer)->markForDeletion();
        sv_existingObjectWithID<SVNote>(plain[1]->objectID(), *writer)
            ->setFolder(sv_existingObjectWithID<SVFolder>(notes->objectID(), *writer));
        sv_existingObjectWithID<SVNote>(copy->objectID(), *writer)->markForDeletion();
        ASSERT_TRUE(writer->save());
    });
    drain();
    // The move across accounts was the last one, so it is undone first; the plain move follows
    // with the second undo.
    undo();
    waitForTasks();
    EXPECT_TRUE(across->markedForDeletion()); // not brought back beside its deleted copy
    EXPECT_TRUE(copy->markedForDeletion());
    undo();
    waitForTasks();
    // Undo takes a note back only from where the move had put it. One note stays deleted in Home,
    // the other stays in Notes, and neither returns to Work.
    EXPECT_EQ(where(plain[0]), "Home (deleted)");
    EXPECT_EQ(where(plain[1]), "Notes");
}

TEST_F(BackgroundMove, UndoLeavesACopyEditedSinceWithItsEditAndNamesTheNote) {
    auto edited = makeNote(work, "Edited later");
    auto untouched = makeNote(work, "Untouched");
    auto run = move({edited, untouched}, cloudNotes);
    ASSERT_EQ(run.moved.size(), 2u);
    // The order of the moved notes is not assumed; the copy is found by its title.
    auto copy = run.moved.front()->title() == "Edited later" ? run.moved.front() : run.moved.back();
    (void)SVOrganizingTakeUndoRefusals();
    // Since the move, another program edited the copy of one note.
    auto writer = store.noteContext->workerManagedObjectContext();
    writer->performBlockAndWait([&] {
        auto stored = sv_existingObjectWithID<SVNote>(copy->objectID(), *writer);
        // A new text, a new modification date and a raised change count together make this an edit
        // that undo can notice.
        stored->setAttributedString(NSAttributedString(u"Edited later\nwith a line added"));
        stored->setModificationDate(NSDate::now());
        stored->updateChangeCount();
        ASSERT_TRUE(writer->save());
    });
    drain();
    undo();
    waitForTasks();
    // The edited copy stays with its edit; the original is not brought back beside it.
    EXPECT_FALSE(copy->markedForDeletion());
    EXPECT_NE(copy->plainText().find("with a line added"), std::string::npos);
    EXPECT_TRUE(edited->markedForDeletion());
    // The other note goes back as before.
    EXPECT_FALSE(untouched->markedForDeletion());
    EXPECT_EQ(where(untouched), "Work");
    // Taking the refusals also empties the list, which is why it was emptied before the undo:
    // older entries would spoil the count.
    const auto refusals = SVOrganizingTakeUndoRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals.front(),
              "the note \"Edited later\" stays where it is: it was edited in \"Notes\" since "
              "the move, and moving it back would drop that edit");
}

TEST_F(BackgroundMove, ABatchMeetingAChangeMadeMeanwhileIsDoneAgain) {
    auto notesToMove = makeNotes(work, 3);
    auto worker = store.noteContext->snapshotManagedObjectContext();
    auto saves = std::make_shared<int>(0);
    worker->standin_setSaveTestHook([saves]() -> std::expected<void, NSError> {
        // The first save reports a merge conflict and the second goes through, so the batch is
        // done twice and the hook sees two saves.
        if (++*saves == 1)
            return std::unexpected(NSError(NSCocoaErrorDomain, NSManagedObjectMergeError));
        return {};
    });
    auto run = move(notesToMove, home);
    worker->standin_setSaveTestHook(nullptr);
    EXPECT_FALSE(run.error);
    // Three, not six: notes handled in the attempt that was thrown away are not counted again.
    EXPECT_EQ(run.moved.size(), 3u);
    EXPECT_EQ(*saves, 2);
    EXPECT_EQ(countIn(notesToMove, "Home"), 3u);
    undo();
    waitForTasks();
    EXPECT_EQ(countIn(notesToMove, "Work"), 3u);
}

// Repeats nothing of the tests above; it only puts the store into a real file, so that a second
// SQLite connection can look at it during a move.
class BackgroundMoveOnDisk : public BackgroundMove {
protected:
    bool storedOnDisk() const override { return true; }

    // The store's object rows that no save has written: reserved for an object outside a save,
    // they stay in the file when the process is killed before its save.
    int64_t unsavedRows() const {
        sqlite3* database = nullptr;
        // Stays at -1 if the file cannot be opened or queried, so a failed read is not mistaken
        // for a count of 0.
        int64_t count = -1;
        // A separate connection sees what has been committed to the file and not the changes of a
        // transaction still open elsewhere.
        if (sqlite3_open_v2(diskFolder->file(kSVModernStoreFilename).c_str(), &database, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(database, "SELECT count(*) FROM e_SVCloudSyncingObject WHERE saved = 0",
                                   -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
            // The statement has to be finalized before the close, since sqlite3_close refuses
            // while one is open. Both calls accept a null pointer, so a failed open or prepare
            // needs no branch of its own.
            sqlite3_finalize(statement);
        }
        sqlite3_close(database);
        return count;
    }
};

TEST_F(BackgroundMoveOnDisk, AKillInTheMiddleOfABatchLeavesNoRowBehind) {
    // Across accounts each note is copied: the copies exist only in the batch until it is saved.
    auto notesToMove = makeNotes(work, 6);
    ASSERT_TRUE(store.noteContext->save());
    ASSERT_EQ(unsavedRows(), 0);
    auto seen = std::make_shared<std::vector<int64_t>>();
    bool done = false;
    undoablyMoveNotes(
        *store.noteContext, notesToMove, cloudNotes, std::nullopt, nullptr,
        [&](auto&, auto&, auto&) { done = true; },
        [this, seen](NSProgress& progress) {
            // What the file holds here is what a kill at this moment leaves.
            if (progress.completedUnitCount() == 3)
                seen->push_back(unsavedRows());
        });
    waitForTasks();
    ASSERT_TRUE(done);
    // Exactly one entry shows that the callback did look at the file after the third note; a
    // callback that never got there would leave the list empty and fail.
    EXPECT_EQ(*seen, std::vector<int64_t>{0});
    EXPECT_EQ(cloudNotes->visibleNotes().size(), 6u);
    EXPECT_EQ(unsavedRows(), 0);

    // A batch whose save fails keeps nothing either.
    auto more = makeNotes(work, 3);
    auto worker = store.noteContext->snapshotManagedObjectContext();
    worker->standin_setSaveTestHook([]() -> std::expected<void, NSError> {
        return std::unexpected(NSError::withDescription("Test", 1, "disk full"));
    });
    auto run = move(more, cloudNotes);
    worker->standin_setSaveTestHook(nullptr);
    ASSERT_TRUE(run.error);
    // The three copies made before the failed save have left no reserved rows behind.
    EXPECT_EQ(unsavedRows(), 0);
}

} // namespace
