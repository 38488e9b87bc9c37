#pragma once
// Progress of a task as units of work, with child progresses that each stand for a number of
// the parent's units (pending units). A child's fraction counts toward its parent while it runs;
// when the child finishes, its pending units are added to the parent's completed units.
// Cancelling a progress cancels its children, and children added later start cancelled.
// Thread-safe; handlers run on the thread that caused them, outside any lock.
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

class NSProgress : public NSObject {
public:
    // The plain initializer: no units yet (indeterminate).
    [[nodiscard]] static std::shared_ptr<NSProgress> make(int64_t totalUnitCount = 0);
    static std::shared_ptr<NSProgress> progressWithTotalUnitCount(int64_t totalUnitCount) {
        return make(totalUnitCount);
    }
    explicit NSProgress(int64_t totalUnitCount = 0);
    ~NSProgress() override;

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t count);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t count);
    // Adds to the completed units (the usual "one more done").
    void addCompletedUnitCount(int64_t count = 1);

    // (completed + running children's fraction × their pending units) / total; 0 when the
    // total is 0 or less.
    double fractionCompleted() const;
    // No total or a negative count.
    bool isIndeterminate() const;
    // Completed reached a positive total.
    bool isFinished() const;

    // Makes a child of `totalUnitCount` units that stands for `pendingUnitCount` of this
    // progress's units.
    std::shared_ptr<NSProgress> addingChild(int64_t totalUnitCount, int64_t pendingUnitCount);
    // Adopts an existing progress as a child; ignored when it already has a parent.
    void addChild(const std::shared_ptr<NSProgress>& child, int64_t pendingUnitCount);
    std::shared_ptr<NSProgress> parent() const;
    size_t childCount() const;

    // Cancellation reaches every child; the handler runs once, on the cancelling thread.
    void cancel();
    bool isCancelled() const;
    bool isCancellable() const;
    void setCancellable(bool cancellable);
    // Setting a handler on a progress that is already cancelled runs it at once.
    void setCancellationHandler(std::function<void()> handler);

    // Fails with the user-cancelled error (NSCocoaErrorDomain, NSUserCancelledError) once
    // cancelled; callers pass the error on.
    [[nodiscard]] std::expected<void, NSError> throwIfCancelled() const;

    // Called after any change of units, fraction (also through children), or cancellation.
    // Answers a token for removeObserver.
    uint64_t addObserver(std::function<void(NSProgress&)> observer);
    void removeObserver(uint64_t token);

private:
    struct Child {
        std::shared_ptr<NSProgress> progress;
        int64_t pendingUnitCount;
    };
    double fractionLocked() const;
    void updateCompleted(int64_t count, bool add);
    void changed();
    void childFinished(NSProgress* child);

    int64_t _total;
    int64_t _completed = 0;
    bool _cancelled = false;
    bool _cancellable = true;
    std::weak_ptr<NSProgress> _parent;
    std::vector<Child> _children;
    std::function<void()> _cancellationHandler;
    std::vector<std::pair<uint64_t, std::function<void(NSProgress&)>>> _observers;
    uint64_t _nextObserver = 1;
    bool _reportedFinished = false;
};
