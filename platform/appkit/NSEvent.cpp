/*
 * Builds input events and passes them through registered monitors. The factories start from a
 * default event and fill in the fields that fit its kind, stamping the time from the shared clock;
 * the rest keep their defaults. Local and global monitors share one process-wide list, told apart
 * by which handler is set. Local ones run as a chain that can replace or drop an event, while
 * global ones only observe. The current modifier flags and the double click interval are also
 * process-wide, separate from any single event.
 */
#include "appkit/NSEvent.h"

#include <atomic>

#include "foundation/NSClock.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace {
NSEventModifierFlags& currentFlags() {
    static NSEventModifierFlags flags = 0;
    return flags;
}

// Left button events and types that are not button events both give 0, so the number alone does
// not show that a button was involved.
NSInteger buttonFor(NSEventType type) {
    switch (type) {
    case NSEventType::RightMouseDown:
    case NSEventType::RightMouseUp:
    case NSEventType::RightMouseDragged:
        return 1;
    case NSEventType::OtherMouseDown:
    case NSEventType::OtherMouseUp:
    case NSEventType::OtherMouseDragged:
        return 2;
    default:
        return 0;
    }
}
} // namespace

std::shared_ptr<NSEvent> NSEvent::mouseEvent(NSEventType type, NSPoint locationInWindow,
                                             NSEventModifierFlags modifierFlags, NSInteger clickCount,
                                             const std::shared_ptr<NSWindow>& window) {
    auto event = std::make_shared<NSEvent>();
    event->_type = type;
    event->_location = locationInWindow;
    event->_modifierFlags = modifierFlags;
    // A move has no clicks, so the count passed in, 1 by default, is ignored for it.
    event->_clickCount = (type == NSEventType::MouseMoved) ? 0 : clickCount;
    event->_buttonNumber = buttonFor(type);
    event->_timestamp = NSClock::shared().now();
    // The event holds its window weakly, so window() answers nullptr once the window is gone.
    event->_window = window;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::scrollWheelEvent(CGFloat deltaX, CGFloat deltaY, NSEventPhase phase,
                                                   NSEventPhase momentumPhase, NSPoint locationInWindow,
                                                   bool hasPreciseScrollingDeltas,
                                                   const std::shared_ptr<NSWindow>& window) {
    auto event = std::make_shared<NSEvent>();
    // Modifier flags are not a parameter here, so a scroll event reports 0 for them.
    event->_type = NSEventType::ScrollWheel;
    event->_deltaX = deltaX;
    event->_deltaY = deltaY;
    event->_phase = phase;
    event->_momentumPhase = momentumPhase;
    event->_location = locationInWindow;
    event->_precise = hasPreciseScrollingDeltas;
    event->_timestamp = NSClock::shared().now();
    event->_window = window;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::keyEvent(NSEventType type, std::u16string characters,
                                           NSEventModifierFlags modifierFlags, uint16_t keyCode,
                                           std::optional<std::u16string> charactersIgnoringModifiers,
                                           bool isARepeat, const std::shared_ptr<NSWindow>& window) {
    auto event = std::make_shared<NSEvent>();
    event->_type = type;
    // Must come before the move on the next line, which would leave nothing to copy as the
    // default.
    event->_charactersIgnoringModifiers = charactersIgnoringModifiers.value_or(characters);
    event->_characters = std::move(characters);
    event->_modifierFlags = modifierFlags;
    event->_keyCode = keyCode;
    event->_isARepeat = isARepeat;
    event->_timestamp = NSClock::shared().now();
    event->_window = window;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::enterExitEvent(NSEventType type, NSPoint locationInWindow,
                                                 const std::shared_ptr<NSTrackingArea>& trackingArea,
                                                 const std::shared_ptr<NSWindow>& window) {
    auto event = std::make_shared<NSEvent>();
    event->_type = type;
    event->_location = locationInWindow;
    // Also a weak reference: the caller has to keep the tracking area alive for as long as
    // handlers need it.
    event->_trackingArea = trackingArea;
    event->_timestamp = NSClock::shared().now();
    event->_window = window;
    return event;
}

NSEventModifierFlags NSEvent::currentModifierFlags() {
    return currentFlags();
}
void NSEvent::standin_setCurrentModifierFlags(NSEventModifierFlags flags) {
    currentFlags() = flags;
}

std::string NSEvent::description() const {
    // Flags and phase print in hex, so a key down with Shift (1 << 17) and code 0 reads "<NSEvent
    // keyDown flags=0x20000 code=0>".
    switch (_type) {
    case NSEventType::ScrollWheel:
        return fmt::format("<NSEvent scrollWheel dx={} dy={} phase={:#x}>", CGFloatDescription(_deltaX),
                           CGFloatDescription(_deltaY), _phase);
    case NSEventType::KeyDown:
    case NSEventType::KeyUp:
        return fmt::format("<NSEvent key{} flags={:#x} code={}>",
                           _type == NSEventType::KeyDown ? "Down" : "Up", _modifierFlags, _keyCode);
    default:
        return fmt::format("<NSEvent type={} at {} flags={:#x} clicks={}>", static_cast<NSUInteger>(_type),
                           CGPointDescription(_location), _modifierFlags, _clickCount);
    }
}

// ---- Monitors ----

namespace {
// One registration, with exactly one of the two handlers set. It derives from NSObject so that the
// object itself can be handed out as the removal token.
struct Monitor : NSObject {
    NSEventMask mask = 0;
    NSEvent::LocalMonitor local;
    NSEvent::GlobalMonitor global;
};
std::vector<std::shared_ptr<Monitor>>& monitors() {
    static std::vector<std::shared_ptr<Monitor>> list;
    return list;
}
bool matches(const Monitor& monitor, const NSEvent& event) {
    // Each event type owns the mask bit of its own number: KeyDown is 10, so it matches when bit
    // 10 (0x400) is set.
    return (monitor.mask & NSEventMaskFromType(event.type())) != 0;
}
} // namespace

id NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMask mask, LocalMonitor handler) {
    // An empty handler is refused, so each listed monitor has something to call and the caller
    // gets no token.
    if (!handler) {
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    monitor->mask = mask;
    monitor->local = std::move(handler);
    // The list shares ownership, so the monitor stays active even if the caller drops the token;
    // only removeMonitor takes it out.
    monitors().push_back(monitor);
    return monitor;
}

id NSEvent::addGlobalMonitorForEventsMatchingMask(NSEventMask mask, GlobalMonitor handler) {
    if (!handler) {
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    monitor->mask = mask;
    monitor->global = std::move(handler);
    monitors().push_back(monitor);
    return monitor;
}

void NSEvent::removeMonitor(const id& token) {
    auto& list = monitors();
    // Compares by identity, so nullptr, an unknown token or one already removed changes nothing.
    list.erase(std::remove_if(list.begin(), list.end(), [&token](const auto& m) { return m == token; }),
               list.end());
}

std::shared_ptr<NSEvent> NSEvent::applyLocalMonitors(std::shared_ptr<NSEvent> event) {
    // A copy: handlers may add or remove monitors.
    for (const auto& monitor : std::vector<std::shared_ptr<Monitor>>(monitors())) {
        // An earlier handler may have dropped the event; the remaining monitors are then not asked
        // and nullptr is returned.
        if (!event) {
            break;
        }
        if (monitor->local && matches(*monitor, *event)) {
            // The answer replaces the event for the rest of the chain. Later monitors, in order of
            // registration, test their masks against the replacement rather than the original.
            event = monitor->local(event);
        }
    }
    return event;
}

void NSEvent::standin_postGlobalEvent(const std::shared_ptr<NSEvent>& event) {
    if (!event) {
        return;
    }
    // Iterates over a copy, as applyLocalMonitors does, so a handler can change the list; a
    // monitor added meanwhile first sees the next event.
    for (const auto& monitor : std::vector<std::shared_ptr<Monitor>>(monitors())) {
        if (monitor->global && matches(*monitor, *event)) {
            monitor->global(event);
        }
    }
}

size_t NSEvent::standin_monitorCount() {
    // Counts local and global monitors together.
    return monitors().size();
}

namespace {
std::atomic<double> gDoubleClickInterval{0.5};
}

NSTimeInterval NSEvent::doubleClickInterval() {
    return gDoubleClickInterval.load();
}

void NSEvent::setDoubleClickInterval(NSTimeInterval interval) {
    // Zero, a negative number or NaN fails the comparison and restores the default of 0.5 seconds.
    gDoubleClickInterval.store(interval > 0 ? interval : 0.5);
}
