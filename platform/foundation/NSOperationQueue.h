#pragma once
// Operations and operation queues. A queue runs its operations on worker threads (the main queue
// on the main run loop), in the order they were added, at most maxConcurrentOperationCount at a
// time. An operation cancelled before it starts is not run: it just finishes. A queue lets an
// operation go as soon as it has finished.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSOperationQueue;

class NSOperation : public NSObject {
public:
    NSOperation() = default;
    ~NSOperation() override = default;

    // Subclasses put their work here. It runs on the queue's thread; it should look at
    // isCancelled() where it can stop early.
    virtual void main() {}

    // Runs the operation on the calling thread: main() unless cancelled, then finished. An
    // operation starts at most once.
    void start();
    // Marks the operation cancelled; one that has not started will not run main().
    virtual void cancel();

    bool isCancelled() const { return _cancelled.load(); }
    bool isExecuting() const;
    bool isFinished() const;
    bool isReady() const { return true; }
    bool isAsynchronous() const { return false; }

    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    // Runs once after the operation finished (also when it was cancelled), on the thread that
    // finished it.
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    // Blocks until the operation has finished. Must not be called from the operation itself.
    // On the main thread the main run loop runs meanwhile, so an operation that waits for the
    // main thread (performBlockOnMainThreadAndWait) can finish.
    void waitUntilFinished();

private:
    friend class NSOperationQueue;
    enum class State { Idle, Queued, Executing, Finished };
    void finish();

    mutable std::mutex _mutex;
    std::condition_variable _finishedCondition;
    State _state = State::Idle;
    std::atomic<bool> _cancelled{false};
    std::string _name;
    std::function<void()> _completionBlock;
};

// An operation that runs one or more blocks, in order.
class NSBlockOperation : public NSOperation {
public:
    static std::shared_ptr<NSBlockOperation> blockOperationWithBlock(std::function<void()> block);
    NSBlockOperation() = default;

    // Adds a block; ignored once the operation has started.
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex _blocksMutex;
    std::vector<std::function<void()>> _blocks;
};

inline constexpr NSInteger NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

class NSOperationQueue : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<NSOperationQueue> make(std::string name = {});
    // The queue on the main run loop: one operation at a time, on the main thread.
    static std::shared_ptr<NSOperationQueue> mainQueue();
    // The queue running the calling operation, nullptr outside of operations (the main queue
    // on the main thread).
    static std::shared_ptr<NSOperationQueue> currentQueue();

    NSOperationQueue(std::string name, bool isMain);
    ~NSOperationQueue() override;

    std::string name() const;
    void setName(std::string name);

    // -1 (the default) lets the queue pick a count from the machine; 1 makes it serial.
    NSInteger maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(NSInteger count);

    // A suspended queue starts no new operation; running ones go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    // Adds an operation; an operation that is already in a queue or finished is ignored.
    void addOperation(const std::shared_ptr<NSOperation>& operation);
    void addOperations(const std::vector<std::shared_ptr<NSOperation>>& operations, bool waitUntilFinished);
    void addOperationWithBlock(std::function<void()> block);

    // Cancels every operation in the queue (queued ones will not run).
    void cancelAllOperations();
    // Blocks until the queue holds no operation. On the main thread the main run loop runs
    // meanwhile: operations of the main queue, and operations that wait for the main thread,
    // can finish. Called from an operation of this queue it returns at once.
    void waitUntilAllOperationsAreFinished();

    // Operations queued or running.
    NSInteger operationCount() const;
    std::vector<std::shared_ptr<NSOperation>> operations() const;

    std::string description() const override;

private:
    void startReady();
    void runOperation(std::shared_ptr<NSOperation> operation);
    NSInteger effectiveMaxCount() const;

    const bool _isMain;
    mutable std::mutex _mutex;
    std::condition_variable _emptied;
    std::string _name;
    NSInteger _maxConcurrent = NSOperationQueueDefaultMaxConcurrentOperationCount;
    bool _suspended = false;
    std::vector<std::shared_ptr<NSOperation>> _operations; // in order added; queued and running
    NSInteger _running = 0;
    // Finished operations taken off the list whose last references are still being let go: a
    // waiter is told the queue is empty only once the queue holds none of them.
    NSInteger _releasing = 0;
};
