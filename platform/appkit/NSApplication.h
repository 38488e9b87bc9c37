#pragma once
// The application object: its windows, the key window, the event being handled, action
// dispatch along the responder chain, and the layout direction.
#include "appkit/Forward.h"
#include "appkit/NSResponder.h"
#include "appkit/NSView.h"
#include <memory>
#include <vector>

class NSApplication : public NSResponder {
public:
    static std::shared_ptr<NSApplication> sharedApplication();

    std::shared_ptr<NSWindow> keyWindow() const { return _keyWindow.lock(); }
    std::shared_ptr<NSWindow> mainWindow() const { return _keyWindow.lock(); }
    // Windows that exist (weakly tracked).
    std::vector<std::shared_ptr<NSWindow>> windows() const;

    // The event being dispatched (nullptr outside dispatch unless a test sets one).
    std::shared_ptr<NSEvent> currentEvent() const { return _currentEvent; }
    void setCurrentEvent(std::shared_ptr<NSEvent> event) { _currentEvent = std::move(event); }

    // Sends an action: a selector with code runs it; otherwise the target's performAction, or,
    // without a target, the key window's responder chain from its first responder, then the
    // window, then the application. YES when someone performed it.
    bool sendAction(const NSSelector& action, const id& target, const id& sender);
    // The object that would receive a nil-targeted action (nullptr when none).
    std::shared_ptr<NSResponder> targetForAction(const std::string& selector);

    NSUserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return _layoutDirection; }
    void setUserInterfaceLayoutDirection(NSUserInterfaceLayoutDirection d) { _layoutDirection = d; }

    // Beeps are counted, for tests of unhandled keys.
    void beep() { ++_beepCount; }
    size_t standin_beepCount() const { return _beepCount; }

    // Resets key window, current event and beep count (between tests).
    void standin_reset();

private:
    friend class NSWindow;
    std::weak_ptr<NSWindow> _keyWindow;
    std::vector<std::weak_ptr<NSWindow>> _windows;
    std::shared_ptr<NSEvent> _currentEvent;
    NSUserInterfaceLayoutDirection _layoutDirection = NSUserInterfaceLayoutDirection::LeftToRight;
    size_t _beepCount = 0;

    void registerWindow(const std::shared_ptr<NSWindow>& window);
    void setKeyWindow(const std::shared_ptr<NSWindow>& window);
};

inline std::shared_ptr<NSApplication> NSApp() {
    return NSApplication::sharedApplication();
}
void NSBeep();
