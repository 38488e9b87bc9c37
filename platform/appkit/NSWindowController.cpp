/*
 * Loads a controller's window the first time window() is asked for it; showing goes through that
 * load, while closing acts only on a window already there.
 */
#include "appkit/NSWindowController.h"

#include "appkit/NSNib.h"
#include "appkit/NSWindow.h"

std::shared_ptr<NSWindow> NSWindowController::window() {
    if (_window || _loading || _windowNibName.empty())
        return _window;
    // Set during the load, so a window() call made from inside it answers at once.
    _loading = true;
    std::vector<id> topLevel;
    const bool loaded = NSLoadNibNamed(windowNibName(), self<NSObject>(), &topLevel);
    _loading = false;
    if (loaded && _window)
        windowDidLoad();
    return _window;
}

void NSWindowController::showWindow(const id& sender) {
    if (auto window = this->window())
        window->makeKeyAndOrderFront(sender);
}

void NSWindowController::close() {
    if (_window)
        _window->close();
}
