/*
 * Compares parameter values by exact class and text, and formats them as strings.
 */
#include "intents/INObject.h"

#include <fmt/format.h>
#include <typeinfo>

bool INObject::isEqual(const NSObject& other) const {
    // Makes the static_cast below valid and keeps a subclass object from equalling a plain
    // INObject.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    const auto& object = static_cast<const INObject&>(other);
    return object._identifier == _identifier && object._displayString == _displayString &&
           object._subtitleString == _subtitleString;
}

std::string INObject::description() const {
    return fmt::format("<{} identifier={} displayString=\"{}\">", className(), _identifier.value_or("(null)"),
                       _displayString);
}
