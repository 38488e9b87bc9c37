/*
 * Runs operations by moving each through Idle, Queued, Executing and Finished, under the
 * operation's own mutex. Adding one, changing the limit, resuming, cancelling all and completing a
 * run lead to startReady, which claims what may run under the queue's lock and hands it to a
 * worker or the main run loop after unlocking. runOperation then does the work, takes the
 * operation off the list and calls startReady again to fill the freed slot. Where both locks are
 * needed, the queue's is taken before the operation's.
 */
#include "foundation/NSOperationQueue.h"

#include "foundation/Dispatch.h"
#include "foundation/NSRunLoop.h"
#include <algorithm>
#include <fmt/format.h>
#include <thread>

namespace {
// The queue whose operation runs on this thread; runOperation sets it and puts the former value
// back.
thread_local NSOperationQueue* currentOperationQueue = nullptr;
constexpr NSTimeInterval kWaitForever = 10.0 * 365 * 24 * 3600;
} // namespace

// MARK: - NSOperation

void NSOperation::start() {
    {
        // Checking and claiming the state under one lock lets a single caller through. A queued
        // operation may be started by hand too; startReady then passes over it.
        std::lock_guard lock(_mutex);
        if (_state == State::Executing || _state == State::Finished) {
            return;
        }
        _state = State::Executing;
    }
    if (!isCancelled()) {
        main();
    }
    finish();
}

void NSOperation::finish() {
    std::function<void()> completion;
    {
        // The completion block is moved out under the lock but called after it, so it can query
        // this operation without deadlocking. Waiters may wake before it has run.
        std::lock_guard lock(_mutex);
        _state = State::Finished;
        // Dropped once it runs, which also breaks cycles through the block's captures.
        completion = std::move(_completionBlock);
        _completionBlock = nullptr;
        _finishedCondition.notify_all();
    }
    NSRunLoop::main().wakeUp(); // a main thread waiting for it runs the loop meanwhile
    if (completion) {
        completion();
    }
}

void NSOperation::cancel() {
    _cancelled.store(true);
}

bool NSOperation::isExecuting() const {
    std::lock_guard lock(_mutex);
    return _state == State::Executing;
}

bool NSOperation::isFinished() const {
    std::lock_guard lock(_mutex);
    return _state == State::Finished;
}

void NSOperation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(_mutex);
    _completionBlock = std::move(block);
}

std::function<void()> NSOperation::completionBlock() const {
    std::lock_guard lock(_mutex);
    return _completionBlock;
}

// An operation that nobody starts, or that sits in a suspended queue, keeps the caller waiting.
void NSOperation::waitUntilFinished() {
    if (NSIsMainThread()) {
        NSRunLoop::main().standin_runUntil([this] { return isFinished(); }, kWaitForever);
        return;
    }
    std::unique_lock lock(_mutex);
    _finishedCondition.wait(lock, [&] { return _state == State::Finished; });
}

// MARK: - NSBlockOperation

std::shared_ptr<NSBlockOperation> NSBlockOperation::blockOperationWithBlock(std::function<void()> block) {
    auto operation = std::make_shared<NSBlockOperation>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void NSBlockOperation::addExecutionBlock(std::function<void()> block) {
    if (!block || isExecuting() || isFinished()) {
        return;
    }
    std::lock_guard lock(_blocksMutex);
    _blocks.push_back(std::move(block));
}

void NSBlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        // Swapping the list out lets the blocks run without the lock held, and a block is not kept
        // for a second run.
        std::lock_guard lock(_blocksMutex);
        blocks.swap(_blocks);
    }
    for (auto& block : blocks) {
        block();
    }
}

// MARK: - NSOperationQueue

NSOperationQueue::NSOperationQueue(std::string name, bool isMain) : _isMain(isMain), _name(std::move(name)) {
    // Stays 1, since the setter returns early for the main queue.
    if (_isMain) {
        _maxConcurrent = 1;
    }
}

NSOperationQueue::~NSOperationQueue() = default;

std::shared_ptr<NSOperationQueue> NSOperationQueue::make(std::string name) {
    return std::make_shared<NSOperationQueue>(std::move(name), false);
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue() {
    static const std::shared_ptr<NSOperationQueue> queue =
        std::make_shared<NSOperationQueue>("NSOperationQueue Main Queue", true);
    return queue;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::currentQueue() {
    // The thread-local comes first, so an operation of another queue gets its own queue even when
    // it runs on the main thread.
    if (currentOperationQueue) {
        return currentOperationQueue->self<NSOperationQueue>();
    }
    return NSIsMainThread() ? mainQueue() : nullptr;
}

std::string NSOperationQueue::name() const {
    std::lock_guard lock(_mutex);
    return _name;
}

void NSOperationQueue::setName(std::string name) {
    std::lock_guard lock(_mutex);
    _name = std::move(name);
}

NSInteger NSOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(_mutex);
    return _maxConcurrent;
}

void NSOperationQueue::setMaxConcurrentOperationCount(NSInteger count) {
    if (_isMain) {
        return; // the main queue runs one operation at a time
    }
    {
        std::lock_guard lock(_mutex);
        // Any negative count is stored as -1. Zero is kept and lets nothing new start; lowering
        // the limit does not stop operations already running.
        _maxConcurrent = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
    }
    startReady();
}

// Reads the limit without locking, so the caller must hold _mutex. hardware_concurrency() may
// report 0, which gives 2; 8 cores give 8.
NSInteger NSOperationQueue::effectiveMaxCount() const {
    if (_maxConcurrent >= 0) {
        return _maxConcurrent;
    }
    return std::max<NSInteger>(2, static_cast<NSInteger>(std::thread::hardware_concurrency()));
}

bool NSOperationQueue::isSuspended() const {
    std::lock_guard lock(_mutex);
    return _suspended;
}

void NSOperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(_mutex);
        _suspended = suspended;
    }
    // Called after the lock is released, because startReady takes the same non-recursive mutex.
    if (!suspended) {
        startReady();
    }
}

void NSOperationQueue::addOperation(const std::shared_ptr<NSOperation>& operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard lock(_mutex);
        {
            // Only an Idle operation is accepted, so it cannot be listed twice or in two queues.
            // State and list change under the queue's lock, so startReady sees both or neither.
            std::lock_guard operationLock(operation->_mutex);
            if (operation->_state != NSOperation::State::Idle) {
                return;
            }
            operation->_state = NSOperation::State::Queued;
        }
        _operations.push_back(operation);
    }
    startReady();
}

void NSOperationQueue::addOperations(const std::vector<std::shared_ptr<NSOperation>>& operations,
                                     bool waitUntilFinished) {
    for (const auto& operation : operations) {
        addOperation(operation);
    }
    if (!waitUntilFinished) {
        return;
    }
    for (const auto& operation : operations) {
        if (!operation) {
            continue;
        }
        operation->waitUntilFinished();
    }
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(NSBlockOperation::blockOperationWithBlock(std::move(block)));
}

void NSOperationQueue::cancelAllOperations() {
    // Walks a copy of the list, so cancel(), which subclasses may override, runs without the
    // queue's lock. In a suspended queue the cancelled operations stay listed until it resumes.
    for (const auto& operation : operations()) {
        operation->cancel();
    }
    startReady();
}

void NSOperationQueue::startReady() {
    // The closures below hold this reference, keeping the queue alive until its started operations
    // are done. The queue must therefore be owned by a shared_ptr.
    auto self = this->self<NSOperationQueue>();
    std::vector<std::shared_ptr<NSOperation>> toRun;
    std::vector<std::shared_ptr<NSOperation>> cancelled;
    bool removedFinished = false;
    {
        std::lock_guard lock(_mutex);
        if (_suspended) {
            return;
        }
        const NSInteger max = effectiveMaxCount();
        for (auto& operation : _operations) {
            std::lock_guard operationLock(operation->_mutex);
            if (operation->_state == NSOperation::State::Finished) {
                removedFinished = true; // started by hand meanwhile
                continue;
            }
            if (operation->_state != NSOperation::State::Queued) {
                continue;
            }
            if (operation->isCancelled()) {
                // A cancelled operation that never started just finishes; it takes no slot.
                operation->_state = NSOperation::State::Executing;
                cancelled.push_back(operation);
                continue;
            }
            // Goes on instead of stopping, so cancelled operations further down are still found.
            // With a limit of 2 and one running, the first queued operation raises _running to 2
            // and the next waits.
            if (_running >= max) {
                continue;
            }
            // From here on the operation counts as executing, even before a thread picks it up:
            // a suspended queue will still run it.
            operation->_state = NSOperation::State::Executing;
            ++_running;
            toRun.push_back(operation);
        }
        // Erased in a separate pass, as removing entries inside the loop above would invalidate
        // its iterators.
        for (auto& operation : cancelled) {
            std::erase(_operations, operation);
        }
        if (removedFinished) {
            std::erase_if(_operations, [](const auto& operation) {
                std::lock_guard operationLock(operation->_mutex);
                return operation->_state == NSOperation::State::Finished;
            });
        }
    }
    // finish() locks the operation and calls its completion block, which may use this queue, so no
    // lock is held here.
    for (auto& operation : cancelled) {
        operation->finish();
    }
    // These operations left the list without passing through runOperation, so waiters are notified
    // here.
    if (!cancelled.empty() || removedFinished) {
        std::lock_guard lock(_mutex);
        if (_operations.empty()) {
            _emptied.notify_all();
        }
    }
    for (auto& operation : toRun) {
        // The lambda is mutable so that its reference can be moved into runOperation; a plain copy
        // would keep the operation alive for as long as the closure exists.
        auto run = [self, operation]() mutable { self->runOperation(std::move(operation)); };
        if (_isMain) {
            NSRunLoop::main().post(std::move(run));
        } else {
            DispatchQueue::globalQueue()->async(std::move(run));
        }
    }
}

void NSOperationQueue::runOperation(std::shared_ptr<NSOperation> operation) {
    NSOperationQueue* outer = currentOperationQueue;
    currentOperationQueue = this;
    // Catches a cancel that arrived after startReady claimed the operation; main() is skipped, but
    // it still finishes and gives its slot back.
    if (!operation->isCancelled()) {
        operation->main();
    }
    operation->finish();
    currentOperationQueue = outer;
    std::shared_ptr<NSOperation> listed;
    {
        std::lock_guard lock(_mutex);
        --_running;
        auto it = std::find(_operations.begin(), _operations.end(), operation);
        // It may be gone already: once it is Finished, a startReady on another thread can remove
        // it.
        if (it != _operations.end()) {
            listed = std::move(*it);
            _operations.erase(it);
        }
        // Raised under the same lock as the removal, so a waiter cannot take the empty list for
        // the end while the references are being dropped.
        ++_releasing;
    }
    // The queue lets the operation go once it has finished, before anyone waiting for the queue
    // to empty is told: no reference outlives the wait. Destruction runs outside the lock.
    listed.reset();
    operation.reset();
    {
        std::lock_guard lock(_mutex);
        --_releasing;
        if (_operations.empty() && _releasing == 0) {
            _emptied.notify_all();
        }
    }
    // A main thread waiting for the queue sits in the run loop rather than on _emptied, and needs
    // this to check again.
    NSRunLoop::main().wakeUp();
    startReady();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
    if (currentOperationQueue == this) {
        return; // an operation cannot wait for itself
    }
    // The main thread has to keep its loop turning, because main queue operations are posted there
    // and would never run if it blocked.
    if (NSIsMainThread()) {
        NSRunLoop::main().standin_runUntil(
            [&] {
                std::lock_guard lock(_mutex);
                return _operations.empty() && _releasing == 0;
            },
            kWaitForever);
        return;
    }
    std::unique_lock lock(_mutex);
    _emptied.wait(lock, [&] { return _operations.empty() && _releasing == 0; });
}

NSInteger NSOperationQueue::operationCount() const {
    std::lock_guard lock(_mutex);
    return static_cast<NSInteger>(_operations.size());
}

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const {
    std::lock_guard lock(_mutex);
    return _operations;
}

std::string NSOperationQueue::description() const {
    // Name and count are read under separate locks, so they may come from slightly different
    // moments.
    return fmt::format("<NSOperationQueue: {} ({} operations)>", name(), operationCount());
}
