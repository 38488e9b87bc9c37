/*
 * Queues blocks by due time and runs them on the main thread, with timers and delayed calls built
 * on the same queue. Work can be scheduled from other threads; a mutex guards the queue, and a
 * condition variable wakes a waiting loop. The loop takes one due item out under the lock and
 * calls its block after unlocking, so blocks may schedule or cancel more work. A timer puts an
 * item in the queue that refers back to it by id, and its changing state is guarded by the queue's
 * mutex. Time comes from NSClock, which may be a manual clock that is stepped from one due time to
 * the next.
 */
#include "foundation/NSRunLoop.h"

#include "foundation/Dispatch.h"

#include "foundation/NSClock.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<std::thread::id>& mainThreadSlot() {
    // Whoever asks first sets it; the static initializer below makes that the process's initial
    // thread in every program that links the run loop.
    static std::atomic<std::thread::id> slot{std::this_thread::get_id()};
    return slot;
}
[[maybe_unused]] const bool initialThreadCaptured = (mainThreadSlot(), true);

// Blocks and timers are never destroyed under the run loop's lock: their captures may call back
// into the run loop from their destructors.
struct Item {
    dispatch_block_t block;
    const void* target = nullptr;
    std::string key;
};

NSTimeInterval clockNow() {
    return NSClock::shared().now();
}

// Null when the shared clock is not a manual one; standin_advance uses that to choose between
// stepping the clock and really waiting.
NSManualClock* manualClock() {
    return dynamic_cast<NSManualClock*>(&NSClock::shared());
}

// Real-time slice of one wait in standin_runUntil: waiting sleeps, but a predicate that changes without
// anything being posted (a flag set by a worker) is still seen promptly.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// Items due within a microsecond count as due: a clock moved by sums of small steps (0.05 + 0.08
// + ...) may land a rounding error short of a due time computed in one addition.
constexpr NSTimeInterval kDueTolerance = 1e-6;

} // namespace

// The mutex also guards the _valid, _scheduled, _item and _fireDate fields of the timers, so a
// timer's state and its queue entry can change in one step.
struct NSRunLoop::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Ordered by (due time, id): blocks due at the same time run in scheduling order.
    std::map<std::pair<NSTimeInterval, ItemID>, Item> items;
    // Finds the due time for an id, which is needed to build the key into items. Both maps must
    // change together under the lock: cancel() uses the key it finds here without checking that
    // the item exists.
    std::unordered_map<ItemID, NSTimeInterval> dueTimes;
    // Ids start at 1 because timers use 0 for "no item".
    ItemID nextID = 1;
    uint64_t generation = 0; // bumped whenever something is scheduled
};

NSRunLoop::NSRunLoop() : _state(new State) {
}
NSRunLoop::~NSRunLoop() = default; // never destroyed: blocks may be posted until the process ends

NSRunLoop& NSRunLoop::main() {
    static NSRunLoop* loop = new NSRunLoop();
    return *loop;
}

// Only the main thread has a loop, so other threads get null.
NSRunLoop* NSRunLoop::current() {
    return NSIsMainThread() ? &main() : nullptr;
}

std::thread::id NSRunLoop::mainThreadID() {
    return mainThreadSlot().load();
}

// Moves the right to run the loop to another thread: standin_runUntilIdle and standin_advance do
// nothing on a thread that is not the main one.
void NSRunLoop::setMainThreadID(std::thread::id thread) {
    mainThreadSlot().store(thread);
}

bool NSIsMainThread() {
    return std::this_thread::get_id() == NSRunLoop::mainThreadID();
}

// The id is both the handle for cancel() and the tie-breaker in the map's key. The generation is
// raised under the lock, so a loop about to wait cannot miss the new item.
NSRunLoop::ItemID NSRunLoop::schedule(NSTimeInterval fireTime, dispatch_block_t block, const void* target,
                                      std::string key) {
    ItemID id;
    {
        std::lock_guard lock(_state->mutex);
        id = _state->nextID++;
        _state->items.emplace(std::pair{fireTime, id}, Item{std::move(block), target, std::move(key)});
        _state->dueTimes.emplace(id, fireTime);
        ++_state->generation;
    }
    _state->wake.notify_all();
    return id;
}

// Returns false for an item that has already run or is running, since the loop removes an item
// before it calls the block.
bool NSRunLoop::cancel(ItemID item) {
    Item removed;
    {
        std::lock_guard lock(_state->mutex);
        auto due = _state->dueTimes.find(item);
        if (due == _state->dueTimes.end()) {
            return false;
        }
        auto it = _state->items.find({due->second, item});
        removed = std::move(it->second);
        _state->items.erase(it);
        _state->dueTimes.erase(due);
    }
    return true;
}

size_t NSRunLoop::cancelPerforms(const void* target, const std::string* key) {
    // Plain posts and timers carry a null target, so matching on null would remove all of them.
    if (!target) {
        return 0;
    }
    std::vector<Item> removed;
    {
        std::lock_guard lock(_state->mutex);
        for (auto it = _state->items.begin(); it != _state->items.end();) {
            // A null key matches every key of the target.
            if (it->second.target == target && (!key || it->second.key == *key)) {
                _state->dueTimes.erase(it->first.second);
                removed.push_back(std::move(it->second));
                it = _state->items.erase(it);
            } else {
                ++it;
            }
        }
    }
    return removed.size();
}

void NSRunLoop::post(dispatch_block_t block) {
    schedule(clockNow(), std::move(block));
}

void NSRunLoop::postAfter(NSTimeInterval seconds, dispatch_block_t block) {
    // A negative delay counts as zero, so such a block gets the current time and does not jump
    // ahead of posts that are already due.
    schedule(clockNow() + std::max(0.0, seconds), std::move(block));
}

size_t NSRunLoop::standin_runUntilIdle() {
    if (!NSIsMainThread()) {
        return 0;
    }
    size_t ran = 0;
    while (true) {
        Item item;
        {
            // The clock is read again for each item, so work that a block posts for "now" runs in
            // this same call. A block that keeps posting itself this way keeps the call from
            // returning.
            NSTimeInterval now = clockNow();
            std::lock_guard lock(_state->mutex);
            auto first = _state->items.begin();
            if (first == _state->items.end() || first->first.first > now + kDueTolerance) {
                break;
            }
            // The item leaves both maps before its block runs. The block may therefore call back
            // into the loop, and a nested run does not pick it up again.
            item = std::move(first->second);
            _state->dueTimes.erase(first->first.second);
            _state->items.erase(first);
        }
        if (item.block) {
            item.block();
        }
        ++ran;
    }
    return ran;
}

NSDate NSRunLoop::nextFireDate() const {
    std::lock_guard lock(_state->mutex);
    if (_state->items.empty()) {
        // The distant future stands for an empty queue, and it is what ends the stepping loop in
        // standin_advance.
        return NSDate::distantFuture();
    }
    return NSDate(_state->items.begin()->first.first);
}

size_t NSRunLoop::standin_pendingCount() const {
    std::lock_guard lock(_state->mutex);
    return _state->items.size();
}

void NSRunLoop::standin_removeAllPendingWork() {
    std::map<std::pair<NSTimeInterval, ItemID>, Item> removed;
    {
        std::lock_guard lock(_state->mutex);
        removed.swap(_state->items);
        _state->dueTimes.clear();
    }
    // Timers among them stay valid but unscheduled: addTimer() may schedule them again.
}

void NSRunLoop::standin_advance(NSTimeInterval seconds) {
    if (!NSIsMainThread()) {
        return;
    }
    NSManualClock* clock = manualClock();
    if (!clock) {
        standin_runUntil([] { return false; }, seconds);
        return;
    }
    const NSTimeInterval target = clock->now() + std::max(0.0, seconds);
    // Work that is already due runs before the clock moves, so it still sees the old time.
    standin_runUntilIdle();
    while (true) {
        NSTimeInterval next = nextFireDate().timeIntervalSinceReferenceDate;
        if (next > target + kDueTolerance) {
            break;
        }
        // The clock stops at each due time instead of jumping to the end. Advancing from 0 by 1
        // with items due at 0.3 and 0.8 sets it to 0.3, 0.8 and then 1, and an item scheduled on
        // the way for 0.5 also gets its turn.
        if (next > clock->now()) {
            clock->setNow(next);
        }
        standin_runUntilIdle();
    }
    // The tolerance may have let the clock pass the target by up to a microsecond, and it must not
    // be set back.
    if (clock->now() < target) {
        clock->setNow(target);
    }
    standin_runUntilIdle();
}

bool NSRunLoop::standin_runUntil(const std::function<bool()>& predicate, NSTimeInterval timeoutSeconds) {
    using Steady = std::chrono::steady_clock;
    // The timeout is measured in real time, so it also ends the wait while a manual clock stands
    // still. The cap of ten years, about 3.2e17 nanoseconds, keeps a huge timeout within a signed
    // 64-bit count.
    const auto deadline =
        Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                            std::clamp(timeoutSeconds, 0.0, 10.0 * 365 * 24 * 3600)));
    if (!NSIsMainThread()) {
        // Only the main thread runs the loop; elsewhere just wait for the predicate.
        while (!predicate()) {
            if (Steady::now() >= deadline) {
                // The predicate gets a last look, as it may have become true since the check
                // above.
                return predicate();
            }
            std::unique_lock lock(_state->mutex);
            _state->wake.wait_for(lock, kWaitSlice);
        }
        return true;
    }
    while (true) {
        standin_runUntilIdle();
        if (predicate()) {
            return true;
        }
        auto steadyNow = Steady::now();
        if (steadyNow >= deadline) {
            return false;
        }
        // Due times on a manual clock say nothing about real time, so they shorten the wait only
        // when the clock is a real one.
        const bool manual = NSClock::shared().isManual();
        const NSTimeInterval now = clockNow();
        std::unique_lock lock(_state->mutex);
        auto wakeAt = std::min(deadline, steadyNow + kWaitSlice);
        if (!_state->items.empty()) {
            NSTimeInterval due = _state->items.begin()->first.first;
            if (due <= now + kDueTolerance) {
                continue; // became due meanwhile
            }
            if (!manual) {
                auto untilDue =
                    std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(due - now));
                wakeAt = std::min(wakeAt, steadyNow + untilDue);
            }
        }
        // Read under the same lock that the wait gives up, so anything scheduled from here on
        // changes the number and ends the wait. Waking up without a change goes back to waiting
        // until wakeAt.
        const uint64_t generation = _state->generation;
        _state->wake.wait_until(lock, wakeAt, [&] { return _state->generation != generation; });
    }
}

void NSRunLoop::wakeUp() {
    {
        std::lock_guard lock(_state->mutex);
        // Notifying alone would not end the wait in standin_runUntil, whose condition looks for a
        // changed generation.
        ++_state->generation;
    }
    _state->wake.notify_all();
}

void NSRunLoop::standin_runForSeconds(NSTimeInterval seconds) {
    if (NSClock::shared().isManual()) {
        standin_advance(seconds);
    } else {
        standin_runUntil([] { return false; }, seconds);
    }
}

// MARK: - Shorthands

void dispatch_async_main(dispatch_block_t block) {
    NSRunLoop::main().post(std::move(block));
}

void dispatch_after_main(NSTimeInterval seconds, dispatch_block_t block) {
    NSRunLoop::main().postAfter(seconds, std::move(block));
}

void dispatch_sync_main(dispatch_block_t block) {
    // Posting and then waiting on the main thread would block the very thread that has to run the
    // block, so the block is called directly.
    if (NSIsMainThread()) {
        block();
        return;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared with the posted block, because the caller may wake and return while the main thread
    // is still inside notify_all().
    auto waiter = std::make_shared<Waiter>();
    auto wait = DispatchMainWaitBegin();
    NSRunLoop::main().post([waiter, wait, block = std::move(block)] {
        block();
        DispatchMainWaitRelease(wait);
        {
            std::lock_guard lock(waiter->mutex);
            waiter->finished = true;
        }
        waiter->done.notify_all();
    });
    DispatchMainWaitPark(wait);
    std::unique_lock lock(waiter->mutex);
    // The flag covers a block that finished before this wait began as well as spurious wakeups.
    waiter->done.wait(lock, [&] { return waiter->finished; });
}

void performSelectorAfterDelay(const void* target, const std::string& key, NSTimeInterval delay,
                               dispatch_block_t block) {
    auto& loop = NSRunLoop::main();
    loop.schedule(clockNow() + std::max(0.0, delay), std::move(block), target, key);
}

size_t cancelPreviousPerformRequests(const void* target, const std::string& key) {
    return NSRunLoop::main().cancelPerforms(target, &key);
}

size_t cancelPreviousPerformRequests(const void* target) {
    return NSRunLoop::main().cancelPerforms(target, nullptr);
}

// MARK: - NSTimer

namespace {
// Keeps the interval above zero, as fireFromRunLoop divides by it. The 0.0001 is also a hundred
// times the due tolerance, so a repeating timer is not due again at the moment it fires.
NSTimeInterval clampedInterval(NSTimeInterval interval) {
    return interval <= 0 ? 0.0001 : interval;
}
} // namespace

NSTimer::NSTimer(NSDate fireDate, NSTimeInterval interval, bool repeats, Block block)
    : _interval(clampedInterval(interval)), _repeats(repeats), _block(std::move(block)), _fireDate(fireDate) {
}

NSTimer::~NSTimer() = default;

std::shared_ptr<NSTimer> NSTimer::timerWithFireDate(NSDate fireDate, NSTimeInterval interval, bool repeats,
                                                    Block block) {
    return std::make_shared<NSTimer>(fireDate, interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block) {
    NSTimeInterval clamped = clampedInterval(interval);
    return timerWithFireDate(NSDate(clockNow() + clamped), clamped, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                                 Block block) {
    auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
    NSRunLoop::main().addTimer(timer);
    return timer;
}

void NSRunLoop::addTimer(const std::shared_ptr<NSTimer>& timer) {
    if (!timer) {
        return;
    }
    {
        std::lock_guard lock(_state->mutex);
        // (A timer whose item was dropped by standin_removeAllPendingWork counts as not scheduled.)
        if (!timer->_valid || (timer->_scheduled && _state->dueTimes.count(timer->_item))) {
            return;
        }
        ItemID id = _state->nextID++;
        NSTimeInterval due = timer->_fireDate.timeIntervalSinceReferenceDate;
        // The item holds the timer strongly: a scheduled timer lives until it is invalidated.
        _state->items.emplace(std::pair{due, id},
                              Item{[timer, id] { timer->fireFromRunLoop(id); }, nullptr, {}});
        _state->dueTimes.emplace(id, due);
        timer->_scheduled = true;
        timer->_item = id;
        ++_state->generation;
    }
    _state->wake.notify_all();
}

void NSTimer::fireFromRunLoop(NSRunLoop::ItemID item) {
    auto& loop = NSRunLoop::main();
    auto self = this->self<NSTimer>();
    {
        std::lock_guard lock(loop._state->mutex);
        // The item was taken off the queue before this call, so the timer may have been
        // invalidated or given a new item in between. An id that no longer matches marks this
        // firing as out of date.
        if (!_valid || !_scheduled || _item != item) {
            return;
        }
        _scheduled = false;
        _item = 0;
        if (_repeats) {
            // Next fire: the next multiple of the interval after now (missed fires are skipped,
            // as a late run loop would on the platform; a manual clock steps to each fire).
            NSTimeInterval now = clockNow();
            NSTimeInterval next = _fireDate.timeIntervalSinceReferenceDate + _interval;
            if (next <= now) {
                // With a fire date of 10, an interval of 1 and now at 13.5, next goes from 11 to
                // 14. At exactly 13 the rounding lands on 13, which is not after now, so one more
                // interval gives 14.
                next += std::ceil((now - next) / _interval) * _interval;
                if (next <= now) {
                    next += _interval;
                }
            }
            _fireDate = NSDate(next);
            NSRunLoop::ItemID id = loop._state->nextID++;
            // The next firing is queued before the block runs, so the block can cancel it with
            // invalidate() or move it with setFireDate().
            loop._state->items.emplace(std::pair{next, id},
                                       Item{[self, id] { self->fireFromRunLoop(id); }, nullptr, {}});
            loop._state->dueTimes.emplace(id, next);
            _scheduled = true;
            _item = id;
            ++loop._state->generation;
        }
    }
    // Called without the lock, since the block may use timer methods that take it.
    if (_block) {
        _block(*this);
    }
    if (!_repeats) {
        std::lock_guard lock(loop._state->mutex);
        // If the block added the timer to the loop again, _scheduled is set and the timer stays
        // valid.
        if (!_scheduled) {
            _valid = false; // a one-shot timer is done unless its block moved it
        }
    }
}

// Runs the block at once on the calling thread. A repeating timer keeps its planned fire date,
// while a one-shot timer is invalidated and its queued item removed.
void NSTimer::fire() {
    if (!isValid()) {
        return;
    }
    // The queued item may hold the last other reference to the timer, and the block or
    // invalidate() can remove that item.
    auto keepAlive = self<NSTimer>();
    if (_block) {
        _block(*this);
    }
    if (!_repeats) {
        invalidate();
    }
}

void NSTimer::invalidate() {
    auto& loop = NSRunLoop::main();
    NSRunLoop::ItemID item = 0;
    {
        std::lock_guard lock(loop._state->mutex);
        _valid = false;
        if (_scheduled) {
            item = _item;
            _scheduled = false;
            _item = 0;
        }
    }
    if (item) {
        // Called after unlocking because cancel() takes the same mutex. If the loop has already
        // taken the item, cancel() finds nothing and fireFromRunLoop stops at the cleared _valid.
        loop.cancel(item);
    }
}

bool NSTimer::isValid() const {
    std::lock_guard lock(NSRunLoop::main()._state->mutex);
    return _valid;
}

NSDate NSTimer::fireDate() const {
    std::lock_guard lock(NSRunLoop::main()._state->mutex);
    return _fireDate;
}

void NSTimer::setFireDate(NSDate date) {
    auto& loop = NSRunLoop::main();
    NSRunLoop::ItemID old = 0;
    bool reschedule = false;
    {
        std::lock_guard lock(loop._state->mutex);
        if (!_valid) {
            return;
        }
        _fireDate = date;
        // A timer that is not scheduled only stores the new date, which addTimer() reads later. A
        // scheduled one needs a new item, because the due time is part of the key in the queue.
        if (_scheduled) {
            old = _item;
            _scheduled = false;
            _item = 0;
            reschedule = true;
        }
    }
    if (old) {
        loop.cancel(old);
    }
    if (reschedule) {
        if (auto self = this->self<NSTimer>()) {
            loop.addTimer(self);
        }
    }
}
