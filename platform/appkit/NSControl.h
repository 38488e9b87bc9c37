#pragma once
// The base of controls: a target and action, enabled state, a value (string and numbers), font
// and alignment. performClick sends the action when the control is enabled.
#include "appkit/NSCell.h"
#include "appkit/NSScroller.h"
#include "appkit/NSView.h"
#include "appkit/text/NSParagraphStyle.h"
#include <memory>
#include <string>

class NSControl : public NSView {
public:
    NSControl() = default;
    explicit NSControl(NSRect frame) : NSView(frame) {}

    // The target is not retained; nullptr sends the action along the responder chain.
    id target() const { return _target.lock(); }
    void setTarget(const id& target) { _target = target; }
    const NSSelector& action() const { return _action; }
    void setAction(NSSelector action) { _action = std::move(action); }
    bool isEnabled() const { return _enabled; }
    virtual void setEnabled(bool enabled);

    virtual std::string stringValue() const { return _stringValue; }
    virtual void setStringValue(std::string value);
    NSInteger integerValue() const;
    void setIntegerValue(NSInteger value);
    double doubleValue() const;
    void setDoubleValue(double value);

    // The font (the system font of the regular size when none was set).
    std::shared_ptr<NSFont> font() const;
    void setFont(std::shared_ptr<NSFont> font);
    NSTextAlignment alignment() const { return _alignment; }
    void setAlignment(NSTextAlignment alignment) { _alignment = alignment; }
    NSControlSize controlSize() const { return _controlSize; }
    void setControlSize(NSControlSize size) { _controlSize = size; }

    // Controls draw top-down, as their cells do.
    bool isFlipped() const override { return true; }

    // Sends an action through the application (sender: this control). YES when performed.
    bool sendAction(const NSSelector& action, const id& target);
    // A click: sends the action when enabled.
    virtual void performClick(const id& sender);
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;

    // Keys and bindings: "enabled" besides the view's.
    NSAny valueForKey(const std::string& key) const override;
    bool setValueForKey(const NSAny& value, const std::string& key) override;
    std::vector<std::string> exposedBindings() const override;

    std::string standin_viewTreeDumpText() const override { return stringValue(); }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::weak_ptr<NSObject> _target;
    NSSelector _action;
    bool _enabled = true;
    std::string _stringValue;
    std::shared_ptr<NSFont> _font;
    NSTextAlignment _alignment = NSTextAlignmentNatural;
    NSControlSize _controlSize = NSControlSize::Regular;
};
