#pragma once
// Scrolls while a column or row is dragged toward or past the edge of what is visible: the
// note's scroll view for rows (vertical mode), the table's own scroll view for columns
// (horizontal mode), on a repeating 0.02 s timer, faster the further the dragged frame reaches
// past the edge (floor(8 r^2 + 2) points per step, r the overshoot over half the frame's
// extent). Each step is reported to the delegate so that the drag can follow the content.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>

class NSScrollView;
class NSTimer;
class SVTableAutoScroller;

// What the scroller asks of the table's controller.
class SVTableAutoScrollerViewportProviding {
public:
    virtual ~SVTableAutoScrollerViewportProviding() = default;
    // The visible part of the table, in table coordinates.
    virtual NSRect viewport() const = 0;
    // The note's scroll view (rows scroll it) and the table's horizontal scroll view.
    virtual std::shared_ptr<NSScrollView> noteScrollView() const = 0;
    virtual std::shared_ptr<NSScrollView> scrollView() const = 0;
    // The bottom content inset of the note's scroll view.
    virtual CGFloat noteScrollViewBottomContentInset() const { return 0; }
};

// All optional: the defaults do nothing.
class SVTableAutoScrollerDelegate {
public:
    virtual ~SVTableAutoScrollerDelegate() = default;
    virtual void tableAutoScrollerWillStartScrolling(SVTableAutoScroller& scroller) { (void)scroller; }
    virtual void tableAutoScrollerWillStopScrolling(SVTableAutoScroller& scroller) { (void)scroller; }
    // How far the content moved in this step (x horizontal, y vertical).
    virtual void tableAutoScroller(SVTableAutoScroller& scroller, NSPoint scrollOffsetDelta) {
        (void)scroller, (void)scrollOffsetDelta;
    }
};

enum : NSUInteger {
    SVTableAutoScrollerModeVertical = 0,
    SVTableAutoScrollerModeHorizontal = 1,
};

class SVTableAutoScroller : public NSObject {
public:
    // initWithTableAttachmentViewController:scrollDirectionMode:
    SVTableAutoScroller(
        const std::shared_ptr<SVTableAutoScrollerViewportProviding>& tableAttachmentViewController,
        NSUInteger scrollDirectionMode);
    ~SVTableAutoScroller() override;

    std::shared_ptr<SVTableAutoScrollerViewportProviding> tableAttachmentViewController() const {
        return _controller.lock();
    }
    std::shared_ptr<NSScrollView> verticalScrollView() const { return _verticalScrollView.lock(); }
    std::shared_ptr<NSScrollView> horizontalScrollView() const { return _horizontalScrollView.lock(); }
    NSUInteger scrollDirectionMode() const { return _mode; }
    void setScrollDirectionMode(NSUInteger mode) { _mode = mode; }
    CGFloat topThresholdDistance() const { return _top; }
    void setTopThresholdDistance(CGFloat d) { _top = d; }
    CGFloat bottomThresholdDistance() const { return _bottom; }
    void setBottomThresholdDistance(CGFloat d) { _bottom = d; }
    std::shared_ptr<SVTableAutoScrollerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableAutoScrollerDelegate>& delegate) { _delegate = delegate; }
    NSRect targetFrame() const { return _targetFrame; }
    bool isScrolling() const { return _isScrolling; }
    std::shared_ptr<NSTimer> autoscrollTimer() const { return _timer; }

    // The only trigger: starts, keeps or stops the timer for the dragged item's frame (viewport
    // coordinates).
    void setTargetFrame(NSRect frame);
    void stopAndInvalidate() { stopAutoscrollTimer(); }
    void stopAutoscrollTimer();
    void updateAutoscrollTimer();
    // Points per step for the current target, positive toward larger coordinates; 0 to stop.
    double scrollFactorForScrollDirectionMode(NSUInteger mode) const;
    void autoScrollWithScrollFactor(float factor, NSUInteger mode);

private:
    NSRect viewport() const;
    // The note's clip view origin at the note's end (its bottom inset included).
    double lowestNoteOrigin() const;
    bool noteHasRoomBelow() const;

    std::weak_ptr<SVTableAutoScrollerViewportProviding> _controller;
    std::weak_ptr<NSScrollView> _verticalScrollView;
    std::weak_ptr<NSScrollView> _horizontalScrollView;
    NSUInteger _mode;
    CGFloat _top = 0;
    CGFloat _bottom = 0;
    NSRect _targetFrame{};
    bool _isScrolling = false;
    std::shared_ptr<NSTimer> _timer;
    std::weak_ptr<SVTableAutoScrollerDelegate> _delegate;
};
