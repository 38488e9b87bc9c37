/*
 * Reports failed assertions and returns to the caller. A failure is logged first, then stored in
 * every capture installed at that moment; the handler is called only if there are none. The
 * capture list has one lock and each capture's failures another, and the two are never held
 * together.
 */
#include "velloe_support/SVAssert.h"

#include "velloe_support/SVLog.h"
#include <atomic>
#include <fmt/format.h>
#include <mutex>

struct SVAssertCapture::State {
    mutable std::mutex mutex;
    std::vector<SVAssertionFailure> failures;
};

namespace {
struct AssertState {
    std::mutex mutex;
    std::vector<std::shared_ptr<SVAssertCapture::State>> captures;
    std::atomic<SVAssertFailureHandler> handler{nullptr};
};
AssertState& assertState() {
    static AssertState s;
    return s;
}
} // namespace

void handleFailedAssertWithConditionMessage(std::string_view condition, std::string_view functionName,
                                            bool simulateCrash, bool showAlert, std::string message) {
    // The message is already formatted; write it as it stands.
    SVLog::assertions().write(SVLogLevel::Fault, fmt::format("Assertion failed: ({}), function {}: {}",
                                                             condition, functionName, message));
    // Built after logging because message is moved from here. The string views are copied, since
    // captures keep the failure after this call returns.
    SVAssertionFailure failure{std::string(condition), std::string(functionName), std::move(message),
                               simulateCrash, showAlert};
    std::vector<std::shared_ptr<SVAssertCapture::State>> captures;
    {
        auto& s = assertState();
        std::lock_guard lock(s.mutex);
        // The copied pointers keep each State alive if its capture is destroyed meanwhile, and let
        // the handler run with no lock held.
        captures = s.captures;
    }
    for (const auto& capture : captures) {
        std::lock_guard lock(capture->mutex);
        capture->failures.push_back(failure);
    }
    if (captures.empty()) {
        // Loaded once, so clearing the handler on another thread cannot turn this into a call
        // through nullptr.
        if (auto handler = assertState().handler.load()) {
            handler(failure);
        }
    }
    // Execution goes on: no abort, no alert in a headless process.
}

void SVAssertSetFailureHandler(SVAssertFailureHandler handler) {
    assertState().handler = handler;
}

SVAssertCapture::SVAssertCapture() : _state(std::make_shared<State>()) {
    auto& s = assertState();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(_state);
}

SVAssertCapture::~SVAssertCapture() {
    auto& s = assertState();
    std::lock_guard lock(s.mutex);
    std::erase(s.captures, _state);
}

std::vector<SVAssertionFailure> SVAssertCapture::failures() const {
    std::lock_guard lock(_state->mutex);
    return _state->failures;
}

void SVAssertCapture::clear() {
    std::lock_guard lock(_state->mutex);
    _state->failures.clear();
}
