#include "foundation/Dispatch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <thread>

namespace {

// One pool of worker threads for every queue. A thread is started whenever more blocks wait than
// threads are idle, so a block that blocks (on a semaphore, a sync call, a group) never keeps the
// block it waits for from running. Idle threads end after a while.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool(); // never destroyed: detached workers use it
        return *pool;
    }

    void submit(std::function<void()> task) {
        std::unique_lock lock(_mutex);
        _tasks.push_back(std::move(task));
        if (_tasks.size() > _idle && _threads < kMaxThreads) {
            ++_threads;
            std::thread([this] { work(); }).detach();
        } else {
            lock.unlock();
            _available.notify_one();
        }
    }

    // A worker that waits for the main thread (a sync call onto the main queue) runs nothing until
    // the main thread runs its block; the main thread waiting for quiet does not, so such a worker
    // counts as quiet from when it parks until the main thread runs the block (not until the
    // worker wakes: by then the main thread may already be tearing the process down).
    static bool isWorker() { return isWorkerThread; }
    void park(DispatchMainWait& wait) {
        std::lock_guard lock(_mutex);
        if (wait.released || wait.counted) {
            return;
        }
        wait.counted = true;
        ++_waitingOnMain;
        notifyIfQuiet();
    }
    void release(DispatchMainWait& wait) {
        std::lock_guard lock(_mutex);
        wait.released = true;
        if (wait.counted) {
            wait.counted = false;
            --_waitingOnMain;
        }
    }

    bool waitUntilQuiet(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(_mutex);
        return _quiet.wait_for(lock, timeout, [&] { return isQuiet(); });
    }

private:
    static constexpr size_t kMaxThreads = 128;
    static constexpr auto kIdleTimeout = std::chrono::seconds(10);

    // Under the lock.
    bool isQuiet() const { return _tasks.empty() && _idle + _waitingOnMain == _threads; }
    void notifyIfQuiet() {
        if (isQuiet()) {
            _quiet.notify_all();
        }
    }

    void work() {
        isWorkerThread = true;
        std::unique_lock lock(_mutex);
        while (true) {
            ++_idle;
            notifyIfQuiet();
            bool got = _available.wait_for(lock, kIdleTimeout, [&] { return !_tasks.empty(); });
            --_idle;
            if (!got) {
                --_threads;
                notifyIfQuiet();
                return;
            }
            auto task = std::move(_tasks.front());
            _tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // captures die outside the lock
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _available;
    std::condition_variable _quiet;
    std::deque<std::function<void()>> _tasks;
    size_t _idle = 0;
    size_t _threads = 0;
    size_t _waitingOnMain = 0;
    static thread_local bool isWorkerThread;
};

thread_local bool WorkerPool::isWorkerThread = false;

// Queues the calling code runs on, innermost last.
thread_local std::vector<DispatchQueue*> currentQueues;

struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    void signal() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
};

const char* qosName(DispatchQoS qos) {
    switch (qos) {
    case DispatchQoS::Background:
        return "background";
    case DispatchQoS::Utility:
        return "utility";
    case DispatchQoS::Default:
        return "default";
    case DispatchQoS::UserInitiated:
        return "user-initiated";
    case DispatchQoS::UserInteractive:
        return "user-interactive";
    }
    return "default";
}

std::chrono::steady_clock::duration realDuration(NSTimeInterval seconds) {
    // Clamp so that huge timeouts do not overflow the clock.
    seconds = std::clamp(seconds, 0.0, 10.0 * 365 * 24 * 3600);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

} // namespace

DispatchQueue::DispatchQueue(Kind kind, std::string label, DispatchQoS qos)
    : _kind(kind), _label(std::move(label)), _qos(qos) {
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, DispatchQoS qos) {
    return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label), qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, DispatchQoS qos) {
    return std::make_shared<DispatchQueue>(Kind::Concurrent, std::move(label), qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::globalQueue(DispatchQoS qos) {
    static const std::array<std::shared_ptr<DispatchQueue>, 5> queues = [] {
        std::array<std::shared_ptr<DispatchQueue>, 5> made;
        for (int i = 0; i < 5; ++i) {
            auto q = static_cast<DispatchQoS>(i);
            made[i] =
                std::make_shared<DispatchQueue>(Kind::Concurrent, fmt::format("global.{}", qosName(q)), q);
        }
        return made;
    }();
    return queues[static_cast<size_t>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const std::shared_ptr<DispatchQueue> queue =
        std::make_shared<DispatchQueue>(Kind::Main, "main", DispatchQoS::UserInteractive);
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (!currentQueues.empty()) {
        return currentQueues.back()->self<DispatchQueue>();
    }
    return NSIsMainThread() ? main() : nullptr;
}

std::shared_ptr<DispatchMainWait> DispatchMainWaitBegin() {
    return WorkerPool::isWorker() ? std::make_shared<DispatchMainWait>() : nullptr;
}

void DispatchMainWaitPark(const std::shared_ptr<DispatchMainWait>& wait) {
    if (wait) {
        WorkerPool::shared().park(*wait);
    }
}

void DispatchMainWaitRelease(const std::shared_ptr<DispatchMainWait>& wait) {
    if (wait) {
        WorkerPool::shared().release(*wait);
    }
}

bool DispatchQueue::waitForWorkersToFinish(NSTimeInterval timeoutSeconds) {
    return WorkerPool::shared().waitUntilQuiet(realDuration(timeoutSeconds));
}

bool DispatchQueue::isCurrent() const {
    if (_kind == Kind::Main) {
        return NSIsMainThread();
    }
    return std::find(currentQueues.begin(), currentQueues.end(), this) != currentQueues.end();
}

void DispatchQueue::runWithCurrent(const dispatch_block_t& block) {
    currentQueues.push_back(this);
    block();
    currentQueues.pop_back();
}

void DispatchQueue::async(dispatch_block_t block) {
    if (!block) {
        return;
    }
    auto self = this->self<DispatchQueue>();
    switch (_kind) {
    case Kind::Main:
        NSRunLoop::main().post(std::move(block));
        return;
    case Kind::Concurrent:
        WorkerPool::shared().submit([self, block = std::move(block)] { self->runWithCurrent(block); });
        return;
    case Kind::Serial: {
        bool startDrain = false;
        {
            std::lock_guard lock(_mutex);
            _pending.push_back(std::move(block));
            if (!_draining) {
                _draining = true;
                startDrain = true;
            }
        }
        if (startDrain) {
            WorkerPool::shared().submit([self] { self->drain(); });
        }
        return;
    }
    }
}

void DispatchQueue::drain() {
    while (true) {
        dispatch_block_t block;
        {
            std::lock_guard lock(_mutex);
            if (_head == _pending.size()) {
                _pending.clear();
                _head = 0;
                _draining = false;
                return;
            }
            block = std::move(_pending[_head++]);
            if (_head > 64 && _head * 2 > _pending.size()) {
                _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(_head));
                _head = 0;
            }
        }
        runWithCurrent(block);
    }
}

void DispatchQueue::asyncAfter(NSTimeInterval seconds, dispatch_block_t block) {
    if (!block) {
        return;
    }
    if (_kind == Kind::Main) {
        NSRunLoop::main().postAfter(seconds, std::move(block));
        return;
    }
    auto self = this->self<DispatchQueue>();
    NSRunLoop::main().postAfter(seconds, [self, block = std::move(block)] { self->async(block); });
}

void DispatchQueue::sync(dispatch_block_t block) {
    if (!block) {
        return;
    }
    switch (_kind) {
    case Kind::Main:
        dispatch_sync_main(std::move(block));
        return;
    case Kind::Concurrent:
        runWithCurrent(block);
        return;
    case Kind::Serial: {
        if (isCurrent()) {
            runWithCurrent(block);
            return;
        }
        // An idle queue lends the caller its turn: the caller waits for the block anyway, so
        // handing it to a worker (and starting one for it) would only add a thread switch each
        // way. Blocks posted meanwhile queue behind it, as behind a worker's block, and go to a
        // worker once it is done.
        bool idle = false;
        {
            std::lock_guard lock(_mutex);
            idle = !_draining; // nothing is pending while no worker drains
            _draining = true;
        }
        if (idle) {
            struct Release {
                DispatchQueue& queue;
                ~Release() {
                    bool more = false;
                    {
                        std::lock_guard lock(queue._mutex);
                        more = queue._head < queue._pending.size();
                        queue._draining = more;
                    }
                    if (more) {
                        WorkerPool::shared().submit([self = queue.self<DispatchQueue>()] { self->drain(); });
                    }
                }
            } release{*this};
            runWithCurrent(block);
            return;
        }
        auto waiter = std::make_shared<Waiter>();
        async([waiter, &block] {
            block();
            waiter->signal();
        });
        waiter->wait();
        return;
    }
    }
}

std::string DispatchQueue::description() const {
    const char* kind = _kind == Kind::Main ? "main" : _kind == Kind::Serial ? "serial" : "concurrent";
    return fmt::format("<DispatchQueue: {} ({}, {})>", _label, kind, qosName(_qos));
}

// MARK: - DispatchGroup

void DispatchGroup::enter() {
    std::lock_guard lock(_mutex);
    ++_count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, dispatch_block_t>> notifications;
    {
        std::lock_guard lock(_mutex);
        if (_count == 0) {
            return;
        }
        if (--_count > 0) {
            return;
        }
        notifications.swap(_notifications);
        _emptied.notify_all(); // under the lock: a woken waiter may destroy the group
    }
    for (auto& [queue, block] : notifications) {
        queue->async(std::move(block));
    }
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, dispatch_block_t block) {
    if (!queue) {
        return;
    }
    enter();
    auto self = this->self<DispatchGroup>();
    queue->async([self, block = std::move(block)] {
        if (block) {
            block();
        }
        self->leave();
    });
}

void DispatchGroup::wait() {
    std::unique_lock lock(_mutex);
    _emptied.wait(lock, [&] { return _count == 0; });
}

bool DispatchGroup::wait(NSTimeInterval timeoutSeconds) {
    std::unique_lock lock(_mutex);
    return _emptied.wait_for(lock, realDuration(timeoutSeconds), [&] { return _count == 0; });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, dispatch_block_t block) {
    if (!queue || !block) {
        return;
    }
    {
        std::lock_guard lock(_mutex);
        if (_count > 0) {
            _notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

int64_t DispatchGroup::count() const {
    std::lock_guard lock(_mutex);
    return _count;
}

// MARK: - DispatchSemaphore

void DispatchSemaphore::signal() {
    // Notified under the lock: a waiter that wakes may destroy the semaphore at once, so nothing
    // may touch it after the lock is released.
    std::lock_guard lock(_mutex);
    ++_value;
    _available.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(_mutex);
    _available.wait(lock, [&] { return _value > 0; });
    --_value;
}

bool DispatchSemaphore::wait(NSTimeInterval timeoutSeconds) {
    std::unique_lock lock(_mutex);
    if (!_available.wait_for(lock, realDuration(timeoutSeconds), [&] { return _value > 0; })) {
        return false;
    }
    --_value;
    return true;
}
