/*
 * Extends the control with a title, an image, a type, a state and a key equivalent. The title
 * doubles as the control's string value, so both ways of setting it run through setTitle and its
 * change notice. The type decides what a click does to the state and whether a mark is drawn.
 * Clicks enter through performClick, either directly or from performKeyEquivalent and
 * accessibilityPerformPress.
 */
#pragma once
// Buttons: push buttons, check boxes, radio and toggle buttons. A click (performClick, or a mouse
// down on an enabled button) advances the state of state-keeping buttons and sends the action.
#include "appkit/NSControl.h"
#include "appkit/NSEvent.h"

// PushOnPushOff, Toggle, Switch, Radio and OnOff keep a state across clicks; for the others
// performClick only counts and sends the action. Switch is the check box.
enum class NSButtonType : NSUInteger {
    MomentaryLight = 0,
    PushOnPushOff = 1,
    Toggle = 2,
    Switch = 3,
    Radio = 4,
    MomentaryChange = 5,
    OnOff = 6,
    MomentaryPushIn = 7,
    Accelerator = 8,
    MultiLevelAccelerator = 9,
};

// Badge and Inline share the value 15, so they compare equal and cannot both be cases of one
// switch.
enum class NSBezelStyle : NSUInteger {
    Push = 1,
    FlexiblePush = 2,
    Disclosure = 5,
    Circular = 7,
    HelpButton = 9,
    SmallSquare = 10,
    Toolbar = 11,
    AccessoryBarAction = 12,
    AccessoryBar = 13,
    PushDisclosure = 14,
    Badge = 15,
    Inline = 15,
};

class NSButton : public NSControl {
public:
    NSButton() = default;
    explicit NSButton(NSRect frame) : NSControl(frame) {}
    static std::shared_ptr<NSButton> buttonWithTitle(std::string title, const id& target, NSSelector action);
    static std::shared_ptr<NSButton> checkboxWithTitle(std::string title, const id& target,
                                                       NSSelector action);
    static std::shared_ptr<NSButton> radioButtonWithTitle(std::string title, const id& target,
                                                          NSSelector action);
    static std::shared_ptr<NSButton> buttonWithImage(std::shared_ptr<NSImage> image, const id& target,
                                                     NSSelector action);

    const std::string& title() const { return _title; }
    void setTitle(std::string title);
    const std::string& alternateTitle() const { return _alternateTitle; }
    void setAlternateTitle(std::string title) { _alternateTitle = std::move(title); }
    std::string stringValue() const override { return _title; }
    // Routed through setTitle so that observers of the title hear of changes made through the
    // control's interface too.
    void setStringValue(std::string value) override { setTitle(std::move(value)); }

    NSButtonType buttonType() const { return _type; }
    void setButtonType(NSButtonType type) { _type = type; }
    NSBezelStyle bezelStyle() const { return _bezelStyle; }
    void setBezelStyle(NSBezelStyle style) { _bezelStyle = style; }
    bool isBordered() const { return _bordered; }
    void setBordered(bool bordered) { _bordered = bordered; }
    NSControlStateValue state() const { return _state; }
    // Turns mixed into on unless allowsMixedState is set, so allow the mixed state before asking
    // for it.
    void setState(NSControlStateValue state);
    bool allowsMixedState() const { return _allowsMixed; }
    void setAllowsMixedState(bool allows) { _allowsMixed = allows; }
    std::shared_ptr<NSImage> image() const { return _image; }
    // The image counts in intrinsicContentSize but the frame stays as it is; a caller that wants a
    // fitting frame resizes afterwards, as buttonWithImage does.
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    const std::string& keyEquivalent() const { return _keyEquivalent; }
    // Compared as a whole UTF-8 string with the event's characters, so case matters. Empty means
    // no key equivalent.
    void setKeyEquivalent(std::string key) { _keyEquivalent = std::move(key); }
    NSEventModifierFlags keyEquivalentModifierMask() const { return _keyMask; }
    // Only Shift, Control, Option and Command are compared. A mask with any other bit set can
    // never match an event.
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { _keyMask = mask; }
    std::shared_ptr<NSColor> contentTintColor() const { return _tint; }
    void setContentTintColor(std::shared_ptr<NSColor> color) { _tint = std::move(color); }

    // The sender is not used: the action goes to the button's own target whoever asks. A disabled
    // button ignores the call.
    void performClick(const id& sender) override;
    // The button's key equivalent fires it (Return for "\r").
    [[nodiscard]] bool performKeyEquivalent(const std::shared_ptr<NSEvent>& event) override;
    // A disabled button must not take the keyboard focus.
    bool acceptsFirstResponder() const override { return isEnabled(); }
    bool accessibilityPerformPress() override;
    std::string accessibilityRole() const override;
    NSSize intrinsicContentSize() const override;
    void drawRect(NSRect dirtyRect) override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    // Keys and bindings: "title" besides the control's.
    NSAny valueForKey(const std::string& key) const override;
    bool setValueForKey(const NSAny& value, const std::string& key) override;
    std::vector<std::string> exposedBindings() const override;
    // Clicks that got past the enabled check, whether or not the action found a receiver.
    size_t standin_clickCount() const { return _clicks; }

private:
    std::string _title;
    std::string _alternateTitle;
    NSButtonType _type = NSButtonType::MomentaryPushIn;
    NSBezelStyle _bezelStyle = NSBezelStyle::Push;
    bool _bordered = true;
    // Written by setState, which filters the mixed state, and directly by performClick, which
    // reaches mixed only when it is allowed.
    NSControlStateValue _state = NSControlStateValueOff;
    bool _allowsMixed = false;
    std::shared_ptr<NSImage> _image;
    std::string _keyEquivalent;
    // 0 means the key has to be pressed with none of the four compared modifiers.
    NSEventModifierFlags _keyMask = 0;
    std::shared_ptr<NSColor> _tint;
    size_t _clicks = 0;
};
