#pragma once
// The context of one extension request: the input items the host hands over, and the two ways
// the extension ends the request. It also records what happened, for the host.
//
// Extension side (any thread):
//   context->completeRequestReturningItems({}, [](bool expired) { ... });
//   context->cancelRequestWithError(NSError(NSCocoaErrorDomain, NSUserCancelledError));
// Only the first of these calls ends the request; later ones are counted and otherwise ignored.
// The completion handler runs on a background thread (the default global queue) with whether the
// request expired (the host decides, setExpiresRequest).
//
// Host side: wait until isFinished() and, when a completion handler was given,
// completionHandlerHasReturned(); read state(), returnedItems(), cancellationError().
#include "extensionkit/context/NSExtensionItem.h"
#include "foundation/NSDate.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NSExtensionContext : public NSObject {
public:
    enum class State { Pending, Completed, Cancelled };

    explicit NSExtensionContext(std::vector<std::shared_ptr<NSExtensionItem>> inputItems = {})
        : _inputItems(std::move(inputItems)) {}
    static std::shared_ptr<NSExtensionContext>
    make(std::vector<std::shared_ptr<NSExtensionItem>> inputItems = {}) {
        return std::make_shared<NSExtensionContext>(std::move(inputItems));
    }

    // --- extension side ---
    const std::vector<std::shared_ptr<NSExtensionItem>>& inputItems() const { return _inputItems; }
    // Ends the request successfully with the output items; the handler (may be empty) runs later
    // on a background thread with whether the request expired.
    void completeRequestReturningItems(std::vector<std::shared_ptr<NSExtensionItem>> items,
                                       std::function<void(bool expired)> completionHandler);
    // Ends the request as cancelled with the error.
    void cancelRequestWithError(const NSError& error);

    // --- host side ---
    // Whether the completion handler is told that the request expired (default false).
    void setExpiresRequest(bool expires);
    State state() const;
    bool isFinished() const { return state() != State::Pending; }
    std::vector<std::shared_ptr<NSExtensionItem>> returnedItems() const;
    std::shared_ptr<NSError> cancellationError() const;
    // Calls of complete/cancel after the first (a request must end once).
    size_t standin_extraFinishCallCount() const;
    // True once the completion handler of a completed request has returned (also when there was none).
    bool completionHandlerHasReturned() const;
    // Waits (real time) until the request ended and its completion handler returned; answers
    // whether that happened in time. Must not be called on a thread the request needs to end.
    [[nodiscard]] bool waitUntilFinished(NSTimeInterval timeoutSeconds) const;
    // Called once, on the thread that ends the request, right after it ended (before the
    // completion handler runs).
    void setFinishObserver(std::function<void(State state)> observer);

    std::string description() const override;

private:
    const std::vector<std::shared_ptr<NSExtensionItem>> _inputItems;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    State _state = State::Pending;
    bool _expires = false;
    bool _handlerReturned = false;
    size_t _extraFinishCalls = 0;
    std::vector<std::shared_ptr<NSExtensionItem>> _returnedItems;
    std::shared_ptr<NSError> _cancellationError;
    std::function<void(State)> _finishObserver;
};
