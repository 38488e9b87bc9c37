#pragma once
// A window controller: owns a window loaded lazily from the interface file named by
// windowNibName() (the builder sets the owner's window and outlets), then windowDidLoad.
// Window restoration: a window names the class that brings it back (a registered class name)
// and the state it encodes; invalidateRestorableState counts the requests to encode it again.
#include "appkit/NSResponder.h"
#include "foundation/NSAny.h"
#include <functional>
#include <memory>
#include <string>

class NSError;
class NSWindow;

class NSWindowController : public NSResponder {
public:
    explicit NSWindowController(std::string windowNibName = {}) : _windowNibName(std::move(windowNibName)) {}

    virtual std::string windowNibName() const { return _windowNibName; }
    // The window, loaded on first ask (nullptr when the interface file gave none).
    std::shared_ptr<NSWindow> window();
    std::shared_ptr<NSWindow> windowIfLoaded() const { return _window; }
    bool isWindowLoaded() const { return _window != nullptr; }
    // Sets the window (an interface builder calls this for its owner).
    void setWindow(const std::shared_ptr<NSWindow>& window) { _window = window; }
    virtual void windowDidLoad() {}
    // Loads the window and brings it to the front.
    void showWindow(const id& sender);
    void close();

private:
    std::string _windowNibName;
    std::shared_ptr<NSWindow> _window;
    bool _loading = false;
};

// What NSWindowRestoration asks of a restoring class: the coder's values and a completion that
// takes the restored window (or none) and an error (or none).
using NSWindowRestorationCompletion =
    std::function<void(const std::shared_ptr<NSWindow>& window, const std::shared_ptr<NSError>& error)>;
