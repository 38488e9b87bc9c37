/*
 * Connects the Combine types to the main run loop, the main queue, the notification centre and
 * key-value observing. Work scheduled for a date, and each source subscription, is tied to an
 * AnyCancellable whose destruction withdraws it, so a caller must keep the result. Neither source
 * publisher here calls its completion callback.
 */
#include "combine/Combine.h"
#include "foundation/Dispatch.h"
#include "foundation/NSKeyValueObserving.h"
#include "foundation/NSRunLoop.h"

namespace {

// Both main schedulers run on the main run loop, which the main queue drains; work scheduled for
// a date waits in the loop's own timetable so that it can be withdrawn.
AnyCancellable scheduleOnMainRunLoop(NSDate date, std::function<void()> action) {
    auto id = NSRunLoop::main().schedule(date.timeIntervalSinceReferenceDate, std::move(action));
    return AnyCancellable([id] { NSRunLoop::main().cancel(id); });
}

} // namespace

std::shared_ptr<Scheduler> RunLoopScheduler::main() {
    static auto scheduler = std::make_shared<RunLoopScheduler>();
    return scheduler;
}
NSDate RunLoopScheduler::now() const {
    return NSDate::now();
}
void RunLoopScheduler::schedule(std::function<void()> action) {
    // Posted work has no handle to withdraw it; receiveOn relies on the cancel check in the
    // downstream sink to drop late values.
    NSRunLoop::main().post(std::move(action));
}
AnyCancellable RunLoopScheduler::schedule(NSDate date, std::function<void()> action) {
    return scheduleOnMainRunLoop(date, std::move(action));
}

std::shared_ptr<Scheduler> DispatchQueueScheduler::main() {
    static auto scheduler = std::make_shared<DispatchQueueScheduler>();
    return scheduler;
}
NSDate DispatchQueueScheduler::now() const {
    return NSDate::now();
}
void DispatchQueueScheduler::schedule(std::function<void()> action) {
    DispatchQueue::main()->async(std::move(action));
}
AnyCancellable DispatchQueueScheduler::schedule(NSDate date, std::function<void()> action) {
    // The main queue runs its delayed blocks from the main run loop's timetable too; a flag lets a
    // cancelled block pass.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The queue takes a delay, not a date: at 10.0 a date of 10.5 gives 0.5, while 9.0 gives -1
    // and is raised to 0.
    auto delay = date.timeIntervalSinceDate(NSDate::now());
    DispatchQueue::main()->asyncAfter(delay < 0 ? 0 : delay, [cancelled, action = std::move(action)] {
        if (!cancelled->load())
            action();
    });
    // Cancelling only sets the shared flag; the block stays queued and still holds the action
    // until the queue lets go of it.
    return AnyCancellable([cancelled] { cancelled->store(true); });
}

AnyPublisher<NSNotification> NotificationPublisher(std::shared_ptr<NSNotificationCenter> center,
                                                   const NSNotificationName& name, const NSAny& object) {
    return AnyPublisher<NSNotification>(
        [center, name, object](std::function<void(const NSNotification&)> value, std::function<void()>) {
            // Without a centre the subscription is inactive and delivers nothing.
            if (!center)
                return AnyCancellable();
            auto token = center->addObserverForName(name, object, nullptr,
                                                    [value](const NSNotification& note) { value(note); });
            // Held weakly so that a subscription doesn't keep the centre alive; if it is gone,
            // there is nothing to remove.
            std::weak_ptr<NSNotificationCenter> weakCenter = center;
            return AnyCancellable([weakCenter, token] {
                if (auto c = weakCenter.lock())
                    c->removeObserver(token);
            });
        });
}

AnyPublisher<NSAny> KeyValuePublisher(NSKeyValueObservers& observers, const std::string& key, bool initial,
                                      const NSAny& currentValue) {
    // The publisher keeps a bare pointer, used at each subscription. currentValue is copied now,
    // so later subscribers start from this same value, not a fresh reading.
    auto* registry = &observers;
    return AnyPublisher<NSAny>([registry, key, initial, currentValue](std::function<void(const NSAny&)> value,
                                                                      std::function<void()>) {
        auto observation = registry->observe(
            key, [value](const NSKeyValueChange& change) { value(change.newValue); },
            initial ? NSKeyValueObservingOptionInitial : 0, currentValue);
        // The closure shares ownership of the observation until it is cancelled.
        return AnyCancellable([observation] { observation->invalidate(); });
    });
}
