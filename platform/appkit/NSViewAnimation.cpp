/*
 * Applies view changes at once and keeps a timed record of each animation until its completion is
 * due. The animator setters change the view and then append to the innermost open record, if there
 * is one. Running an animation opens such a record around the block, queues it afterwards and
 * schedules a pump on the main queue. The pump, the in-flight listing, finishing and discarding
 * work on one shared state with no lock, so calls must stay on one thread.
 */
#include "appkit/NSViewAnimation.h"
#include "appkit/NSView.h"
#include "foundation/Dispatch.h"
#include "foundation/NSClock.h"
#include <deque>

namespace {

struct Pending {
    NSViewAnimationRecord record;
    std::function<void()> completion;
};

struct Animations {
    std::deque<Pending> queue;
    std::vector<NSViewAnimationRecord*> open; // the animations blocks running now, innermost last
    uint64_t generation = 0;                  // bumped by a discard: older pumps do nothing
    bool pumping = false;
};

Animations& animations() {
    static Animations state;
    return state;
}

// Runs the completions at the front whose time is up (all of them when `all`), oldest first.
void pump(bool all = false) {
    auto& state = animations();
    // A completion can reach this function again; the inner call returns and the loop already
    // running carries on, so completions do not nest.
    if (state.pumping)
        return;
    state.pumping = true;
    while (!state.queue.empty()) {
        const auto& front = state.queue.front();
        // A front entry that is not due holds back those behind it. With A from 0 for 3 seconds
        // and B from 1 for 1, the pump at 2 stops on A (3 > 2) and the pump at 3 runs both.
        if (!all && front.record.startTime + front.record.duration > NSClock::shared().now())
            break;
        // Taken out and popped before the call, since the completion may start or discard
        // animations and so change the queue; `front` must not be used after this.
        auto completion = std::move(state.queue.front().completion);
        state.queue.pop_front();
        if (completion)
            completion();
    }
    state.pumping = false;
}

void record(NSViewAnimatedChange change) {
    auto& state = animations();
    if (!state.open.empty())
        state.open.back()->changes.push_back(std::move(change));
}

} // namespace

void NSViewAnimator::setFrame(NSRect frame) {
    if (!_view)
        return;
    // The old frame has to be read before the setter overwrites it.
    NSViewAnimatedChange change{_view, "frame", _view->frame(), frame};
    _view->setFrame(frame);
    record(std::move(change));
}

void NSViewAnimator::setFrameOrigin(NSPoint origin) {
    if (_view)
        setFrame(NSRect{origin, _view->frame().size});
}

void NSViewAnimator::setAlphaValue(CGFloat alpha) {
    if (!_view)
        return;
    NSViewAnimatedChange change{_view, "alphaValue"};
    change.fromAlpha = _view->alphaValue();
    change.toAlpha = alpha;
    _view->setAlphaValue(alpha);
    record(std::move(change));
}

NSViewAnimator sv_animator(const std::shared_ptr<NSView>& view) {
    return NSViewAnimator(view);
}

void sv_animateWithDuration(NSTimeInterval duration, const std::function<void()>& block,
                            std::function<void()> completion) {
    auto& state = animations();
    Pending pending;
    pending.record.startTime = NSClock::shared().now();
    pending.record.duration = std::max<NSTimeInterval>(0, duration);
    pending.record.hasCompletion = static_cast<bool>(completion);
    pending.completion = std::move(completion);
    // Points into the local `pending`, which therefore may only be moved into the queue after the
    // matching pop.
    state.open.push_back(&pending.record);
    if (block)
        block();
    state.open.pop_back();
    if (!state.open.empty()) {
        // Nested: the changes belong to the enclosing animation; the completion still runs after
        // this one's own duration, in order.
        auto& outer = *state.open.back();
        outer.changes.insert(outer.changes.end(), pending.record.changes.begin(),
                             pending.record.changes.end());
    }
    const uint64_t generation = state.generation;
    state.queue.push_back(std::move(pending));
    // The captured generation turns this pump into a no-op if a discard happens before it fires,
    // so it cannot touch animations queued later.
    DispatchQueue::main()->asyncAfter(duration, [generation] {
        if (animations().generation == generation)
            pump();
    });
}

std::vector<NSViewAnimationRecord> standin_animationsInFlight() {
    std::vector<NSViewAnimationRecord> records;
    for (const auto& pending : animations().queue)
        records.push_back(pending.record);
    return records;
}

void standin_finishAnimations() {
    pump(true);
}

void standin_discardAnimations() {
    auto& state = animations();
    state.queue.clear();
    ++state.generation;
}
