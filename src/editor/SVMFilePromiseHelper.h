#pragma once
// The receiver of file promises dropped on the editor. The editor makes one per file-promise
// drop; it has every promised file written, one at a time, into a temporary folder of its own,
// shows a progress window with a Cancel button while they arrive, and tells its delegate on the
// main thread which files arrived (once per batch, also when a promise failed) or that the user
// cancelled. Its folder goes with it, so the delegate imports the files before letting it go.
//
// Threads: the platform writes the files on a one-operation queue; the bookkeeping runs on a
// serial queue that waits on the main thread for progress and the final call. The main thread
// never waits on that queue while a batch runs (apart from recording the batch's promises).
#include "appkit/NSDragging.h"
#include "editor/SVMProgressWindowController.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class DispatchQueue;
class NSOperationQueue;
class NSWindow;
class SVMFilePromiseHelper;

class SVMFilePromiseHelperDelegate {
public:
    virtual ~SVMFilePromiseHelperDelegate() = default;
    // filePromiseHelper:didRecieveFiles:dropPoint:
    virtual void filePromiseHelper(const std::shared_ptr<SVMFilePromiseHelper>& helper,
                                   const std::vector<NSURL>& didRecieveFiles, NSPoint dropPoint) = 0;
    virtual void filePromiseHelperDidCancel(const std::shared_ptr<SVMFilePromiseHelper>& helper) = 0;
};

class SVMFilePromiseHelper : public NSObject, public SVMProgressWindowControllerDelegate {
public:
    using Maker =
        std::function<std::shared_ptr<SVMFilePromiseHelper>(const std::shared_ptr<NSObject>& delegate)>;
    // initWithDelegate: (the installed maker's helper, else this class).
    [[nodiscard]] static std::shared_ptr<SVMFilePromiseHelper>
    make(const std::shared_ptr<NSObject>& delegate);
    static void setMaker(Maker maker);

    explicit SVMFilePromiseHelper(const std::shared_ptr<NSObject>& delegate);
    ~SVMFilePromiseHelper() override;
    std::shared_ptr<NSObject> delegate() const { return _delegate.lock(); }
    SVMFilePromiseHelperDelegate* delegateInterface() const {
        return dynamic_cast<SVMFilePromiseHelperDelegate*>(_delegate.lock().get());
    }
    // Starts the batch (main thread, once).
    virtual void receiveFilePromises(const std::vector<std::shared_ptr<NSFilePromiseReceiver>>& receivers,
                                     NSPoint dropPoint, const std::shared_ptr<NSWindow>& window);

    const NSURL& directoryURL() const { return _directoryURL; }
    NSPoint dropPoint() const { return _dropPoint; }
    bool isCancelled() const { return _cancelled; }
    bool isComplete() const { return _complete; }
    // How many promises the batch received, and the error that ended it, if one did (for the
    // delegate while it is handed the files: error() would wait on the batch's own queue).
    size_t promiseCount() const { return _promiseCount; }
    const std::optional<NSError>& batchError() const { return _batchError; }
    // The first error a promise reported (waits on the bookkeeping queue: not while a batch runs).
    std::optional<NSError> error() const;
    std::shared_ptr<SVMProgressWindowController> progressWindowController() const {
        return _progressWindowController;
    }
    const std::shared_ptr<NSOperationQueue>& operationQueue() const { return _operationQueue; }

    void updateProgressIfNecessary();
    void updateProgress();
    void showProgressWindowWithProgress(double progress, const std::string& title,
                                        const std::string& subTitle);
    void cancelProgressWindow();
    void didTapCancelButtonInProgressWindowController(
        const std::shared_ptr<SVMProgressWindowController>& controller) override;

    // A fresh folder "FP/<UUID>" in the temporary directory (logged when it cannot be made).
    static NSURL createTempDirectory();
    static void removeTempDirectory(const NSURL& url);
    // Removes the whole "FP" folder (the host does it at launch).
    static void purgeTempDirectory();
    // Cancels the writes still queued and removes the folder.
    void invalidate();

private:
    void reportPromise(const std::shared_ptr<NSFilePromiseReceiver>& receiver, const NSURL& url,
                       const std::optional<NSError>& error);
    void finishBatch();

    std::weak_ptr<NSObject> _delegate;
    NSURL _directoryURL;
    std::shared_ptr<NSOperationQueue> _operationQueue;
    std::shared_ptr<DispatchQueue> _internalQueue;
    // Guarded by the internal queue.
    std::set<const NSFilePromiseReceiver*> _allPromises;
    std::set<const NSFilePromiseReceiver*> _processedPromises;
    std::vector<NSURL> _processedURLs;
    std::optional<NSError> _error;
    std::optional<NSError> _batchError; // written before the delegate is called, on the main queue
    std::atomic<size_t> _promiseCount{0};
    std::atomic<bool> _cancelled{false};
    std::atomic<bool> _complete{false};
    NSPoint _dropPoint{};
    std::weak_ptr<NSWindow> _window;
    // Main thread.
    std::shared_ptr<SVMProgressWindowController> _progressWindowController;
};
