#pragma once
// Dispatch queues on real threads, plus the main queue (which runs on the main run loop).
//
// Serial queues run one block at a time in order; concurrent and global queues run blocks side
// by side. Worker threads come from one shared pool that grows while blocks wait (a block that
// blocks does not starve the others) and shrinks when idle. Pending blocks keep their queue
// alive, so a queue may be released while it still has work.
//
// Delays (asyncAfter) read the process clock and are kept by the main run loop, so they fire
// while it runs; timeouts of waits (groups, semaphores) are real time.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/NSRunLoop.h"
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class DispatchQoS { Background, Utility, Default, UserInitiated, UserInteractive };

class DispatchQueue : public NSObject {
public:
    enum class Kind { Main, Serial, Concurrent };

    [[nodiscard]] static std::shared_ptr<DispatchQueue> makeSerial(std::string label,
                                                                   DispatchQoS qos = DispatchQoS::Default);
    [[nodiscard]] static std::shared_ptr<DispatchQueue>
    makeConcurrent(std::string label, DispatchQoS qos = DispatchQoS::Default);
    // The shared concurrent queue of a quality of service (one per class, never released).
    static std::shared_ptr<DispatchQueue> globalQueue(DispatchQoS qos = DispatchQoS::Default);
    // The main queue: blocks run on the main run loop.
    static std::shared_ptr<DispatchQueue> main();
    // The queue running the calling code (innermost sync/async), the main queue on the main
    // thread outside other queues, nullptr on foreign threads.
    static std::shared_ptr<DispatchQueue> current();
    // Waits until no worker thread runs a block and none waits to run, at most `timeoutSeconds`
    // of real time; answers whether that happened. A program calls it before it returns from
    // main, so that no block still runs while the process destroys its statics. Blocks posted to
    // the main queue are not run meanwhile; a worker waiting for one of them counts as finished,
    // since it cannot go on before the main thread runs its queue again.
    [[nodiscard]] static bool waitForWorkersToFinish(NSTimeInterval timeoutSeconds);

    const std::string& label() const { return _label; }
    DispatchQoS qos() const { return _qos; }
    Kind kind() const { return _kind; }
    bool isSerial() const { return _kind != Kind::Concurrent; }

    // Runs the block on the queue later; returns at once. Any thread.
    void async(dispatch_block_t block);
    // Runs the block on the queue `seconds` from now by the process clock.
    void asyncAfter(NSTimeInterval seconds, dispatch_block_t block);
    // Runs the block on the queue and waits for it. On a concurrent queue, and on a serial queue
    // with nothing running or waiting, the block runs on the calling thread. Called from inside
    // the same serial queue (or on the main thread for the main queue), the block runs inline
    // instead of deadlocking.
    void sync(dispatch_block_t block);
    // Whether the calling code runs on this queue (directly or inside a sync from it).
    bool isCurrent() const;

    std::string description() const override;

    // Use the factories; public for make_shared.
    DispatchQueue(Kind kind, std::string label, DispatchQoS qos);
    ~DispatchQueue() override;

private:
    void drain();
    void runWithCurrent(const dispatch_block_t& block);

    const Kind _kind;
    const std::string _label;
    const DispatchQoS _qos;
    // Serial queues: pending blocks and whether a worker is draining them.
    std::mutex _mutex;
    std::vector<dispatch_block_t> _pending; // FIFO with a moving head
    size_t _head = 0;
    bool _draining = false;
};

// A worker's wait for a block it posted to the main queue (see waitForWorkersToFinish). Begin
// before posting (nullptr off the worker threads), park once posted, release from the block on
// the main thread before the worker is woken.
struct DispatchMainWait {
    bool counted = false;  // counted as waiting (guarded by the worker pool)
    bool released = false; // the main thread ran the block
};
std::shared_ptr<DispatchMainWait> DispatchMainWaitBegin();
void DispatchMainWaitPark(const std::shared_ptr<DispatchMainWait>& wait);
void DispatchMainWaitRelease(const std::shared_ptr<DispatchMainWait>& wait);

// Counts outstanding work; waits or notifies when it reaches zero.
class DispatchGroup : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<DispatchGroup> make() { return std::make_shared<DispatchGroup>(); }

    void enter();
    // A leave without matching enter is ignored.
    void leave();
    // Enters, runs the block on the queue, leaves.
    void async(const std::shared_ptr<DispatchQueue>& queue, dispatch_block_t block);
    // Waits until every enter has been left. Must not be called on a thread the work needs.
    void wait();
    // Waits at most `timeoutSeconds` of real time; answers true when the group emptied.
    [[nodiscard]] bool wait(NSTimeInterval timeoutSeconds);
    // Runs the block on the queue once the group is empty (at once when it is empty now).
    void notify(const std::shared_ptr<DispatchQueue>& queue, dispatch_block_t block);
    int64_t count() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _emptied;
    int64_t _count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, dispatch_block_t>> _notifications;
};

// A counting semaphore.
class DispatchSemaphore : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<DispatchSemaphore> make(int64_t value = 0) {
        return std::make_shared<DispatchSemaphore>(value);
    }
    explicit DispatchSemaphore(int64_t value = 0) : _value(value) {}

    // Raises the count and wakes one waiter.
    void signal();
    // Waits until the count is above zero, then lowers it.
    void wait();
    // Waits at most `timeoutSeconds` of real time; answers true when it took a count.
    [[nodiscard]] bool wait(NSTimeInterval timeoutSeconds);

private:
    std::mutex _mutex;
    std::condition_variable _available;
    int64_t _value;
};
