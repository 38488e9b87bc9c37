#pragma once
// Synthetic input events: mouse, scroll wheel, keys, tracking. Tests and hosts make them with
// the factories below and hand them to a window (NSWindow::sendEvent) or straight to a responder.
#include "appkit/Forward.h"
#include "foundation/NSDate.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum class NSEventType : NSUInteger {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    MouseEntered = 8,
    MouseExited = 9,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    CursorUpdate = 17,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

using NSEventMask = uint64_t;
inline constexpr NSEventMask NSEventMaskFromType(NSEventType type) {
    return NSEventMask(1) << static_cast<NSUInteger>(type);
}
inline constexpr NSEventMask NSEventMaskLeftMouseDown = NSEventMaskFromType(NSEventType::LeftMouseDown);
inline constexpr NSEventMask NSEventMaskRightMouseDown = NSEventMaskFromType(NSEventType::RightMouseDown);
inline constexpr NSEventMask NSEventMaskOtherMouseDown = NSEventMaskFromType(NSEventType::OtherMouseDown);
inline constexpr NSEventMask NSEventMaskKeyDown = NSEventMaskFromType(NSEventType::KeyDown);
inline constexpr NSEventMask NSEventMaskScrollWheel = NSEventMaskFromType(NSEventType::ScrollWheel);
inline constexpr NSEventMask NSEventMaskMouseMoved = NSEventMaskFromType(NSEventType::MouseMoved);
inline constexpr NSEventMask NSEventMaskAny = ~NSEventMask(0);

using NSEventModifierFlags = NSUInteger;
inline constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1 << 16;
inline constexpr NSEventModifierFlags NSEventModifierFlagShift = 1 << 17;
inline constexpr NSEventModifierFlags NSEventModifierFlagControl = 1 << 18;
inline constexpr NSEventModifierFlags NSEventModifierFlagOption = 1 << 19;
inline constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1 << 20;
inline constexpr NSEventModifierFlags NSEventModifierFlagNumericPad = 1 << 21;
inline constexpr NSEventModifierFlags NSEventModifierFlagHelp = 1 << 22;
inline constexpr NSEventModifierFlags NSEventModifierFlagFunction = 1 << 23;
inline constexpr NSEventModifierFlags NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL;

using NSEventPhase = NSUInteger;
inline constexpr NSEventPhase NSEventPhaseNone = 0;
inline constexpr NSEventPhase NSEventPhaseBegan = 0x1;
inline constexpr NSEventPhase NSEventPhaseStationary = 0x2;
inline constexpr NSEventPhase NSEventPhaseChanged = 0x4;
inline constexpr NSEventPhase NSEventPhaseEnded = 0x8;
inline constexpr NSEventPhase NSEventPhaseCancelled = 0x10;
inline constexpr NSEventPhase NSEventPhaseMayBegin = 0x20;

// Characters of special keys (UTF-16 units in the private use area, as the platform sends them).
// Return, newline and tab are foundation's NSCarriageReturnCharacter, NSNewlineCharacter, NSTabCharacter.
enum : char16_t {
    NSUpArrowFunctionKey = 0xF700,
    NSDownArrowFunctionKey = 0xF701,
    NSLeftArrowFunctionKey = 0xF702,
    NSRightArrowFunctionKey = 0xF703,
    NSDeleteFunctionKey = 0xF728,
    NSHomeFunctionKey = 0xF729,
    NSEndFunctionKey = 0xF72B,
    NSPageUpFunctionKey = 0xF72C,
    NSPageDownFunctionKey = 0xF72D,
    NSEnterCharacter = 0x0003,
    NSBackTabCharacter = 0x0019,
    NSBackspaceCharacter = 0x0008,
    NSDeleteCharacter = 0x007F,
    NSEscapeCharacter = 0x001B,
};

class NSEvent : public NSObject {
public:
    // Mouse events (down/up/dragged/moved, any button). Location in window coordinates.
    static std::shared_ptr<NSEvent> mouseEvent(NSEventType type, NSPoint locationInWindow,
                                               NSEventModifierFlags modifierFlags = 0,
                                               NSInteger clickCount = 1,
                                               const std::shared_ptr<NSWindow>& window = nullptr);
    // Scroll wheel: deltas in points for precise (trackpad) events, in lines otherwise.
    // Positive deltaY scrolls towards the top of the content, positive deltaX towards its left.
    static std::shared_ptr<NSEvent> scrollWheelEvent(CGFloat deltaX, CGFloat deltaY,
                                                     NSEventPhase phase = NSEventPhaseNone,
                                                     NSEventPhase momentumPhase = NSEventPhaseNone,
                                                     NSPoint locationInWindow = {},
                                                     bool hasPreciseScrollingDeltas = true,
                                                     const std::shared_ptr<NSWindow>& window = nullptr);
    // Key down / up. `charactersIgnoringModifiers` defaults to `characters`.
    static std::shared_ptr<NSEvent>
    keyEvent(NSEventType type, std::u16string characters, NSEventModifierFlags modifierFlags = 0,
             uint16_t keyCode = 0, std::optional<std::u16string> charactersIgnoringModifiers = std::nullopt,
             bool isARepeat = false, const std::shared_ptr<NSWindow>& window = nullptr);
    // Mouse entered / exited / moved for a tracking area.
    static std::shared_ptr<NSEvent> enterExitEvent(NSEventType type, NSPoint locationInWindow,
                                                   const std::shared_ptr<NSTrackingArea>& trackingArea,
                                                   const std::shared_ptr<NSWindow>& window = nullptr);

    NSEventType type() const { return _type; }
    NSPoint locationInWindow() const { return _location; }
    NSEventModifierFlags modifierFlags() const { return _modifierFlags; }
    NSInteger clickCount() const { return _clickCount; }
    NSInteger buttonNumber() const { return _buttonNumber; }
    NSTimeInterval timestamp() const { return _timestamp; }
    std::shared_ptr<NSWindow> window() const { return _window.lock(); }
    void setWindow(const std::shared_ptr<NSWindow>& window) { _window = window; }

    // Scroll wheel
    CGFloat deltaX() const { return _deltaX; }
    CGFloat deltaY() const { return _deltaY; }
    CGFloat scrollingDeltaX() const { return _deltaX; }
    CGFloat scrollingDeltaY() const { return _deltaY; }
    bool hasPreciseScrollingDeltas() const { return _precise; }
    NSEventPhase phase() const { return _phase; }
    NSEventPhase momentumPhase() const { return _momentumPhase; }

    // Keys
    const std::u16string& characters() const { return _characters; }
    const std::u16string& charactersIgnoringModifiers() const { return _charactersIgnoringModifiers; }
    uint16_t keyCode() const { return _keyCode; }
    bool isARepeat() const { return _isARepeat; }

    // Tracking
    std::shared_ptr<NSTrackingArea> trackingArea() const { return _trackingArea.lock(); }

    // The longest time between the clicks of a double click (seconds; 0.5 unless set).
    static NSTimeInterval doubleClickInterval();
    static void setDoubleClickInterval(NSTimeInterval interval);

    // The modifier keys held now (the platform's class-level modifierFlags). Tests set them;
    // NSWindow::sendEvent sets them from each event it dispatches.
    static NSEventModifierFlags currentModifierFlags();
    static void standin_setCurrentModifierFlags(NSEventModifierFlags flags);

    // Event monitors. A local monitor sees each matching event NSWindow::sendEvent dispatches,
    // before the window does, and answers the event to dispatch (nullptr drops it). A global
    // monitor sees events sent to other applications; tests deliver those with standin_postGlobalEvent.
    // The answered token removes the monitor.
    using LocalMonitor = std::function<std::shared_ptr<NSEvent>(const std::shared_ptr<NSEvent>&)>;
    using GlobalMonitor = std::function<void(const std::shared_ptr<NSEvent>&)>;
    static id addLocalMonitorForEventsMatchingMask(NSEventMask mask, LocalMonitor handler);
    static id addGlobalMonitorForEventsMatchingMask(NSEventMask mask, GlobalMonitor handler);
    static void removeMonitor(const id& monitor);
    // Runs the local monitors on an event; answers what they leave of it.
    static std::shared_ptr<NSEvent> applyLocalMonitors(std::shared_ptr<NSEvent> event);
    static void standin_postGlobalEvent(const std::shared_ptr<NSEvent>& event);
    static size_t standin_monitorCount();

    std::string description() const override;

private:
    NSEventType _type = NSEventType::LeftMouseDown;
    NSPoint _location{};
    NSEventModifierFlags _modifierFlags = 0;
    NSInteger _clickCount = 0;
    NSInteger _buttonNumber = 0;
    NSTimeInterval _timestamp = 0;
    std::weak_ptr<NSWindow> _window;
    CGFloat _deltaX = 0, _deltaY = 0;
    bool _precise = true;
    NSEventPhase _phase = NSEventPhaseNone;
    NSEventPhase _momentumPhase = NSEventPhaseNone;
    std::u16string _characters;
    std::u16string _charactersIgnoringModifiers;
    uint16_t _keyCode = 0;
    bool _isARepeat = false;
    std::weak_ptr<NSTrackingArea> _trackingArea;
};
