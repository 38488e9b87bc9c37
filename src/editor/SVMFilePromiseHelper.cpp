#include "editor/SVMFilePromiseHelper.h"
#include "appkit/NSApplication.h"
#include "appkit/NSFilePromiseReceiving.h"
#include "appkit/NSWindow.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSOperationQueue.h"
#include "foundation/NSUUID.h"
#include "velloe_support/SVLog.h"
#include <fmt/format.h>

namespace {
SVMFilePromiseHelper::Maker& installedMaker() {
    static SVMFilePromiseHelper::Maker maker;
    return maker;
}

const SVLog& dragLog() {
    static const SVLog log("DragAndDrop");
    return log;
}

NSURL promiseFolder() {
    return NSURL::fileURLWithPath(NSTemporaryDirectory(), true).URLByAppendingPathComponent("FP", true);
}

// "Importing %ld of %ld…" with the counts put in by position: the text is never a format string.
std::string importingText(size_t done, size_t total) {
    std::string text = NSLocalizedString("Importing %ld of %ld\u2026");
    for (size_t value : {done, total}) {
        auto at = text.find("%ld");
        if (at == std::string::npos)
            break;
        text.replace(at, 3, std::to_string(value));
    }
    return text;
}
} // namespace

std::shared_ptr<SVMFilePromiseHelper> SVMFilePromiseHelper::make(const std::shared_ptr<NSObject>& delegate) {
    if (installedMaker()) {
        if (auto helper = installedMaker()(delegate))
            return helper;
    }
    return std::make_shared<SVMFilePromiseHelper>(delegate);
}

void SVMFilePromiseHelper::setMaker(Maker maker) {
    installedMaker() = std::move(maker);
}

SVMFilePromiseHelper::SVMFilePromiseHelper(const std::shared_ptr<NSObject>& delegate)
    : _delegate(delegate), _directoryURL(createTempDirectory()),
      _operationQueue(NSOperationQueue::make("com.corvane.velloe.file-promise-queue")),
      _internalQueue(DispatchQueue::makeSerial("File Promise")) {
    _operationQueue->setMaxConcurrentOperationCount(1);
}

SVMFilePromiseHelper::~SVMFilePromiseHelper() {
    invalidate();
}

std::optional<NSError> SVMFilePromiseHelper::error() const {
    std::optional<NSError> error;
    _internalQueue->sync([&] { error = _error; });
    return error;
}

NSURL SVMFilePromiseHelper::createTempDirectory() {
    NSURL url = promiseFolder().URLByAppendingPathComponent(NSUUID::UUID().UUIDString(), true);
    if (auto made = NSFileManager::defaultManager()->createDirectoryAtURL(url, true); !made)
        dragLog().info("Error creating temp file promise directory: %s",
                       made.error().localizedDescription().c_str());
    return url;
}

void SVMFilePromiseHelper::removeTempDirectory(const NSURL& url) {
    if (url.path().empty())
        return;
    auto files = NSFileManager::defaultManager();
    if (!files->fileExistsAtPath(url.path()))
        return;
    if (auto removed = files->removeItemAtURL(url); !removed)
        dragLog().info("Error removing temp file promise directory: %s",
                       removed.error().localizedDescription().c_str());
}

void SVMFilePromiseHelper::purgeTempDirectory() {
    auto files = NSFileManager::defaultManager();
    const NSURL folder = promiseFolder();
    if (!files->fileExistsAtPath(folder.path()))
        return;
    if (auto removed = files->removeItemAtURL(folder); !removed)
        dragLog().info("Error purging up File promise directory: %s",
                       removed.error().localizedDescription().c_str());
}

void SVMFilePromiseHelper::invalidate() {
    if (!_operationQueue) {
        removeTempDirectory(_directoryURL);
        return;
    }
    // A promised file may be being written into the folder right now (the batch ended on an
    // earlier failure, or was cancelled): removed under it, the folder would keep the file that
    // lands afterwards and stay behind. After the cancel only such a write is left in the queue,
    // which runs one operation at a time, so a removal queued behind it runs once it is over,
    // without this thread waiting for it.
    _operationQueue->cancelAllOperations();
    if (_operationQueue->operationCount() == 0)
        removeTempDirectory(_directoryURL);
    else
        _operationQueue->addOperationWithBlock([url = _directoryURL] { removeTempDirectory(url); });
    _operationQueue.reset();
}

void SVMFilePromiseHelper::receiveFilePromises(
    const std::vector<std::shared_ptr<NSFilePromiseReceiver>>& receivers, NSPoint dropPoint,
    const std::shared_ptr<NSWindow>& window) {
    _dropPoint = dropPoint;
    _window = window;
    auto self = std::static_pointer_cast<SVMFilePromiseHelper>(shared_from_this());
    if (_directoryURL.path().empty() || !_operationQueue) {
        dragLog().info("Trying to accept promises, but the directory URL is nil. Cancelling");
        if (auto delegate = delegateInterface())
            delegate->filePromiseHelper(self, {}, dropPoint);
        cancelProgressWindow();
        return;
    }
    _internalQueue->sync([&] {
        _allPromises.clear();
        for (const auto& receiver : receivers)
            _allPromises.insert(receiver.get());
    });
    _promiseCount = receivers.size();
    dragLog().info("Beginning processing of %ld file promises", static_cast<long>(receivers.size()));
    std::weak_ptr<SVMFilePromiseHelper> weak = self;
    for (const auto& receiver : receivers) {
        NSFilePromiseReceivePromisedFiles(
            *receiver, _directoryURL, _operationQueue,
            [weak, receiver](const NSURL& url, const std::optional<NSError>& error) {
                auto helper = weak.lock();
                if (!helper) {
                    dragLog().info("promise helper nil before processing all promises.");
                    return;
                }
                helper->_internalQueue->sync([&] { helper->reportPromise(receiver, url, error); });
                // The helper never goes on this queue's thread (it would tear down the queue running
                // this very operation): the last reference is let go on the main queue.
                DispatchQueue::main()->async([keep = std::move(helper)] {});
            });
    }
}

// On the internal queue.
void SVMFilePromiseHelper::reportPromise(const std::shared_ptr<NSFilePromiseReceiver>& receiver,
                                         const NSURL& url, const std::optional<NSError>& error) {
    if (_cancelled || _complete)
        return;
    _processedPromises.insert(receiver.get());
    if (error) {
        _error = error;
        _complete = true;
        dragLog().info("Error processing file promises %s", error->localizedDescription().c_str());
        // The batch ends here: the files that did arrive are handed over and the window closes.
        finishBatch();
        return;
    }
    _processedURLs.push_back(url);
    updateProgressIfNecessary();
    if (_processedPromises.size() == _allPromises.size()) {
        _complete = true;
        dragLog().info("Completed processing of %ld file promises",
                       static_cast<long>(_processedPromises.size()));
        finishBatch();
    }
    updateProgressIfNecessary();
}

// On the internal queue: the delegate learns the files once, on the main thread.
void SVMFilePromiseHelper::finishBatch() {
    auto self = std::static_pointer_cast<SVMFilePromiseHelper>(shared_from_this());
    const std::vector<NSURL> urls = _processedURLs;
    const NSPoint point = _dropPoint;
    DispatchQueue::main()->sync([self, urls, point, error = _error] {
        self->_batchError = error;
        if (self->_progressWindowController)
            self->_progressWindowController->hideStopButton();
        if (auto delegate = self->delegateInterface())
            delegate->filePromiseHelper(self, urls, point);
        // The window closes even when the delegate lets the helper go in the meantime.
        std::weak_ptr<SVMFilePromiseHelper> weak = self;
        DispatchQueue::main()->asyncAfter(0.1, [weak, window = self->_progressWindowController] {
            if (window)
                window->hide();
            if (auto helper = weak.lock(); helper && helper->_progressWindowController == window)
                helper->cancelProgressWindow();
        });
    });
}

void SVMFilePromiseHelper::updateProgressIfNecessary() {
    if (!_cancelled && !_complete)
        updateProgress();
}

void SVMFilePromiseHelper::updateProgress() {
    const size_t done = _processedPromises.size();
    const size_t total = _allPromises.size();
    const double progress = total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    const std::string text = importingText(done, total);
    auto self = std::static_pointer_cast<SVMFilePromiseHelper>(shared_from_this());
    DispatchQueue::main()->sync(
        [self, progress, text] { self->showProgressWindowWithProgress(progress, "", text); });
}

void SVMFilePromiseHelper::showProgressWindowWithProgress(double progress, const std::string&,
                                                          const std::string& subTitle) {
    if (!_progressWindowController) {
        auto window = _window.lock();
        // The application comes forward with the drop's window as the key window.
        if (window)
            window->makeKeyAndOrderFront(nullptr);
        _progressWindowController =
            SVMProgressWindowController::progressWindowControllerWithDelegate(shared_from_this());
        _progressWindowController->setShowHideThreshold(0.5);
        _progressWindowController->setStopButtonTitle(NSLocalizedString("Cancel"));
        _progressWindowController->showInWindow(window);
    }
    _progressWindowController->setProgressText(subTitle);
    _progressWindowController->setProgressValue(progress);
}

void SVMFilePromiseHelper::cancelProgressWindow() {
    if (!_progressWindowController)
        return;
    _progressWindowController->hide();
    _progressWindowController.reset();
}

void SVMFilePromiseHelper::didTapCancelButtonInProgressWindowController(
    const std::shared_ptr<SVMProgressWindowController>&) {
    // Never waits on the internal queue: it may be waiting on the main thread right now.
    dragLog().info("Cancelling processing of %ld file promises", static_cast<long>(_promiseCount.load()));
    _cancelled = true;
    cancelProgressWindow();
    if (auto delegate = delegateInterface())
        delegate->filePromiseHelperDidCancel(
            std::static_pointer_cast<SVMFilePromiseHelper>(shared_from_this()));
}
