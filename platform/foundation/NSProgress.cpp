/*
 * Keeps a tree of progress objects in which changes travel up to the parents and cancellation
 * travels down to the children. A parent owns its running children, while a child holds its parent
 * weakly, so the two do not keep each other alive. Methods that change units update the state
 * under the lock, copy out what they need, and call observers and the parent after releasing it. A
 * finish is reported upward once, and the parent then replaces the child by its pending units.
 */
#include "foundation/NSProgress.h"

#include <algorithm>
#include <mutex>

namespace {
// One lock for every progress tree: a parent reads its children's fractions, a finishing child
// updates its parent, so per-object locks would have to be taken in both directions.
std::recursive_mutex& progressMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
using Lock = std::lock_guard<std::recursive_mutex>;
} // namespace

NSProgress::NSProgress(int64_t totalUnitCount) : _total(totalUnitCount) {
}
NSProgress::~NSProgress() = default;

std::shared_ptr<NSProgress> NSProgress::make(int64_t totalUnitCount) {
    return std::make_shared<NSProgress>(totalUnitCount);
}

int64_t NSProgress::totalUnitCount() const {
    Lock lock(progressMutex());
    return _total;
}

int64_t NSProgress::completedUnitCount() const {
    Lock lock(progressMutex());
    return _completed;
}

void NSProgress::setTotalUnitCount(int64_t count) {
    bool finishedNow = false;
    std::shared_ptr<NSProgress> parent;
    {
        Lock lock(progressMutex());
        _total = count;
        // The flag is tested and set under the lock, so when several threads reach the total
        // together one of them reports the finish. It stays set if the total grows later, which
        // keeps the parent from being credited twice.
        if (!_reportedFinished && _total > 0 && _completed >= _total) {
            _reportedFinished = finishedNow = true;
        }
        parent = _parent.lock();
    }
    // Observers hear of the change while the child still counts as running; childFinished() then
    // folds it into the parent and announces that as a change of its own.
    changed();
    if (finishedNow && parent) {
        parent->childFinished(this);
    }
}

void NSProgress::setCompletedUnitCount(int64_t count) {
    updateCompleted(count, false);
}

void NSProgress::addCompletedUnitCount(int64_t count) {
    updateCompleted(count, true);
}

void NSProgress::updateCompleted(int64_t count, bool add) {
    bool finishedNow = false;
    std::shared_ptr<NSProgress> parent;
    {
        Lock lock(progressMutex());
        // The addition happens under the lock; a caller reading the count and setting it back
        // could lose another thread's units.
        _completed = add ? _completed + count : count;
        if (!_reportedFinished && _total > 0 && _completed >= _total) {
            _reportedFinished = finishedNow = true;
        }
        parent = _parent.lock();
    }
    changed();
    if (finishedNow && parent) {
        parent->childFinished(this);
    }
}

// The caller holds the lock, which covers the whole subtree that this walks.
double NSProgress::fractionLocked() const {
    if (_total <= 0) {
        return 0.0;
    }
    double done = static_cast<double>(_completed);
    for (const auto& child : _children) {
        // With a total of 10, 4 units completed and a child at 0.5 standing for 2 units, the
        // result is (4 + 0.5 * 2) / 10 = 0.5. It is not clamped: 12 completed of 10 gives 1.2.
        done += child.progress->fractionLocked() * static_cast<double>(child.pendingUnitCount);
    }
    return done / static_cast<double>(_total);
}

double NSProgress::fractionCompleted() const {
    Lock lock(progressMutex());
    return fractionLocked();
}

bool NSProgress::isIndeterminate() const {
    Lock lock(progressMutex());
    return _total <= 0 || _completed < 0;
}

bool NSProgress::isFinished() const {
    Lock lock(progressMutex());
    return _total > 0 && _completed >= _total;
}

std::shared_ptr<NSProgress> NSProgress::addingChild(int64_t totalUnitCount, int64_t pendingUnitCount) {
    auto child = make(totalUnitCount);
    addChild(child, pendingUnitCount);
    return child;
}

void NSProgress::addChild(const std::shared_ptr<NSProgress>& child, int64_t pendingUnitCount) {
    if (!child || child.get() == this) {
        return;
    }
    bool cancelChild = false;
    bool childDone = false;
    {
        Lock lock(progressMutex());
        // Tested under the same lock that attaches the child, so two parents cannot both adopt it.
        // A child whose parent was destroyed may be adopted again; one that finished keeps its
        // link and is refused while that parent lives.
        if (!child->_parent.expired()) {
            return;
        }
        auto self = this->self<NSProgress>();
        child->_parent = self;
        _children.push_back(Child{child, pendingUnitCount});
        // Read while the child is being attached: a cancel() on this progress either came before
        // and is seen here, or comes later and finds the child in the list.
        cancelChild = _cancelled;
        childDone = child->_reportedFinished;
    }
    if (cancelChild) {
        child->cancel();
    }
    // A child that finished before it was adopted had no parent to tell, so its units are credited
    // now. childFinished() announces the change itself, hence the else.
    if (childDone) {
        childFinished(child.get());
    } else {
        changed();
    }
}

std::shared_ptr<NSProgress> NSProgress::parent() const {
    Lock lock(progressMutex());
    return _parent.lock();
}

size_t NSProgress::childCount() const {
    Lock lock(progressMutex());
    return _children.size();
}

void NSProgress::childFinished(NSProgress* child) {
    bool finishedNow = false;
    std::shared_ptr<NSProgress> parent;
    std::shared_ptr<NSProgress> released; // dropped outside the lock
    {
        Lock lock(progressMutex());
        auto it = std::find_if(_children.begin(), _children.end(),
                               [child](const Child& entry) { return entry.progress.get() == child; });
        // A child that was already folded in is no longer listed, so a second report adds nothing.
        if (it == _children.end()) {
            return;
        }
        // The child's units now count as this progress's own completed units.
        _completed += it->pendingUnitCount;
        released = std::move(it->progress);
        _children.erase(it);
        if (!_reportedFinished && _total > 0 && _completed >= _total) {
            _reportedFinished = finishedNow = true;
        }
        parent = _parent.lock();
    }
    changed();
    // The credited units may complete this progress as well, and the report then climbs another
    // level.
    if (finishedNow && parent) {
        parent->childFinished(this);
    }
}

void NSProgress::cancel() {
    std::function<void()> handler;
    std::vector<std::shared_ptr<NSProgress>> children;
    {
        Lock lock(progressMutex());
        if (_cancelled) {
            return;
        }
        _cancelled = true;
        // Taking the handler out frees whatever it captured once it has run.
        handler = std::move(_cancellationHandler);
        _cancellationHandler = nullptr;
        // The copies keep the children alive and the loop below valid, since the handler or a
        // finishing child may change _children once the lock is released.
        for (const auto& child : _children) {
            children.push_back(child.progress);
        }
    }
    if (handler) {
        handler();
    }
    for (const auto& child : children) {
        child->cancel();
    }
    changed();
}

bool NSProgress::isCancelled() const {
    Lock lock(progressMutex());
    return _cancelled;
}

bool NSProgress::isCancellable() const {
    Lock lock(progressMutex());
    return _cancellable;
}

void NSProgress::setCancellable(bool cancellable) {
    Lock lock(progressMutex());
    _cancellable = cancellable;
}

void NSProgress::setCancellationHandler(std::function<void()> handler) {
    {
        Lock lock(progressMutex());
        // Tested under the lock that cancel() takes, so a handler is either stored in time for
        // cancel() to find it or run below; it cannot fall between the two.
        if (!_cancelled) {
            _cancellationHandler = std::move(handler);
            return;
        }
    }
    if (handler) {
        handler();
    }
}

std::expected<void, NSError> NSProgress::throwIfCancelled() const {
    if (isCancelled()) {
        return std::unexpected(NSError(NSCocoaErrorDomain, NSUserCancelledError));
    }
    return {};
}

uint64_t NSProgress::addObserver(std::function<void(NSProgress&)> observer) {
    Lock lock(progressMutex());
    uint64_t token = _nextObserver++;
    _observers.emplace_back(token, std::move(observer));
    return token;
}

void NSProgress::removeObserver(uint64_t token) {
    // Declared before the lock so that it is destroyed after the lock is released: destroying
    // captured objects may run code of their own.
    std::function<void(NSProgress&)> removed;
    Lock lock(progressMutex());
    auto it = std::find_if(_observers.begin(), _observers.end(),
                           [token](const auto& entry) { return entry.first == token; });
    if (it != _observers.end()) {
        removed = std::move(it->second);
        _observers.erase(it);
    }
}

void NSProgress::changed() {
    std::vector<std::function<void(NSProgress&)>> observers;
    std::shared_ptr<NSProgress> parent;
    {
        Lock lock(progressMutex());
        // Calling copies lets an observer add or remove observers while it runs. One removed
        // during the round may still be called in it.
        for (const auto& entry : _observers) {
            observers.push_back(entry.second);
        }
        parent = _parent.lock();
    }
    for (auto& observer : observers) {
        observer(*this);
    }
    // A child's change moves the parent's fraction too.
    if (parent) {
        parent->changed();
    }
}
