#include "velloe_ui/TTTextStorageScrollClamping.h"

#include "foundation/ConstantInitialization.h"

// The constants TTTextStorageScrollClamping.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName TTNSTextStorageWillProcessEditingNotification =
    "TTNSTextStorageWillProcessEditingNotification";
VELLOE_CONSTANT_INIT const std::string kSVTTEditedRangeNotificationKey = "SVTTEditedRange";
VELLOE_CONSTANT_INIT const std::string kSVTTChangeInLengthNotificationKey = "SVTTChangeInLength";
VELLOE_CONSTANT_INIT const std::string kSVTTEditedMaskNotificationKey = "SVTTEditedMask";
