#include "foundation/NSError.h"

#include <fmt/format.h>

std::string NSError::localizedDescription() const {
    if (auto text = NSDictionaryValue(_userInfo, NSLocalizedDescriptionKey).string()) {
        return *text;
    }
    return fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", _domain, _code);
}

std::string NSError::description() const {
    return fmt::format("Error Domain={} Code={} \"{}\"", _domain, _code, localizedDescription());
}

bool NSError::isEqual(const NSObject& other) const {
    auto error = dynamic_cast<const NSError*>(&other);
    return error && *this == *error;
}
