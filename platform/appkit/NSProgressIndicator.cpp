/*
 * Holds a progress value within its range and paints it as a ring or as a rounded track with a
 * filled part. The state changes here paint nothing themselves: they store the new state and
 * request a redraw, and drawRect reads the fields when it runs.
 */
#include "appkit/NSProgressIndicator.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <fmt/format.h>

void NSProgressIndicator::setDoubleValue(double value) {
    // std::clamp needs a lower bound that is not above the upper one, so the two ends are sorted
    // first. With _min 10 and _max 0, a value of 12 becomes 10.
    _value = std::clamp(value, std::min(_min, _max), std::max(_min, _max));
    setNeedsDisplay(true);
}

void NSProgressIndicator::startAnimation(const id&) {
    _animating = true;
    setNeedsDisplay(true);
}

void NSProgressIndicator::stopAnimation(const id&) {
    _animating = false;
    setNeedsDisplay(true);
}

std::string NSProgressIndicator::accessibilityRole() const {
    auto role = NSView::accessibilityRole();
    return role.empty() ? NSAccessibilityProgressIndicatorRole : role;
}

void NSProgressIndicator::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context || (!_animating && !_displayedWhenStopped)) {
        return;
    }
    NSRect b = bounds();
    auto& cg = *context->cgContext();
    if (_style == NSProgressIndicatorStyle::Spinning) {
        cg.setStrokeColor(NSColor::secondaryLabelColor()->cgColor());
        cg.setLineWidth(2);
        CGFloat side = std::min(b.size.width, b.size.height);
        // The stroke is 2 wide and centred on the path, so the ellipse is inset by 1 on each side:
        // in a 20 by 20 view it is 18 across.
        cg.strokePath(CGPath::withEllipseInRect(
            NSMakeRect(NSMidX(b) - side / 2 + 1, NSMidY(b) - side / 2 + 1, side - 2, side - 2)));
        return;
    }
    cg.setFillColor(NSColor::quaternaryLabelColor()->cgColor());
    cg.fillPath(CGPath::withRoundedRect(b, b.size.height / 2, b.size.height / 2));
    // An empty range would divide by zero, so only the track shows then. With 0 to 200, value 50
    // and a 120 wide view, the fill is 30 wide.
    if (!_indeterminate && _max > _min) {
        CGFloat fraction = (_value - _min) / (_max - _min);
        cg.setFillColor(NSColor::controlAccentColor()->cgColor());
        cg.fillPath(
            CGPath::withRoundedRect(NSMakeRect(NSMinX(b), NSMinY(b), b.size.width * fraction, b.size.height),
                                    b.size.height / 2, b.size.height / 2));
    }
}

void NSProgressIndicator::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    attributes.push_back(_style == NSProgressIndicatorStyle::Spinning ? "spinner" : "bar");
    attributes.push_back(_animating ? "animating" : "stopped");
    if (!_indeterminate) {
        attributes.push_back(fmt::format("value={}", CGFloatDescription(_value)));
    }
}
