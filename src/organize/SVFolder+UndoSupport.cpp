/*
 * Renames folders and attachments and moves folders and notes, with each change registered at the
 * shared undo manager. A setter reads the old value, registers a closure that calls the same
 * setter with it, then writes the new one, so running an undo registers the redo. The movers build
 * on the setters: they refuse bad destinations before changing anything, ask SVMoveDecision
 * whether the object can change its parent or must be copied and its source deleted, and go
 * through subfolders and notes when copying. The folder rename and the folder move save the
 * context at their end; the parent setter does not.
 */
#include "foundation/NSDate.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVMoveDecision.h"
#include "organize/SVNote+UndoSupport.h"
#include "organize/SVNoteContainer+UndoSupport.h"
#include "organize/SVNoteContext+UndoSupport.h"
#include "organize/SVOrganizingSupport.h"
#include "organize/SVUndoSupportProtocols.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVAssert.h"

namespace {

// Sets both titles of an attachment and registers the change back to the titles it had.
void undoablySetAttachmentTitles(const std::shared_ptr<SVAttachment>& attachment,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::string>& userTitle) {
    auto& undo = SVSharedUndoManager();
    // Both are read before the setters below run. Say the title is "a" with no user title, and the
    // user renames it to "b": undo calls this function with "a" and no user title, and that call
    // in turn registers "b" and "b" for the redo.
    auto oldTitle = attachment->title();
    auto oldUserTitle = attachment->userTitle();
    undo.registerUndo(attachment, [attachment, oldTitle, oldUserTitle] {
        undoablySetAttachmentTitles(attachment, oldTitle, oldUserTitle);
    });
    undo.setActionName(SVOrganizingLocalizedString("Set Attachment Name"));
    attachment->setTitle(title);
    // For a rename that is not the user's, undoablySetTitle passes the present user title, which
    // is equal here and so is not written.
    if (userTitle != oldUserTitle)
        attachment->setUserTitle(userTitle);
    attachment->updateChangeCount();
    attachment->attachmentDidChange();
}

std::shared_ptr<SVNoteContext> sharedNoteContext() {
    return SVNoteContext::sharedContext();
}

} // namespace

void undoablySetTitle(const std::shared_ptr<SVAttachment>& attachment,
                      const std::optional<std::string>& title, bool isUserDefined) {
    if (!attachment)
        return;
    // Undo brings back the user title too, not only the title (a rename by the user sets both).
    undoablySetAttachmentTitles(attachment, title, isUserDefined ? title : attachment->userTitle());
}

void undoablySetTitle(const std::shared_ptr<SVFolder>& folder, const std::string& title) {
    if (!folder)
        return;
    auto& undo = SVSharedUndoManager();
    const std::string oldTitle = folder->title();
    undo.registerUndo(folder, [folder, oldTitle] { undoablySetTitle(folder, oldTitle); });
    undo.setActionName(SVOrganizingLocalizedString("Set Folder Name"));
    folder->setTitle(title);
    // Undo and redo come through here as well, so a title that is brought back gets the time of
    // the undo, not the date it had before.
    setDateForLastTitleModification(*folder, NSDate::now());
    folder->updateChangeCount();
    // An undo records no rename event. During a redo isUndoing() is false, so the event is
    // recorded afresh and its removal registered again.
    if (!undo.isUndoing()) {
        auto record = persistRenameActivityEventForObject(*folder, *folder);
        registerUndoForCloudSyncingObjectActivityEvent(undo, record, folder);
    }
    SVOrganizingSaveContextOf(folder);
}

void undoablySetParentFolder(const std::shared_ptr<SVFolder>& folder,
                             const std::shared_ptr<SVFolder>& parent) {
    if (!folder)
        return;
    std::shared_ptr<SVCloudSyncingObject> toParent = parent;
    // The action is made before anything changes, while the folder still has its old parent. A nil
    // parent is passed on as nil and stands for the top level.
    undoablySetParentFolder(folder, parent,
                            SVCloudSyncingObjectMoveAction::initWithFolder(folder, toParent, false));
}

void undoablySetParentFolder(const std::shared_ptr<SVFolder>& folder, const std::shared_ptr<SVFolder>& parent,
                             const SVMoveActionOrNil& moveAction) {
    if (!folder)
        return;
    auto& undo = SVSharedUndoManager();
    auto oldParent = folder->parent();
    // The container whose order lists the folder now: its parent, or its account when it sits at
    // the top level. This has to be worked out and used before setParent below, after which the
    // folder no longer tells where it was.
    std::shared_ptr<SVCloudSyncingObject> container = oldParent;
    if (!container)
        container = folder->account();
    undoablyRemoveFromOrder(SVNoteContainerOf(container), folder);
    // Without a move action nothing is recorded, and an undo records nothing either. The same
    // action travels in the closure below, so a redo, where isUndoing() is false, records the move
    // again.
    if (!undo.isUndoing() && moveAction)
        (void)undoablyPersistActivityEventsForMoveAction(*moveAction, folder, folder, &undo);
    undo.registerUndo(
        folder, [folder, oldParent, moveAction] { undoablySetParentFolder(folder, oldParent, moveAction); });
    undo.setActionName(SVOrganizingLocalizedString("Move Folder"));
    folder->setParent(parent);
    folder->setParentModificationDate(NSDate::now());
    // Unlike the folder rename, this does not save; undoablyMoveFolder saves once, after the
    // folder has its place in the order.
    folder->updateChangeCount();
}

void updateChangeCountRecursively(const SVFolder& constFolder) {
    // The folder is changed although it comes in as const, so the object behind the reference must
    // not itself be defined const. The walk uses notes() and children(), not the visible lists
    // that the move below goes by.
    auto& folder = const_cast<SVFolder&>(constFolder);
    folder.updateChangeCount();
    for (auto& note : folder.notes()) {
        note->updateChangeCount();
        for (auto& attachment : note->attachments()) {
            attachment->updateChangeCount();
            if (auto media = attachment->media())
                media->updateChangeCount();
        }
    }
    for (auto& child : folder.children())
        updateChangeCountRecursively(*child);
}

std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container) {
    // The account is taken from the container, be it a folder or an account. If the container is
    // no folder and gives no account, the full version below has nowhere to move to and answers
    // the folder unmoved.
    auto noteContainer = SVNoteContainerOf(container);
    return undoablyMoveFolder(folder, container,
                              noteContainer ? noteContainer->noteContainerAccount() : nullptr, std::nullopt,
                              nullptr);
}

std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container,
                                             const std::shared_ptr<SVAccount>& account,
                                             const SVNoteMovedBlock& noteMovedBlock) {
    return undoablyMoveFolder(folder, container, account, std::nullopt, noteMovedBlock);
}

std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container,
                                             const std::shared_ptr<SVAccount>& account,
                                             const SVMoveActionOrNil& moveAction,
                                             const SVNoteMovedBlock& noteMovedBlock) {
    if (!folder)
        return nullptr;
    // Nil when the container is an account or nil. From here on, no destination folder means the
    // top level of the account.
    auto destinationFolder = std::dynamic_pointer_cast<SVFolder>(container);
    if (!SVMoveDecision::mayMoveFolderInto(*folder, destinationFolder.get())) {
        SVOrganizingCoreDataLog().error("Not moving folder %@: the account's trash, default and Scrapleaf "
                                        "folders stay in place, and no folder goes into the trash",
                                        folder->shortLoggingDescription());
        return nullptr;
    }
    std::shared_ptr<SVCloudSyncingObject> destinationContainer = destinationFolder;
    if (!destinationContainer)
        destinationContainer = account;
    // Whatever account is named, nothing goes into a deleted folder or account: the folder and
    // its notes would live on there, hidden from every list.
    if ((destinationFolder && destinationFolder->destinationRefusal() == SVDestinationRefusal::deleted) ||
        (!destinationFolder && account && !account->canMoveAddOrDeleteContents())) {
        SVOrganizingCoreDataLog().error("Not moving folder %@: its destination is marked for deletion",
                                        folder->shortLoggingDescription());
        return nullptr;
    }
    // What gets its place in the order, is saved and is answered at the end: the source itself,
    // unless the copy branch puts the copy here.
    std::shared_ptr<SVFolder> result = folder;
    // A named account is enough to go on, even if the destination folder answers false here. With
    // neither, the folder itself is answered, not nullptr, as it is for a move into itself below;
    // a non-nil answer is therefore no proof that the folder moved.
    if (!(destinationFolder && destinationFolder->canMoveAddOrDeleteContents()) && !account) {
        SVOrganizingCoreDataLog().error(
            "Attempting to move notes into a folder that doesn't allow moving contents in or out: %@",
            folder->shortLoggingDescription());
        SVOrganizingSaveContextOf(result);
        return result;
    }
    if (destinationFolder &&
        (destinationFolder == folder || destinationFolder->isDescendantOfFolder(*folder))) {
        // The store refuses such a parent; nothing is changed or registered, and nothing claims
        // the folder moved.
        SVOrganizingCoreDataLog().error("Not moving folder %@ into itself or one of its subfolders",
                                        folder->shortLoggingDescription());
        return result;
    }
    if (SVMoveDecision::exceedsFolderDepthLimit({folder}, destinationFolder.get())) {
        // The store's loader refuses a deeper tree: nothing is changed or registered.
        SVOrganizingCoreDataLog().error("Not moving folder %@: its subfolders would nest deeper than "
                                        "folders may there",
                                        folder->shortLoggingDescription());
        return nullptr;
    }
    auto destinationAccount =
        account ? account : (destinationFolder ? destinationFolder->account() : nullptr);
    const std::string newTitle =
        deduplicatingTitle(folder->title(), folder, destinationFolder, destinationAccount);
    // The rename is registered before the move and so undone after it, once the folder is back.
    // The copy branch relies on it too, as the copy takes its title from folder->title(). An
    // unchanged title is not set, which spares an undo step, a new title date and a rename event.
    if (newTitle != folder->title())
        undoablySetTitle(folder, newTitle);

    if (!SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(folder, destinationContainer)) {
        undoablySetParentFolder(folder, destinationFolder, moveAction);
    } else if (auto noteContext = sharedNoteContext()) {
        auto copy =
            undoablyCopyFolder(*noteContext, folder, destinationAccount, false, moveAction, std::nullopt);
        if (copy) {
            // Title and parent of the new copy are set directly, with no undo entries of their
            // own, and before the activity is recorded, so that the copy is already in its place
            // by then.
            copy->setTitle(folder->title());
            copy->setParent(destinationFolder);
            if (moveAction)
                (void)undoablyPersistActivityEventsForMoveAction(*moveAction, nullptr, copy,
                                                                 &SVSharedUndoManager());
            // Each subfolder goes through this whole function with the copy as its destination.
            // Across accounts, for F holding G: F is copied, G is copied into F's copy, G's notes
            // move and G is deleted, and then F's own notes move and F is deleted. No move action
            // is passed down, so the move is recorded for the top folder alone.
            for (auto& subfolder : SVCheckedFolderUndoSupport(folder)->subfoldersForCopying())
                undoablyMoveFolder(subfolder, copy, destinationAccount, std::nullopt, noteMovedBlock);
            bool allNotesMoved = true;
            // A smart folder's notes are not moved along; undoablyMoveNote likewise does not put a
            // note into a smart folder but into the default one. allNotesMoved stays true, so the
            // source is deleted.
            if (!folder->isSmartFolder()) {
                for (auto& note : folder->visibleNotes()) {
                    // nullptr is how undoablyMoveNote reports a note that was left behind. The
                    // loop goes on, so the other notes still move, and the block gets this note as
                    // well.
                    if (!undoablyMoveNote(note, copy, std::nullopt))
                        allNotesMoved = false;
                    if (noteMovedBlock)
                        noteMovedBlock(note);
                }
            }
            if (allNotesMoved) {
                undoablyDeleteFolder(*noteContext, folder, true, moveAction, std::nullopt);
            } else {
                // A note that could not be copied stays in the source folder, which therefore
                // stays too.
                SVOrganizingCoreDataLog().error(
                    "Not deleting folder %@: some of its notes could not be moved",
                    folder->shortLoggingDescription());
            }
            result = copy;
        }
    }

    auto destination = SVNoteContainerOf(destinationContainer);
    auto orderedIdentifiers = destination ? destination->subFolderIdentifiersOrderedSet() : nullptr;
    SVAssertNotNil(orderedIdentifiers);
    // The folder goes last: with three identifiers the position passed is 3, one past the end. For
    // an empty set no position is set.
    if (orderedIdentifiers && orderedIdentifiers->count() > 0)
        undoablySetOrder(destination, orderedIdentifiers->count(), result);
    SVOrganizingSaveContextOf(result);
    return result;
}

void undoablyMoveNotes(const std::vector<std::shared_ptr<SVNote>>& notes,
                       const std::shared_ptr<SVFolder>& folder, bool isCopy,
                       const SVNoteMovedBlock& noteMovedBlock) {
    // The loop runs over a copy of the list, because a move or the block may change the vector the
    // caller passed in.
    for (auto& note : std::vector<std::shared_ptr<SVNote>>(notes)) {
        if (!note)
            continue;
        // The action is made per note, before that note moves, and carries isCopy along;
        // undoablyMoveNote reads it there to keep the source.
        undoablyMoveNote(note, folder, SVCloudSyncingObjectMoveAction::initWithNote(note, folder, isCopy));
        if (noteMovedBlock)
            noteMovedBlock(note);
    }
}

std::shared_ptr<SVNote> undoablyMoveNote(const std::shared_ptr<SVNote>& note,
                                         const std::shared_ptr<SVFolder>& folder) {
    return undoablyMoveNote(note, folder, std::nullopt);
}

// The answer is the note itself when it changed folders in place or had nowhere to go, the copy
// when one was made, and nullptr when the move was refused or no copy could be had. The folder is
// taken by value because a smart folder is replaced below.
std::shared_ptr<SVNote> undoablyMoveNote(const std::shared_ptr<SVNote>& note,
                                         std::shared_ptr<SVFolder> folder,
                                         const SVMoveActionOrNil& moveAction) {
    if (!note || !folder)
        return note;
    if (!SVNoteMayMoveToFolder(*note, *folder))
        return nullptr;
    if (note->folder() == folder)
        return note;
    // Read before the folder may be replaced. Asked afterwards, the question would go to the
    // default folder and the mark would be lost.
    const bool toScrapleaf = folder->isScrapleafFolder();
    if (folder->isSmartFolder()) {
        // A smart folder holds no notes of its own here: the note goes into its account's default
        // folder. A note already there that is dropped on the Scrapleaf folder keeps its folder
        // and just gets the mark.
        auto account = note->account();
        auto defaultFolder = account ? account->defaultFolder() : nullptr;
        if (!defaultFolder)
            return note;
        folder = defaultFolder;
    }
    // Asked after the replacement above, so that it judges the folder the note really goes into.
    const bool copyThenDelete = SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(note, folder);
    if ((moveAction && moveAction->isCopy()) || copyThenDelete) {
        auto noteContext = sharedNoteContext();
        if (!noteContext)
            return nullptr;
        auto copy = undoablyCopyNote(*noteContext, note, folder, moveAction, std::nullopt);
        if (!copy) {
            // Without its copy the source must stay: deleting it would lose the note.
            SVOrganizingCoreDataLog().error("Not moving note %@: it could not be copied",
                                            note->shortLoggingDescription());
            return nullptr;
        }
        // The source is deleted when the move itself demanded a copy. If the action asks for a
        // copy, the source stays, even across accounts.
        if (copyThenDelete && !(moveAction && moveAction->isCopy()))
            undoablyDeleteNote(*noteContext, note, moveAction, std::nullopt);
        markAsScrapleafIfNeeded(*copy, toScrapleaf);
        return copy;
    }
    undoablySetFolder(note, folder);
    markAsScrapleafIfNeeded(*note, toScrapleaf);
    return note;
}
