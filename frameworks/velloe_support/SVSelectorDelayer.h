#pragma once
// Coalesces repeated requests into one call.
//
// With waitToFireUntilRequestsStop, the action runs once, `delay` seconds after the last request
// of a run (every request pushes the fire back). Without it, the action runs `delay` seconds
// after the first request of a run; requests made meanwhile add nothing. After a fire the next
// request starts a new run. The action runs on the main thread when callOnMainThread is set,
// else on a background queue. Delays read the process clock and are kept by the main run loop.
// Requests and cancels may come from any thread.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

class NSTimer;

class SVSelectorDelayer : public NSObject {
public:
    // initWithTarget:selector:delay:waitToFireUntilRequestsStop:callOnMainThread: — the target is
    // held weakly: once it is gone, a pending fire does nothing.
    template <class T>
    static std::shared_ptr<SVSelectorDelayer>
    make(const std::shared_ptr<T>& target, std::type_identity_t<std::function<void(T&)>> action,
         NSTimeInterval delay, bool waitToFireUntilRequestsStop, bool callOnMainThread) {
        std::weak_ptr<T> weakTarget = target;
        return make(
            [weakTarget, action = std::move(action)] {
                if (auto strong = weakTarget.lock()) {
                    action(*strong);
                }
            },
            delay, waitToFireUntilRequestsStop, callOnMainThread);
    }
    // A delayer around a block (the block captures what it needs, weakly where it may go away).
    [[nodiscard]] static std::shared_ptr<SVSelectorDelayer> make(std::function<void()> action,
                                                                 NSTimeInterval delay,
                                                                 bool waitToFireUntilRequestsStop,
                                                                 bool callOnMainThread);

    SVSelectorDelayer(std::function<void()> action, NSTimeInterval delay, bool waitToFireUntilRequestsStop,
                      bool callOnMainThread);
    // A pending fire is cancelled.
    ~SVSelectorDelayer() override;

    void requestFire();
    void cancelPreviousFireRequests();
    bool isScheduledToFire() const;

    NSTimeInterval delay() const { return _delay; }
    [[nodiscard]] bool waitToFireUntilRequestsStop() const { return _waitToFireUntilRequestsStop; }
    bool callOnMainThread() const { return _callOnMainThread; }

private:
    void timerFired(uint64_t generation);

    const std::function<void()> _action;
    const NSTimeInterval _delay;
    const bool _waitToFireUntilRequestsStop;
    const bool _callOnMainThread;
    mutable std::mutex _mutex;
    std::shared_ptr<NSTimer> _timer;
    uint64_t _generation = 0; // bumped by every (re)schedule and cancel
    bool _scheduled = false;
};
