/*
 * Settles who hears from a tracking area: the owner it was made with, or else the view it is
 * installed in.
 */
#include "appkit/NSTrackingArea.h"

#include "appkit/NSView.h"

NSTrackingArea::NSTrackingArea(NSRect rect, NSTrackingAreaOptions options,
                               const std::shared_ptr<NSResponder>& owner, NSDictionary userInfo)
    : _rect(rect), _options(options), _owner(owner), _userInfo(std::move(userInfo)),
      _hasOwner(owner != nullptr), _inside((options & NSTrackingAssumeInside) != 0) {
}

std::shared_ptr<NSResponder> NSTrackingArea::owner() const {
    // An owner that has since gone gives null here, not the view.
    if (_hasOwner) {
        return _owner.lock();
    }
    return view();
}

std::shared_ptr<NSView> NSTrackingArea::view() const {
    return _viewPtr ? _viewPtr->self<NSView>() : nullptr;
}
