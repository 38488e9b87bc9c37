#pragma once
// Names of the stored properties and entities the organizing additions keep (internal to
// velloe_shared and tools that inspect a store).
#include <string>

namespace SVOrganizingStoreKey {
// SVFolder
extern const std::string dateForLastTitleModification;
extern const std::string importedFromLegacy;
// SVNote
extern const std::string folderModificationDate;
extern const std::string legacyContentHashAtImport;
// SVHashtag
extern const std::string standardizedContent;
extern const std::string displayText;
extern const std::string accountIdentifier; // also SVLegacyTombstone
// SVLegacyTombstone
extern const std::string objectIdentifier;
extern const std::string objectType;
extern const std::string contentHash;
} // namespace SVOrganizingStoreKey
