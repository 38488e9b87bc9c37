// Undoable deletion, trashing and copying.
#include "OrganizeTestSupport.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVNote+UndoSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVHashtag.h"
#include "velloe_shared/SVLegacyTombstone.h"
#include "velloe_shared/SVNote+Organizing.h"

namespace {

using Deletion = OrganizeTest;

// The notes start in three different folders, so undo has to remember one source folder per note;
// a single common destination would fail the checks on Work and Home. The same call is used again
// at the end, where the notes already lie in the trash and the outcome changes from trashing to
// deleting.
TEST_F(Deletion, TrashingNotesIsNamedByCountAndUndoBracketsTheRestoreWithTheNotifications) {
    auto a = makeNote(notes, "A"), b = makeNote(work, "B"), c = makeNote(home, "C");
    command([&] { undoablyTrashOrDeleteNotes(*store.noteContext, {a, b, c}); });
    EXPECT_EQ(undoManager().undoActionName(), "Trash 3 Notes");
    for (auto& note : {a, b, c})
        EXPECT_EQ(where(note), "Recently Deleted");
    // The first run is checked only at its two ends: the Will notification comes before everything
    // else and the Did notification after it. The full sequence is compared after the undo.
    EXPECT_EQ(posted.front(), SVNoteContextWillUndoablyDeleteOrUndeleteNotes);
    EXPECT_EQ(posted.back(), SVNoteContextDidUndoablyDeleteOrUndeleteNotes);

    // Cleared so the exact comparison below sees only what the undo posts: one Will, one move out
    // of the trash for each of the three notes, one Did, five entries in that order.
    posted.clear();
    undo();
    EXPECT_EQ(where(a), "Notes");
    EXPECT_EQ(where(b), "Work");
    EXPECT_EQ(where(c), "Home");
    EXPECT_EQ(posted, (std::vector<std::string>{SVNoteContextWillUndoablyDeleteOrUndeleteNotes,
                                                SVNoteWillMoveFromRecentlyDeletedFolderNotification,
                                                SVNoteWillMoveFromRecentlyDeletedFolderNotification,
                                                SVNoteWillMoveFromRecentlyDeletedFolderNotification,
                                                SVNoteContextDidUndoablyDeleteOrUndeleteNotes}));
    posted.clear();
    // Redo moves the notes back to the trash but posts neither bracketing notification, so an
    // observer that relies on the pair hears of the first run and the undo, not of a redo.
    redo();
    EXPECT_EQ(where(b), "Recently Deleted");
    EXPECT_EQ(std::count(posted.begin(), posted.end(), SVNoteContextWillUndoablyDeleteOrUndeleteNotes), 0);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), SVNoteContextDidUndoablyDeleteOrUndeleteNotes), 0);

    // From the trash they are deleted: "Delete 2 Notes".
    command([&] { undoablyTrashOrDeleteNotes(*store.noteContext, {a, b}); });
    // The redo left the notes in the trash, so the same call now names itself "Delete", and the
    // count is 2 because c is not in this selection. Deleting sets a mark and keeps the folder,
    // which is why the location still reads "Recently Deleted" with "(deleted)" after it.
    EXPECT_EQ(undoManager().undoActionName(), "Delete 2 Notes");
    EXPECT_EQ(where(a), "Recently Deleted (deleted)");
}

// An empty note skips the trash: it is marked where it lies, so its location reads "Work
// (deleted)" and undo only has to clear the mark.
TEST_F(Deletion, AnEmptyNoteIsDeletedAtOnceWithItsAttachmentsAndUndoBringsThemBack) {
    auto empty = SVNote::newEmptyNoteInFolder(work);
    command([&] { undoablyTrashOrDeleteNotes(*store.noteContext, {empty}); });
    EXPECT_EQ(where(empty), "Work (deleted)");
    undo();
    EXPECT_EQ(where(empty), "Work");

    // A note with text but only attachments otherwise still goes to the trash; deleting it from
    // the trash marks its attachments one by one.
    auto note = makeNote(work, "With files");
    auto first = note->addAttachmentWithData(NSData::fromString("1"), "one.txt");
    auto second = note->addAttachmentWithData(NSData::fromString("2"), "two.txt");
    // The note is put in the trash beforehand, so the delete that follows acts on an already
    // trashed note.
    undoablySetFolder(note, account->trashFolder());
    command([&] { undoablyDeleteNote(*store.noteContext, note, std::nullopt, std::nullopt); });
    EXPECT_EQ(undoManager().undoActionName(), "Delete Note");
    EXPECT_TRUE(first->markedForDeletion());
    EXPECT_TRUE(second->markedForDeletion());
    // One undo has to clear three marks, the note's and those of both attachments. Clearing only
    // the note's would bring back a note whose files are still deleted.
    undo();
    EXPECT_FALSE(note->markedForDeletion());
    EXPECT_FALSE(first->markedForDeletion());
    EXPECT_FALSE(second->markedForDeletion());
    // Undo and redo keep the first run's name and set none of their own.
    EXPECT_EQ(undoManager().redoActionName(), "Delete Note");
    redo();
    EXPECT_EQ(undoManager().undoActionName(), "Delete Note");
    EXPECT_TRUE(note->markedForDeletion());
}

// Work holds a note directly and another one a level down in Sub, so both the marking and the undo
// have to reach through subfolders.
TEST_F(Deletion, DeletingAFolderTrashesAndMarksItsNotesAndTakesItOutOfTheOrder) {
    auto kept = makeNote(work, "Kept");
    auto sub = makeFolder(work, "Sub");
    auto deep = makeNote(sub, "Deep");
    command([&] {
        // Passing the current size as the index appends. The size is read again on each pass, so
        // home, work and shared land at 0, 1 and 2, with work deliberately in the middle.
        for (auto& folder : {home, work, shared})
            undoablySetOrder(account, orderOf(*account).size(), folder);
    });
    command([&] { undoablyDeleteFolder(*store.noteContext, work, true, std::nullopt); });
    EXPECT_EQ(undoManager().undoActionName(), "Delete Folder");
    EXPECT_TRUE(work->markedForDeletion());
    EXPECT_TRUE(sub->markedForDeletion());
    EXPECT_EQ(where(kept), "Recently Deleted (deleted)");
    EXPECT_EQ(where(deep), "Recently Deleted (deleted)");
    // Only the identifier of work leaves the account's order; the neighbours close up and keep
    // their sequence.
    EXPECT_EQ(orderOf(*account), (std::vector<std::string>{home->identifier(), shared->identifier()}));

    // Undo must put each thing back exactly: the deep note into Sub rather than Work, and work at
    // index 1 between its old neighbours rather than at the end.
    undo();
    EXPECT_FALSE(work->markedForDeletion());
    EXPECT_EQ(where(kept), "Work");
    EXPECT_EQ(where(deep), "Sub");
    EXPECT_EQ(orderOf(*account),
              (std::vector<std::string>{home->identifier(), work->identifier(), shared->identifier()}));

    // Without marking, the notes only go to the trash.
    command([&] { undoablyDeleteFolder(*store.noteContext, work, false, std::nullopt); });
    // With false as the third argument the location carries no "(deleted)" suffix, unlike the
    // first deletion above, so the note can still be taken out of the trash.
    EXPECT_EQ(where(kept), "Recently Deleted");

    // The default folder and the trash are not deleted.
    SVLogCapture log;
    // The capture has to exist before this call to catch the error line. Refusal shows in two
    // ways, an unmarked folder and a logged error, and no value is returned to test.
    undoablyDeleteFolder(*store.noteContext, notes, true, std::nullopt);
    EXPECT_FALSE(notes->markedForDeletion());
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "attempting to delete an undeletable folder"));
}

// The note lies in plans, but its event is looked up on shared, the root of the share. An event
// belongs to the root, so it stays readable there while the note itself is deleted.
TEST_F(Deletion, ADeleteEventIsRecordedOnTheShareRootAndRecordedAfreshOnRedo) {
    auto inShare = makeNote(plans, "Shared plan");
    auto privateNote = makeNote(home, "Private");
    command([&] { undoablyTrashOrDeleteNotes(*store.noteContext, {inShare, privateNote}); });
    // Two notes are trashed in one command but just one event results, because the private note is
    // outside the share and contributes none.
    EXPECT_EQ(activityKinds(*shared), std::vector<std::string>{"delete"});
    EXPECT_TRUE(activityKinds(*privateNote).empty());
    undo();
    // Undo takes the event away again instead of adding a second one that cancels it, so the list
    // is empty until the redo records a delete once more.
    EXPECT_TRUE(activityKinds(*shared).empty());
    redo();
    EXPECT_EQ(activityKinds(*shared), std::vector<std::string>{"delete"});
}

// The selection mixes a deletable note with one that is not. The permission check covers the whole
// list before any note is touched, so a refusal can't leave the selection half trashed.
TEST_F(Deletion, UndeletableNotesRefuseTheWholeSelection) {
    auto readOnlyShare = makeFolder(account, "Read only");
    // These three settings together make the folder a read-only share owned by another user, which
    // is what makes the note inside it undeletable.
    readOnlyShare->setSharedRootObject(true);
    readOnlyShare->setOwnerUserRecordName("_bo");
    readOnlyShare->setSharedReadOnly(true);
    auto locked = makeNote(readOnlyShare, "Not mine");
    auto mine = makeNote(work, "Mine");
    SVLogCapture log;
    command([&] { undoablyTrashOrDeleteNotes(*store.noteContext, {mine, locked}); });
    EXPECT_EQ(where(mine), "Work");
    // An empty list means the refusal comes even before the Will notification, so observers never
    // see a Will without its Did.
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(undoManager().canUndo());
    EXPECT_EQ(log.messages(SVLogLevel::Error, "CoreData"),
              std::vector<std::string>{"Attempting to delete undeletable notes"});
}

// The query names two tags, and only the one no note uses may go with the folder. Deleting the
// other would take a tag away from a note that still carries it.
TEST_F(Deletion, ASmartFolderTakesItsUnusedTagsAlongAndUndoBringsThemBack) {
    auto smart = makeFolder(account, "Tagged");
    smart->setFolderType(SVFolderTypeSmart);
    smart->setSmartFolderQueryJSON(R"({"tags": ["#garden", "#work"]})");
    // Both hashtags must exist as objects before the folder is deleted. The second is created as
    // "#Work" while the query and the note write "#work", so the spellings differ in case.
    auto garden = SVHashtag::hashtagForText("#garden", account);
    auto workTag = SVHashtag::hashtagForText("#Work", account);
    makeNote(home, "Meeting notes #work");
    command([&] { undoablyDeleteFolder(*store.noteContext, smart, true, std::nullopt); });
    EXPECT_TRUE(garden->markedForDeletion());
    EXPECT_FALSE(workTag->markedForDeletion()); // a note still uses it
    // Once marked, the tag is no longer found by its standardized text, which is written without
    // the # sign.
    EXPECT_EQ(SVHashtag::hashtagWithStandardizedContent("garden", true, account), nullptr);
    undo();
    EXPECT_FALSE(garden->markedForDeletion());
}

// A tombstone is keyed by the identifier of the deleted object and exists only as long as the
// deletion stands: deleting creates it and undo removes it. A note counts as imported through its
// content hash, a folder through a flag.
TEST_F(Deletion, NotesAndFoldersFromTheOlderStoreLeaveTombstonesWhileDeleted) {
    auto imported = makeNote(work, "Imported");
    setLegacyContentHashAtImport(*imported, "hash-1");
    auto importedFolder = makeFolder(account, "Old folder");
    setImportedFromLegacy(*importedFolder, true);
    command([&] { undoablyDeleteNote(*store.noteContext, imported, std::nullopt, std::nullopt); });
    auto tombstone = SVLegacyTombstone::tombstoneForObjectIdentifier(imported->identifier(), *context);
    ASSERT_TRUE(tombstone);
    // The hash set on the note at import is carried over to the tombstone, so it can still be read
    // there after the note is deleted.
    EXPECT_EQ(tombstone->contentHash(), "hash-1");
    undo();
    EXPECT_EQ(SVLegacyTombstone::tombstoneForObjectIdentifier(imported->identifier(), *context), nullptr);
    command([&] { undoablyDeleteFolder(*store.noteContext, importedFolder, true, std::nullopt); });
    EXPECT_TRUE(SVLegacyTombstone::tombstoneForObjectIdentifier(importedFolder->identifier(), *context));
    undo();
    EXPECT_EQ(SVLegacyTombstone::tombstoneForObjectIdentifier(importedFolder->identifier(), *context),
              nullptr);
}

using Copying = OrganizeTest;

// The same pointer is checked after each step. Redo has to revive this very copy; making a second
// one would leave the first marked as deleted and fail the last location check.
TEST_F(Copying, DuplicatingANoteIsUndoneByDeletingTheCopyAndRedoneByUndeletingIt) {
    auto note = makeNote(work, "Checklist");
    std::shared_ptr<SVNote> copy;
    command([&] { copy = undoablyDuplicate(note); });
    ASSERT_TRUE(copy);
    EXPECT_EQ(undoManager().undoActionName(), "Duplicate Note");
    EXPECT_EQ(where(copy), "Work");
    EXPECT_EQ(copy->plainText(), "Checklist");
    undo();
    EXPECT_EQ(where(copy), "Work (deleted)");
    redo();
    EXPECT_EQ(where(copy), "Work");

    // An empty selection does nothing.
    EXPECT_TRUE(undoablyDuplicateNotes({}).empty());
    // The name is still that of the earlier duplicate, which shows that the empty call neither
    // registered an action nor renamed the existing one.
    EXPECT_EQ(undoManager().undoActionName(), "Duplicate Note");
}

// The sources come from three folders and all copies go to home, so the result order can only come
// from the order of the selection, not from where the notes were.
TEST_F(Copying, CopyingSeveralNotesKeepsTheirOrderAndNamesTheActionByCount) {
    auto a = makeNote(notes, "One"), b = makeNote(work, "Two"), c = makeNote(home, "Three");
    std::vector<std::shared_ptr<SVNote>> copies;
    command([&] { copies = undoablyCopyNotes(*store.noteContext, {a, b, c}, home, std::nullopt); });
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter result.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0]->plainText(), "One");
    EXPECT_EQ(copies[1]->plainText(), "Two");
    EXPECT_EQ(copies[2]->plainText(), "Three");
    EXPECT_EQ(undoManager().undoActionName(), "Copy 3 Notes");
    undo();
    for (auto& copy : copies)
        EXPECT_TRUE(copy->markedForDeletion());
}

TEST_F(Copying, ACopyWithinAShareRecordsACopyEventAndAMoveOutOfAShareNoneAtTheCopy) {
    auto note = makeNote(shared, "Budget");
    std::shared_ptr<SVNote> copy;
    command([&] { copy = undoablyDuplicate(note); });
    ASSERT_TRUE(copy);
    EXPECT_EQ(activityKinds(*copy), std::vector<std::string>{"copy"});

    // Out of the share into an unshared folder of the account: copy then delete; the event is on
    // the share's root (a move out), nothing on the copy.
    std::shared_ptr<SVNote> moved;
    command([&] {
        // The move action is built before the move runs, while the note still lies in shared, so
        // it can describe where the note came from.
        moved = undoablyMoveNote(note, home, SVCloudSyncingObjectMoveAction::initWithNote(note, home, false));
    });
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, note);
    EXPECT_TRUE(activityKinds(*moved).empty());
    EXPECT_EQ(activityKinds(*shared), std::vector<std::string>{"move"});
    // The source is marked in its old folder and does not pass through the trash.
    EXPECT_EQ(where(note), "Shared (deleted)");
}

TEST_F(Copying, CopyingAFolderTreeUndoesInOneStep) {
    auto sub = makeFolder(work, "Sub");
    makeNote(work, "Top");
    makeNote(sub, "Inside");
    // A custom sort type is set so that the comparison further down means something; two folders
    // left at their defaults would compare equal even if nothing had been copied.
    work->setCustomNoteSortType(SVFolderCustomNoteSortType{SVFolderNoteSortOrderTitle, 0});
    std::shared_ptr<SVFolder> copy;
    command([&] {
        copy = undoablyCopyFolder(*store.noteContext, work, cloud, true, std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(copy);
    EXPECT_EQ(undoManager().undoActionName(), "Copy Folder");
    EXPECT_EQ(copy->title(), "Work");
    EXPECT_EQ(copy->account(), cloud);
    EXPECT_EQ(copy->customNoteSortType(), work->customNoteSortType());
    ASSERT_EQ(copy->visibleNotes().size(), 1u);
    ASSERT_EQ(copy->visibleSubFolders().size(), 1u);
    auto copiedSub = copy->visibleSubFolders().front();
    EXPECT_EQ(copiedSub->title(), "Sub");
    ASSERT_EQ(copiedSub->visibleNotes().size(), 1u);
    // The copied subfolder and note are held before the undo, so their marks can be checked
    // afterwards on the same objects without looking them up in the visible lists.
    auto inside = copiedSub->visibleNotes().front();
    undo();
    EXPECT_TRUE(copy->markedForDeletion());
    EXPECT_TRUE(copiedSub->markedForDeletion());
    EXPECT_TRUE(inside->markedForDeletion());
    // Folders and notes were all created inside one command. Any part registered as a step of its
    // own would still be undoable here.
    EXPECT_FALSE(undoManager().canUndo());
}

// Marking saves by itself, and so does its undo: the context has no pending changes after either,
// although the test never calls save.
TEST_F(Copying, MarkingNotesAsScrapleafIsUndoneWithTheOppositeMarkAndSaved) {
    auto a = makeNote(work, "Quick"), b = makeNote(work, "Quicker");
    command([&] { undoablyMarkNotes(*store.noteContext, {a, b}, true); });
    EXPECT_TRUE(a->isScrapleaf());
    EXPECT_FALSE(context->hasChanges());
    undo();
    EXPECT_FALSE(a->isScrapleaf());
    EXPECT_FALSE(b->isScrapleaf());
    EXPECT_FALSE(context->hasChanges());
}

// The note is moved to another account, which takes a copy, and copying needs the readable text.
// The same call is therefore made twice, first with the note closed and then with it open.
TEST_F(Copying, ALockedNoteIsCopiedSealedAndOnlyWhenOpen) {
    auto locked = makeNote(work, "PIN 4711");
    ASSERT_TRUE(locked->lockWithPassphrase("open sesame"));
    ASSERT_TRUE(store.noteContext->save());
    // Locking alone is not enough for the first half; the note has to be closed again so that its
    // text can't be read.
    SVCryptor::deauthenticateNote(*locked);

    // Closed: no copy, a debug line, nothing to undo, the source untouched.
    SVLogCapture log;
    std::shared_ptr<SVNote> copy;
    command([&] { copy = undoablyMoveNote(locked, cloudNotes, std::nullopt); });
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(locked->markedForDeletion());
    EXPECT_EQ(locked->folder(), work);
    EXPECT_FALSE(undoManager().canUndo());
    EXPECT_TRUE(log.contains(SVLogLevel::Debug, "Not authenticated to copy note " + locked->identifier()));

    // Open: the copy is locked with the same passphrase and nothing of its text is in the clear.
    ASSERT_TRUE(SVCryptor::authenticateNote(*locked, "open sesame"));
    command([&] { copy = undoablyMoveNote(locked, cloudNotes, std::nullopt); });
    ASSERT_TRUE(copy);
    EXPECT_TRUE(locked->markedForDeletion());
    EXPECT_TRUE(copy->isPasswordProtected());
    // Saved before the stored data is read, so the search below looks at what was written for the
    // copy. The digits searched for occur in the note's text and not in the passphrase.
    ASSERT_TRUE(store.noteContext->save());
    auto stored = copy->noteData();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toString().find("4711"), std::string::npos);
    // Closing all notes drops the access the copy may still have from the move. Only then do the
    // wrong and the right passphrase show that the copy is really sealed.
    SVCryptor::deauthenticateAllNotes();
    EXPECT_EQ(copy->mergeableString(), nullptr);
    EXPECT_FALSE(SVCryptor::authenticateNote(*copy, "wrong"));
    ASSERT_TRUE(SVCryptor::authenticateNote(*copy, "open sesame"));
    EXPECT_EQ(copy->plainText(), "PIN 4711");
}

TEST_F(Copying, ANoteWhoseTextCannotBeCopiedStaysAndNoHalfCopyIsLeft) {
    auto damaged = SVNote::newEmptyNoteInFolder(work);
    // These bytes are not a readable note document, so copying the text fails after the move has
    // been requested.
    damaged->setNoteData(NSData::fromString("not a note document"));
    // Counted beforehand, so a partly made copy left in the target account would show as one note
    // more.
    const auto cloudNotesBefore = cloud->notes().size();
    std::shared_ptr<SVNote> result;
    command([&] { result = undoablyMoveNote(damaged, cloudNotes, std::nullopt); });
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(damaged->markedForDeletion());
    EXPECT_EQ(damaged->folder(), work);
    EXPECT_EQ(cloud->notes().size(), cloudNotesBefore);
    EXPECT_FALSE(undoManager().canUndo());

    // The copy operations leave such a note out of their results.
    std::vector<std::shared_ptr<SVNote>> copies;
    auto good = makeNote(work, "Fine");
    // The damaged note comes first, so its failure must not stop the one after it. With one of two
    // notes skipped, a position in the result no longer matches the position in the selection.
    command([&] { copies = undoablyCopyNotes(*store.noteContext, {damaged, good}, home, std::nullopt); });
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front()->plainText(), "Fine");
}

} // namespace
