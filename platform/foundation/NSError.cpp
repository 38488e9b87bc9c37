/*
 * Turns an error into text and compares errors. description() builds on localizedDescription(), so
 * a description in the user info shows up in both.
 */
#include "foundation/NSError.h"
#include "foundation/ConstantInitialization.h"

#include <fmt/format.h>

std::string NSError::localizedDescription() const {
    // An entry that yields no string is passed over just like a missing one, and the generic text
    // follows.
    if (auto text = NSDictionaryValue(_userInfo, NSLocalizedDescriptionKey).string()) {
        return *text;
    }
    return fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", _domain, _code);
}

std::string NSError::description() const {
    return fmt::format("Error Domain={} Code={} \"{}\"", _domain, _code, localizedDescription());
}

// An object of another class is unequal, as the cast gives null. operator== looks at domain and
// code only, so errors that differ just in their user info are equal.
bool NSError::isEqual(const NSObject& other) const {
    auto error = dynamic_cast<const NSError*>(&other);
    return error && *this == *error;
}

// The constants NSError.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain NSCocoaErrorDomain = "NSCocoaErrorDomain";
VELLOE_CONSTANT_INIT const NSErrorDomain NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
VELLOE_CONSTANT_INIT const std::string NSLocalizedDescriptionKey = "NSLocalizedDescription";
VELLOE_CONSTANT_INIT const std::string NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
VELLOE_CONSTANT_INIT const std::string NSUnderlyingErrorKey = "NSUnderlyingError";
VELLOE_CONSTANT_INIT const std::string NSFilePathErrorKey = "NSFilePath";
VELLOE_CONSTANT_INIT const std::string NSDebugDescriptionErrorKey = "NSDebugDescription";
