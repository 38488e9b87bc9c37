#pragma once
// Animations of views with a duration: sv_animateWithDuration(duration, animations, completion)
// and the animator proxy sv_animator(view) that the animations block sets values through.
//
// Headless, an animated value lands at once: the frame or alpha set through an animator is the
// view's value as soon as the animations block returns. What each animation changed (the view,
// the key, the value before and after) is kept while the animation is in flight, so callers can
// see what is moving and for how long.
//
// The completion runs on the main queue once the duration has passed on the process clock (a
// manual clock in tests: advance the run loop by the duration), and completions run in the
// order their animations were started: one whose time is up waits for any animation started
// before it that is still running. An animation without a completion still takes its place in
// that order until its time is up.
//
// Main thread only.
#include "foundation/NSDate.h"
#include "foundation/NSGeometry.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSView;

// The animator of a view (sv_animator): inside an animations block its setters are recorded as
// animated changes; outside one they simply set the value.
class NSViewAnimator {
public:
    explicit NSViewAnimator(std::shared_ptr<NSView> view) : _view(std::move(view)) {}
    void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    void setAlphaValue(CGFloat alpha);
    std::shared_ptr<NSView> view() const { return _view; }

private:
    std::shared_ptr<NSView> _view;
};

NSViewAnimator sv_animator(const std::shared_ptr<NSView>& view);

// One animated change: "frame" (the rectangles) or "alphaValue" (the alphas).
struct NSViewAnimatedChange {
    std::weak_ptr<NSView> view;
    std::string key;
    NSRect fromFrame{}, toFrame{};
    CGFloat fromAlpha = 0, toAlpha = 0;
};

struct NSViewAnimationRecord {
    NSTimeInterval startTime = 0;
    NSTimeInterval duration = 0;
    bool hasCompletion = false;
    std::vector<NSViewAnimatedChange> changes;
};

// Runs `animations` at once as one animation of `duration` seconds; `completion` runs after it,
// in the order described above. Animations started inside an animations block join it.
void sv_animateWithDuration(NSTimeInterval duration, const std::function<void()>& animations,
                            std::function<void()> completion = {});

// The animations whose time is not up or whose completion has not run, oldest first.
std::vector<NSViewAnimationRecord> standin_animationsInFlight();
// Ends every animation in flight now, running the completions in order (and those of animations
// they start), as if their time were up: a host that shows no motion settles at once.
void standin_finishAnimations();
// Forgets every animation in flight without running a completion (a host or a test tearing
// down a run loop whose pending work it discarded).
void standin_discardAnimations();
