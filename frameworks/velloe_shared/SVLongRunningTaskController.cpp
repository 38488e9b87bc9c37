/*
 * Runs one task at a time on a global queue and hands its end back to the main queue, with an
 * atomic flag guarding the start.
 */
#include "velloe_shared/SVLongRunningTaskController.h"
#include "foundation/Dispatch.h"
#include "foundation/NSStringFormat.h"
#include <algorithm>

std::string SVLongRunningTaskController::progressText() const {
    // Units below zero are shown as 0, since the format takes unsigned numbers: -1 would otherwise
    // print as a huge count.
    if (!_progress || _format.empty())
        return {};
    return NSStringWithFormat(_format,
                              static_cast<uint64_t>(std::max<int64_t>(0, _progress->completedUnitCount())),
                              static_cast<uint64_t>(std::max<int64_t>(0, _progress->totalUnitCount())));
}

void SVLongRunningTaskController::startTask(std::function<void(NSProgress& progress)> task,
                                            std::function<void()> completion) {
    // The exchange tests and sets the flag in one step, so of two simultaneous starts just one
    // goes on.
    if (_running.exchange(true))
        return;
    _progress = NSProgress::make();
    _progress->setCancellable(true);
    auto self = std::static_pointer_cast<SVLongRunningTaskController>(shared_from_this());
    auto progress = _progress;
    DispatchQueue::globalQueue(DispatchQoS::UserInitiated)
        ->async([self, progress, task = std::move(task), completion = std::move(completion)]() mutable {
            if (task)
                task(*progress);
            DispatchQueue::main()->async([self, completion = std::move(completion)] {
                // Cleared before the completion runs, so the completion can itself start the next
                // task.
                self->_running = false;
                if (completion)
                    completion();
            });
        });
}

void SVLongRunningTaskController::cancel() {
    if (_progress)
        _progress->cancel();
}
