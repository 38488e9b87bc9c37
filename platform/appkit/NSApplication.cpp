/*
 * Keeps the application's windows and routes actions to whoever handles them. An action goes to
 * its own closure if it has one, else to the explicit target, else along a search from the key
 * window's first responder to the window and finally the application.
 */
#include "appkit/NSApplication.h"

#include "appkit/NSWindow.h"
#include <algorithm>

std::shared_ptr<NSApplication> NSApplication::sharedApplication() {
    static auto app = std::make_shared<NSApplication>();
    return app;
}

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    std::vector<std::shared_ptr<NSWindow>> out;
    // Windows are held weakly, so listing them here doesn't keep them alive; expired entries are
    // skipped now and erased at the next registration.
    for (const auto& weak : _windows) {
        if (auto window = weak.lock()) {
            out.push_back(window);
        }
    }
    return out;
}

void NSApplication::registerWindow(const std::shared_ptr<NSWindow>& window) {
    _windows.erase(
        std::remove_if(_windows.begin(), _windows.end(), [](const auto& w) { return w.expired(); }),
        _windows.end());
    _windows.push_back(window);
}

void NSApplication::setKeyWindow(const std::shared_ptr<NSWindow>& window) {
    _keyWindow = window;
}

bool NSApplication::sendAction(const NSSelector& action, const id& target, const id& sender) {
    if (action.isNull()) {
        return false;
    }
    // A closure takes precedence over the target, which is then ignored.
    if (action.perform) {
        action.perform(sender);
        return true;
    }
    // An explicit target that can't perform the action ends the matter with false; the responder
    // search is not tried as a fallback.
    if (target) {
        auto responder = std::dynamic_pointer_cast<NSResponder>(target);
        return responder && responder->respondsToAction(action.name) &&
               responder->performAction(action.name, sender);
    }
    auto receiver = targetForAction(action.name);
    return receiver && receiver->performAction(action.name, sender);
}

std::shared_ptr<NSResponder> NSApplication::targetForAction(const std::string& selector) {
    if (auto window = keyWindow()) {
        if (auto first = window->firstResponder()) {
            if (auto found = first->targetForAction(selector)) {
                return found;
            }
        }
        if (window->respondsToAction(selector)) {
            return window;
        }
    }
    if (respondsToAction(selector)) {
        return self<NSResponder>();
    }
    return nullptr;
}

// The list of registered windows is left as it is.
void NSApplication::standin_reset() {
    _keyWindow.reset();
    _currentEvent.reset();
    _beepCount = 0;
    _layoutDirection = NSUserInterfaceLayoutDirection::LeftToRight;
}

void NSBeep() {
    NSApplication::sharedApplication()->beep();
}
