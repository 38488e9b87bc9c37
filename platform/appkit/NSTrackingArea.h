#pragma once
// A region of a view that reports the pointer entering, leaving and moving inside it to its owner.
#include "appkit/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>

using NSTrackingAreaOptions = NSUInteger;
inline constexpr NSTrackingAreaOptions NSTrackingMouseEnteredAndExited = 0x01;
inline constexpr NSTrackingAreaOptions NSTrackingMouseMoved = 0x02;
inline constexpr NSTrackingAreaOptions NSTrackingCursorUpdate = 0x04;
inline constexpr NSTrackingAreaOptions NSTrackingActiveWhenFirstResponder = 0x10;
inline constexpr NSTrackingAreaOptions NSTrackingActiveInKeyWindow = 0x20;
inline constexpr NSTrackingAreaOptions NSTrackingActiveInActiveApp = 0x40;
inline constexpr NSTrackingAreaOptions NSTrackingActiveAlways = 0x80;
inline constexpr NSTrackingAreaOptions NSTrackingAssumeInside = 0x100;
inline constexpr NSTrackingAreaOptions NSTrackingInVisibleRect = 0x200;
inline constexpr NSTrackingAreaOptions NSTrackingEnabledDuringMouseDrag = 0x400;

class NSTrackingArea : public NSObject {
public:
    NSTrackingArea(NSRect rect, NSTrackingAreaOptions options, const std::shared_ptr<NSResponder>& owner,
                   NSDictionary userInfo = {});
    [[nodiscard]] static std::shared_ptr<NSTrackingArea> make(NSRect rect, NSTrackingAreaOptions options,
                                                              const std::shared_ptr<NSResponder>& owner,
                                                              NSDictionary userInfo = {}) {
        return std::make_shared<NSTrackingArea>(rect, options, owner, std::move(userInfo));
    }

    NSRect rect() const { return _rect; }
    NSTrackingAreaOptions options() const { return _options; }
    // The owner receives the events; it is not retained. An area made without an owner (in a
    // view's constructor, before the view can be referenced) reports to the view it is installed in.
    std::shared_ptr<NSResponder> owner() const;
    const NSDictionary& userInfo() const { return _userInfo; }
    // The view the area is installed in (nullptr when not installed).
    std::shared_ptr<NSView> view() const;

    // Whether the pointer was inside at the last mouse move the window tracked.
    bool isPointerInside() const { return _inside; }

private:
    friend class NSView;
    friend class NSWindow;
    NSRect _rect;
    NSTrackingAreaOptions _options;
    std::weak_ptr<NSResponder> _owner;
    NSDictionary _userInfo;
    bool _hasOwner = false;
    bool _inside = false;
    NSView* _viewPtr = nullptr; // cleared by the view when it removes the area or goes away
};
