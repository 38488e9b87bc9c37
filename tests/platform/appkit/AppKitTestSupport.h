/*
 * Puts the shared application, alert, menu, pasteboard, window, event and run loop state back to a
 * blank start around each test, and supplies two views for geometry and event tests. That state
 * belongs to the process and not to the fixture object, so it would otherwise pass from one test
 * to the next. A derived fixture that overrides SetUp or TearDown has to call the ones here as
 * well.
 */
#pragma once
// Shared fixtures of the view layer's tests: a clean application state per test and small
// recording views.
#include <gtest/gtest.h>

#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSMenu.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include "foundation/NSRunLoop.h"
#include <string>
#include <vector>

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs on both sides of a test, so scripted answers and queued blocks neither arrive from an
    // earlier test nor stay behind for a later one.
    static void reset() {
        NSApplication::sharedApplication()->standin_reset();
        NSAlert::standin_resetScript();
        NSMenu::standin_resetPopUps();
        NSPasteboard::standin_resetAll();
        NSWindow::standin_clearSheetScript();
        NSEvent::standin_setCurrentModifierFlags(0);
        NSRunLoop::main().standin_removeAllPendingWork();
    }
};

// Its y axis grows downwards from the top edge, which brings out conversion mistakes that an
// unflipped view would hide.
class FlippedView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

// Records the events and responder messages it receives; passes events on like the base class
// unless told to keep them.
class RecordingView : public NSView {
public:
    using NSView::NSView;
    std::vector<std::string> log;
    bool accepts = false;
    bool refusesToResign = false;
    // Starts true, so an event stops at this view unless a test clears the flag.
    bool keepsEvents = true;
    bool flipped = false;

    bool isFlipped() const override { return flipped; }
    bool acceptsFirstResponder() const override { return accepts; }
    bool becomeFirstResponder() override {
        log.push_back("become");
        return true;
    }
    bool resignFirstResponder() override {
        // A refusal is logged too, so a test can tell a refused request from one that was never
        // made.
        log.push_back(refusesToResign ? "refuse-resign" : "resign");
        return !refusesToResign;
    }
    void mouseDown(const std::shared_ptr<NSEvent>& event) override { record("mouseDown", event); }
    void keyDown(const std::shared_ptr<NSEvent>& event) override { record("keyDown", event); }
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override { record("scrollWheel", event); }
    void mouseEntered(const std::shared_ptr<NSEvent>& event) override { record("entered", event); }
    void mouseExited(const std::shared_ptr<NSEvent>& event) override { record("exited", event); }
    void mouseMoved(const std::shared_ptr<NSEvent>& event) override { record("moved", event); }

private:
    // Logs first, then hands on only mouseDown, keyDown and scrollWheel; entered, exited and moved
    // end here whatever keepsEvents says.
    void record(const char* what, const std::shared_ptr<NSEvent>& event) {
        log.push_back(what);
        if (!keepsEvents) {
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (std::string(what) == "mouseDown") {
                NSView::mouseDown(event);
            } else if (std::string(what) == "keyDown") {
                NSView::keyDown(event);
            } else if (std::string(what) == "scrollWheel") {
                NSView::scrollWheel(event);
            }
        }
    }
};
