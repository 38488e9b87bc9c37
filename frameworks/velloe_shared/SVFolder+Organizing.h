#pragma once
// What the store offers the organizing operations about folders and containers: title
// deduplication, the depth limit, the share a folder belongs to, the smart-folder query's tags,
// which folders may be deleted, the title modification date, the older store's import mark and
// the visible children of a container.
#include "foundation/NSDate.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectModel;
class SVAccount;
class SVFolder;
class SVNoteContainer;

// How deep folders may nest (a folder's depth plus the levels below it must stay under it).
NSUInteger folderDepthLimit();
// The most levels any of the folders takes up, counting the folder itself (1 for a folder
// without subfolders, 0 for no folders).
NSUInteger maximumDistanceToLeafFolderOfFolders(const std::vector<std::shared_ptr<SVFolder>>& folders);

// A title that no other visible folder among the new siblings has (the top-level folders of
// `account` when `newParent` is nullptr): the title itself when it is free, else the title
// followed by " 2", " 3", ... (compared without regard to case). `folder` itself does not count.
std::string deduplicatingTitle(const std::string& title, const std::shared_ptr<SVFolder>& folder,
                               const std::shared_ptr<SVFolder>& newParent,
                               const std::shared_ptr<SVAccount>& account);

// The folder at the root of the share the folder belongs to (itself when it is the root);
// nullptr when it is not shared or the root is not a folder.
std::shared_ptr<SVFolder> rootSharingFolder(const SVFolder& folder);

// The standardized contents of the tags a smart folder's query names (empty for other folders
// or a query without tags).
std::vector<std::string> smartFolderTagIdentifiers(const SVFolder& folder);

// Ordinary and smart folders may be deleted; the account's default folder, the trash, the
// Scrapleaf folder and folders inside a read-only share may not.
bool isDeletableFolder(const SVFolder& folder);

std::optional<NSDate> dateForLastTitleModification(const SVFolder& folder);
void setDateForLastTitleModification(SVFolder& folder, std::optional<NSDate> date);
[[nodiscard]] bool importedFromLegacy(const SVFolder& folder);
void setImportedFromLegacy(SVFolder& folder, bool imported);

// The visible subfolders of a container in its order, and how many there are.
std::vector<std::shared_ptr<SVFolder>> visibleNoteContainerChildren(const SVNoteContainer& container);
NSUInteger visibleChildrenCount(const SVNoteContainer& container);

// Adds the entities and attributes these additions keep to the store's model (called while the
// model is built).
void SVAddOrganizingEntitiesToModel(NSManagedObjectModel& model);

class SVCloudSyncingObject;
// Whether the object is shared within the same share as the folder (both have the same shared
// root).
bool isSharedViaSharedFolder(const SVCloudSyncingObject& object, const SVFolder& folder);
