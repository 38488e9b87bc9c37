/*
 * Makes text colours from checked numbers, compares and hashes them, and defines the colour space
 * names. Every colour passes through make(), which refuses NaN and infinities and clamps the rest;
 * makeInSpace() checks the component count, calls make() and then sets the space on the new
 * object. components() is the way back: its list and the space name give makeInSpace() an equal
 * colour.
 */
#include "velloe_shared/TTColor.h"
#include "foundation/ConstantInitialization.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <functional>

std::shared_ptr<TTColor> TTColor::make(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // This has to come before the clamping, which would turn an infinity into 0 or 1 and cannot
    // bring NaN into range.
    for (CGFloat component : {red, green, blue, alpha}) {
        if (!std::isfinite(component))
            return nullptr;
    }
    auto unit = [](CGFloat value) { return std::clamp<CGFloat>(value, 0, 1); };
    return std::make_shared<TTColor>(MakeKey{}, unit(red), unit(green), unit(blue), unit(alpha));
}

std::shared_ptr<TTColor> TTColor::makeInSpace(std::string_view space,
                                              const std::vector<CGFloat>& components) {
    std::shared_ptr<TTColor> color;
    if (space == kTTColorSpaceGenericGray) {
        if (components.size() == 2)
            color = make(components[0], components[0], components[0], components[1]);
    } else if (space == kTTColorSpaceSRGB || space == kTTColorSpaceDisplayP3) {
        if (components.size() == 4)
            color = make(components[0], components[1], components[2], components[3]);
    }
    if (color)
        color->_space = std::string(space);
    return color;
}

std::vector<CGFloat> TTColor::components() const {
    if (_space == kTTColorSpaceGenericGray)
        return {_red, _alpha};
    return {_red, _green, _blue, _alpha};
}

bool TTColor::isEqual(const NSObject& other) const {
    auto color = dynamic_cast<const TTColor*>(&other);
    return color && color->_red == _red && color->_green == _green && color->_blue == _blue &&
           color->_alpha == _alpha && color->_space == _space;
}

// The space is left out of the hash: the grey 0.5 and the sRGB colour 0.5, 0.5, 0.5 collide, and
// isEqual() tells them apart.
size_t TTColor::hash() const {
    std::hash<double> h;
    return h(_red) ^ (h(_green) << 1) ^ (h(_blue) << 2) ^ (h(_alpha) << 3);
}

std::string TTColor::description() const {
    return fmt::format("<TTColor {} {} {} {}>", _red, _green, _blue, _alpha);
}

// The constants TTColor.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kTTColorSpaceSRGB = "kCGColorSpaceSRGB";
VELLOE_CONSTANT_INIT const std::string kTTColorSpaceGenericGray = "kCGColorSpaceGenericGrayGamma2_2";
VELLOE_CONSTANT_INIT const std::string kTTColorSpaceDisplayP3 = "kCGColorSpaceDisplayP3";
