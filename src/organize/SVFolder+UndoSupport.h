#pragma once
// The undoable folder and attachment operations, and the folder-level note moves. Each changes
// the store the way a user command does, registers its inverse with the shared undo manager,
// names the undo action, and records the activity of shared objects (whose removal undo also
// takes care of).
#include "activity/SVCloudSyncingObject+Activity.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SVAccount;
class SVAttachment;
class SVCloudSyncingObject;
class SVFolder;
class SVNote;

using SVMoveActionOrNil = std::optional<SVCloudSyncingObjectMoveAction>;
using SVNoteMovedBlock = std::function<void(const std::shared_ptr<SVNote>& note)>;

// Renames an attachment ("Set Attachment Name"); with `isUserDefined` the user title is set too.
// Undo restores both titles as they were.
void undoablySetTitle(const std::shared_ptr<SVAttachment>& attachment,
                      const std::optional<std::string>& title, bool isUserDefined);
// Renames a folder ("Set Folder Name") and records a rename event on a shared folder.
void undoablySetTitle(const std::shared_ptr<SVFolder>& folder, const std::string& title);
// Puts the folder under another parent (nullptr: the account's top level), "Move Folder". The
// folder leaves its old container's subfolder order; it is not added to the new one here.
void undoablySetParentFolder(const std::shared_ptr<SVFolder>& folder,
                             const std::shared_ptr<SVFolder>& parent);
void undoablySetParentFolder(const std::shared_ptr<SVFolder>& folder, const std::shared_ptr<SVFolder>& parent,
                             const SVMoveActionOrNil& moveAction);
// Counts a change on the folder, its notes with their attachments and media, and its subfolders.
void updateChangeCountRecursively(const SVFolder& folder);

// Moves a folder into a container (a folder, or an account's top level): plainly, or as copy
// then delete across accounts and shares. Answers the folder in its new place; nullptr, with
// nothing changed, for the account's trash, default or Scrapleaf folder, for a move into the
// trash (SVMoveDecision::mayMoveFolderInto) and for a move that would nest folders deeper than
// the store allows (SVMoveDecision::exceedsFolderDepthLimit).
std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container);
std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container,
                                             const std::shared_ptr<SVAccount>& account,
                                             const SVNoteMovedBlock& noteMovedBlock);
std::shared_ptr<SVFolder> undoablyMoveFolder(const std::shared_ptr<SVFolder>& folder,
                                             const std::shared_ptr<SVCloudSyncingObject>& container,
                                             const std::shared_ptr<SVAccount>& account,
                                             const SVMoveActionOrNil& moveAction,
                                             const SVNoteMovedBlock& noteMovedBlock);
// Moves each note into the folder (the block gets each note as passed in).
void undoablyMoveNotes(const std::vector<std::shared_ptr<SVNote>>& notes,
                       const std::shared_ptr<SVFolder>& folder, bool isCopy,
                       const SVNoteMovedBlock& noteMovedBlock);
// Moves a note into a folder: plainly, or as copy then delete. Answers the note in its new place;
// nullptr when the note or the folder is marked for deletion, or a copy could not be made (the
// source then stays where it was).
std::shared_ptr<SVNote> undoablyMoveNote(const std::shared_ptr<SVNote>& note,
                                         const std::shared_ptr<SVFolder>& folder);
std::shared_ptr<SVNote> undoablyMoveNote(const std::shared_ptr<SVNote>& note,
                                         std::shared_ptr<SVFolder> folder,
                                         const SVMoveActionOrNil& moveAction);
