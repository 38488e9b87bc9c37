#pragma once
// The note context's undoable deletion, trashing and copying of notes, folders and attachments.
// Deleting marks (undone by unmarking); undoing a copy deletes the copy.
#include "activity/SVCloudSyncingObject+Activity.h"
#include "coredata/Forward.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSObject;
class SVAccount;
class SVBaseAttachment;
class SVCloudSyncingObject;
class SVFolder;
class SVNote;
class SVNoteContext;

inline const std::string SVNoteContextWillUndoablyDeleteOrUndeleteNotes =
    "SVNoteContextWillUndoablyDeleteOrUndeleteNotes";
inline const std::string SVNoteContextDidUndoablyDeleteOrUndeleteNotes =
    "SVNoteContextDidUndoablyDeleteOrUndeleteNotes";

using SVActionName = std::optional<std::string>;
using SVMoveActionOrNil = std::optional<SVCloudSyncingObjectMoveAction>;

// --- deletion ---------------------------------------------------------------------------------
void undoablyDeleteAttachment(SVNoteContext& context, const std::shared_ptr<SVBaseAttachment>& attachment);
void undoablyUndeleteAttachment(SVNoteContext& context, const std::shared_ptr<SVBaseAttachment>& attachment);
void undoablyDeleteNote(SVNoteContext& context, const std::shared_ptr<SVNote>& note,
                        const SVMoveActionOrNil& moveAction, const SVActionName& actionName);
void undoablyUndeleteNote(SVNoteContext& context, const std::shared_ptr<SVNote>& note,
                          const SVMoveActionOrNil& moveAction, const SVActionName& actionName);
// Trashes the notes (deletes those already in the trash or empty): "Trash %lu Notes" or
// "Delete %lu Notes", bracketed by the will and did notifications.
void undoablyTrashOrDeleteNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes);
void sendNotificationBeforeDeletingOrUndeletingNotes(SVNoteContext& context,
                                                     const std::vector<std::shared_ptr<SVNote>>& notes);
void sendNotificationAfterDeletingOrUndeletingNotes(SVNoteContext& context);
void undoablyDeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                          bool markNotesForDeletion, const SVActionName& actionName);
void undoablyDeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                          bool markNotesForDeletion, const SVMoveActionOrNil& moveAction,
                          const SVActionName& actionName);
void undoablyUndeleteFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder,
                            bool didMarkNotesForDeletion, const SVMoveActionOrNil& moveAction,
                            const SVActionName& actionName);
void undoablyPersistDeleteEvent(SVNoteContext& context, const std::shared_ptr<SVCloudSyncingObject>& object,
                                const std::shared_ptr<SVCloudSyncingObject>& fromParentObject,
                                const std::shared_ptr<SVCloudSyncingObject>& sharedRootObject);
void undoablyDeleteUnusedTagsForSmartFolder(SVNoteContext& context, const std::shared_ptr<SVFolder>& folder);
void undoablyUndeleteUnusedTagsForSmartFolder(SVNoteContext& context,
                                              const std::shared_ptr<SVFolder>& folder);
void postNotificationsForTrashingOrDeletingNoteIDs(
    SVNoteContext& context, const std::vector<std::shared_ptr<NSManagedObjectID>>& noteIDs);
void postNotificationsForUntrashingOrUndeletingNoteIDs(
    SVNoteContext& context, const std::vector<std::shared_ptr<NSManagedObjectID>>& noteIDs);

// --- copying ----------------------------------------------------------------------------------
// The copy of a note source in the folder, or nullptr (a locked note not open in this process,
// or a text that could not be copied: nothing is left behind then).
std::shared_ptr<SVNote> addNewNoteByCopyingNote(SVNoteContext& context,
                                                const std::shared_ptr<NSObject>& source,
                                                const std::shared_ptr<SVFolder>& folder);
void copyNotes(SVNoteContext& context, const std::vector<std::shared_ptr<NSObject>>& sources,
               const std::shared_ptr<SVFolder>& folder);
void copyFolder(SVNoteContext& context, const std::shared_ptr<NSObject>& sourceFolder,
                const std::shared_ptr<SVFolder>& targetFolder);
// "Copy Note"; undo deletes the copy. nullptr when no copy could be made (nothing registered).
std::shared_ptr<SVNote> undoablyCopyNote(SVNoteContext& context, const std::shared_ptr<NSObject>& source,
                                         const std::shared_ptr<SVFolder>& folder,
                                         const SVMoveActionOrNil& moveAction, const SVActionName& actionName);
// "Copy %lu Notes"; the copies in the order of the sources (those that could not be copied left
// out).
std::vector<std::shared_ptr<SVNote>> undoablyCopyNotes(SVNoteContext& context,
                                                       const std::vector<std::shared_ptr<NSObject>>& sources,
                                                       const std::shared_ptr<SVFolder>& folder,
                                                       const SVActionName& actionName);
std::shared_ptr<SVFolder> undoablyAddFolderToAccount(SVNoteContext& context,
                                                     const std::shared_ptr<SVAccount>& account,
                                                     const SVMoveActionOrNil& moveAction,
                                                     const SVActionName& actionName);
std::shared_ptr<SVFolder> undoablyCopyFolder(SVNoteContext& context, const std::shared_ptr<NSObject>& source,
                                             const std::shared_ptr<SVAccount>& account, bool copyingNotes,
                                             const SVMoveActionOrNil& moveAction,
                                             const SVActionName& actionName);
void undoablyMarkNotes(SVNoteContext& context, const std::vector<std::shared_ptr<SVNote>>& notes,
                       bool asScrapleaf);
