#include "foundation/NSClock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace {
std::mutex clockMutex;
std::shared_ptr<NSClock>& clockSlot() {
    static std::shared_ptr<NSClock> clock = std::make_shared<NSSystemClock>();
    return clock;
}
} // namespace

NSClock& NSClock::shared() {
    std::lock_guard lock(clockMutex);
    return *clockSlot();
}

void NSClock::setShared(std::shared_ptr<NSClock> clock) {
    std::lock_guard lock(clockMutex);
    // shared() hands out references: a replaced clock is kept alive for the rest of the process,
    // so a thread still reading the old one never reads freed memory. Tests replace it a handful
    // of times, so what is kept stays small.
    static std::vector<std::shared_ptr<NSClock>> retired;
    retired.push_back(clockSlot());
    clockSlot() = clock ? std::move(clock) : std::make_shared<NSSystemClock>();
}

NSTimeInterval NSSystemClock::now() const {
    using namespace std::chrono;
    auto unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return unix - NSTimeIntervalSince1970;
}

NSDate NSDate::now() {
    return NSDate(NSClock::shared().now());
}
