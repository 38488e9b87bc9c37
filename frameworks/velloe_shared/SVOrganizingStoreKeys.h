#pragma once
// Names of the stored properties and entities the organizing additions keep (internal to
// velloe_shared and tools that inspect a store).
#include <string>

namespace SVOrganizingStoreKey {
// SVFolder
inline const std::string dateForLastTitleModification = "dateForLastTitleModification";
inline const std::string importedFromLegacy = "importedFromLegacy";
// SVNote
inline const std::string folderModificationDate = "folderModificationDate";
inline const std::string legacyContentHashAtImport = "legacyContentHashAtImport";
// SVHashtag
inline const std::string standardizedContent = "standardizedContent";
inline const std::string displayText = "displayText";
inline const std::string accountIdentifier = "accountIdentifier"; // also SVLegacyTombstone
// SVLegacyTombstone
inline const std::string objectIdentifier = "objectIdentifier";
inline const std::string objectType = "objectType";
inline const std::string contentHash = "contentHash";
} // namespace SVOrganizingStoreKey
