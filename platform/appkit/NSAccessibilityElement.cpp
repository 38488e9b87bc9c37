/*
 * Implements an accessibility element that holds its own state instead of reading it from a view.
 * Its position is either a stored screen rectangle or one relative to the parent, and the relative
 * one wins while it is set. Focus queries walk down through the children, while resolving a
 * relative frame walks up through the parents. Actions live in a list keyed by name, which the
 * naming, describing and performing methods all search.
 */
#include "appkit/NSAccessibilityElement.h"
#include "appkit/NSView.h"
#include <algorithm>
#include <fmt/format.h>

// Sets only the link from the new element to its parent; the parent's list of children is not
// touched here.
std::shared_ptr<NSAccessibilityElement>
NSAccessibilityElement::accessibilityElementWithRole(std::string role, NSRect frame, std::string label,
                                                     const id& parent) {
    auto element = std::make_shared<NSAccessibilityElement>();
    element->_role = std::move(role);
    element->_label = std::move(label);
    element->_parent = parent;
    element->_frame = frame;
    return element;
}

id NSAccessibilityElement::accessibilityFocusedUIElement() const {
    if (_focused)
        return std::const_pointer_cast<NSObject>(weak_from_this().lock());
    // Depth first, in child order: the first focused descendant wins, and children that do not
    // adopt the protocol are skipped.
    for (const auto& child : _children) {
        if (auto element = NSAccessibilityOf(child))
            if (auto focused = element->accessibilityFocusedUIElement())
                return focused;
    }
    return nullptr;
}

NSRect NSAccessibilityElement::accessibilityFrame() const {
    if (!_frameInParentSpace)
        return _frame;
    // Resolved on every call, so the result follows a parent that moves. With a non-view parent at
    // screen origin (100, 200), a relative frame of (10, 20, 30, 40) gives (110, 220, 30, 40).
    auto parent = accessibilityParent();
    if (auto view = std::dynamic_pointer_cast<NSView>(parent))
        return NSAccessibilityFrameInView(view, *_frameInParentSpace);
    auto element = NSAccessibilityOf(parent);
    const NSPoint origin = element ? element->accessibilityFrame().origin : NSZeroPoint;
    return NSMakeRect(origin.x + _frameInParentSpace->origin.x, origin.y + _frameInParentSpace->origin.y,
                      _frameInParentSpace->size.width, _frameInParentSpace->size.height);
}

void NSAccessibilityElement::setAccessibilityFrame(NSRect frame) {
    _frame = frame;
    // Without this reset, accessibilityFrame would go on answering from the old relative frame.
    _frameInParentSpace.reset();
}

NSRect NSAccessibilityElement::accessibilityFrameInParentSpace() const {
    return _frameInParentSpace ? *_frameInParentSpace : NSAccessibility::accessibilityFrameInParentSpace();
}

void NSAccessibilityElement::setAccessibilityFrameInParentSpace(NSRect frame) {
    _frameInParentSpace = frame;
}

void NSAccessibilityElement::addAccessibilityAction(const std::string& name, std::string description,
                                                    std::function<void()> perform) {
    auto it = std::ranges::find(_actions, name, &Action::name);
    // Names stay unique: adding an existing one replaces its description and handler but keeps its
    // place in the order.
    if (it != _actions.end()) {
        it->description = std::move(description);
        it->perform = std::move(perform);
        return;
    }
    _actions.push_back({name, std::move(description), std::move(perform)});
}

std::vector<std::string> NSAccessibilityElement::accessibilityActionNames() const {
    std::vector<std::string> names;
    for (const auto& action : _actions)
        names.push_back(action.name);
    return names;
}

std::string NSAccessibilityElement::accessibilityActionDescription(const std::string& action) const {
    auto it = std::ranges::find(_actions, action, &Action::name);
    return it == _actions.end() ? NSAccessibility::accessibilityActionDescription(action) : it->description;
}

void NSAccessibilityElement::accessibilityPerformAction(const std::string& action) {
    auto it = std::ranges::find(_actions, action, &Action::name);
    // Calling an empty std::function would throw, so an action without a handler does nothing.
    if (it == _actions.end() || !it->perform)
        return;
    auto perform = it->perform; // the handler may change the actions
    perform();
}

std::string NSAccessibilityElement::description() const {
    return fmt::format("<{} {} role={} label=\"{}\">", className(), static_cast<const void*>(this),
                       accessibilityRole(), accessibilityLabel());
}
