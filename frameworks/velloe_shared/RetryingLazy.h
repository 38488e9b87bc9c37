#pragma once
// A value made on first read that is made again on a later read when making it failed.
//
// Reading runs the making step while nothing is held; a value once made (not nullptr) is kept
// for the wrapper's life and every later read answers it without running the step. The wrapper
// is safe to read from several threads: one read makes at a time and the others wait for its
// outcome, so one value is never made twice.
#include <functional>
#include <memory>
#include <mutex>

template <class T> class RetryingLazy {
public:
    using Maker = std::function<std::shared_ptr<T>()>;

    explicit RetryingLazy(Maker make) : _make(std::move(make)) {}
    RetryingLazy(const RetryingLazy&) = delete;
    RetryingLazy& operator=(const RetryingLazy&) = delete;

    std::shared_ptr<T> value() {
        std::lock_guard lock(_mutex);
        if (!_value && _make) {
            _value = _make();
        }
        return _value;
    }

    // Whether a value is held (does not try to make one).
    bool hasValue() const {
        std::lock_guard lock(_mutex);
        return _value != nullptr;
    }

private:
    Maker _make;
    mutable std::mutex _mutex;
    std::shared_ptr<T> _value;
};
