#include "velloe_ui/share/SVUTType.h"

#include "foundation/ConstantInitialization.h"

// The constants SVUTType.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string UTTypeMapKitMapItem = "com.corvane.velloe.map-item";
VELLOE_CONSTANT_INIT const std::string kSVShareMetadataTypeIdentifier = "com.corvane.velloe.share-metadata";
VELLOE_CONSTANT_INIT const std::string kSVArticleMetadataTypeIdentifier =
    "com.corvane.tidings.velloe-metadata";
