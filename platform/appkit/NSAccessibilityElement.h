#pragma once
// An accessibility element that is not a view: every property settable, actions with their
// descriptions and handlers. Subclasses answer what they compute by overriding the protocol's
// operations.
//
// The frame is either set in screen coordinates or given in the parent's space, in which case it
// follows the parent: for a view parent the rectangle is in the view's coordinates, for another
// parent it is an offset from the parent's screen frame.
#include "appkit/NSAccessibility.h"
#include <functional>
#include <map>
#include <optional>

class NSAccessibilityElement : public NSObject, public NSAccessibility {
public:
    NSAccessibilityElement() = default;
    // accessibilityElementWithRole:frame:label:parent:
    [[nodiscard]] static std::shared_ptr<NSAccessibilityElement>
    accessibilityElementWithRole(std::string role, NSRect frame, std::string label, const id& parent);

    bool isAccessibilityElement() const override { return _isElement; }
    void setAccessibilityElement(bool element) { _isElement = element; }
    std::string accessibilityRole() const override { return _role; }
    void setAccessibilityRole(std::string role) { _role = std::move(role); }
    std::string accessibilitySubrole() const override { return _subrole; }
    void setAccessibilitySubrole(std::string subrole) { _subrole = std::move(subrole); }
    std::string accessibilityRoleDescription() const override {
        return _roleDescription ? *_roleDescription : NSAccessibility::accessibilityRoleDescription();
    }
    void setAccessibilityRoleDescription(std::optional<std::string> text) {
        _roleDescription = std::move(text);
    }
    std::string accessibilityLabel() const override { return _label; }
    void setAccessibilityLabel(std::string label) { _label = std::move(label); }
    std::string accessibilityTitle() const override { return _title; }
    void setAccessibilityTitle(std::string title) { _title = std::move(title); }
    std::string accessibilityHelp() const override { return _help; }
    void setAccessibilityHelp(std::string help) { _help = std::move(help); }
    NSAny accessibilityValue() const override { return _value; }
    void setAccessibilityValue(NSAny value) { _value = std::move(value); }
    std::string accessibilityIdentifier() const override { return _identifier; }
    void setAccessibilityIdentifier(std::string identifier) { _identifier = std::move(identifier); }
    bool isAccessibilityEnabled() const override { return _enabled; }
    void setAccessibilityEnabled(bool enabled) { _enabled = enabled; }

    // The parent is not owned; the children are.
    id accessibilityParent() const override { return _parent.lock(); }
    void setAccessibilityParent(const id& parent) { _parent = parent; }
    std::vector<id> accessibilityChildren() const override { return _children; }
    void setAccessibilityChildren(std::vector<id> children) { _children = std::move(children); }
    bool isAccessibilityFocused() const override { return _focused; }
    void setAccessibilityFocused(bool focused) { _focused = focused; }
    // This element when it is focused, else the first child that answers a focused element.
    id accessibilityFocusedUIElement() const override;

    NSRect accessibilityFrame() const override;
    void setAccessibilityFrame(NSRect frame);
    NSRect accessibilityFrameInParentSpace() const override;
    void setAccessibilityFrameInParentSpace(NSRect frame);

    NSInteger accessibilityIndex() const override { return _index; }
    void setAccessibilityIndex(NSInteger index) { _index = index; }
    NSRange accessibilityRowIndexRange() const override { return _rowIndexRange; }
    void setAccessibilityRowIndexRange(NSRange range) { _rowIndexRange = range; }
    NSRange accessibilityColumnIndexRange() const override { return _columnIndexRange; }
    void setAccessibilityColumnIndexRange(NSRange range) { _columnIndexRange = range; }

    // Actions in the order they were added; adding a name again replaces it.
    void addAccessibilityAction(const std::string& name, std::string description,
                                std::function<void()> perform);
    std::vector<std::string> accessibilityActionNames() const override;
    std::string accessibilityActionDescription(const std::string& action) const override;
    void accessibilityPerformAction(const std::string& action) override;

    // "<Class 0x... role=... label=...>"
    std::string description() const override;

private:
    struct Action {
        std::string name;
        std::string description;
        std::function<void()> perform;
    };
    bool _isElement = true;
    std::string _role, _subrole, _label, _title, _help, _identifier;
    std::optional<std::string> _roleDescription;
    NSAny _value;
    bool _enabled = true;
    bool _focused = false;
    std::weak_ptr<NSObject> _parent;
    std::vector<id> _children;
    NSRect _frame{};
    std::optional<NSRect> _frameInParentSpace;
    NSInteger _index = 0;
    NSRange _rowIndexRange{};
    NSRange _columnIndexRange{};
    std::vector<Action> _actions;
};
