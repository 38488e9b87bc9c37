/*
 * Works out scroller thickness, holds the preferred style for the whole process, and limits
 * position and knob size to the range 0 to 1. A scroll view reads the preferred style once, in its
 * constructor, so a later change reaches only scroll views made after it.
 */
#include "appkit/NSScroller.h"

#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <fmt/format.h>

namespace {
NSScrollerStyle& preferredStyle() {
    // Built on first use and returned by reference, so the setter below changes the one shared
    // value.
    static NSScrollerStyle style = NSScrollerStyle::Overlay;
    return style;
}
} // namespace

NSScrollerStyle NSScroller::preferredScrollerStyle() {
    return preferredStyle();
}
void NSScroller::standin_setPreferredScrollerStyle(NSScrollerStyle style) {
    preferredStyle() = style;
}

CGFloat NSScroller::scrollerWidthForControlSize(NSControlSize size, NSScrollerStyle style) {
    // Overlay is tested first, so it gives 0 whatever the control size.
    if (style == NSScrollerStyle::Overlay) {
        return 0;
    }
    switch (size) {
    case NSControlSize::Small:
        return 11;
    case NSControlSize::Mini:
        return 9;
    default:
        return 15;
    }
}

void NSScroller::setDoubleValue(double value) {
    _value = std::clamp(value, 0.0, 1.0);
}
void NSScroller::setKnobProportion(CGFloat proportion) {
    _proportion = std::clamp(proportion, 0.0, 1.0);
}

void NSScroller::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    attributes.push_back(_style == NSScrollerStyle::Overlay ? "style=overlay" : "style=legacy");
    attributes.push_back(fmt::format("value={}", CGFloatDescription(_value)));
    attributes.push_back(fmt::format("knob={}", CGFloatDescription(_proportion)));
}
