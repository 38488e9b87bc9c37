/*
 * Moves a request once from pending to completed or cancelled; whichever ending call takes the
 * mutex first wins. Completion has a second stage, because the completion handler still has to run
 * on a background queue, and _handlerReturned marks its end. Waiters therefore test both the state
 * and that flag. The observer and the handler are called without the mutex held, so they may call
 * back into the context.
 */
#include "extensionkit/context/NSExtensionContext.h"
#include "foundation/Dispatch.h"
#include "foundation/NSRunLoop.h"
#include <chrono>
#include <fmt/format.h>

void NSExtensionContext::completeRequestReturningItems(std::vector<std::shared_ptr<NSExtensionItem>> items,
                                                       std::function<void(bool expired)> completionHandler) {
    std::function<void(State)> observer;
    bool expired = false;
    {
        std::lock_guard lock(_mutex);
        if (_state != State::Pending) {
            ++_extraFinishCalls;
            return;
        }
        _state = State::Completed;
        _returnedItems = std::move(items);
        // The expiry is fixed at this moment; a later setExpiresRequest does not change what the
        // handler is told.
        expired = _expires;
        observer = _finishObserver;
    }
    _changed.notify_all();
    if (observer)
        observer(State::Completed);
    // The platform answers on a queue of its own choosing, never inline.
    auto self = this->self<NSExtensionContext>();
    // The block holds self so that the context outlives the handler. The flag is set even when
    // there is no handler, otherwise waitUntilFinished would run into its timeout.
    DispatchQueue::globalQueue(DispatchQoS::Default)->async([this, self, expired, completionHandler] {
        if (completionHandler)
            completionHandler(expired);
        {
            std::lock_guard lock(_mutex);
            _handlerReturned = true;
        }
        _changed.notify_all();
        // The host's main thread may be running its loop until the request is done.
        NSRunLoop::main().wakeUp();
    });
}

void NSExtensionContext::cancelRequestWithError(const NSError& error) {
    std::function<void(State)> observer;
    {
        std::lock_guard lock(_mutex);
        if (_state != State::Pending) {
            ++_extraFinishCalls;
            return;
        }
        _state = State::Cancelled;
        _cancellationError = std::make_shared<NSError>(error);
        // A cancelled request has no handler to wait for, so both conditions of waitUntilFinished
        // are met at once.
        _handlerReturned = true;
        observer = _finishObserver;
    }
    _changed.notify_all();
    if (observer)
        observer(State::Cancelled);
}

void NSExtensionContext::setExpiresRequest(bool expires) {
    std::lock_guard lock(_mutex);
    _expires = expires;
}

NSExtensionContext::State NSExtensionContext::state() const {
    std::lock_guard lock(_mutex);
    return _state;
}

std::vector<std::shared_ptr<NSExtensionItem>> NSExtensionContext::returnedItems() const {
    std::lock_guard lock(_mutex);
    return _returnedItems;
}

std::shared_ptr<NSError> NSExtensionContext::cancellationError() const {
    std::lock_guard lock(_mutex);
    return _cancellationError;
}

size_t NSExtensionContext::standin_extraFinishCallCount() const {
    std::lock_guard lock(_mutex);
    return _extraFinishCalls;
}

bool NSExtensionContext::completionHandlerHasReturned() const {
    std::lock_guard lock(_mutex);
    return _state != State::Pending && _handlerReturned;
}

bool NSExtensionContext::waitUntilFinished(NSTimeInterval timeoutSeconds) const {
    std::unique_lock lock(_mutex);
    // The predicate is needed because completion notifies twice: the first wake-up comes when the
    // state changes, possibly before the handler has returned, and the wait must then go on.
    return _changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [this] { return _state != State::Pending && _handlerReturned; });
}

// Has to be set before the request ends: the observer is read once, at that moment, and one set
// later is not called.
void NSExtensionContext::setFinishObserver(std::function<void(State state)> observer) {
    std::lock_guard lock(_mutex);
    _finishObserver = std::move(observer);
}

std::string NSExtensionContext::description() const {
    std::lock_guard lock(_mutex);
    const char* state = _state == State::Pending     ? "pending"
                        : _state == State::Completed ? "completed"
                                                     : "cancelled";
    return fmt::format("<NSExtensionContext: {} input items, {}>", _inputItems.size(), state);
}
