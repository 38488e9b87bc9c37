#pragma once
// A panel: a window for auxiliary content (floating lists, palettes). A panel that must leave the
// keyboard with another window answers NO to canBecomeKeyWindow.
#include "appkit/NSWindow.h"
#include <memory>

class NSPanel : public NSWindow {
public:
    using NSWindow::NSWindow;
    [[nodiscard]] static std::shared_ptr<NSPanel> make(NSRect contentRect) {
        return std::make_shared<NSPanel>(contentRect);
    }
    bool isFloatingPanel() const { return _floating; }
    void setFloatingPanel(bool floating) { _floating = floating; }
    bool becomesKeyOnlyIfNeeded() const { return _becomesKeyOnlyIfNeeded; }
    void setBecomesKeyOnlyIfNeeded(bool value) { _becomesKeyOnlyIfNeeded = value; }

private:
    bool _floating = false;
    bool _becomesKeyOnlyIfNeeded = false;
};

// Where the pointer is, in screen coordinates (the platform's global mouse location). Hosts and
// tests that play the user move it.
NSPoint NSEventMouseLocation();
void NSEventSetMouseLocation(NSPoint location);
