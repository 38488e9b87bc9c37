#pragma once
// A headless window: a content view, the first responder, key status, sheets, and event
// dispatch (mouse events go to the view under the pointer, keys to the first responder, mouse
// moves drive tracking areas).
#include "appkit/Forward.h"
#include "appkit/NSResponder.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSKeyValueCoding.h"
#include "foundation/NSKeyValueObserving.h"
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using NSModalResponse = NSInteger;
inline constexpr NSModalResponse NSModalResponseOK = 1;
inline constexpr NSModalResponse NSModalResponseCancel = 0;
inline constexpr NSModalResponse NSModalResponseStop = -1000;
inline constexpr NSModalResponse NSModalResponseAbort = -1001;
inline constexpr NSModalResponse NSModalResponseContinue = -1002;

using NSWindowStyleMask = NSUInteger;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;

extern const std::string NSWindowWillCloseNotification;
extern const std::string NSWindowDidBecomeKeyNotification;
extern const std::string NSWindowDidResignKeyNotification;
// Posted by setFrame: when the size changed, and by toggleFullScreen.
extern const std::string NSWindowDidResizeNotification;
extern const std::string NSWindowDidEnterFullScreenNotification;
extern const std::string NSWindowDidExitFullScreenNotification;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullScreen = 1 << 14;

class NSWindow : public NSResponder, public NSKeyValueCoding {
public:
    // The content rectangle is the window's frame on the screen (there is no title bar).
    explicit NSWindow(NSRect contentRect = NSMakeRect(0, 0, 480, 320),
                      NSWindowStyleMask styleMask = NSWindowStyleMaskTitled);
    // Makes the window with an empty content view of the content rectangle's size.
    [[nodiscard]] static std::shared_ptr<NSWindow>
    make(NSRect contentRect = NSMakeRect(0, 0, 480, 320),
         NSWindowStyleMask styleMask = NSWindowStyleMaskTitled);
    ~NSWindow() override;

    NSRect frame() const { return _frame; }
    void setFrame(NSRect frame);
    // Enters or leaves full screen: the style mask gains or loses NSWindowStyleMaskFullScreen,
    // the frame becomes the given screen frame (or the one before entering), and the enter or
    // exit notification follows the resize one.
    void toggleFullScreen(NSRect screenFrame = NSMakeRect(0, 0, 1440, 900));
    bool isFullScreen() const { return (_styleMask & NSWindowStyleMaskFullScreen) != 0; }
    // While a user drags the window's edge: views answer inLiveResize.
    bool inLiveResize() const { return _inLiveResize; }
    void setInLiveResize(bool value) { _inLiveResize = value; }
    NSWindowStyleMask styleMask() const { return _styleMask; }
    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    // The whole window's opacity, 0 to 1.
    CGFloat alphaValue() const { return _alphaValue; }
    void setAlphaValue(CGFloat value);
    // Holds the window's drawing until its next flush, which the main run loop does at the end of
    // the current turn, so that several changes of one turn reach the screen together.
    void disableScreenUpdatesUntilFlush();
    bool areScreenUpdatesHeld() const { return _screenUpdatesHeld; }
    void flushWindow() { _screenUpdatesHeld = false; }
    // The screen's scale unless one was set for this window.
    CGFloat backingScaleFactor() const;
    void setBackingScaleFactor(CGFloat scale) { _backingScaleFactor = scale; }
    std::shared_ptr<NSScreen> screen() const;

    // The content view fills the window; setting one resizes it to the window's content size.
    std::shared_ptr<NSView> contentView() const { return _contentView; }
    void setContentView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSViewController> contentViewController() const { return _contentViewController; }
    // Makes the controller's view the content view (the window keeps its size).
    void setContentViewController(const std::shared_ptr<NSViewController>& controller);

    // First responder. makeFirstResponder asks the current one to resign (NO keeps it and
    // answers NO), then the new one to accept and become (refusal leaves the window itself as
    // first responder and answers NO). nullptr makes the window the first responder.
    std::shared_ptr<NSResponder> firstResponder() const;
    bool makeFirstResponder(const std::shared_ptr<NSResponder>& responder);
    // Observers of the keys "firstResponder" (old and new values: the responders, nil for the
    // window) and "visible".
    NSKeyValueObservers& keyValueObservers() override { return _keyValueObservers; }
    NSAny valueForKey(const std::string& key) const override;
    std::shared_ptr<NSView> initialFirstResponder() const { return _initialFirstResponder.lock(); }
    void setInitialFirstResponder(const std::shared_ptr<NSView>& view) { _initialFirstResponder = view; }
    // Key view loop helpers: the first responder moves to the next / previous valid key view.
    void selectNextKeyView(const id& sender);
    void selectPreviousKeyView(const id& sender);
    // The key-view loop's commands ("selectNextKeyView:", "selectPreviousKeyView:") reach the
    // window up the responder chain.
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    void recalculateKeyViewLoop();
    size_t standin_recalculateKeyViewLoopCount() const { return _recalculateCount; }

    // Key and visible state
    bool isKeyWindow() const;
    bool isVisible() const { return _visible; }
    virtual bool canBecomeKeyWindow() const { return true; }
    void makeKeyWindow();
    void makeKeyAndOrderFront(const id& sender);
    void orderFront(const id& sender);
    void orderOut(const id& sender);
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}
    // Posts NSWindowWillCloseNotification, orders out and gives up key status.
    void close();

    // Restoration: the registered class that brings the window back after a relaunch, and the
    // requests to encode its state again (counted; there is no relaunch here).
    const std::string& restorationClass() const { return _restorationClass; }
    void setRestorationClass(std::string className) { _restorationClass = std::move(className); }
    void invalidateRestorableState() { ++_restorableStateInvalidations; }
    size_t standin_restorableStateInvalidationCount() const { return _restorableStateInvalidations; }
    bool isReleasedWhenClosed() const { return false; }

    // Sheets. beginSheet attaches the sheet; it is answered by endSheet, or at once (on the
    // next turn of the main run loop) by the next scripted response when one is queued.
    using SheetCompletion = std::function<void(NSModalResponse)>;
    void beginSheet(const std::shared_ptr<NSWindow>& sheet, SheetCompletion completion = nullptr);
    void endSheet(const std::shared_ptr<NSWindow>& sheet, NSModalResponse returnCode = NSModalResponseStop);
    std::shared_ptr<NSWindow> attachedSheet() const { return _attachedSheet; }
    std::shared_ptr<NSWindow> sheetParent() const { return _sheetParent.lock(); }
    bool isSheet() const { return !_sheetParent.expired(); }
    static void standin_scriptSheetResponse(NSModalResponse response);
    static void standin_clearSheetScript();

    // Events: local event monitors see the event first (and may drop or replace it); then it is
    // dispatched as the platform does and recorded as the application's current event while it
    // is handled.
    virtual void sendEvent(const std::shared_ptr<NSEvent>& event);
    // The mouse location in window coordinates as of the last mouse event.
    NSPoint mouseLocationOutsideOfEventStream() const { return _mouseLocation; }

    // Child windows move with their parent and stay above it. The parent holds its children.
    enum class NSWindowOrderingMode { Below = -1, Out = 0, Above = 1 };
    void addChildWindow(const std::shared_ptr<NSWindow>& child, NSWindowOrderingMode ordered);
    void removeChildWindow(const std::shared_ptr<NSWindow>& child);
    const std::vector<std::shared_ptr<NSWindow>>& childWindows() const { return _childWindows; }
    std::shared_ptr<NSWindow> parentWindow() const { return _parentWindow.lock(); }

    // Coordinates
    NSRect convertRectToScreen(NSRect rect) const;
    NSRect convertRectFromScreen(NSRect rect) const;
    NSPoint convertPointToScreen(NSPoint point) const;
    NSPoint convertPointFromScreen(NSPoint point) const;

    // Layout and display of the content view tree.
    void layoutIfNeeded();
    // Lays out, then draws the content view tree into a new recording context and answers it.
    std::shared_ptr<NSGraphicsContext> display();
    // Lays out and draws what needs it, unless screen updates are held.
    void displayIfNeeded();

    // Delegate-free close hook.
    std::function<void()> onWillClose;

    std::string description() const override;

private:
    bool makeFirstResponderUnobserved(const std::shared_ptr<NSResponder>& responder);
    NSKeyValueObservers _keyValueObservers;
    std::vector<std::shared_ptr<NSWindow>> _childWindows;
    std::weak_ptr<NSWindow> _parentWindow;
    friend class NSView;
    NSRect _frame;
    NSWindowStyleMask _styleMask;
    bool _inLiveResize = false;
    NSRect _frameBeforeFullScreen{};
    std::string _title;
    CGFloat _alphaValue = 1;
    bool _screenUpdatesHeld = false;
    std::optional<CGFloat> _backingScaleFactor;
    std::shared_ptr<NSView> _contentView;
    std::string _restorationClass;
    size_t _restorableStateInvalidations = 0;
    std::shared_ptr<NSViewController> _contentViewController;
    std::weak_ptr<NSResponder> _firstResponder;
    bool _firstResponderIsWindow = true;
    std::weak_ptr<NSView> _initialFirstResponder;
    size_t _recalculateCount = 0;
    bool _visible = false;
    std::shared_ptr<NSWindow> _attachedSheet;
    std::weak_ptr<NSWindow> _sheetParent;
    SheetCompletion _sheetCompletion;
    NSPoint _mouseLocation{};
    std::weak_ptr<NSView> _mouseDownView;

    void viewWillLeaveWindow(NSView& view);
    void setVisible(bool visible);
    void dispatchTracking(const std::shared_ptr<NSEvent>& event);
};
