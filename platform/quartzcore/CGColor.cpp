/*
 * Renders a colour as hex text, clamping each component to 0...1 first: 0.5 prints as 80, 1.5 as
 * FF.
 */
#include "quartzcore/CGColor.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {
unsigned to8(CGFloat component) {
    return static_cast<unsigned>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}
} // namespace

std::string CGColor::description() const {
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", to8(red), to8(green), to8(blue), to8(alpha));
}
