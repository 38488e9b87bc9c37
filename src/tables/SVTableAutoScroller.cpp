/*
 * Turns the dragged frame's position against the viewport into repeated scroll steps.
 * setTargetFrame stores the frame and starts or stops the timer; each tick asks
 * scrollFactorForScrollDirectionMode for a signed speed, then either moves the clip view by it and
 * reports to the delegate or, at 0, stops the timer. Ticks read the stored frame, so scrolling
 * goes on while the drag rests. The controller, scroll views and delegate are held weakly; the
 * scroller itself must be owned by a shared_ptr before a timer starts.
 */
#include "tables/SVTableAutoScroller.h"
#include "appkit/NSClipView.h"
#include "appkit/NSScrollView.h"
#include "foundation/NSRunLoop.h"
#include <cmath>

namespace {
constexpr double kAutoscrollInterval = 0.02;

// The shared speed curve: overshoot d past the edge, extent e of the dragged frame.
float speedFor(double overshoot, double extent) {
    // Squaring r drops the sign, so an overshoot past the top or left edge can come in negative.
    // An overshoot of 10 on an extent of 40 gives r 0.5 and a speed of 4. The result is never
    // below 2, which leaves 0 free to mean stop.
    const double r = extent > 0 ? overshoot / (0.5 * extent) : 0;
    return std::floor(static_cast<float>(8.0 * r * r + 2.0));
}
} // namespace

SVTableAutoScroller::SVTableAutoScroller(
    const std::shared_ptr<SVTableAutoScrollerViewportProviding>& tableAttachmentViewController,
    NSUInteger mode)
    : _controller(tableAttachmentViewController), _mode(mode) {
    // The scroll views are taken once, here; without a controller both stay empty and a step moves
    // nothing.
    if (tableAttachmentViewController) {
        _verticalScrollView = tableAttachmentViewController->noteScrollView();
        _horizontalScrollView = tableAttachmentViewController->scrollView();
    }
}

SVTableAutoScroller::~SVTableAutoScroller() {
    if (_timer)
        _timer->invalidate();
}

NSRect SVTableAutoScroller::viewport() const {
    auto controller = _controller.lock();
    return controller ? controller->viewport() : NSRect{};
}

void SVTableAutoScroller::setTargetFrame(NSRect frame) {
    // An equal frame needs no work, as a running timer reads the stored one on its next tick.
    if (NSEqualRects(frame, _targetFrame))
        return;
    _targetFrame = frame;
    const NSRect v = viewport();
    bool wanted = false;
    if (_mode == SVTableAutoScrollerModeVertical) {
        wanted = NSMinY(v) + _top > NSMinY(frame) || NSMaxY(frame) > NSMaxY(v) - _bottom;
    } else if (_mode == SVTableAutoScrollerModeHorizontal) {
        wanted = NSMinX(v) > NSMinX(frame) || NSMaxX(frame) > NSMaxX(v);
    }
    // A running timer is kept as it is, so the delegate hears of the start once per run.
    if (wanted && !_timer) {
        if (auto delegate = _delegate.lock())
            delegate->tableAutoScrollerWillStartScrolling(*this);
        _isScrolling = true;
        std::weak_ptr<SVTableAutoScroller> weak =
            std::static_pointer_cast<SVTableAutoScroller>(shared_from_this());
        _timer = NSTimer::scheduledTimerWithTimeInterval(kAutoscrollInterval, true, [weak](NSTimer& timer) {
            if (auto self = weak.lock())
                self->updateAutoscrollTimer();
            else
                timer.invalidate(); // the scroller went without being stopped
        });
    } else if (!wanted && _timer) {
        stopAutoscrollTimer();
    }
}

void SVTableAutoScroller::stopAutoscrollTimer() {
    // The delegate is told first, while the timer is still in place, and also when no timer was
    // running.
    if (auto delegate = _delegate.lock())
        delegate->tableAutoScrollerWillStopScrolling(*this);
    if (_timer)
        _timer->invalidate();
    _timer = nullptr;
    _isScrolling = false;
}

void SVTableAutoScroller::updateAutoscrollTimer() {
    const float factor = static_cast<float>(scrollFactorForScrollDirectionMode(_mode));
    if (factor == 0) {
        stopAutoscrollTimer();
        return;
    }
    autoScrollWithScrollFactor(factor, _mode);
}

double SVTableAutoScroller::scrollFactorForScrollDirectionMode(NSUInteger mode) const {
    const NSRect v = viewport();
    const NSRect t = _targetFrame;
    if (mode == SVTableAutoScrollerModeVertical) {
        // The bottom edge wins when the frame reaches both, as long as the note has room. With the
        // viewport ending at 400 and a threshold of 20, a frame ending at 390 is within the band
        // but not past the edge, so it gets the base speed 2.
        if (NSMaxY(t) > NSMaxY(v) - _bottom && noteHasRoomBelow()) {
            const double d = NSMaxY(t) - NSMaxY(v);
            return d <= 0 ? 2.0 : speedFor(d, t.size.height);
        }
        if (NSMinY(v) + _top <= NSMinY(t))
            return 0;
        // The viewport already starts at least the threshold above the table's top, so the upward
        // scroll ends here.
        if (NSMinY(v) <= -_top)
            return 0;
        const double d = NSMinY(t) - NSMinY(v);
        return d >= 0 ? -2.0 : -speedFor(d, t.size.height);
    }
    if (mode == SVTableAutoScrollerModeHorizontal) {
        if (NSMaxX(t) > NSMaxX(v))
            return speedFor(NSMaxX(t) - NSMaxX(v), t.size.width);
        if (NSMinX(v) > NSMinX(t))
            return -speedFor(NSMinX(t) - NSMinX(v), t.size.width);
        return 0;
    }
    return 0;
}

double SVTableAutoScroller::lowestNoteOrigin() const {
    auto scrollView = _verticalScrollView.lock();
    auto clip = scrollView ? scrollView->contentView() : nullptr;
    auto document = scrollView ? scrollView->documentView() : nullptr;
    auto controller = _controller.lock();
    // A note 1000 high in a clip view 400 high with an inset of 20 gives 620.
    return (document ? document->bounds().size.height : 0) - (clip ? clip->bounds().size.height : 0) +
           (controller ? controller->noteScrollViewBottomContentInset() : 0);
}

bool SVTableAutoScroller::noteHasRoomBelow() const {
    // The note scrolls down while its visible part has not reached the note's end; where the
    // table lies in the note does not matter (a row drag in a note scrolled far down goes on).
    auto scrollView = _verticalScrollView.lock();
    auto clip = scrollView ? scrollView->contentView() : nullptr;
    return clip && clip->bounds().origin.y < lowestNoteOrigin();
}

void SVTableAutoScroller::autoScrollWithScrollFactor(float factor, NSUInteger mode) {
    NSPoint delta{};
    if (mode == SVTableAutoScrollerModeHorizontal) {
        auto scrollView = _horizontalScrollView.lock();
        auto clip = scrollView ? scrollView->contentView() : nullptr;
        auto document = scrollView ? scrollView->documentView() : nullptr;
        if (clip) {
            NSPoint origin = clip->bounds().origin;
            const double n = origin.x + factor;
            // The visible extent is the clip view's: the document's visible part shrinks past its end.
            const double limit = (document ? document->bounds().size.width : 0) - clip->bounds().size.width;
            origin.x = n < 0 ? 0 : (n > limit ? limit : n);
            clip->setBoundsOrigin(origin);
        }
        delta = NSMakePoint(factor, 0);
    } else if (mode == SVTableAutoScrollerModeVertical) {
        auto scrollView = _verticalScrollView.lock();
        auto clip = scrollView ? scrollView->contentView() : nullptr;
        if (clip) {
            NSPoint origin = clip->bounds().origin;
            const double n = origin.y + factor;
            const double limit = lowestNoteOrigin();
            bool clamped = true;
            // The origin is held between 0 and the limit: with a limit of 620, a step of 8 from
            // 615 asks for 623 and ends at 620.
            if (n < 0) {
                origin.y = 0;
            } else if (n > limit) {
                origin.y = limit;
            } else {
                origin.y = n;
                clamped = false;
            }
            clip->setBoundsOrigin(origin);
            delta = NSMakePoint(0, clamped ? 0 : factor);
        }
    }
    if (auto delegate = _delegate.lock())
        delegate->tableAutoScroller(*this, delta);
}
