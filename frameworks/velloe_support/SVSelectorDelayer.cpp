/*
 * Turns a run of requests into one delayed call by keeping at most one current timer and a
 * generation number under a mutex. A request or a cancel bumps the generation, and a timer carries
 * the number it was made with, so a timer that was replaced or cancelled too late to stop is
 * recognised when it fires. Timers are invalidated and the action is called after the mutex is
 * released, so the action may itself request or cancel a fire.
 */
#include "velloe_support/SVSelectorDelayer.h"

#include "foundation/Dispatch.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include <algorithm>

std::shared_ptr<SVSelectorDelayer> SVSelectorDelayer::make(std::function<void()> action, NSTimeInterval delay,
                                                           bool waitToFireUntilRequestsStop,
                                                           bool callOnMainThread) {
    return std::make_shared<SVSelectorDelayer>(std::move(action), delay, waitToFireUntilRequestsStop,
                                               callOnMainThread);
}

// A negative delay becomes 0, which makes the timer due at once.
SVSelectorDelayer::SVSelectorDelayer(std::function<void()> action, NSTimeInterval delay,
                                     bool waitToFireUntilRequestsStop, bool callOnMainThread)
    : _action(std::move(action)), _delay(std::max(0.0, delay)),
      _waitToFireUntilRequestsStop(waitToFireUntilRequestsStop), _callOnMainThread(callOnMainThread) {
}

SVSelectorDelayer::~SVSelectorDelayer() {
    if (_timer) {
        _timer->invalidate();
    }
}

void SVSelectorDelayer::requestFire() {
    std::shared_ptr<NSTimer> previous;
    std::shared_ptr<NSTimer> timer;
    {
        std::lock_guard lock(_mutex);
        // With a delay of 0.5 and requests at 0 and 0.3 seconds, this return keeps the fire at
        // 0.5; when waiting for requests to stop, the second request moves it to 0.8.
        if (_scheduled && !_waitToFireUntilRequestsStop) {
            return; // the run's fire time was set by its first request
        }
        previous = std::move(_timer);
        uint64_t generation = ++_generation;
        _scheduled = true;
        // The timer must not own the delayer: a strong capture would keep it alive until the fire,
        // and its destructor could not cancel.
        std::weak_ptr<NSObject> weak = weak_from_this();
        NSDate fireDate(NSClock::shared().now() + _delay);
        timer = NSTimer::timerWithFireDate(fireDate, 0, false, [weak, generation](NSTimer&) {
            if (auto strong = std::static_pointer_cast<SVSelectorDelayer>(weak.lock())) {
                strong->timerFired(generation);
            }
        });
        _timer = timer;
    }
    if (previous) {
        previous->invalidate();
    }
    NSRunLoop::main().addTimer(timer);
}

void SVSelectorDelayer::cancelPreviousFireRequests() {
    std::shared_ptr<NSTimer> previous;
    {
        std::lock_guard lock(_mutex);
        ++_generation;
        _scheduled = false;
        previous = std::move(_timer);
    }
    if (previous) {
        previous->invalidate();
    }
}

bool SVSelectorDelayer::isScheduledToFire() const {
    std::lock_guard lock(_mutex);
    return _scheduled;
}

void SVSelectorDelayer::timerFired(uint64_t generation) {
    std::shared_ptr<NSTimer> finished;
    {
        std::lock_guard lock(_mutex);
        // If a second request made generation 2 while timer 1 was already firing, 1 != 2 stops it
        // here and the fire is left to timer 2.
        if (generation != _generation || !_scheduled) {
            return;
        }
        // Cleared before the action runs, so a request made inside the action starts a new run.
        _scheduled = false;
        finished = std::move(_timer);
    }
    if (!_action) {
        return;
    }
    if (_callOnMainThread) {
        _action(); // timers fire on the main thread
        return;
    }
    // The queued block holds a strong reference, so _action outlives the wait on the queue even if
    // the last other owner lets go.
    auto self = this->self<SVSelectorDelayer>();
    DispatchQueue::globalQueue()->async([self] { self->_action(); });
}
