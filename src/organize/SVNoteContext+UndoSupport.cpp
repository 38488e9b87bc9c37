/*
 * Deletes, restores and copies notes, folders, attachments and hashtags so that the shared undo
 * manager can reverse the change. A change is applied at once, then a closure that calls the
 * inverse function is registered; when that closure runs during an undo, the inverse registers the
 * first function again, which becomes the redo. Within one undo group the closures run last
 * registered first, so the order of registrations in a function decides the order in which its
 * undo happens. Composite operations lean on this: deleting a folder leaves its notes, children,
 * tags and place in the order to register their own inverses. The plain copy functions register
 * nothing, and their undoable callers cover the result by deleting what was made.
 */
#include "foundation/NSAny.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVFolder+UndoSupport.h"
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
#include "velloe_shared/SVHashtag.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVLegacyTombstone.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_support/SVAssert.h"
#include <functional>

namespace {

// A subfolder is ordered inside its parent folder, a top-level folder inside its account, so the
// parent has to be asked first.
std::shared_ptr<SVCloudSyncingObject> containerOf(const SVFolder& folder) {
    if (auto parent = folder.parent())
        return parent;
    return folder.account();
}

// An empty name means "leave the group's name alone". Deleting and undeleting a note come here
// with one when they run inside an undo or redo without a name of their own.
void setActionNameIfNotEmpty(const std::string& name) {
    if (!name.empty())
        SVSharedUndoManager().setActionName(name);
}

} // namespace

// --- deletion -----------------------------------------------------------------------------------

void undoablyDeleteAttachment(SVNoteContext& context, const std::shared_ptr<SVBaseAttachment>& attachment) {
    // The guard also stops double registration. Undoing a note deletion restores the note first
    // and its attachments after it, so the redo marks the attachments first; when
    // undoablyDeleteNote then walks them again, they return here. An attachment deleted before its
    // note was is skipped as well, so undoing the note's deletion does not bring it back.
    if (!attachment || attachment->markedForDeletion())
        return;
    // A full attachment goes through SVAttachment's own delete function; other kinds, such as
    // inline attachments, are only marked.
    if (auto full = std::dynamic_pointer_cast<SVAttachment>(attachment))
        SVAttachment::deleteAttachment(full);
    else
        attachment->markForDeletion();
    auto& undo = SVSharedUndoManager();
    // The closure holds strong references to the context and the attachment, so both stay alive
    // for as long as the entry is on the undo or redo stack.
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(self, [self, attachment] { undoablyUndeleteAttachment(*self, attachment); });
    if (!sv_isUndoingOrRedoing(undo))
        undo.setActionName(SVOrganizingLocalizedString("Delete Attachment"));
}

// The inverse of undoablyDeleteAttachment, and also the step that registers the redo when it runs
// during an undo. It sets no action name.
void undoablyUndeleteAttachment(SVNoteContext& context, const std::shared_ptr<SVBaseAttachment>& attachment) {
    if (!attachment)
        return;
    if (auto full = std::dynamic_pointer_cast<SVAttachment>(attachment))
        SVAttachment::undeleteAttachment(full);
    else
        attachment->unmarkForDeletion();
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(self,
                                       [self, attachment] { undoablyDeleteAttachment(*self, attachment); });
    // Posted after the attachment is unmarked, so observers that look at it find it restored.
    sv_postNotificationOnMainThreadWithName(SVAttachmentZiravazImagesDidUpdateNotification,
                                            NSAny(attachment));
}

// Marks the note and its attachments for deletion. The attachments register their own inverses
// before the note registers its own, so an undo brings back the note first and then its
// attachments.
void undoablyDeleteNote(SVNoteContext& context, const std::shared_ptr<SVNote>& note,
                        const SVMoveActionOrNil& moveAction, const SVActionName& actionName) {
    if (!note || note->markedForDeletion())
        return;
    if (SVOrganizingCoreDataLog().isEnabled(SVLogLevel::Debug))
        SVOrganizingCoreDataLog().debug("Undoably deleting note %@", note->shortLoggingDescription());
    auto& undo = SVSharedUndoManager();
    // Three cases: a given name is used as it is, even an empty one; no name outside undo and redo
    // gives "Delete Note"; no name inside them gives an empty string, which leaves the group's
    // name untouched.
    std::string name =
        actionName
            ? *actionName
            : (sv_isUndoingOrRedoing(undo) ? std::string() : SVOrganizingLocalizedString("Delete Note"));
    // Posted before anything is marked, so observers still see the note and its attachments
    // undeleted.
    SVOrganizingPost(SVNoteWillBeDeletedNotification, NSAny(note));
    for (auto& attachment : note->attachments())
        undoablyDeleteAttachment(context, attachment);
    for (auto& attachment : note->inlineAttachments())
        undoablyDeleteAttachment(context, attachment);
    note->markForDeletion();
    if (requiresLegacyTombstoneAfterDeletion(*note))
        SVLegacyTombstone::addLegacyTombstoneForNote(*note);
    // The test is isUndoing, not "undoing or redoing": a redo repeats the action and records its
    // events again, while an undo must not record new ones. The note is passed as the source with
    // no destination; undoablyUndeleteNote passes it the other way round.
    if (!undo.isUndoing() && moveAction)
        (void)undoablyPersistActivityEventsForMoveAction(*moveAction, note, nullptr, &undo);
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(
        self, [self, note, moveAction, name] { undoablyUndeleteNote(*self, note, moveAction, name); });
    setActionNameIfNotEmpty(name);
}

// Unmarks the note only. Its attachments come back through the closures that
// undoablyDeleteAttachment registered, so calling this directly does not restore them.
void undoablyUndeleteNote(SVNoteContext& context, const std::shared_ptr<SVNote>& note,
                          const SVMoveActionOrNil& moveAction, const SVActionName& actionName) {
    if (!note)
        return;
    auto& undo = SVSharedUndoManager();
    std::string name;
    // A name is required only for a direct call. During an undo the name stays empty and is handed
    // on to the redo closure as a present but empty value, so the trace is: delete with "Delete
    // Note", undo registers a delete with "", and the redo takes "" as given and sets no name.
    if (!sv_isUndoingOrRedoing(undo)) {
        SVAssert(actionName.has_value(), "actionName cannot be nil");
        name = actionName ? *actionName : SVOrganizingLocalizedString("Delete Note");
    }
    note->unmarkForDeletion();
    if (legacyContentHashAtImport(*note))
        SVLegacyTombstone::removeLegacyTombstoneForNote(*note);
    if (!undo.isUndoing() && moveAction)
        (void)undoablyPersistActivityEventsForMoveAction(*moveAction, nullptr, note, &undo);
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(self,
                      [self, note, moveAction, name] { undoablyDeleteNote(*self, note, moveAction, name); });
    setActionNameIfNotEmpty(name);
}

void undoablyTrashOrDeleteNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes) {
    if (notes.empty())
        return;
    // Checked before any change or registration, so a refused call leaves neither a half-deleted
    // selection nor an undo entry.
    if (containsUndeletableNotes(notes)) {
        SVOrganizingCoreDataLog().error("Attempting to delete undeletable notes");
        return;
    }
    // The first note stands for the whole selection: three notes whose first is in the trash
    // folder give "Delete 3 Notes". A first note without a folder counts as not in the trash. The
    // pointer itself must not be null.
    auto firstFolder = notes.front()->folder();
    const std::string name = SVOrganizingLocalizedCountString(
        firstFolder && firstFolder->isTrashFolder() ? "Delete %lu Notes" : "Trash %lu Notes", notes.size());
    auto& undo = SVSharedUndoManager();
    auto self = context.self<SVNoteContext>();
    // The "after" notification is registered first and the "before" one last. As the closures run
    // in reverse, an undo posts "before", then restores the notes, then posts "after", the same
    // order as the deletion itself. Swapping the two registrations would turn that round.
    undo.registerUndo(self, [self] { sendNotificationAfterDeletingOrUndeletingNotes(*self); });
    sendNotificationBeforeDeletingOrUndeletingNotes(context, notes);
    for (auto& note : notes) {
        // Must come before the note is trashed: the event needs the folder the note is leaving,
        // and note->folder() may answer the trash afterwards.
        undoablyPersistDeleteEvent(context, note, note->folder(), note->sharedRootObject());
        (void)undoablyTrashOrDelete(note);
    }
    sendNotificationAfterDeletingOrUndeletingNotes(context);
    undo.registerUndo(self, [self, notes] { sendNotificationBeforeDeletingOrUndeletingNotes(*self, notes); });
    // Set last, so the name for the whole selection replaces whatever names the single steps have
    // set.
    undo.setActionName(name);
}

void sendNotificationBeforeDeletingOrUndeletingNotes(SVNoteContext&,
                                                     const std::vector<std::shared_ptr<SVNote>>& notes) {
    NSArray array;
    for (auto& note : notes)
        array.push_back(NSAny(note));
    SVOrganizingPost(SVNoteContextWillUndoablyDeleteOrUndeleteNotes, NSAny(array));
}

void sendNotificationAfterDeletingOrUndeletingNotes(SVNoteContext&) {
    SVOrganizingPost(SVNoteContextDidUndoablyDeleteOrUndeleteNotes, NSAny());
}

// The form for callers without a move action; no activity events are recorded for the folder then.
void undoablyDeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                          bool markNotesForDeletion, const SVActionName& actionName) {
    undoablyDeleteFolder(context, folder, markNotesForDeletion, std::nullopt, actionName);
}

// Deletes the folder's contents first, then takes the folder out of its order and marks it. On
// undo the folder is therefore unmarked first, followed by its tags, its place in the order, its
// children and its notes, so contents return to a folder that is already there.
void undoablyDeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                          bool markNotesForDeletion, const SVMoveActionOrNil& moveAction,
                          const SVActionName& actionName) {
    if (!folder)
        return;
    if (!isDeletableFolder(*folder)) {
        SVOrganizingCoreDataLog().error("attempting to delete an undeletable folder %@", NSAny(folder));
        return;
    }
    if (!folder->markedForDeletion()) {
        auto& undo = SVSharedUndoManager();
        const std::string name = actionName ? *actionName : SVOrganizingLocalizedString("Delete Folder");
        for (auto& note : folder->notes()) {
            if (note->markedForDeletion())
                continue; // deleted already: nothing to trash or mark
            // The answer may be a second note made in the trash in place of this one. When notes
            // are to be marked for deletion, that one has to be marked too, or it would stay
            // behind in the trash.
            auto madeInTrash = undoablyTrashOrDelete(note);
            if (markNotesForDeletion) {
                undoablyDeleteNote(context, note, std::nullopt, name);
                if (madeInTrash)
                    undoablyDeleteNote(context, madeInTrash, std::nullopt, name);
            }
        }
        // Children get the same name but no move action, so the events of a folder move are
        // recorded for the top folder only.
        for (auto& child : folder->children())
            undoablyDeleteFolder(context, child, markNotesForDeletion, std::nullopt, name);
        undoablyRemoveFromOrder(SVNoteContainerOf(containerOf(*folder)), folder);
        folder->markForDeletion();
        undoablyDeleteUnusedTagsForSmartFolder(context, folder);
        if (importedFromLegacy(*folder))
            SVLegacyTombstone::addLegacyTombstoneForFolder(*folder);
        if (!undo.isUndoing() && moveAction)
            (void)undoablyPersistActivityEventsForMoveAction(*moveAction, folder, nullptr, &undo);
        auto self = context.self<SVNoteContext>();
        undo.registerUndo(self, [self, folder, markNotesForDeletion, moveAction, name] {
            undoablyUndeleteFolder(*self, folder, markNotesForDeletion, moveAction, name);
        });
        undo.setActionName(name);
    }
    // Outside the block above, so a folder that was already marked is still saved, though nothing
    // is registered for it. The recursive calls for children reach this line as well, before their
    // parent is marked.
    SVOrganizingSaveContextOf(folder);
}

// Restores the folder's own mark and tombstone. Notes, children, tags and the place in the order
// come back through their own undo entries, so this is not a full restore when called by itself.
// didMarkNotesForDeletion is only carried along for the redo.
void undoablyUndeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                            bool didMarkNotesForDeletion, const SVMoveActionOrNil& moveAction,
                            const SVActionName& actionName) {
    if (!folder)
        return;
    SVAssert(actionName.has_value(), "actionName is nil");
    const std::string name = actionName ? *actionName : SVOrganizingLocalizedString("Delete Folder");
    auto& undo = SVSharedUndoManager();
    folder->unmarkForDeletion();
    if (importedFromLegacy(*folder))
        SVLegacyTombstone::removeLegacyTombstoneForFolder(*folder);
    if (!undo.isUndoing() && moveAction)
        (void)undoablyPersistActivityEventsForMoveAction(*moveAction, nullptr, folder, &undo);
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(self, [self, folder, didMarkNotesForDeletion, moveAction, name] {
        undoablyDeleteFolder(*self, folder, didMarkNotesForDeletion, moveAction, name);
    });
    undo.setActionName(name);
}

// Records a deletion in the activity of a shared root object. The function registers itself as its
// own inverse: during an undo the call writes nothing but registers itself once more, and as that
// entry runs in the redo, where isUndoing is false, the event is written again. Removing the
// recorded event is left to the separate undo registered for the record.
void undoablyPersistDeleteEvent(SVNoteContext& context, const std::shared_ptr<SVCloudSyncingObject>& object,
                                const std::shared_ptr<SVCloudSyncingObject>& fromParentObject,
                                const std::shared_ptr<SVCloudSyncingObject>& sharedRootObject) {
    auto& undo = SVSharedUndoManager();
    if (!undo.isUndoing() && sharedRootObject && object) {
        auto record = persistDeleteActivityEventForObject(*sharedRootObject, *object, fromParentObject.get());
        registerUndoForCloudSyncingObjectActivityEvent(undo, record, sharedRootObject);
    }
    // Registered even when nothing was recorded, because the call made during an undo has to pass
    // the redo on.
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(self, [self, object, fromParentObject, sharedRootObject] {
        undoablyPersistDeleteEvent(*self, object, fromParentObject, sharedRootObject);
    });
}

// Acts only on a smart folder that isn't a scrapleaf one, has an account and names tags in its
// query. For other folders the undo pair is still registered, and the inverse makes the same
// folder check before it touches a tag.
void undoablyDeleteUnusedTagsForSmartFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder) {
    if (!folder)
        return;
    if (auto objectContext = folder->managedObjectContext()) {
        // Runs on the folder's context and waits for it, which is why capturing the locals by
        // reference is valid.
        objectContext->performBlockAndWait([&] {
            auto account = folder->account();
            auto tags = smartFolderTagIdentifiers(*folder);
            if (folder->isSmartNonScrapleafFolder() && account && !tags.empty())
                SVHashtag::deleteUnusedHashtagsWithStandardizedContent(account, tags);
        });
    }
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(
        self, [self, folder] { undoablyUndeleteUnusedTagsForSmartFolder(*self, folder); });
}

void undoablyUndeleteUnusedTagsForSmartFolder(SVNoteContext& context,
                                              const std::shared_ptr<SVFolder>& folder) {
    if (!folder)
        return;
    if (auto objectContext = folder->managedObjectContext()) {
        objectContext->performBlockAndWait([&] {
            if (!folder->isSmartNonScrapleafFolder())
                return;
            for (auto& tag : smartFolderTagIdentifiers(*folder)) {
                // A tag that isn't found in the account is passed over, so the restore goes on
                // with the remaining ones.
                if (auto hashtag = SVHashtag::hashtagWithStandardizedContent(tag, false, folder->account()))
                    hashtag->unmarkForDeletion();
            }
        });
    }
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(
        self, [self, folder] { undoablyDeleteUnusedTagsForSmartFolder(*self, folder); });
}

namespace {

// Posts, for each note the IDs name (nil when it is gone), the notification the note's state picks.
void postNotificationsForNoteIDs(
    SVNoteContext& context, const std::vector<std::shared_ptr<NSManagedObjectID>>& noteIDs,
    const std::function<const std::string&(const std::shared_ptr<SVNote>&)>& nameFor) {
    // Without an object context the IDs can't be resolved, so nothing is posted at all. That
    // differs from a single missing note, which is still announced below with an empty object.
    auto objectContext = context.managedObjectContext();
    if (!objectContext)
        return;
    for (auto& noteID : noteIDs) {
        auto note = sv_existingObjectWithID<SVNote>(noteID, *objectContext);
        // nameFor is called with null for a missing note, so the functions passed in have to
        // accept that.
        SVOrganizingPost(nameFor(note), note ? NSAny(note) : NSAny());
    }
}

} // namespace

// Call this before the notes are moved or marked, since the choice rests on where each note is
// now: a note in the trash is about to be deleted, any other is about to go to the trash. A
// missing note falls into the second case.
void postNotificationsForTrashingOrDeletingNoteIDs(
    SVNoteContext& context, const std::vector<std::shared_ptr<NSManagedObjectID>>& noteIDs) {
    // The explicit reference return type matters. Without it the lambda would return a string by
    // value, and the std::function, which returns a reference, would refer to a temporary that is
    // already gone.
    postNotificationsForNoteIDs(
        context, noteIDs, [](const std::shared_ptr<SVNote>& note) -> const std::string& {
            const bool inTrash = note && note->folder() && note->folder()->isTrashFolder();
            return inTrash ? SVNoteWillBeDeletedNotification
                           : SVNoteWillMoveToRecentlyDeletedFolderNotification;
        });
}

// The mirror of the function above, also to be called before the change: a note still marked for
// deletion is about to be undeleted, while any other, a missing one included, is announced as
// leaving the recently deleted folder.
void postNotificationsForUntrashingOrUndeletingNoteIDs(
    SVNoteContext& context, const std::vector<std::shared_ptr<NSManagedObjectID>>& noteIDs) {
    postNotificationsForNoteIDs(
        context, noteIDs, [](const std::shared_ptr<SVNote>& note) -> const std::string& {
            return note && note->markedForDeletion() ? SVNoteWillBeUndeletedNotification
                                                     : SVNoteWillMoveFromRecentlyDeletedFolderNotification;
        });
}

// --- copying ------------------------------------------------------------------------------------

std::shared_ptr<SVNote> addNewNoteByCopyingNote(SVNoteContext&, const std::shared_ptr<NSObject>& source,
                                                const std::shared_ptr<SVFolder>& folder) {
    if (!source || !folder)
        return nullptr;
    // A password-protected note takes its own path and never reaches the plain copying of values
    // below. If it is not authenticated the answer is null and no note is made.
    if (auto note = std::dynamic_pointer_cast<SVNote>(source); note && note->isPasswordProtected()) {
        if (SVCryptor::isAuthenticatedForNote(*note))
            return createNoteFromNote(note, folder, true, false);
        if (SVOrganizingCryptoLog().isEnabled(SVLogLevel::Debug))
            SVOrganizingCryptoLog().debug("Not authenticated to copy note %@ across accounts",
                                          note->identifier());
        return nullptr;
    }
    auto conforming = SVCheckedNoteUndoSupport(source);
    if (!conforming)
        return nullptr;
    auto copy = SVNote::newEmptyNoteInFolder(folder);
    if (!copy)
        return nullptr;
    if (!conforming->copyValuesToNote(copy)) {
        // A copy without its text is not the note: leave nothing behind and say so.
        SVDiscardUnsavedNote(copy);
        return nullptr;
    }
    return copy;
}

void copyNotes(SVNoteContext& context, const std::vector<std::shared_ptr<NSObject>>& sources,
               const std::shared_ptr<SVFolder>& folder) {
    // Walks a copy of the list, so the loop stays valid if the caller's vector changes while notes
    // are being added.
    for (auto& source : std::vector<std::shared_ptr<NSObject>>(sources)) {
        if (SVCheckedNoteUndoSupport(source))
            (void)addNewNoteByCopyingNote(context, source, folder);
    }
}

// Copies title, notes and subfolders into an existing folder, calling itself for each subfolder.
// It registers no undo; undoablyCopyFolder covers the result by deleting the top folder with its
// contents.
void copyFolder(SVNoteContext& context, const std::shared_ptr<NSObject>& sourceFolder,
                const std::shared_ptr<SVFolder>& targetFolder) {
    SVAssert(sourceFolder != nullptr, "sourceFolder is nil");
    SVAssert(targetFolder != nullptr, "targetFolder is nil");
    if (!sourceFolder || !targetFolder)
        return;
    // With source and target the same, the copies would be added to the very folder being read.
    if (sourceFolder.get() == static_cast<NSObject*>(targetFolder.get())) {
        SVAssert(false, "Should not copy to the same folder %@", NSAny(targetFolder));
        return;
    }
    auto source = SVCheckedFolderUndoSupport(sourceFolder);
    if (!source)
        return;
    targetFolder->setTitle(source->titleForCopying());
    auto notes = source->notesForCopying();
    copyNotes(context, std::vector<std::shared_ptr<NSObject>>(notes.begin(), notes.end()), targetFolder);
    for (auto& subfolder : source->subfoldersForCopying()) {
        // Checked before the new folder is made, so a subfolder that can't be copied leaves no
        // empty folder behind.
        if (!SVCheckedFolderUndoSupport(subfolder))
            continue;
        if (auto copy = SVFolder::newFolderInParentFolder(targetFolder))
            copyFolder(context, subfolder, copy);
    }
}

// The undo of a copy is the deletion of the new note, and the redo undeletes that same note
// instead of copying the source again. Later changes to the source therefore don't show up in a
// redone copy.
std::shared_ptr<SVNote> undoablyCopyNote(SVNoteContext& context, const std::shared_ptr<NSObject>& source,
                                         const std::shared_ptr<SVFolder>& folder,
                                         const SVMoveActionOrNil& moveAction,
                                         const SVActionName& actionName) {
    const std::string name = actionName ? *actionName : SVOrganizingLocalizedString("Copy Note");
    // Nothing goes into a deleted folder: it would live on there, hidden from every list.
    if (folder && folder->destinationRefusal() == SVDestinationRefusal::deleted) {
        SVOrganizingCoreDataLog().error("Not copying a note into folder %@: it is marked for deletion",
                                        folder->shortLoggingDescription());
        return nullptr;
    }
    auto copy = addNewNoteByCopyingNote(context, source, folder);
    if (!copy)
        return nullptr; // nothing was made, so there is nothing to undo
    copy->updateChangeCount();
    auto& undo = SVSharedUndoManager();
    // A move out of a share records no events here, unlike the other types. The source may be
    // something other than an SVNote; the cast then gives null and the events get no source note.
    if (!undo.isUndoing() && moveAction &&
        moveAction->type() != SVCloudSyncingObjectMoveAction::Type::outOfShare)
        (void)undoablyPersistActivityEventsForMoveAction(
            *moveAction, std::dynamic_pointer_cast<SVNote>(source), copy, &undo);
    auto self = context.self<SVNoteContext>();
    undo.registerUndo(self,
                      [self, copy, moveAction, name] { undoablyDeleteNote(*self, copy, moveAction, name); });
    undo.setActionName(name);
    return copy;
}

std::vector<std::shared_ptr<SVNote>> undoablyCopyNotes(SVNoteContext& context,
                                                       const std::vector<std::shared_ptr<NSObject>>& sources,
                                                       const std::shared_ptr<SVFolder>& folder,
                                                       const SVActionName& actionName) {
    const std::string name =
        actionName ? *actionName : SVOrganizingLocalizedCountString("Copy %lu Notes", sources.size());
    std::vector<std::shared_ptr<SVNote>> copies;
    for (auto& source : std::vector<std::shared_ptr<NSObject>>(sources)) {
        // Sources that don't support copying are skipped, and so are those whose copy fails, so
        // the answer can be shorter than the list and its positions need not match.
        if (!SVCheckedNoteUndoSupport(source))
            continue;
        // Only a real SVNote can describe a move; other sources are copied without a move action
        // and so record no activity events.
        SVMoveActionOrNil moveAction;
        if (auto note = std::dynamic_pointer_cast<SVNote>(source))
            moveAction = SVCloudSyncingObjectMoveAction::initWithNote(note, folder, true);
        if (auto copy = undoablyCopyNote(context, source, folder, moveAction, name))
            copies.push_back(std::move(copy));
    }
    SVSharedUndoManager().setActionName(name);
    return copies;
}

std::shared_ptr<SVFolder> undoablyAddFolderToAccount(SVNoteContext& context,
                                                     const std::shared_ptr<SVAccount>& account,
                                                     const SVMoveActionOrNil& moveAction,
                                                     const SVActionName& actionName) {
    const std::string name = actionName ? *actionName : SVOrganizingLocalizedString("Add Folder");
    auto folder = SVFolder::newFolderInAccount(account);
    if (!folder)
        return nullptr;
    auto& undo = SVSharedUndoManager();
    auto self = context.self<SVNoteContext>();
    // The flag true makes the undo mark the folder's notes for deletion too. The deletion reads
    // the folder's contents when it runs, so notes and subfolders added after this registration
    // are covered.
    undo.registerUndo(self, [self, folder, moveAction, name] {
        undoablyDeleteFolder(*self, folder, true, moveAction, name);
    });
    undo.setActionName(name);
    return folder;
}

std::shared_ptr<SVFolder> undoablyCopyFolder(SVNoteContext& context, const std::shared_ptr<NSObject>& source,
                                             const std::shared_ptr<SVAccount>& account, bool copyingNotes,
                                             const SVMoveActionOrNil& moveAction,
                                             const SVActionName& actionName) {
    // Checked before the folder is added, so an unsupported source leaves neither an empty folder
    // nor an undo entry.
    auto conforming = SVCheckedFolderUndoSupport(source);
    if (!conforming)
        return nullptr;
    const std::string name = actionName ? *actionName : SVOrganizingLocalizedString("Copy Folder");
    // Registers the one undo entry for the whole copy. What is filled in below needs none of its
    // own, since undoing deletes the folder with whatever it holds by then.
    auto folder = undoablyAddFolderToAccount(context, account, moveAction, name);
    if (!folder)
        return nullptr;
    folder->setCustomNoteSortType(conforming->customNoteSortType());
    if (auto sourceFolder = std::dynamic_pointer_cast<SVFolder>(source)) {
        folder->setSmartFolderQueryJSON(sourceFolder->smartFolderQueryJSON());
        // The query only means something on a smart folder.
        if (sourceFolder->isSmartFolder())
            folder->setFolderType(SVFolderTypeSmart);
    }
    if (copyingNotes)
        copyFolder(context, source, folder);
    // Comes after the copying, so that the recursive update also reaches the notes and subfolders
    // just made.
    updateChangeCountRecursively(*folder);
    return folder;
}

// Its own inverse: the undo is the same call with the flag reversed, and so is the redo. Null
// entries in the list are skipped, and the changes are saved once after the loop, on the context's
// own queue.
void undoablyMarkNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes,
                       bool asScrapleaf) {
    if (auto objectContext = context.managedObjectContext()) {
        objectContext->performBlockAndWait([&] {
            for (auto& note : notes) {
                if (note)
                    markAsScrapleafIfNeeded(*note, asScrapleaf);
            }
            (void)sv_save(*objectContext);
        });
    }
    // Registered after the marking has finished, since performBlockAndWait returns only when its
    // block is done. The closure keeps its own copy of the list, so the caller may change or drop
    // theirs.
    auto self = context.self<SVNoteContext>();
    SVSharedUndoManager().registerUndo(
        self, [self, notes, asScrapleaf] { undoablyMarkNotes(*self, notes, !asScrapleaf); });
}
