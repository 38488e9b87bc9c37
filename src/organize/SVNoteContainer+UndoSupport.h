#pragma once
// The undoable custom order of a container's subfolders (an ordered set of their identifiers).
// Every change tells the container, touches the subfolder and posts
// "SVNoteContainerOrderDidChangeNotification" with the subfolder.
#include "foundation/NSTypes.h"
#include <memory>
#include <string>

class SVFolder;
class SVNoteContainer;

inline const std::string SVNoteContainerOrderDidChangeNotification =
    "SVNoteContainerOrderDidChangeNotification";

// Puts the subfolder at the index ("Set Folder Order"); an index out of range puts it last.
void undoablySetOrder(const std::shared_ptr<SVNoteContainer>& container, NSUInteger index,
                      const std::shared_ptr<SVFolder>& child);
// Takes the subfolder out of the order ("Remove Folder Order").
void undoablyRemoveFromOrder(const std::shared_ptr<SVNoteContainer>& container,
                             const std::shared_ptr<SVFolder>& child);
// Repairs the order from the visible subfolders when the two disagree, then puts the subfolder
// at the index; one undo step takes it all back.
void undoablyMoveSubFolder(const std::shared_ptr<SVNoteContainer>& container,
                           const std::shared_ptr<SVFolder>& child, NSUInteger index);
// The container of a store object that is one (a folder or an account); nullptr otherwise.
std::shared_ptr<SVNoteContainer> SVNoteContainerOf(const std::shared_ptr<class SVCloudSyncingObject>& object);
