/*
 * Moves notes between folders with an inverse on the shared undo manager, and decides when a move
 * may happen or be taken back. Trashing a note that is the user's own is such a move too, while
 * duplicating and final deletion are handed on to the note context's undoable functions. Where a
 * note is replaced by a copy, an empty note is made and filled first, and the source is marked for
 * deletion only after the copy succeeded. Reasons for refused undos gather in one mutex-guarded
 * list, shared by the whole process, until someone takes them.
 */
#include "foundation/NSAny.h"
#include "foundation/NSDate.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVNote+UndoSupport.h"
#include "organize/SVNoteContext+UndoSupport.h"
#include "organize/SVOrganizingSupport.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include <mutex>
#include <utility>

namespace {

// No folder gives an empty identifier, so a log call can pass whatever folder it has.
std::string identifierOf(const std::shared_ptr<SVFolder>& folder) {
    return folder ? folder->identifier() : std::string();
}

} // namespace

bool SVNoteMayMoveToFolder(const SVNote& note, const SVFolder& folder) {
    if (note.markedForDeletion()) {
        SVOrganizingMoveLog().error("Not moving note %@: it is marked for deletion",
                                    note.shortLoggingDescription());
        return false;
    }
    // Only the deleted refusal is tested: a destination reporting any other refusal value still
    // passes here.
    if (folder.destinationRefusal() == SVDestinationRefusal::deleted) {
        SVOrganizingMoveLog().error("Not moving note %@: its destination folder is marked for deletion",
                                    note.shortLoggingDescription());
        return false;
    }
    return true;
}

namespace {
std::string quotedTitle(const std::string& title) {
    return "\"" + title + "\"";
}

// Undos of background moves record from a worker while the reasons may be taken on another thread,
// so the list is touched only with the mutex held.
struct UndoRefusals {
    std::mutex mutex;
    std::vector<std::string> reasons;
};
// Built on first use, which keeps it independent of the order in which other static objects are
// initialized.
UndoRefusals& undoRefusals() {
    static UndoRefusals refusals;
    return refusals;
}
} // namespace

std::optional<SVMoveUndoRefused> SVMoveUndoRefusal(SVNote& note, SVNote* copy, const SVFolder* previousFolder,
                                                   const std::string& placedFolderIdentifier) {
    const std::string name = "the note " + quotedTitle(note.title());
    // A folder inside a deleted parent counts as deleted too: a note put back there would be
    // hidden along with it.
    if (!previousFolder || previousFolder->isMarkedForDeletionIncludingAncestors())
        return SVMoveUndoRefused{
            false, name + " stays where it is: the folder it came from was deleted since the move"};
    if (copy) {
        auto copyFolder = copy->folder();
        // After copy then delete, the original must still be marked and the copy still live. An
        // original no longer marked was restored since, and a copy in the trash was thrown away
        // since, even when the identifiers match.
        if (!note.markedForDeletion() || copy->markedForDeletion() || !copyFolder ||
            copyFolder->isTrashFolder() ||
            (!placedFolderIdentifier.empty() && copyFolder->identifier() != placedFolderIdentifier))
            return SVMoveUndoRefused{
                false, name + " stays where it is: it was deleted, moved or restored since the move"};
        // The original is frozen by its deletion: a copy that differs from it was changed since.
        const auto copyDate = copy->modificationDate();
        const auto originalDate = note.modificationDate();
        // Two missing dates are equal and a single missing one counts as an edit. The has_value
        // comparison comes first, so both dates are read only when both exist; they must then
        // match exactly, with no tolerance.
        const bool sameDate = copyDate.has_value() == originalDate.has_value() &&
                              (!copyDate || copyDate->timeIntervalSinceReferenceDate ==
                                                originalDate->timeIntervalSinceReferenceDate);
        if (!sameDate || copy->title() != note.title() || copy->plainText() != note.plainText())
            return SVMoveUndoRefused{true, name + " stays where it is: it was edited in " +
                                               quotedTitle(copyFolder->localizedTitle()) +
                                               " since the move, and moving it back would drop that edit"};
        return std::nullopt;
    }
    // In a plain move the note itself moved, so there is no second text to compare and later edits
    // do not stop the undo. The background undo passes "(elsewhere)" when the note has left the
    // folder the move chose, which makes the identifier comparison below fail.
    auto folder = note.folder();
    if (note.markedForDeletion() || !folder ||
        (!placedFolderIdentifier.empty() && folder->identifier() != placedFolderIdentifier))
        return SVMoveUndoRefused{false, name + " stays where it is: it was deleted or moved since the move"};
    return std::nullopt;
}

void SVOrganizingRecordUndoRefusal(std::string reason) {
    std::lock_guard lock(undoRefusals().mutex);
    undoRefusals().reasons.push_back(std::move(reason));
}

std::vector<std::string> SVOrganizingTakeUndoRefusals() {
    std::lock_guard lock(undoRefusals().mutex);
    // Taking and emptying happen under one lock, so each reason is handed out once; one recorded
    // meanwhile waits for the next call.
    return std::exchange(undoRefusals().reasons, {});
}

void undoablySetFolder(const std::shared_ptr<SVNote>& note, const std::shared_ptr<SVFolder>& newFolder) {
    if (!note || !newFolder) {
        SVAssert(note && newFolder, "A note and a folder are needed to move a note");
        return;
    }
    // Checked before anything is registered, so a refused move leaves no undo step behind.
    if (!SVNoteMayMoveToFolder(*note, *newFolder))
        return;
    auto& undo = SVSharedUndoManager();
    auto oldFolder = note->folder();
    // The inverse is this same function with the old folder, which must be read before setFolder
    // replaces it. After a move from A to B the entry holds A; running it registers B, which
    // becomes the redo. The captured pointers keep note and folder alive while the entry exists.
    undo.registerUndo(note, [note, oldFolder] { undoablySetFolder(note, oldFolder); });
    const bool fromTrash = oldFolder && oldFolder->isTrashFolder();
    // Only a fresh move names the action; an undo or redo leaves the name as it is.
    if (!sv_isUndoingOrRedoing(undo)) {
        undo.setActionName(SVOrganizingLocalizedString(
            newFolder->isTrashFolder() || fromTrash ? "Trash Note" : "Move Note"));
    }
    // Posted before the folder changes, so observers still find the note in its old folder.
    // Leaving the trash is tested first and wins if both folders are trash.
    if (fromTrash)
        SVOrganizingPost(SVNoteWillMoveFromRecentlyDeletedFolderNotification, NSAny(note));
    else if (newFolder->isTrashFolder())
        SVOrganizingPost(SVNoteWillMoveToRecentlyDeletedFolderNotification, NSAny(note));
    // The default folder comes from the smart folder's account, not from the note's.
    auto folder = newFolder;
    if (folder->isSmartFolder()) {
        SVOrganizingMoveLog().debug(kSVSmartFolderDestinationMessage);
        auto account = folder->account();
        folder = account ? account->defaultFolder() : nullptr;
        if (!folder)
            return;
    }
    if (SVOrganizingMoveLog().isEnabled(SVLogLevel::Debug))
        SVOrganizingMoveLog().debug("Undoably setting folder %@ to note %@.", identifierOf(folder),
                                    note->identifier());
    // Made before setFolder, while the note still reports its old folder: the call is given only
    // the destination.
    auto moveAction = SVCloudSyncingObjectMoveAction::initWithNote(note, folder, false);
    note->setFolder(folder);
    setFolderModificationDate(*note, NSDate::now());
    note->updateChangeCount();
    // An undo records no new activity, but a redo does, as in the background move.
    if (!undo.isUndoing() && moveAction)
        (void)undoablyPersistActivityEventsForMoveAction(*moveAction, note, note, &undo);
}

// Callers that delete the source afterwards depend on this result: on false they must keep the
// source and discard the target.
bool copyValuesToNote(const std::shared_ptr<SVNote>& source, const std::shared_ptr<SVNote>& target) {
    if (!source || !target)
        return false;
    std::string error;
    const bool copied = SVCopyNoteValuesAndText(*source, target, &error);
    if (!copied && !error.empty())
        SVOrganizingCoreDataLog().error("Error copying values to note %@", error);
    return copied;
}

std::vector<std::shared_ptr<SVNote>>
undoablyDuplicateNotes(const std::vector<std::shared_ptr<SVNote>>& notes) {
    auto noteContext = SVNoteContext::sharedContext();
    // The empty test has to come first, because front() is called below. One note that cannot be
    // duplicated stops the whole batch, so there is never a partial result from this check.
    if (notes.empty() || containsUnduplicatableNotes(notes) || !noteContext)
        return {};
    std::vector<std::shared_ptr<NSObject>> sources(notes.begin(), notes.end());
    return undoablyCopyNotes(*noteContext, sources, notes.front()->folder(),
                             SVOrganizingLocalizedString("Duplicate Notes"));
}

std::shared_ptr<SVNote> undoablyDuplicate(const std::shared_ptr<SVNote>& note) {
    auto noteContext = SVNoteContext::sharedContext();
    if (!note || !isDuplicatable(*note) || !noteContext)
        return nullptr;
    // The copy stays in the note's own folder, so source and destination are the same; the true
    // flag sets this action apart from the moves, which pass false.
    auto folder = note->folder();
    return undoablyCopyNote(*noteContext, note, folder,
                            SVCloudSyncingObjectMoveAction::initWithNote(note, folder, true),
                            SVOrganizingLocalizedString("Duplicate Note"));
}

// A note with text in folder A goes to the trash; called again on it there, this deletes it. An
// empty note is deleted at once from any folder. Someone else's shared note takes the first
// branch, whatever its content.
std::shared_ptr<SVNote> undoablyTrashOrDelete(const std::shared_ptr<SVNote>& note) {
    if (!note)
        return nullptr;
    auto account = note->account();
    const std::string accountIdentifier = account ? account->identifier() : std::string();
    if (note->isSharedViaSkyvault() && !note->isOwnedByCurrentUser()) {
        auto trash = trashFolderIfDeleted(*note);
        if (!trash)
            return nullptr;
        // Such a note belongs to a share rooted elsewhere, so it cannot simply be carried to the
        // user's trash: a copy goes there and the original is deleted.
        if (!note->isSharedRootObject()) {
            if (SVOrganizingMoveLog().isEnabled(SVLogLevel::Debug))
                SVOrganizingMoveLog().debug("Moving note from unowned, shared folder to recently deleted "
                                            "folder %@ in account %@ for note %@",
                                            NSAny(trash), accountIdentifier, note->shortLoggingDescription());
            auto copy = SVNote::newEmptyNoteInFolder(trash);
            if (!copy || !copyValuesToNote(note, copy)) {
                // The shared note stays where it is rather than being lost with a failed copy.
                SVDiscardUnsavedNote(copy);
                SVOrganizingCoreDataLog().error(
                    "Not deleting note %@: its copy for the trash could not be made",
                    note->shortLoggingDescription());
                return nullptr;
            }
            copy->updateChangeCount();
            note->markForDeletion();
            return copy;
        }
        if (SVOrganizingMoveLog().isEnabled(SVLogLevel::Debug))
            SVOrganizingMoveLog().debug(
                "Moving shared note as a participant to recently deleted folder %@ in account %@ for note %@",
                trash->identifier(), accountIdentifier, note->shortLoggingDescription());
        // Set directly rather than through undoablySetFolder, so no undo step arises. Nothing is
        // returned because the note itself went to the trash and no copy exists.
        note->setFolder(trash);
        note->markForDeletion();
        return nullptr;
    }
    auto folder = note->folder();
    if (!isEmptyNote(*note) && !(folder && folder->isTrashFolder())) {
        auto trash = trashFolderIfDeleted(*note);
        if (SVOrganizingMoveLog().isEnabled(SVLogLevel::Debug)) {
            // Read for the log line only; the move uses the folder that trashFolderIfDeleted
            // answered.
            auto accountTrash = account ? account->trashFolder() : nullptr;
            SVOrganizingMoveLog().debug(
                "Undoably moving note %@ to the recently deleted folder %@ in account %@",
                note->shortLoggingDescription(), identifierOf(accountTrash), accountIdentifier);
        }
        undoablySetFolder(note, trash);
        return nullptr;
    }
    if (auto noteContext = SVNoteContext::sharedContext())
        undoablyDeleteNote(*noteContext, note, std::nullopt, std::nullopt);
    return nullptr;
}

void unmarkCrossZoneDeletionAndDeleteNote(const std::shared_ptr<SVNote>& note,
                                          const std::shared_ptr<SVFolder>& originalFolder) {
    if (!note || !originalFolder)
        return;
    auto copy = SVNote::newEmptyNoteInFolder(originalFolder);
    if (!copy || !copyValuesToNote(note, copy)) {
        SVDiscardUnsavedNote(copy);
        SVOrganizingCoreDataLog().error("Not deleting note %@: its copy could not be made",
                                        note->shortLoggingDescription());
        return;
    }
    // From here the copy is complete, so the original can go: it is marked and left in no folder.
    // The save is requested last, when both notes have their final state.
    note->markForDeletion();
    note->setFolder(nullptr);
    copy->updateChangeCount();
    (void)SVOrganizingSaveContextAndWaitOf(copy);
}
