/*
 * Keeps a control's value as one string and turns clicks into actions. The number accessors parse
 * that string or format into it, so each numeric setter ends in setStringValue, which also asks
 * for new layout and a redraw. An enabled control takes a click through mouseDown, performClick
 * and sendAction, which hands the action to the shared application with this control as sender.
 */
#include "appkit/NSControl.h"

#include "appkit/NSApplication.h"
#include "appkit/NSFont.h"
#include "quartzcore/CGGeometry.h"
#include <charconv>
#include <fmt/format.h>

void NSControl::setEnabled(bool enabled) {
    if (_enabled == enabled) {
        return;
    }
    _enabled = enabled;
    // Reached only on a real change, so the old value is the opposite of the new one.
    didChangeValueForKey("enabled", NSAny(!enabled), NSAny(enabled));
    setNeedsDisplay(true);
}

void NSControl::setStringValue(std::string value) {
    _stringValue = std::move(value);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

NSInteger NSControl::integerValue() const {
    std::string text = stringValue();
    NSInteger value = 0;
    auto begin = text.data(), end = text.data() + text.size();
    // from_chars rejects leading spaces and a plus sign, so they are skipped here: " +42" reads as
    // 42.
    while (begin != end && (*begin == ' ' || *begin == '+')) {
        ++begin;
    }
    // Parsing stops at the first character that does not fit, so "12abc" gives 12. Text with no
    // leading number, or a number out of range, leaves value at 0.
    std::from_chars(begin, end, value);
    return value;
}

void NSControl::setIntegerValue(NSInteger value) {
    setStringValue(fmt::format("{}", value));
}

double NSControl::doubleValue() const {
    std::string text = stringValue();
    double value = 0;
    auto begin = text.data(), end = text.data() + text.size();
    while (begin != end && (*begin == ' ' || *begin == '+')) {
        ++begin;
    }
    std::from_chars(begin, end, value);
    return value;
}

void NSControl::setDoubleValue(double value) {
    setStringValue(CGFloatDescription(value));
}

std::shared_ptr<NSFont> NSControl::font() const {
    return _font ? _font : NSFont::systemFontOfSize(NSFont::systemFontSize());
}

void NSControl::setFont(std::shared_ptr<NSFont> font) {
    _font = std::move(font);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

bool NSControl::sendAction(const NSSelector& action, const id& target) {
    if (action.isNull()) {
        return false;
    }
    return NSApplication::sharedApplication()->sendAction(action, target, self<NSControl>());
}

void NSControl::performClick(const id&) {
    if (_enabled) {
        sendAction(_action, target());
    }
}

void NSControl::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!_enabled) {
        NSView::mouseDown(event); // a disabled control lets the click through
        return;
    }
    // The action goes out on the press, without waiting for the mouse up.
    performClick(self<NSControl>());
}

void NSControl::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (!_enabled) {
        attributes.push_back("disabled");
    }
}

NSAny NSControl::valueForKey(const std::string& key) const {
    if (key == "enabled")
        return NSAny(_enabled);
    return NSView::valueForKey(key);
}

bool NSControl::setValueForKey(const NSAny& value, const std::string& key) {
    if (key == "enabled") {
        // Going through the virtual setEnabled keeps the change notification, the redraw and
        // subclass overrides.
        setEnabled(value.boolValue());
        return true;
    }
    return NSView::setValueForKey(value, key);
}

std::vector<std::string> NSControl::exposedBindings() const {
    auto bindings = NSView::exposedBindings();
    bindings.push_back(NSEnabledBinding);
    return bindings;
}
