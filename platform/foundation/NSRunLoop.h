#pragma once
// The main thread's run loop: one queue of blocks, timers and delayed performs, all timed by the
// one process clock (NSClock::shared()).
//
// Programs run it with the system clock: standin_runUntil(predicate, timeout) sleeps on a condition
// variable until work is posted or the next timer falls due. Tests install an NSManualClock and
// drive it by hand: standin_runUntilIdle() runs what is due now, standin_advance(seconds) moves the clock
// step by step through every timer that falls due on the way.
//
// Blocks may be posted from any thread; they always run on the main thread, in the order of
// their due time (posting order for blocks due at the same time). Delays on other queues are kept
// here too, so they fire while the main run loop runs.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using dispatch_block_t = std::function<void()>;

class NSTimer;

class NSRunLoop {
public:
    // The main run loop (created on first use).
    static NSRunLoop& main();
    // The run loop of the calling thread: the main run loop on the main thread, nullptr elsewhere
    // (only the main thread has a run loop here).
    static NSRunLoop* current();

    // The main thread is the process's initial thread unless a program or test names another.
    static std::thread::id mainThreadID();
    static void setMainThreadID(std::thread::id thread);

    // Posts a block to run on the main thread as soon as possible (after what is already due).
    void post(dispatch_block_t block);
    // Posts a block to run `seconds` from now by the process clock (negative counts as 0).
    void postAfter(NSTimeInterval seconds, dispatch_block_t block);

    // Runs every block and timer that is due now, including work posted or falling due while
    // it runs; returns the number of blocks run. Only runs on the main thread (answers 0
    // elsewhere). A repeating timer fires at most once per due time.
    size_t standin_runUntilIdle();
    // Moves the manual clock forward by `seconds`, stopping at each due time on the way so every
    // timer and delay fires at its own time, in order; then runs what is due at the end. With the
    // system clock it runs the loop for `seconds` of real time instead.
    void standin_advance(NSTimeInterval seconds);
    // Runs the loop until `predicate` answers true or `timeoutSeconds` of real time pass; answers
    // the predicate's last answer. Sleeps on a condition variable between posted work and due
    // timers, re-checking the predicate at least every 10 ms (state another thread changes
    // without posting). With a manual clock time moves only through standin_advance().
    bool standin_runUntil(const std::function<bool()>& predicate, NSTimeInterval timeoutSeconds);
    // Runs the loop for `seconds` of real time (or, with a manual clock, advances it).
    void standin_runForSeconds(NSTimeInterval seconds);
    // Wakes a standin_runUntil() that sleeps, so it checks its predicate now (for state that changes on
    // another thread without posting anything). Any thread.
    void wakeUp();

    // Timers fire on the main thread. A timer stays scheduled until invalidated (repeating) or
    // until it has fired (one-shot); the run loop keeps it alive meanwhile.
    void addTimer(const std::shared_ptr<NSTimer>& timer);

    // Work that is waiting (posted, delayed, timers); for diagnostics and tests.
    size_t standin_pendingCount() const;
    // Due time of the earliest waiting item; NSDate::distantFuture() when nothing waits.
    NSDate nextFireDate() const;
    // Drops every waiting block, delayed perform and timer (tests reset between cases).
    void standin_removeAllPendingWork();

    // Low-level scheduling: runs `block` on the main thread once the clock reaches `fireTime`
    // (seconds since the reference date). Items carry an optional target and key so delayed
    // performs can be cancelled by them; cancel(item) answers whether the item was still waiting.
    using ItemID = uint64_t;
    ItemID schedule(NSTimeInterval fireTime, dispatch_block_t block, const void* target = nullptr,
                    std::string key = {});
    bool cancel(ItemID item);
    size_t cancelPerforms(const void* target, const std::string* key);

    NSRunLoop(const NSRunLoop&) = delete;
    NSRunLoop& operator=(const NSRunLoop&) = delete;

private:
    NSRunLoop();
    ~NSRunLoop();
    struct State;
    State* _state; // lives as long as the process
    friend class NSTimer;
};

// Whether the calling thread is the main thread.
bool NSIsMainThread();
struct NSThread {
    static bool isMainThread() { return NSIsMainThread(); }
};

// Main queue shorthands.
void dispatch_async_main(dispatch_block_t block);
void dispatch_after_main(NSTimeInterval seconds, dispatch_block_t block);
// Runs the block on the main thread and waits for it; inline when called on the main thread.
void dispatch_sync_main(dispatch_block_t block);

// Perform-after-delay keyed by target and key (the selector name), so that a later call can cancel
// it. The target is an identity only: the block captures what it needs (use a weak reference for
// an object that may go away). Delay 0 runs on a later turn of the main run loop.
void performSelectorAfterDelay(const void* target, const std::string& key, NSTimeInterval delay,
                               dispatch_block_t block);
// Cancels the waiting performs of `target` with `key`; answers how many were cancelled.
size_t cancelPreviousPerformRequests(const void* target, const std::string& key);
// Cancels every waiting perform of `target`.
size_t cancelPreviousPerformRequests(const void* target);

template <class T>
void performSelectorAfterDelay(const std::shared_ptr<T>& target, const std::string& key, NSTimeInterval delay,
                               dispatch_block_t block) {
    performSelectorAfterDelay(static_cast<const void*>(target.get()), key, delay, std::move(block));
}
template <class T>
size_t cancelPreviousPerformRequests(const std::shared_ptr<T>& target, const std::string& key) {
    return cancelPreviousPerformRequests(static_cast<const void*>(target.get()), key);
}
template <class T> size_t cancelPreviousPerformRequests(const std::shared_ptr<T>& target) {
    return cancelPreviousPerformRequests(static_cast<const void*>(target.get()));
}

// A timer on the main run loop.
class NSTimer : public NSObject {
public:
    using Block = std::function<void(NSTimer&)>;

    // Makes a timer and schedules it on the main run loop. An interval of 0 or less counts as
    // 0.1 ms, as on the platform.
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                                   Block block);
    // Makes a timer that is not scheduled yet; NSRunLoop::addTimer schedules it.
    static std::shared_ptr<NSTimer> timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);
    // Makes a timer that first fires at `fireDate`.
    static std::shared_ptr<NSTimer> timerWithFireDate(NSDate fireDate, NSTimeInterval interval, bool repeats,
                                                      Block block);

    NSTimer(NSDate fireDate, NSTimeInterval interval, bool repeats, Block block);
    ~NSTimer() override;

    // Runs the block now; a one-shot timer is invalidated by it (as on the platform).
    void fire();
    // Stops the timer for good: it will not fire again and the run loop lets it go. Any thread.
    void invalidate();
    bool isValid() const;
    NSDate fireDate() const;
    // Moves the next fire to `date` (a date in the past fires on the next turn of the loop).
    void setFireDate(NSDate date);
    NSTimeInterval timeInterval() const { return _interval; }
    bool repeats() const { return _repeats; }

private:
    friend class NSRunLoop;
    void fireFromRunLoop(NSRunLoop::ItemID item);

    const NSTimeInterval _interval;
    const bool _repeats;
    Block _block;
    // Guarded by the run loop's lock.
    NSDate _fireDate;
    bool _valid = true;
    bool _scheduled = false;
    NSRunLoop::ItemID _item = 0;
};
