#pragma once
// Runs a long task off the main thread with a cancellable progress, then its completion on the
// main queue. The controller keeps itself alive until the completion has run. Headless: the
// progress text is there for whoever shows it (progressText()).
//
//   auto controller = SVLongRunningTaskController::make();
//   controller->setProgressFormatString("Moving %lu of %lu notes");
//   controller->startTask([](NSProgress& progress) { ... }, [] { ... });
#include "foundation/NSObject.h"
#include "foundation/NSProgress.h"
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class SVLongRunningTaskController : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<SVLongRunningTaskController> make() {
        return std::make_shared<SVLongRunningTaskController>();
    }

    // A printf-style format with two numbers: completed and total units ("%lu of %lu").
    const std::string& progressFormatString() const { return _format; }
    void setProgressFormatString(std::string format) { _format = std::move(format); }
    // The format filled in with the progress's current numbers (empty before a task starts).
    std::string progressText() const;

    // Runs `task` on a background queue with a new cancellable progress, then `completion` on the
    // main queue (also after a cancellation). A second start while a task runs is ignored.
    void startTask(std::function<void(NSProgress& progress)> task, std::function<void()> completion);
    // Cancels the running task's progress; the task sees isCancelled() and stops.
    void cancel();
    std::shared_ptr<NSProgress> progress() const { return _progress; }
    bool isRunning() const { return _running.load(); }

private:
    std::string _format;
    std::shared_ptr<NSProgress> _progress;
    std::atomic<bool> _running = false;
};
