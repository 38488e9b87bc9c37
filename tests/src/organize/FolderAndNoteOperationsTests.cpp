// The undoable folder, attachment and note operations and the subfolder order: each operation
// runs as one command, then undo and redo, with what the user would see after each step.
#include "OrganizeTestSupport.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVNote+UndoSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_support/SVAssert.h"

namespace {

using FolderOperations = OrganizeTest;

// The rename event follows the title through undo and redo: it is there while the new title stands
// and gone once the old one is back.
TEST_F(FolderOperations, RenamingASharedFolderRecordsAnEventThatUndoRemovesAndRedoRecordsAgain) {
    command([&] { undoablySetTitle(shared, "Team"); });
    EXPECT_EQ(shared->title(), "Team");
    EXPECT_EQ(undoManager().undoActionName(), "Set Folder Name");
    // The date comes from the test's clock, which stands at a fixed time, so it can be compared
    // exactly.
    EXPECT_EQ(dateForLastTitleModification(*shared), NSDate(kOrganizeTestNow));
    EXPECT_EQ(activityKinds(*shared), std::vector<std::string>{"rename"});

    undo();
    EXPECT_EQ(shared->title(), "Shared");
    EXPECT_TRUE(activityKinds(*shared).empty());
    EXPECT_EQ(undoManager().redoActionName(), "Set Folder Name");

    // The clock is moved on 60 seconds between undo and redo. Without that step a revived old
    // event and a newly recorded one would carry the same timestamp and could not be told apart.
    clock->standin_advance(60);
    redo();
    EXPECT_EQ(shared->title(), "Team");
    // Asserted because the next statement takes the first event from the list, which must not be
    // empty.
    ASSERT_EQ(activityKinds(*shared), std::vector<std::string>{"rename"});
    auto event = SVPersistedActivityEventFor(shared->cloudSyncingObjectActivityEvents().front());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->timestamp, NSDate(kOrganizeTestNow + 60)); // a fresh event, not the undone one

    // An unshared folder records nothing.
    command([&] { undoablySetTitle(work, "Office"); });
    EXPECT_TRUE(activityKinds(*work).empty());
}

TEST_F(FolderOperations, UndoOfAnAttachmentRenameRestoresBothTitles) {
    auto note = makeNote(notes, "With a file");
    auto attachment = note->addAttachmentWithUTI("public.data");
    ASSERT_TRUE(attachment);
    // The two titles start out different, one with text and one with no value. An undo that
    // restored a single title, or wrote the same text to both, would be caught.
    attachment->setTitle(std::string("scan.pdf"));
    attachment->setUserTitle(std::nullopt);

    // The last argument says whether the rename is the user's. With true both titles are written;
    // with false, as at the end of the test, only the title changes.
    command([&] { undoablySetTitle(attachment, std::string("Tax return"), true); });
    EXPECT_EQ(attachment->title(), "Tax return");
    EXPECT_EQ(attachment->userTitle(), "Tax return");
    EXPECT_EQ(undoManager().undoActionName(), "Set Attachment Name");

    undo();
    EXPECT_EQ(attachment->title(), "scan.pdf");
    EXPECT_EQ(attachment->userTitle(), std::nullopt); // not left as the renamed text

    redo();
    EXPECT_EQ(attachment->title(), "Tax return");
    EXPECT_EQ(attachment->userTitle(), "Tax return");

    // A rename that is not the user's keeps the user title.
    command([&] { undoablySetTitle(attachment, std::string("scan-2.pdf"), false); });
    EXPECT_EQ(attachment->title(), "scan-2.pdf");
    EXPECT_EQ(attachment->userTitle(), "Tax return");
}

// An empty order means no custom order exists. Adding the moved folder to it would start one by
// accident, so placing it last happens only where an order is already present.
TEST_F(FolderOperations, MovingAFolderPlacesItLastOnlyInANonEmptyOrder) {
    auto inner = makeFolder(home, "Inner");
    // Home has no custom order: it stays empty.
    command([&] { undoablyMoveFolder(work, home); });
    EXPECT_EQ(work->parent(), home);
    // Home now has two subfolders, Inner and Work, and its stored order is still empty.
    EXPECT_TRUE(orderOf(*home).empty());
    EXPECT_EQ(undoManager().undoActionName(), "Move Folder");
    undo();
    // No parent means the folder is back at the top level of its account.
    EXPECT_EQ(work->parent(), nullptr);

    // Three ordered subfolders: the moved one becomes the fourth.
    auto a = makeFolder(plans, "A"), b = makeFolder(plans, "B"), c = makeFolder(plans, "C");
    command([&] {
        // The folders are appended as C, A, B, at indexes 0, 1 and 2. That sequence is not
        // alphabetical, so a listing sorted by title could not pass for the stored order.
        for (auto& folder : {c, a, b})
            undoablySetOrder(plans, orderOf(*plans).size(), folder);
    });
    command([&] { undoablyMoveFolder(inner, plans); });
    EXPECT_EQ(subfolderTitles(*plans), "C,A,B,Inner");
    undo();
    // Undo has to reverse both effects of the move, the new parent and the entry at index 3. If
    // only the parent were restored, the identifier of Inner would stay behind in the order of
    // plans.
    EXPECT_EQ(inner->parent(), home);
    EXPECT_EQ(subfolderTitles(*plans), "C,A,B");
}

// Across accounts the folder is not reparented. A new tree is built in the target account and the
// old one is marked, so callers must go on with the returned folder and not with the one they
// passed in.
TEST_F(FolderOperations, AFolderMovedIntoAnotherAccountIsCopiedWithItsNotesAndTheSourceDeleted) {
    auto sub = makeFolder(work, "Sub");
    auto first = makeNote(work, "First"), second = makeNote(work, "Second"), deep = makeNote(sub, "Deep");
    std::vector<std::shared_ptr<SVNote>> reported;
    std::shared_ptr<SVFolder> moved;
    command([&] {
        moved = undoablyMoveFolder(work, cloudNotes->account(), cloud,
                                   [&](auto& note) { reported.push_back(note); });
    });
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, work);
    EXPECT_EQ(moved->account(), cloud);
    EXPECT_EQ(moved->title(), "Work");
    EXPECT_TRUE(work->markedForDeletion());
    // The block gets each note as it was before the move.
    EXPECT_EQ(reported.size(), 3u);
    // The reported notes are the originals, compared by pointer, and include the one from the
    // subfolder. The order in which they are reported is not fixed here.
    for (auto& note : {first, second, deep}) {
        EXPECT_NE(std::find(reported.begin(), reported.end(), note), reported.end());
        EXPECT_TRUE(note->markedForDeletion()) << note->title();
    }
    // Two notes at the top and one inside Sub: the tree keeps its shape instead of being flattened
    // into three notes in one folder.
    ASSERT_EQ(moved->visibleNotes().size(), 2u);
    ASSERT_EQ(moved->visibleSubFolders().size(), 1u);
    EXPECT_EQ(moved->visibleSubFolders().front()->title(), "Sub");
    EXPECT_EQ(moved->visibleSubFolders().front()->visibleNotes().size(), 1u);

    // One undo reverses both halves, marking the new folder and clearing the marks on the old
    // tree. If just one half were undone, the user would see the folder twice or not at all.
    undo();
    EXPECT_FALSE(work->markedForDeletion());
    EXPECT_TRUE(moved->markedForDeletion());
    for (auto& note : {first, second, deep})
        EXPECT_FALSE(note->markedForDeletion()) << note->title();
    EXPECT_EQ(first->folder(), work);
}

TEST_F(FolderOperations, AFolderMovedBesideOneOfTheSameTitleIsRenamedAndRefusedWhereContentsCannotMove) {
    // It shares its title with the top-level work folder, which is no conflict while it lies
    // inside home. Moved to the top level the two would be siblings, so it becomes "Work 2".
    auto other = makeFolder(home, "Work");
    command([&] { undoablyMoveFolder(other, account); });
    EXPECT_EQ(other->title(), "Work 2");
    EXPECT_EQ(other->parent(), nullptr);
    undo();
    // The rename belongs to the move, so a single undo takes back both title and parent.
    EXPECT_EQ(other->title(), "Work");
    EXPECT_EQ(other->parent(), home);

    // Not into itself or its own subfolder: nothing changes and nothing is registered.
    auto inner = makeFolder(home, "Inner");
    SVLogCapture cycleLog;
    // A refused move returns the folder that was passed in, not null. The result alone doesn't
    // tell a caller of the refusal; the unchanged parent and the error line do.
    EXPECT_EQ(undoablyMoveFolder(home, inner), home);
    EXPECT_EQ(home->parent(), nullptr);
    // The earlier move was already undone, so an undo step found here could only come from the
    // refused call.
    EXPECT_FALSE(undoManager().canUndo());
    EXPECT_TRUE(cycleLog.contains(SVLogLevel::Error, "into itself or one of its subfolders"));

    // A read-only share takes nothing in.
    auto readOnly = makeFolder(account, "Read only");
    // Shared root, foreign owner and read-only together make a folder whose contents can't be
    // moved in or out.
    readOnly->setSharedRootObject(true);
    readOnly->setOwnerUserRecordName("_bo");
    readOnly->setSharedReadOnly(true);
    SVLogCapture log;
    std::shared_ptr<SVFolder> result;
    command([&] { result = undoablyMoveFolder(home, readOnly, nullptr, nullptr); });
    EXPECT_EQ(result, home);
    EXPECT_EQ(home->parent(), nullptr);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error,
                     "Attempting to move notes into a folder that doesn't allow moving contents in or out"));
}

using SubfolderOrder = OrganizeTest;

// One row of the table. The index counts positions in the order without the child: D, not yet in a
// list of three, may go to 3, but A, already in it, leaves only two entries, so 3 is past the end.
struct OrderCase {
    const char* name;
    std::vector<const char*> initial; // titles in the order
    const char* child;
    NSUInteger index;
    std::vector<const char*> expected;
    // An index past the end still takes effect, with the child placed last; the fault is logged in
    // addition to that.
    bool faultLogged;
};

TEST_F(SubfolderOrder, SettingAnIndexPlacesTheSubfolderAndUndoPutsItBack) {
    const OrderCase cases[] = {
        {"new, past the end", {"A", "B", "C"}, "D", 5, {"A", "B", "C", "D"}, true},
        {"new, at the end", {"A", "B", "C"}, "D", 3, {"A", "B", "C", "D"}, false},
        {"new, in the middle", {"A", "B", "C"}, "D", 1, {"A", "D", "B", "C"}, false},
        {"present, past the end", {"A", "B", "C"}, "A", 3, {"B", "C", "A"}, true},
        {"present, first", {"A", "B", "C"}, "C", 0, {"C", "A", "B"}, false},
    };
    std::map<std::string, std::shared_ptr<SVFolder>> folders;
    // All four folders are made once and reused by each row. D is a subfolder of plans from the
    // start but is in no initial order.
    for (auto title : {"A", "B", "C", "D"})
        folders[title] = makeFolder(plans, title);
    // Reads the stored order itself, so D shows up only once it has been placed. Each identifier
    // is looked up and used at once, so the order must hold no identifier without a folder.
    auto titles = [&] {
        std::vector<std::string> out;
        for (auto& identifier : orderOf(*plans))
            out.push_back(SVFolder::folderWithIdentifier(identifier, *context)->title());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one container, so the order is emptied and refilled directly, without the
        // undoable call under test. A row then doesn't depend on what the one before it left
        // behind.
        plans->subFolderIdentifiersOrderedSet()->removeAllObjects();
        for (auto title : c.initial)
            plans->subFolderIdentifiersOrderedSet()->addObject(folders[title]->identifier());
        const auto before = titles();
        SVLogCapture log;
        posted.clear();
        command([&] { undoablySetOrder(plans, c.index, folders[c.child]); });
        EXPECT_EQ(titles(), std::vector<std::string>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(log.contains(SVLogLevel::Fault, "Illegal subfolder"), c.faultLogged);
        EXPECT_EQ(undoManager().undoActionName(), "Set Folder Order");
        // Comparing the whole list shows that one change posts one notification, even where a
        // present child is first taken out and then put in again.
        EXPECT_EQ(posted, std::vector<std::string>{SVNoteContainerOrderDidChangeNotification});
        // Placing a folder also stamps the child itself, not only the container that holds the
        // order.
        EXPECT_EQ(folders[c.child]->parentModificationDate(), NSDate(kOrganizeTestNow));
        undo();
        EXPECT_EQ(titles(), before);
    }
}

// The folder is a subfolder of plans but not in its order, so there is nothing to remove.
// Observers are still told, yet no step is registered, since an undo would have no change to
// reverse.
TEST_F(SubfolderOrder, RemovingAnAbsentSubfolderIsNamedAndPostedButRegistersNothing) {
    auto a = makeFolder(plans, "A");
    posted.clear();
    undoablyRemoveFromOrder(plans, a);
    EXPECT_EQ(posted, std::vector<std::string>{SVNoteContainerOrderDidChangeNotification});
    EXPECT_FALSE(undoManager().canUndo());
}

TEST_F(SubfolderOrder, MovingASubfolderRepairsAStaleOrderAndOneUndoTakesItAllBack) {
    auto a = makeFolder(plans, "A"), b = makeFolder(plans, "B"), c = makeFolder(plans, "C");
    auto order = plans->subFolderIdentifiersOrderedSet();
    // The stored order begins as an identifier that belongs to no folder, followed by C. A and B
    // are missing from it and are shown after C by title.
    order->addObject("STALE");
    order->addObject(c->identifier());
    // Visible order: C (ordered) then A, B by title. Move A to the front.
    command([&] { undoablyMoveSubFolder(plans, a, 0); });
    EXPECT_EQ(subfolderTitles(*plans), "A,C,B");
    // The move writes the whole visible order, not just the moved folder: from C, A, B it becomes
    // A, C, B. B gets an entry for the first time and the stale one is dropped.
    EXPECT_EQ(orderOf(*plans), (std::vector<std::string>{a->identifier(), c->identifier(), b->identifier()}));
    undo();
    EXPECT_EQ(orderOf(*plans), std::vector<std::string>{c->identifier()}); // without the stale entry

    SVAssertCapture assertions;
    // The assertion is captured so that the test can go on and check that it was raised.
    undoablyMoveSubFolder(account, a, 0); // A is not a top-level folder
    EXPECT_FALSE(assertions.empty());
}

using NoteOperations = OrganizeTest;

TEST_F(NoteOperations, MovingANoteOutOfTheTrashIsATrashActionAndAnnounced) {
    auto note = makeNote(notes, "Receipt");
    auto trash = account->trashFolder();
    ASSERT_TRUE(trash);
    command([&] { undoablySetFolder(note, trash); });
    EXPECT_EQ(undoManager().undoActionName(), "Trash Note");
    EXPECT_EQ(posted, std::vector<std::string>{SVNoteWillMoveToRecentlyDeletedFolderNotification});
    posted.clear();
    command([&] { undoablySetFolder(note, work); });
    // Leaving the trash carries the same action name as entering it; only the notification tells
    // the direction. A move with the trash at neither end, like the next one, is called "Move
    // Note".
    EXPECT_EQ(undoManager().undoActionName(), "Trash Note");
    EXPECT_EQ(posted, std::vector<std::string>{SVNoteWillMoveFromRecentlyDeletedFolderNotification});
    command([&] { undoablySetFolder(note, home); });
    EXPECT_EQ(undoManager().undoActionName(), "Move Note");
    // Three commands were run and two are undone: from home back to work, then from work back to
    // the trash, where the first command had put the note.
    undo();
    undo();
    EXPECT_EQ(where(note), "Recently Deleted");
}

// The redirect is settled before the move is registered, so the undo leads back to work, the
// folder the note really left, and the smart folder plays no part in it.
TEST_F(NoteOperations, ANoteMovedToASmartFolderGoesToTheDefaultFolderAndUndoRestoresItsFolder) {
    auto smart = makeFolder(account, "Tagged");
    smart->setFolderType(SVFolderTypeSmart);
    auto note = makeNote(work, "Idea");
    SVLogCapture log;
    command([&] { undoablySetFolder(note, smart); });
    EXPECT_EQ(note->folder(), notes);
    auto messages = log.messages(SVLogLevel::Debug, "Move");
    ASSERT_GE(messages.size(), 2u);
    // The order of the messages matters: first the refusal of the smart folder, then the move
    // itself, which already names the default folder's identifier. Further messages may follow, so
    // only a minimum of two is required.
    EXPECT_NE(messages[0].find("Tried to set the folder to be a smart folder"), std::string::npos);
    EXPECT_EQ(messages[1],
              "Undoably setting folder " + notes->identifier() + " to note " + note->identifier() + ".");
    undo();
    EXPECT_EQ(note->folder(), work);
}

TEST_F(NoteOperations, MovingANoteRecordsItsMoveWithinAShareAndNothingForTheFolderItIsIn) {
    auto note = makeNote(shared, "Agenda");
    // Moving a note to the folder it is already in returns the note itself and registers nothing,
    // so the user doesn't get an undo step without a visible effect.
    command([&] { EXPECT_EQ(undoablyMoveNote(note, shared), note); });
    EXPECT_FALSE(undoManager().canUndo());

    std::shared_ptr<SVNote> moved;
    command([&] {
        moved =
            undoablyMoveNote(note, plans, SVCloudSyncingObjectMoveAction::initWithNote(note, plans, false));
    });
    EXPECT_EQ(moved, note); // within its share: a plain move
    EXPECT_EQ(activityKinds(*note), std::vector<std::string>{"move"});
    undo();
    // One undo takes back both the folder change and the event that was recorded on the note.
    EXPECT_EQ(note->folder(), shared);
    EXPECT_TRUE(activityKinds(*note).empty());
}

// Two cases end without an undo step. A note inside someone else's share is replaced by a copy in
// the trash, while a note that is itself the root of such a share is trashed and marked with no
// copy.
TEST_F(NoteOperations, TrashingNotesOfSharesOwnedBySomeoneElseLeavesNothingToUndo) {
    auto theirs = makeFolder(account, "Theirs");
    theirs->setSharedRootObject(true);
    theirs->setOwnerUserRecordName("_bo");
    auto inTheirs = makeNote(theirs, "Their note");
    std::shared_ptr<SVNote> copy;
    command([&] { copy = undoablyTrashOrDelete(inTheirs); });
    ASSERT_TRUE(copy);
    EXPECT_EQ(where(copy), "Recently Deleted");
    EXPECT_EQ(copy->plainText(), "Their note");
    EXPECT_TRUE(inTheirs->markedForDeletion());

    auto joined = makeNote(notes, "Shared with me");
    joined->setSharedRootObject(true);
    joined->setOwnerUserRecordName("_bo");
    // Null is the normal result here: no copy was made, and the note has still been dealt with, as
    // its location shows.
    command([&] { EXPECT_EQ(undoablyTrashOrDelete(joined), nullptr); });
    EXPECT_EQ(where(joined), "Recently Deleted (deleted)");
    // This covers both commands of the test, since neither was undone in between.
    EXPECT_FALSE(undoManager().canUndo());
}

TEST_F(NoteOperations, ATrashCopyThatCannotBeMadeLeavesTheSharedNoteInPlace) {
    auto theirs = makeFolder(account, "Theirs");
    theirs->setSharedRootObject(true);
    theirs->setOwnerUserRecordName("_bo");
    auto damaged = SVNote::newEmptyNoteInFolder(theirs);
    damaged->setNoteData(NSData::fromString("not a note document"));
    const auto trashNotesBefore = account->trashFolder()->notes().size();
    // Null now means that the copy failed. As a successful call can return null too, a caller has
    // to look at the note's own mark to tell the two apart.
    command([&] { EXPECT_EQ(undoablyTrashOrDelete(damaged), nullptr); });
    EXPECT_FALSE(damaged->markedForDeletion());
    // The count is the same as before, so the failed attempt left no partly made copy in the
    // trash.
    EXPECT_EQ(account->trashFolder()->notes().size(), trashNotesBefore);
}

TEST_F(NoteOperations, CopyingValuesCopiesTheTextAndAttachmentsAndRegistersNoUndo) {
    auto source = makeNote(work, "Original text");
    source->setIsPinned(true);
    auto attachment = source->addAttachmentWithData(NSData::fromString("bytes"), "notes.txt");
    ASSERT_TRUE(attachment);
    source->appendAttachment(*attachment);
    auto target = SVNote::newEmptyNoteInFolder(home);
    EXPECT_TRUE(copyValuesToNote(source, target));
    EXPECT_TRUE(target->isPinned());
    EXPECT_EQ(target->visibleAttachments().size(), 1u);
    // The target gets an attachment object of its own with equal bytes. With a shared object, a
    // change to one note's file would show in the other.
    EXPECT_NE(target->visibleAttachments().front(), attachment);
    EXPECT_EQ(target->visibleAttachments().front()->media()->data(), NSData::fromString("bytes"));
    EXPECT_FALSE(undoManager().canUndo());
}

// The source is marked only once its copy in the target folder has succeeded. Marking it first
// would lose the content whenever the copy fails, as it does for the damaged note below.
TEST_F(NoteOperations, UnmarkingACrossZoneDeletionKeepsTheNoteWhenItsCopyFails) {
    auto note = makeNote(work, "Moved away");
    unmarkCrossZoneDeletionAndDeleteNote(note, home);
    EXPECT_TRUE(note->markedForDeletion());
    ASSERT_EQ(home->visibleNotes().size(), 1u);
    EXPECT_EQ(home->visibleNotes().front()->plainText(), "Moved away");

    auto damaged = SVNote::newEmptyNoteInFolder(work);
    damaged->setNoteData(NSData::fromString("garbage"));
    unmarkCrossZoneDeletionAndDeleteNote(damaged, home);
    EXPECT_FALSE(damaged->markedForDeletion());
    EXPECT_EQ(damaged->folder(), work);
}

} // namespace
