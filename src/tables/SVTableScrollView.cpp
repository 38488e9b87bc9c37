/*
 * Sends a wheel event up the responder chain or on to NSScrollView; equal vertical and horizontal
 * deltas, say 3 and 3, scroll here.
 */
#include "tables/SVTableScrollView.h"
#include "appkit/NSEvent.h"
#include <cmath>

void SVMForwardVerticalScrollEventsScrollView::scrollWheel(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    if (_scrollingDisabled || std::fabs(event->deltaY()) > std::fabs(event->deltaX())) {
        if (auto next = nextResponder())
            next->scrollWheel(event);
        return;
    }
    NSScrollView::scrollWheel(event);
}
