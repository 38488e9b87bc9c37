/*
 * Makes fonts that have a name, a positive size or both, and compares and hashes them by name,
 * size and hint bits.
 */
#include "velloe_shared/TTFont.h"
#include <cmath>
#include <fmt/format.h>
#include <functional>

std::shared_ptr<TTFont> TTFont::make(std::optional<std::string> name, CGFloat pointSize, uint32_t hints) {
    if (!std::isfinite(pointSize) || pointSize < 0)
        return nullptr;
    if ((!name || name->empty()) && pointSize <= 0)
        return nullptr;
    // An empty name is turned into no name, so that "" and nullopt at 12 points give equal fonts;
    // isEqual() would otherwise tell them apart.
    if (name && name->empty())
        name.reset();
    return std::make_shared<TTFont>(std::move(name), pointSize, hints);
}

bool TTFont::isEqual(const NSObject& other) const {
    auto font = dynamic_cast<const TTFont*>(&other);
    return font && font->_name == _name && font->_pointSize == _pointSize && font->_hints == _hints;
}

size_t TTFont::hash() const {
    return std::hash<std::string>{}(_name.value_or("")) ^ (std::hash<double>{}(_pointSize) << 1) ^ _hints;
}

std::string TTFont::description() const {
    return fmt::format("<TTFont {} {} hints={}>", _name.value_or("(system)"), _pointSize, _hints);
}
