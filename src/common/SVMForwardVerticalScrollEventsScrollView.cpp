/*
 * Splits wheel events between this view and the next responder by comparing the two deltas and
 * checking the room left in the direction of movement. Without a next responder, a forwarded event
 * is dropped.
 */
#include "common/SVMForwardVerticalScrollEventsScrollView.h"

#include <cmath>

#include "appkit/NSEvent.h"

namespace {
// The single-precision epsilon (2^-23): at least this much document must be left to the right.
constexpr double kRemainingWidthEpsilon = -1.1920928955078125e-7;
} // namespace

void SVMForwardVerticalScrollEventsScrollView::forward(const std::shared_ptr<NSEvent>& event) {
    if (auto next = nextResponder())
        next->scrollWheel(event);
}

void SVMForwardVerticalScrollEventsScrollView::scrollWheel(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    if (_scrollingDisabled) {
        forward(event);
        return;
    }
    // This phase goes to both sides, before the deltas are looked at.
    if (event->phase() == NSEventPhaseMayBegin) {
        SVMOverlayScrollView::scrollWheel(event);
        forward(event);
        return;
    }
    const CGFloat deltaX = event->scrollingDeltaX();
    const CGFloat ax = std::fabs(deltaX);
    const CGFloat ay = std::fabs(event->scrollingDeltaY());
    const NSRect visible = documentVisibleRect();
    bool canMove = false;
    if (deltaX > 0) {
        canMove = visible.origin.x > 0;
    } else {
        auto document = documentView();
        CGFloat documentWidth = document ? document->frame().size.width : 0;
        // Negative while document remains to the right: origin 100, document 500 and bounds 200
        // give -200, so it can move; at origin 300 the result is 0 and it cannot.
        CGFloat remaining = visible.origin.x - documentWidth + bounds().size.width;
        canMove = remaining < kRemainingWidthEpsilon;
    }
    // Equal deltas count as vertical and are forwarded.
    if (ax > ay && canMove) {
        SVMOverlayScrollView::scrollWheel(event);
        return;
    }
    forward(event);
}
