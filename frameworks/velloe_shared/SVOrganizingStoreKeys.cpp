/*
 * Defines the property names of the organizing additions, each spelled exactly like its constant,
 * so a name seen in a store can be searched for in the code.
 */
#include "velloe_shared/SVOrganizingStoreKeys.h"

#include "foundation/ConstantInitialization.h"

// The constants SVOrganizingStoreKeys.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
namespace SVOrganizingStoreKey {
// A namespace-scope const is private to its file unless declared extern first, so other files can
// link to these only because the header above is included.
VELLOE_CONSTANT_INIT const std::string dateForLastTitleModification = "dateForLastTitleModification";
VELLOE_CONSTANT_INIT const std::string importedFromLegacy = "importedFromLegacy";
VELLOE_CONSTANT_INIT const std::string folderModificationDate = "folderModificationDate";
VELLOE_CONSTANT_INIT const std::string legacyContentHashAtImport = "legacyContentHashAtImport";
VELLOE_CONSTANT_INIT const std::string standardizedContent = "standardizedContent";
VELLOE_CONSTANT_INIT const std::string displayText = "displayText";
VELLOE_CONSTANT_INIT const std::string accountIdentifier = "accountIdentifier";
VELLOE_CONSTANT_INIT const std::string objectIdentifier = "objectIdentifier";
VELLOE_CONSTANT_INIT const std::string objectType = "objectType";
VELLOE_CONSTANT_INIT const std::string contentHash = "contentHash";
} // namespace SVOrganizingStoreKey
