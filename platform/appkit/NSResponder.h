#pragma once
// The responder chain: events and action messages travel from a responder to its next
// responder until one handles them.
#include "appkit/Forward.h"
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An action message. `name` is the selector ("copy:", "openAttachment") that menus, validation
// and responders compare; `perform`, when set, is the code that runs for it (usually a closure
// over its receiver). An action without `perform` is delivered by name: to the target's
// performAction(), or along the responder chain.
struct NSSelector {
    std::string name;
    std::function<void(const id& sender)> perform;

    NSSelector() = default;
    NSSelector(const char* selectorName) : name(selectorName) {}
    NSSelector(std::string selectorName) : name(std::move(selectorName)) {}
    NSSelector(std::string selectorName, std::function<void(const id& sender)> block)
        : name(std::move(selectorName)), perform(std::move(block)) {}

    bool isNull() const { return name.empty(); }
    explicit operator bool() const { return !isNull(); }
    // Selectors compare by name, as selectors do.
    bool operator==(const NSSelector& other) const { return name == other.name; }
    bool operator==(const std::string& selectorName) const { return name == selectorName; }
};

inline NSSelector NSSelectorFromString(std::string name) {
    return NSSelector(std::move(name));
}
inline const std::string& NSStringFromSelector(const NSSelector& selector) {
    return selector.name;
}

class NSResponder : public NSObject {
public:
    NSResponder() = default;
    ~NSResponder() override = default;

    // The next responder is not owned. Views and view controllers answer their place in the
    // hierarchy (view -> its controller -> superview ... -> window) unless one was set by hand;
    // setting one by hand holds until the view moves to another superview.
    virtual std::shared_ptr<NSResponder> nextResponder() const { return _nextResponder.lock(); }
    virtual void setNextResponder(const std::shared_ptr<NSResponder>& responder) {
        _nextResponder = responder;
        _hasExplicitNextResponder = responder != nullptr;
    }

    // First responder status (asked by NSWindow::makeFirstResponder).
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Events. The default of each passes the event to the next responder; at the end of the
    // chain noResponderFor() runs.
    virtual void mouseDown(const std::shared_ptr<NSEvent>& event);
    virtual void mouseUp(const std::shared_ptr<NSEvent>& event);
    virtual void mouseDragged(const std::shared_ptr<NSEvent>& event);
    virtual void mouseMoved(const std::shared_ptr<NSEvent>& event);
    virtual void mouseEntered(const std::shared_ptr<NSEvent>& event);
    virtual void mouseExited(const std::shared_ptr<NSEvent>& event);
    virtual void rightMouseDown(const std::shared_ptr<NSEvent>& event);
    virtual void rightMouseUp(const std::shared_ptr<NSEvent>& event);
    virtual void otherMouseDown(const std::shared_ptr<NSEvent>& event);
    virtual void otherMouseUp(const std::shared_ptr<NSEvent>& event);
    virtual void scrollWheel(const std::shared_ptr<NSEvent>& event);
    virtual void keyDown(const std::shared_ptr<NSEvent>& event);
    virtual void keyUp(const std::shared_ptr<NSEvent>& event);
    virtual void flagsChanged(const std::shared_ptr<NSEvent>& event);
    virtual void cursorUpdate(const std::shared_ptr<NSEvent>& event);
    // Key equivalents (menu shortcuts): YES when handled. The default answers NO.
    [[nodiscard]] virtual bool performKeyEquivalent(const std::shared_ptr<NSEvent>& event);
    // The end of the chain for an event nobody handled (a key-down beeps).
    virtual void noResponderFor(const std::string& eventSelector);

    // Key interpretation for text input: printable characters (without Command or Control)
    // become insertText(), editing keys become doCommandBySelector() with the standard command
    // ("insertNewline:", "insertTab:", "insertBacktab:", "deleteBackward:", "deleteForward:",
    // "moveLeft:", "moveRight:", "moveUp:", "moveDown:" and their "...AndModifySelection:" forms
    // with Shift, "cancelOperation:").
    virtual void interpretKeyEvents(const std::vector<std::shared_ptr<NSEvent>>& events);
    virtual void insertText(const std::u16string& text);
    // The default tries the command along the chain (tryToPerform) and beeps when nobody does.
    virtual void doCommandBySelector(const std::string& selector);

    // Action messages by name. performAction() is what a responder overrides to answer
    // actions it implements; respondsToAction() says which (menus validate by it).
    virtual bool respondsToAction(const std::string& selector) const;
    [[nodiscard]] virtual bool performAction(const std::string& selector, const id& sender);
    // This responder, else the next ones: YES when one performed the action.
    [[nodiscard]] bool tryToPerform(const std::string& selector, const id& sender);
    // The first responder in the chain (this one included) that responds to the action.
    std::shared_ptr<NSResponder> targetForAction(const std::string& selector);

    // Sent to every object an interface builder made, after all of them exist and their outlets
    // are connected.
    virtual void awakeFromNib() {}

    // Menu of the responder (views show it on a context click).
    std::shared_ptr<NSMenu> menu() const { return _menu; }
    virtual void setMenu(std::shared_ptr<NSMenu> menu) { _menu = std::move(menu); }

protected:
    std::weak_ptr<NSResponder> _nextResponder;
    bool _hasExplicitNextResponder = false;

private:
    std::shared_ptr<NSMenu> _menu;
};

// Objects an interface builder makes that are not responders take awakeFromNib through this.
class NSNibAwaking {
public:
    virtual ~NSNibAwaking() = default;
    virtual void awakeFromNib() = 0;
};
