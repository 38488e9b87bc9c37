#pragma once
// Publishers that push values to their subscribers, with cancellation, a few operators and
// schedulers on the main run loop and the main queue (driven by the process clock, so tests move
// them with the manual clock).
//
//   AnyCancellable c = subject.eraseToAnyPublisher()
//       .map([](int v) { return v * 2; })
//       .removeDuplicates()
//       .debounce(0.5, RunLoopScheduler::main())
//       .sink([](int v) { ... });
//
// Demand is unlimited: a subscriber takes every value it is sent. Publishers never fail; they
// finish. A subscription lasts as long as its AnyCancellable: destroying it (or cancel()) stops
// delivery at once and releases what the chain holds. Everything runs on the thread that sends,
// except what a scheduler moves; the main schedulers run on the main thread.
#include "foundation/NSAny.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

class NSKeyValueObservers;

// Cancels a subscription when cancelled or destroyed. Movable, not copyable.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    AnyCancellable(AnyCancellable&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, nullptr);
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(_cancel, nullptr))
            cancel();
    }
    // Keeps the subscription alive in a collection (the usual `.store(in: &cancellables)`).
    void store(std::vector<AnyCancellable>& in) { in.push_back(std::move(*this)); }
    // Still holds a subscription (not cancelled, moved from or empty).
    bool isActive() const { return _cancel != nullptr; }

private:
    std::function<void()> _cancel;
};

// Runs work now or later; the main schedulers run it on the main thread.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual NSDate now() const = 0;
    virtual void schedule(std::function<void()> action) = 0;
    // Runs `action` at `date` unless the answered cancellable is cancelled first.
    virtual AnyCancellable schedule(NSDate date, std::function<void()> action) = 0;
};

// The main run loop (timers and delays of NSRunLoop::main()).
class RunLoopScheduler final : public Scheduler {
public:
    static std::shared_ptr<Scheduler> main();
    NSDate now() const override;
    void schedule(std::function<void()> action) override;
    AnyCancellable schedule(NSDate date, std::function<void()> action) override;
};

// The main dispatch queue.
class DispatchQueueScheduler final : public Scheduler {
public:
    static std::shared_ptr<Scheduler> main();
    NSDate now() const override;
    void schedule(std::function<void()> action) override;
    AnyCancellable schedule(NSDate date, std::function<void()> action) override;
};

namespace combine_detail {

// A cancel flag shared by a subscription's parts; set once, read anywhere.
struct Link {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<AnyCancellable> upstream; // what this subscription holds on to
    std::vector<AnyCancellable> pending;  // scheduled work

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void cancel() {
        std::vector<AnyCancellable> upstreamToCancel, pendingToCancel;
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
            cancelled = true;
            upstreamToCancel.swap(upstream);
            pendingToCancel.swap(pending);
        }
        // Destroyed outside the lock: cancelling may call back into other links.
    }
    void hold(AnyCancellable cancellable) {
        std::unique_lock lock(mutex);
        if (cancelled) {
            lock.unlock();
            cancellable.cancel();
            return;
        }
        upstream.push_back(std::move(cancellable));
    }
};

} // namespace combine_detail

template <class T> class AnyPublisher {
public:
    using Output = T;
    using ReceiveValue = std::function<void(const T&)>;
    using ReceiveCompletion = std::function<void()>;
    using Subscribe = std::function<AnyCancellable(ReceiveValue, ReceiveCompletion)>;

    explicit AnyPublisher(Subscribe subscribe) : _subscribe(std::move(subscribe)) {}

    // Subscribes; values and the completion arrive until the answer is cancelled or destroyed.
    [[nodiscard]] AnyCancellable sink(ReceiveValue receiveValue,
                                      ReceiveCompletion receiveCompletion = {}) const {
        auto link = std::make_shared<combine_detail::Link>();
        auto value = [link, receiveValue = std::move(receiveValue)](const T& v) {
            if (!link->isCancelled() && receiveValue)
                receiveValue(v);
        };
        auto completion = [link, receiveCompletion = std::move(receiveCompletion)]() {
            if (!link->isCancelled() && receiveCompletion)
                receiveCompletion();
        };
        link->hold(_subscribe(std::move(value), std::move(completion)));
        return AnyCancellable([link] { link->cancel(); });
    }

    template <class F>
    auto map(F transform) const -> AnyPublisher<std::decay_t<std::invoke_result_t<F, const T&>>> {
        using U = std::decay_t<std::invoke_result_t<F, const T&>>;
        auto upstream = *this;
        return AnyPublisher<U>([upstream, transform](std::function<void(const U&)> value,
                                                     ReceiveCompletion done) {
            return upstream.sink([transform, value](const T& v) { value(transform(v)); }, std::move(done));
        });
    }

    template <class F> AnyPublisher filter(F isIncluded) const {
        auto upstream = *this;
        return AnyPublisher([upstream, isIncluded](ReceiveValue value, ReceiveCompletion done) {
            return upstream.sink(
                [isIncluded, value](const T& v) {
                    if (isIncluded(v))
                        value(v);
                },
                std::move(done));
        });
    }

    // Drops a value equal to the one before it.
    AnyPublisher removeDuplicates() const requires std::equality_comparable<T> {
        return removeDuplicates([](const T& a, const T& b) { return a == b; });
    }
    template <class F> AnyPublisher removeDuplicates(F isDuplicate) const {
        auto upstream = *this;
        return AnyPublisher([upstream, isDuplicate](ReceiveValue value, ReceiveCompletion done) {
            auto last = std::make_shared<std::optional<T>>();
            auto mutex = std::make_shared<std::mutex>();
            return upstream.sink(
                [isDuplicate, value, last, mutex](const T& v) {
                    {
                        std::lock_guard lock(*mutex);
                        if (*last && isDuplicate(**last, v))
                            return;
                        *last = v;
                    }
                    value(v);
                },
                std::move(done));
        });
    }

    // Publishes a value only once `interval` seconds passed without a newer one.
    AnyPublisher debounce(NSTimeInterval interval, std::shared_ptr<Scheduler> scheduler) const {
        auto upstream = *this;
        return AnyPublisher([upstream, interval, scheduler](ReceiveValue value, ReceiveCompletion done) {
            struct State {
                std::mutex mutex;
                AnyCancellable pending;
                uint64_t generation = 0;
            };
            auto state = std::make_shared<State>();
            auto sub = upstream.sink(
                [state, value, interval, scheduler](const T& v) {
                    std::unique_lock lock(state->mutex);
                    uint64_t generation = ++state->generation;
                    std::weak_ptr<State> weak = state;
                    auto old =
                        std::exchange(state->pending,
                                      scheduler->schedule(scheduler->now().dateByAddingTimeInterval(interval),
                                                          [weak, generation, value, v] {
                                                              auto s = weak.lock();
                                                              if (!s)
                                                                  return;
                                                              {
                                                                  std::lock_guard l(s->mutex);
                                                                  if (s->generation != generation)
                                                                      return;
                                                              }
                                                              value(v);
                                                          }));
                    lock.unlock();
                    old.cancel();
                },
                std::move(done));
            return AnyCancellable([state, sub = std::make_shared<AnyCancellable>(std::move(sub))] {
                sub->cancel();
                std::unique_lock lock(state->mutex);
                auto pending = std::move(state->pending);
                lock.unlock();
                pending.cancel();
            });
        });
    }

    // At most one value per `interval`: the first of a quiet period at once, then at the end of
    // each interval the latest (or the first, when `latest` is false) that arrived in it.
    AnyPublisher throttle(NSTimeInterval interval, std::shared_ptr<Scheduler> scheduler, bool latest) const {
        auto upstream = *this;
        return AnyPublisher([upstream, interval, scheduler, latest](ReceiveValue value,
                                                                    ReceiveCompletion done) {
            struct State {
                std::mutex mutex;
                std::optional<NSDate> lastEmission;
                std::optional<T> waiting;
                AnyCancellable timer;
            };
            auto state = std::make_shared<State>();
            std::weak_ptr<State> weak = state;
            // Sends what waits, then keeps the window open until the next interval ends.
            auto flush = std::make_shared<std::function<void()>>();
            *flush = [weak, value, interval, scheduler,
                      flushWeak = std::weak_ptr<std::function<void()>>(flush)] {
                auto s = weak.lock();
                if (!s)
                    return;
                std::unique_lock lock(s->mutex);
                if (!s->waiting) {
                    s->timer = AnyCancellable();
                    return;
                }
                T v = std::move(*s->waiting);
                s->waiting.reset();
                s->lastEmission = scheduler->now();
                if (auto f = flushWeak.lock())
                    s->timer = scheduler->schedule(scheduler->now().dateByAddingTimeInterval(interval), *f);
                lock.unlock();
                value(v);
            };
            auto sub = upstream.sink(
                [state, value, interval, scheduler, latest, flush](const T& v) {
                    std::unique_lock lock(state->mutex);
                    auto now = scheduler->now();
                    bool quiet =
                        !state->lastEmission || now.timeIntervalSinceDate(*state->lastEmission) >= interval;
                    if (quiet && !state->waiting && !state->timer.isActive()) {
                        state->lastEmission = now;
                        state->timer = scheduler->schedule(now.dateByAddingTimeInterval(interval), *flush);
                        lock.unlock();
                        value(v);
                        return;
                    }
                    if (latest || !state->waiting)
                        state->waiting = v;
                },
                std::move(done));
            return AnyCancellable([state, flush, sub = std::make_shared<AnyCancellable>(std::move(sub))] {
                sub->cancel();
                std::unique_lock lock(state->mutex);
                auto timer = std::move(state->timer);
                lock.unlock();
                timer.cancel();
            });
        });
    }

    // Delivers values and the completion through the scheduler.
    AnyPublisher receiveOn(std::shared_ptr<Scheduler> scheduler) const {
        auto upstream = *this;
        return AnyPublisher([upstream, scheduler](ReceiveValue value, ReceiveCompletion done) {
            return upstream.sink(
                [scheduler, value](const T& v) { scheduler->schedule([value, v] { value(v); }); },
                [scheduler, done] {
                    if (done)
                        scheduler->schedule(done);
                });
        });
    }

    // Values of this publisher and of `other`, as each arrives; finishes when both have.
    AnyPublisher merge(const AnyPublisher& other) const {
        auto first = *this;
        return AnyPublisher([first, other](ReceiveValue value, ReceiveCompletion done) {
            auto remaining = std::make_shared<std::atomic<int>>(2);
            auto finish = [remaining, done] {
                if (--*remaining == 0 && done)
                    done();
            };
            auto a = std::make_shared<AnyCancellable>(first.sink(value, finish));
            auto b = std::make_shared<AnyCancellable>(other.sink(value, finish));
            return AnyCancellable([a, b] {
                a->cancel();
                b->cancel();
            });
        });
    }

    // Once both have published, a pair of the latest values of each whenever either publishes.
    template <class U> AnyPublisher<std::pair<T, U>> combineLatest(const AnyPublisher<U>& other) const {
        auto first = *this;
        using P = std::pair<T, U>;
        return AnyPublisher<P>([first, other](std::function<void(const P&)> value, ReceiveCompletion done) {
            struct State {
                std::mutex mutex;
                std::optional<T> a;
                std::optional<U> b;
                int remaining = 2;
            };
            auto state = std::make_shared<State>();
            auto emit = [state, value] {
                std::unique_lock lock(state->mutex);
                if (!state->a || !state->b)
                    return;
                P pair(*state->a, *state->b);
                lock.unlock();
                value(pair);
            };
            auto finish = [state, done] {
                std::unique_lock lock(state->mutex);
                bool last = --state->remaining == 0;
                lock.unlock();
                if (last && done)
                    done();
            };
            auto a = std::make_shared<AnyCancellable>(first.sink(
                [state, emit](const T& v) {
                    {
                        std::lock_guard lock(state->mutex);
                        state->a = v;
                    }
                    emit();
                },
                finish));
            auto b = std::make_shared<AnyCancellable>(other.sink(
                [state, emit](const U& v) {
                    {
                        std::lock_guard lock(state->mutex);
                        state->b = v;
                    }
                    emit();
                },
                finish));
            return AnyCancellable([a, b] {
                a->cancel();
                b->cancel();
            });
        });
    }

    AnyPublisher eraseToAnyPublisher() const { return *this; }

private:
    Subscribe _subscribe;
};

// A publisher that sends what it is told to send to every current subscriber.
template <class T> class PassthroughSubject {
public:
    PassthroughSubject() : _state(std::make_shared<State>()) {}

    void send(const T& value) const {
        for (const auto& receiver : _state->snapshot())
            receiver.value(value);
    }
    // Finishes every subscription; later subscribers finish at once, later sends go nowhere.
    void sendCompletion() const {
        auto receivers = _state->finish();
        for (const auto& receiver : receivers) {
            if (receiver.done)
                receiver.done();
        }
    }
    size_t subscriberCount() const {
        std::lock_guard lock(_state->mutex);
        return _state->receivers.size();
    }

    AnyPublisher<T> eraseToAnyPublisher() const {
        std::weak_ptr<State> weak = _state;
        auto strong = _state; // the publisher keeps the subject's subscribers alive
        return AnyPublisher<T>([strong](std::function<void(const T&)> value, std::function<void()> done) {
            auto id = strong->add({std::move(value), done});
            if (!id) {
                if (done)
                    done();
                return AnyCancellable();
            }
            std::weak_ptr<State> weak = strong;
            return AnyCancellable([weak, id] {
                if (auto s = weak.lock())
                    s->remove(*id);
            });
        });
    }

protected:
    struct Receiver {
        std::function<void(const T&)> value;
        std::function<void()> done;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<uint64_t, Receiver> receivers;
        uint64_t nextID = 1;
        bool finished = false;

        std::optional<uint64_t> add(Receiver receiver) {
            std::lock_guard lock(mutex);
            if (finished)
                return std::nullopt;
            receivers.emplace(nextID, std::move(receiver));
            return nextID++;
        }
        void remove(uint64_t id) {
            std::lock_guard lock(mutex);
            receivers.erase(id);
        }
        std::vector<Receiver> snapshot() const {
            std::lock_guard lock(mutex);
            std::vector<Receiver> out;
            for (const auto& [id, r] : receivers)
                out.push_back(r);
            return out;
        }
        std::vector<Receiver> finish() {
            std::lock_guard lock(mutex);
            finished = true;
            std::vector<Receiver> out;
            for (auto& [id, r] : receivers)
                out.push_back(std::move(r));
            receivers.clear();
            return out;
        }
    };
    std::shared_ptr<State> _state;
};

// A subject with a current value that every new subscriber receives first.
template <class T> class CurrentValueSubject {
public:
    explicit CurrentValueSubject(T value) : _value(std::make_shared<Value>(std::move(value))) {}

    T value() const {
        std::lock_guard lock(_value->mutex);
        return _value->value;
    }
    void send(const T& value) const {
        {
            std::lock_guard lock(_value->mutex);
            _value->value = value;
        }
        _subject.send(value);
    }
    void sendCompletion() const { _subject.sendCompletion(); }

    AnyPublisher<T> eraseToAnyPublisher() const {
        auto subject = _subject.eraseToAnyPublisher();
        auto current = _value;
        return AnyPublisher<T>(
            [subject, current](std::function<void(const T&)> value, std::function<void()> done) {
                T first;
                {
                    std::lock_guard lock(current->mutex);
                    first = current->value;
                }
                value(first);
                return subject.sink(value, done);
            });
    }

private:
    struct Value {
        explicit Value(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    std::shared_ptr<Value> _value;
    PassthroughSubject<T> _subject;
};

// One value, then the completion.
template <class T> AnyPublisher<T> Just(T value) {
    return AnyPublisher<T>([value](std::function<void(const T&)> receive, std::function<void()> done) {
        receive(value);
        if (done)
            done();
        return AnyCancellable();
    });
}

// The notifications of `name` (from `object`, or any object when it is nil) posted to the centre.
AnyPublisher<NSNotification> NotificationPublisher(std::shared_ptr<NSNotificationCenter> center,
                                                   const NSNotificationName& name,
                                                   const NSAny& object = NSAny());

// The new values of `key` of an observed object, starting with `currentValue` when `initial`.
// The observers registry must outlive the subscriptions (keep the observed object alive).
AnyPublisher<NSAny> KeyValuePublisher(NSKeyValueObservers& observers, const std::string& key,
                                      bool initial = false, const NSAny& currentValue = NSAny());
