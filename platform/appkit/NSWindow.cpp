/*
 * Runs a window: it holds the content view, first responder, visibility, sheets and child windows,
 * and routes input to views. sendEvent is the way in for events; it picks a view by hit test, the
 * view that took the mouse down, the first responder, or the tracking areas. Which window is key
 * is kept by NSApplication, so key changes go through it. Several methods need the window's own
 * shared pointer from self(), and take another path or do nothing when there is none.
 */
#include "appkit/NSWindow.h"
#include "foundation/ConstantInitialization.h"

#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSScreen.h"
#include "appkit/NSTrackingArea.h"
#include "appkit/NSView.h"
#include "appkit/NSViewController.h"
#include "foundation/Dispatch.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <deque>
#include <fmt/format.h>

namespace {
// One queue of scripted sheet answers serves all windows, first in, first out. As a local static
// it is built on the first call.
std::deque<NSModalResponse>& sheetScript() {
    static std::deque<NSModalResponse> script;
    return script;
}

// Appends the descendants, parents before their children. The view itself is left out, so callers
// that need the content view too put it in the list first.
void collectViews(NSView& view, std::vector<std::shared_ptr<NSView>>& out) {
    for (const auto& subview : view.subviews()) {
        out.push_back(subview);
        collectViews(*subview, out);
    }
}
} // namespace

NSWindow::NSWindow(NSRect contentRect, NSWindowStyleMask styleMask)
    : _frame(contentRect), _styleMask(styleMask) {
    // The content view lives in window coordinates: a contentRect of (10,20,300,200) gives it the
    // frame (0,0,300,200).
    _contentView = std::make_shared<NSView>(NSRect{{0, 0}, contentRect.size});
    _contentView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    // No shared pointer to the window exists while its constructor runs, so the raw back pointer
    // is set directly.
    _contentView->_windowPtr = this;
}

// Registration takes a shared pointer, so it has to wait until the constructor is done.
std::shared_ptr<NSWindow> NSWindow::make(NSRect contentRect, NSWindowStyleMask styleMask) {
    auto window = std::make_shared<NSWindow>(contentRect, styleMask);
    NSApplication::sharedApplication()->registerWindow(window);
    return window;
}

// Views can outlive the window when others hold them, and their raw pointer to it would dangle.
// Those that already point to another window are left alone.
NSWindow::~NSWindow() {
    if (_contentView) {
        std::vector<std::shared_ptr<NSView>> views{_contentView};
        collectViews(*_contentView, views);
        for (auto& view : views) {
            if (view->_windowPtr == this) {
                view->_windowPtr = nullptr;
            }
        }
    }
}

CGFloat NSWindow::backingScaleFactor() const {
    // A scale set on the window itself wins over the main screen's.
    return _backingScaleFactor ? *_backingScaleFactor : NSScreen::mainScreen()->backingScaleFactor();
}

std::shared_ptr<NSScreen> NSWindow::screen() const {
    return NSScreen::mainScreen();
}

// The content view follows on every call, but the notification is for size changes only: going
// from (0,0,300,200) to (50,0,300,200) posts nothing.
void NSWindow::setFrame(NSRect frame) {
    const bool resized = !NSEqualSizes(frame.size, _frame.size);
    _frame = frame;
    if (_contentView) {
        _contentView->setFrame(NSRect{{0, 0}, frame.size});
    }
    if (resized) {
        NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidResizeNotification,
                                                                    NSAny(self<NSWindow>()));
    }
}

void NSWindow::toggleFullScreen(NSRect screenFrame) {
    const bool entering = !isFullScreen();
    if (entering) {
        // Must be saved before setFrame overwrites _frame, or leaving full screen would have no
        // frame to return to.
        _frameBeforeFullScreen = _frame;
        // The style bit changes before setFrame, so observers of the resize notification already
        // find the new mode.
        _styleMask |= NSWindowStyleMaskFullScreen;
        setFrame(screenFrame);
    } else {
        _styleMask &= ~NSWindowStyleMaskFullScreen;
        setFrame(_frameBeforeFullScreen);
    }
    // Posted last, so observers hear of a resize first and find the final frame here.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        entering ? NSWindowDidEnterFullScreenNotification : NSWindowDidExitFullScreenNotification,
        NSAny(self<NSWindow>()));
}

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    if (view == _contentView) {
        return;
    }
    // setWindowRecursively is given a shared pointer to the new window. When there is none, the
    // content view's raw pointer is set or cleared by hand.
    auto me = self<NSWindow>();
    if (_contentView) {
        auto old = _contentView;
        if (me) {
            old->setWindowRecursively(nullptr);
        } else {
            old->_windowPtr = nullptr;
        }
    }
    _contentView = view;
    if (!view) {
        return;
    }
    // A view can have one place only, so it leaves its former superview before it is fitted to
    // this window.
    view->removeFromSuperview();
    view->setFrame(NSRect{{0, 0}, _frame.size});
    if (me) {
        view->setWindowRecursively(me);
    } else {
        view->_windowPtr = this;
    }
}

// A null controller leaves the present content view in place, while a controller whose loading
// gives no view clears it.
void NSWindow::setContentViewController(const std::shared_ptr<NSViewController>& controller) {
    _contentViewController = controller;
    if (controller) {
        // Read before view(), which may load an interface file and run controller code; the
        // window's size decides, not the size the view was loaded with.
        NSSize size = _frame.size;
        auto view = controller->view();
        setContentView(view);
        if (view) {
            view->setFrame(NSRect{{0, 0}, size});
        }
    }
}

// ---- First responder ----

std::shared_ptr<NSResponder> NSWindow::firstResponder() const {
    // The responder is held weakly. Once it is destroyed the lock fails and the window answers for
    // itself, though the flag still says otherwise.
    if (!_firstResponderIsWindow) {
        if (auto responder = _firstResponder.lock()) {
            return responder;
        }
    }
    return std::const_pointer_cast<NSWindow>(self<NSWindow>());
}

// Wraps the change to tell observers of "firstResponder", with null standing for the window. The
// comparison does not rely on the result: if A resigns and B then refuses, this answers false, yet
// observers hear A change to null.
bool NSWindow::makeFirstResponder(const std::shared_ptr<NSResponder>& responder) {
    auto before = _firstResponderIsWindow ? nullptr : _firstResponder.lock();
    const bool made = makeFirstResponderUnobserved(responder);
    auto after = _firstResponderIsWindow ? nullptr : _firstResponder.lock();
    if (before != after)
        _keyValueObservers.didChangeValueForKey("firstResponder", NSAny(before), NSAny(after));
    return made;
}

// Asks the current responder to resign, puts the window in its place, then offers the role to the
// new one. A null responder, or the window itself, stops at the middle step and succeeds.
bool NSWindow::makeFirstResponderUnobserved(const std::shared_ptr<NSResponder>& responder) {
    auto current = firstResponder();
    // Choosing the present responder again succeeds without a resign and become round.
    if (responder && current == responder) {
        return true;
    }
    // A refusal here changes nothing. The window is not asked, since it only fills in when no one
    // else has the role.
    if (current && current.get() != this && !current->resignFirstResponder()) {
        return false;
    }
    // From here the window is first responder, and it stays so if the candidate declines below.
    _firstResponder.reset();
    _firstResponderIsWindow = true;
    if (!responder || responder.get() == this) {
        return true;
    }
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
        return false;
    }
    _firstResponder = responder;
    _firstResponderIsWindow = false;
    return true;
}

// Takes the role back when the first responder is inside the subtree that leaves; otherwise key
// events would go on to a view outside the window.
void NSWindow::viewWillLeaveWindow(NSView& view) {
    if (_firstResponderIsWindow) {
        return;
    }
    auto responder = _firstResponder.lock();
    auto* responderView = dynamic_cast<NSView*>(responder.get());
    if (responderView && responderView->isDescendantOf(&view)) {
        responder->resignFirstResponder(); // its answer cannot keep a view that leaves
        _firstResponder.reset();
        _firstResponderIsWindow = true;
    }
}

void NSWindow::selectNextKeyView(const id&) {
    // A window whose key-view loop nobody made follows the default one, in reading order.
    if (_recalculateCount == 0) {
        recalculateKeyViewLoop();
    }
    // When the window itself is first responder the cast gives null, so the walk starts at
    // initialFirstResponder. The same happens at a view with no valid next one.
    auto current = std::dynamic_pointer_cast<NSView>(firstResponder());
    std::shared_ptr<NSView> next = current ? current->nextValidKeyView() : nullptr;
    if (!next) {
        next = initialFirstResponder();
    }
    if (next) {
        makeFirstResponder(next);
    }
}

void NSWindow::selectPreviousKeyView(const id&) {
    // The first use of either direction builds the loop; afterwards the count is above 0 and the
    // existing links are kept.
    if (_recalculateCount == 0) {
        recalculateKeyViewLoop();
    }
    auto current = std::dynamic_pointer_cast<NSView>(firstResponder());
    std::shared_ptr<NSView> previous = current ? current->previousValidKeyView() : nullptr;
    if (!previous) {
        previous = initialFirstResponder();
    }
    if (previous) {
        makeFirstResponder(previous);
    }
}

// The selectors listed here must match those performAction handles, or an action would be claimed
// and not run, or run without being claimed.
bool NSWindow::respondsToAction(const std::string& selector) const {
    return selector == "selectNextKeyView:" || selector == "selectPreviousKeyView:" ||
           NSResponder::respondsToAction(selector);
}

bool NSWindow::performAction(const std::string& selector, const id& sender) {
    if (selector == "selectNextKeyView:") {
        selectNextKeyView(sender);
        return true;
    }
    if (selector == "selectPreviousKeyView:") {
        selectPreviousKeyView(sender);
        return true;
    }
    return NSResponder::performAction(selector, sender);
}

void NSWindow::recalculateKeyViewLoop() {
    // Counted even without a content view, so the selection methods do not try again on their own.
    ++_recalculateCount;
    if (!_contentView) {
        return;
    }
    std::vector<std::shared_ptr<NSView>> views;
    collectViews(*_contentView, views);
    std::vector<std::shared_ptr<NSView>> keyViews;
    for (const auto& v : views) {
        if (v->canBecomeKeyView()) {
            keyViews.push_back(v);
        }
    }
    // Reading order: top to bottom, then left to right (window coordinates run upward).
    std::stable_sort(keyViews.begin(), keyViews.end(), [](const auto& a, const auto& b) {
        NSRect ra = a->convertRectToView(a->bounds(), nullptr),
               rb = b->convertRectToView(b->bounds(), nullptr);
        // Tops at 180 and 140 put 180 first, as y grows upward. With both at 140, left edges of 10
        // and 90 put 10 first. Tops must be exactly equal for the left edge to count.
        if (NSMaxY(ra) != NSMaxY(rb)) {
            return NSMaxY(ra) > NSMaxY(rb);
        }
        return NSMinX(ra) < NSMinX(rb);
    });
    for (size_t i = 0; i < keyViews.size(); ++i) {
        // The remainder closes the ring: of three views, index 2 links to (2+1)%3 = 0. A lone view
        // links to itself, and an empty list never gets here.
        keyViews[i]->setNextKeyView(keyViews[(i + 1) % keyViews.size()]);
    }
}

// ---- Key and visible state ----

bool NSWindow::isKeyWindow() const {
    return NSApplication::sharedApplication()->keyWindow().get() == this;
}

// Hands the key role over in a fixed order: the former key window resigns and is announced, this
// one is recorded, gets a first responder if it has none, and is then told and announced.
void NSWindow::makeKeyWindow() {
    if (!canBecomeKeyWindow() || isKeyWindow()) {
        return;
    }
    auto app = NSApplication::sharedApplication();
    auto me = self<NSWindow>();
    if (!me) {
        return;
    }
    if (auto previous = app->keyWindow()) {
        // Cleared before the former window is told, so its isKeyWindow() already answers false
        // inside resignKeyWindow and for observers.
        app->setKeyWindow(nullptr);
        previous->resignKeyWindow();
        NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidResignKeyNotification,
                                                                    NSAny(previous));
    }
    // Covers windows that were not created through make().
    app->registerWindow(me);
    app->setKeyWindow(me);
    // A responder chosen earlier is kept; the initial one is used only while the window itself
    // holds the role.
    if (_firstResponderIsWindow) {
        if (auto initial = initialFirstResponder()) {
            makeFirstResponder(initial);
        }
    }
    becomeKeyWindow();
    NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidBecomeKeyNotification, NSAny(me));
}

// Answers the present value for three keys; for other keys the result is an empty NSAny.
NSAny NSWindow::valueForKey(const std::string& key) const {
    if (key == "firstResponder")
        return NSAny(firstResponder());
    if (key == "visible")
        return NSAny(_visible);
    if (key == "contentView")
        return NSAny(_contentView);
    return NSAny();
}

void NSWindow::setVisible(bool visible) {
    if (_visible == visible)
        return;
    _visible = visible;
    // The early return above proves that the value flipped, so the old one is simply !visible.
    _keyValueObservers.didChangeValueForKey("visible", NSAny(!visible), NSAny(visible));
}

// The window is shown even when makeKeyWindow then declines, for instance because
// canBecomeKeyWindow() is false.
void NSWindow::makeKeyAndOrderFront(const id&) {
    setVisible(true);
    makeKeyWindow();
}

void NSWindow::orderFront(const id&) {
    setVisible(true);
}

// Hiding the key window leaves the application with no key window; no successor is chosen here.
void NSWindow::orderOut(const id&) {
    setVisible(false);
    if (isKeyWindow()) {
        NSApplication::sharedApplication()->setKeyWindow(nullptr);
        resignKeyWindow();
        if (auto me = self<NSWindow>()) {
            NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowDidResignKeyNotification,
                                                                        NSAny(me));
        }
    }
}

void NSWindow::close() {
    // Besides being the notification's object, this pointer keeps an owned window alive to the end
    // of the method if a handler drops the last other owner.
    auto me = self<NSWindow>();
    if (me) {
        NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowWillCloseNotification, NSAny(me));
    }
    // Runs after the observers and before orderOut, so both still find the window in its present
    // visible and key state.
    if (onWillClose) {
        onWillClose();
    }
    orderOut(nullptr);
}

// ---- Sheets ----

void NSWindow::standin_scriptSheetResponse(NSModalResponse response) {
    // Must be queued before the sheet begins, since beginSheet looks at the script just once. Two
    // queued answers go to the next two accepted sheets, in order.
    sheetScript().push_back(response);
}
void NSWindow::standin_clearSheetScript() {
    // Answers left in the queue would otherwise go to later sheets of any window.
    sheetScript().clear();
}

// Attaches and shows the sheet, then returns without waiting. With a scripted answer, endSheet is
// queued on the main queue; without one, the sheet stays until someone calls endSheet.
void NSWindow::beginSheet(const std::shared_ptr<NSWindow>& sheet, SheetCompletion completion) {
    if (!sheet || _attachedSheet) {
        // One sheet at a time: a second one is refused and answered as stopped.
        if (completion && sheet) {
            completion(NSModalResponseAbort);
        }
        return;
    }
    _attachedSheet = sheet;
    sheet->_sheetParent = self<NSWindow>();
    sheet->setVisible(true);
    _sheetCompletion = std::move(completion);
    auto& script = sheetScript();
    if (!script.empty()) {
        NSModalResponse response = script.front();
        // Taken off now rather than when the block runs, so that a sheet begun on another window
        // meanwhile gets the next answer.
        script.pop_front();
        // The queued block holds the sheet but not the parent; if the parent is gone by then, the
        // answer is dropped.
        std::weak_ptr<NSWindow> weakSelf = self<NSWindow>();
        dispatch_async_main([weakSelf, sheet, response] {
            if (auto window = weakSelf.lock()) {
                window->endSheet(sheet, response);
            }
        });
    }
}

void NSWindow::endSheet(const std::shared_ptr<NSWindow>& sheet, NSModalResponse returnCode) {
    // Ignores a late answer, such as a scripted one arriving after the sheet was ended by hand.
    if (!sheet || sheet != _attachedSheet) {
        return;
    }
    _attachedSheet.reset();
    sheet->_sheetParent.reset();
    sheet->setVisible(false);
    // The completion is moved out and the sheet state cleared before the call, so the completion
    // may begin another sheet without being refused or having its own completion wiped.
    auto completion = std::move(_sheetCompletion);
    _sheetCompletion = nullptr;
    if (completion) {
        completion(returnCode);
    }
}

// ---- Events ----

void NSWindow::dispatchTracking(const std::shared_ptr<NSEvent>& event) {
    if (!_contentView) {
        return;
    }
    // A flat list made up front, because the owners called below may add or remove views.
    std::vector<std::shared_ptr<NSView>> views{_contentView};
    collectViews(*_contentView, views);
    auto me = self<NSWindow>();
    auto first = firstResponder();
    for (const auto& view : views) {
        for (const auto& area : std::vector<std::shared_ptr<NSTrackingArea>>(view->trackingAreas())) {
            NSTrackingAreaOptions options = area->options();
            bool active = (options & (NSTrackingActiveAlways | NSTrackingActiveInActiveApp)) ||
                          ((options & NSTrackingActiveInKeyWindow) && isKeyWindow()) ||
                          ((options & NSTrackingActiveWhenFirstResponder) && first.get() == view.get());
            // A skipped area keeps its _inside value. If the mouse leaves while the window is not
            // key, an area active only in the key window reports the exit at the first move after
            // it is active again.
            if (!active) {
                continue;
            }
            NSRect rect = (options & NSTrackingInVisibleRect) ? view->visibleRect() : area->rect();
            // Both kinds of rectangle are in the view's coordinates, while the event's location is
            // in the window's.
            NSRect inWindow = view->convertRectToView(rect, nullptr);
            bool inside = !view->isHiddenOrHasHiddenAncestor() &&
                          NSMouseInRect(event->locationInWindow(), inWindow, false);
            auto owner = area->owner();
            // A crossing is a difference from the last recorded state. It is recorded even if the
            // area does not ask for enter and exit events.
            if (inside != area->_inside) {
                area->_inside = inside;
                if ((options & NSTrackingMouseEnteredAndExited) && owner) {
                    auto crossing =
                        NSEvent::enterExitEvent(inside ? NSEventType::MouseEntered : NSEventType::MouseExited,
                                                event->locationInWindow(), area, me);
                    if (inside) {
                        owner->mouseEntered(crossing);
                    } else {
                        owner->mouseExited(crossing);
                    }
                }
            }
            // On the move that enters an area, mouseMoved comes after mouseEntered if the area
            // asks for both.
            if (inside && (options & NSTrackingMouseMoved) && owner) {
                owner->mouseMoved(event);
            }
        }
    }
}

void NSWindow::sendEvent(const std::shared_ptr<NSEvent>& incoming) {
    auto me = self<NSWindow>();
    // Monitors see the window the event belongs to, as on the platform.
    if (incoming && !incoming->window() && me) {
        incoming->setWindow(me);
    }
    // A monitor may swallow the event, which ends its delivery, or return a different one; hence
    // the second window check below.
    auto event = NSEvent::applyLocalMonitors(incoming);
    if (!event) {
        return;
    }
    if (!event->window() && me) {
        event->setWindow(me);
    }
    auto app = NSApplication::sharedApplication();
    // Saved because a handler can send another event from inside this one; the outer event is put
    // back when the inner call ends.
    auto previousEvent = app->currentEvent();
    app->setCurrentEvent(event);
    NSEvent::standin_setCurrentModifierFlags(event->modifierFlags());
    auto hitView = [this, &event]() -> std::shared_ptr<NSView> {
        return _contentView ? _contentView->hitTest(event->locationInWindow()) : nullptr;
    };
    switch (event->type()) {
    case NSEventType::LeftMouseDown:
    case NSEventType::RightMouseDown:
    case NSEventType::OtherMouseDown: {
        _mouseLocation = event->locationInWindow();
        auto view = hitView();
        // Remembered for the drags and the release that follow. A press that hits nothing stores
        // null and so forgets an earlier view.
        _mouseDownView = view;
        if (!view) {
            break;
        }
        // Only the left button moves the first responder. The view gets its mouseDown even if the
        // change is refused.
        if (event->type() == NSEventType::LeftMouseDown && view->acceptsFirstResponder()) {
            makeFirstResponder(view);
        }
        if (event->type() == NSEventType::LeftMouseDown) {
            view->mouseDown(event);
        } else if (event->type() == NSEventType::RightMouseDown) {
            view->rightMouseDown(event);
        } else {
            view->otherMouseDown(event);
        }
        break;
    }
    case NSEventType::LeftMouseUp:
    case NSEventType::RightMouseUp:
    case NSEventType::OtherMouseUp:
    case NSEventType::LeftMouseDragged:
    case NSEventType::RightMouseDragged:
    case NSEventType::OtherMouseDragged: {
        _mouseLocation = event->locationInWindow();
        // Drags and the release go to the view that was pressed, even with the pointer outside it.
        // The hit test serves only when no press was recorded or that view is gone.
        auto view = _mouseDownView.lock();
        if (!view) {
            view = hitView();
        }
        if (!view) {
            break;
        }
        switch (event->type()) {
        case NSEventType::LeftMouseUp:
            view->mouseUp(event);
            break;
        case NSEventType::RightMouseUp:
            view->rightMouseUp(event);
            break;
        case NSEventType::OtherMouseUp:
            view->otherMouseUp(event);
            break;
        default:
            view->mouseDragged(event);
            break;
        }
        if (event->type() == NSEventType::LeftMouseUp || event->type() == NSEventType::RightMouseUp ||
            event->type() == NSEventType::OtherMouseUp) {
            _mouseDownView.reset();
        }
        break;
    }
    case NSEventType::MouseMoved:
        _mouseLocation = event->locationInWindow();
        dispatchTracking(event);
        break;
    case NSEventType::MouseEntered:
    case NSEventType::MouseExited:
        // Crossing events sent in from outside go straight to the owner and leave the area's
        // _inside as it was.
        if (auto area = event->trackingArea()) {
            if (auto owner = area->owner()) {
                if (event->type() == NSEventType::MouseEntered) {
                    owner->mouseEntered(event);
                } else {
                    owner->mouseExited(event);
                }
            }
        }
        break;
    case NSEventType::ScrollWheel:
        if (auto view = hitView()) {
            view->scrollWheel(event);
        }
        break;
    case NSEventType::KeyDown:
        if (auto responder = firstResponder()) {
            // With Command held, the first responder's key equivalents are tried first; keyDown
            // follows only if none took the event.
            if ((event->modifierFlags() & NSEventModifierFlagCommand) &&
                responder->performKeyEquivalent(event)) {
                break;
            }
            responder->keyDown(event);
        }
        break;
    case NSEventType::KeyUp:
        if (auto responder = firstResponder()) {
            responder->keyUp(event);
        }
        break;
    case NSEventType::FlagsChanged:
        if (auto responder = firstResponder()) {
            responder->flagsChanged(event);
        }
        break;
    case NSEventType::CursorUpdate:
        break;
    }
    // The breaks in the cases above leave just the switch, so they all pass through this restore.
    app->setCurrentEvent(previousEvent);
}

// ---- Coordinates ----

NSRect NSWindow::convertRectToScreen(NSRect rect) const {
    // Only the origin moves: with the window at (100,50), a rectangle at (10,5) lands at (110,55).
    // convertRectFromScreen subtracts the same offset.
    return NSOffsetRect(rect, _frame.origin.x, _frame.origin.y);
}
NSRect NSWindow::convertRectFromScreen(NSRect rect) const {
    return NSOffsetRect(rect, -_frame.origin.x, -_frame.origin.y);
}
NSPoint NSWindow::convertPointToScreen(NSPoint p) const {
    return {p.x + _frame.origin.x, p.y + _frame.origin.y};
}
NSPoint NSWindow::convertPointFromScreen(NSPoint p) const {
    return {p.x - _frame.origin.x, p.y - _frame.origin.y};
}

// ---- Layout and display ----

void NSWindow::layoutIfNeeded() {
    if (_contentView) {
        _contentView->layoutSubtreeIfNeeded();
    }
}

std::shared_ptr<NSGraphicsContext> NSWindow::display() {
    // Layout comes first so that drawing uses settled frames. Unlike displayIfNeeded, this draws
    // even while screen updates are held.
    layoutIfNeeded();
    auto context = NSGraphicsContext::makeRecording(false);
    if (_contentView) {
        _contentView->displayRectIgnoringOpacity(_contentView->bounds(), context);
    }
    return context;
}

void NSWindow::setAlphaValue(CGFloat value) {
    // Values outside 0 to 1 are pulled to the nearer end: 1.5 becomes 1.
    _alphaValue = std::clamp<CGFloat>(value, 0, 1);
}

void NSWindow::disableScreenUpdatesUntilFlush() {
    // A window no one owns has no run loop turn to be flushed at: nothing is held.
    auto me = self<NSWindow>();
    // While updates are held, further calls queue no second flush.
    if (_screenUpdatesHeld || !me)
        return;
    _screenUpdatesHeld = true;
    // Held weakly so that the waiting block does not keep a closed window alive.
    std::weak_ptr<NSWindow> weak = me;
    DispatchQueue::main()->async([weak] {
        if (auto window = weak.lock())
            window->flushWindow();
    });
}

void NSWindow::displayIfNeeded() {
    if (_screenUpdatesHeld)
        return;
    layoutIfNeeded();
    if (_contentView) {
        _contentView->displayIfNeeded();
    }
}

std::string NSWindow::description() const {
    return fmt::format("<NSWindow: {} frame={} title=\"{}\">", static_cast<const void*>(this),
                       CGRectDescription(_frame), _title);
}

// The window must be held by a shared pointer itself, as shared_from_this throws otherwise.
void NSWindow::addChildWindow(const std::shared_ptr<NSWindow>& child, NSWindowOrderingMode) {
    if (!child || child.get() == this)
        return;
    // Leaving the former parent first keeps a child in one list only. Adding it again to the same
    // parent moves it to the end instead of listing it twice.
    if (auto former = child->parentWindow())
        former->removeChildWindow(child);
    _childWindows.push_back(child);
    child->_parentWindow = std::static_pointer_cast<NSWindow>(shared_from_this());
}

void NSWindow::removeChildWindow(const std::shared_ptr<NSWindow>& child) {
    if (!child)
        return;
    std::erase(_childWindows, child);
    // Removing a window that belongs to another parent leaves that link intact.
    if (child->parentWindow().get() == this)
        child->_parentWindow.reset();
}

// The constants NSWindow.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
VELLOE_CONSTANT_INIT const std::string NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
VELLOE_CONSTANT_INIT const std::string NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
VELLOE_CONSTANT_INIT const std::string NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
VELLOE_CONSTANT_INIT const std::string NSWindowDidEnterFullScreenNotification =
    "NSWindowDidEnterFullScreenNotification";
VELLOE_CONSTANT_INIT const std::string NSWindowDidExitFullScreenNotification =
    "NSWindowDidExitFullScreenNotification";
