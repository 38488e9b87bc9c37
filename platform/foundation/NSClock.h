#pragma once
// The one clock of a process. Every "now", every delay and every timer reads it, so that tests
// can replace it with a manual clock and drive time by hand.
#include "foundation/NSDate.h"
#include <atomic>
#include <memory>

class NSClock {
public:
    virtual ~NSClock() = default;
    // Wall time, seconds since the 2001 reference date.
    virtual NSTimeInterval now() const = 0;
    virtual bool isManual() const { return false; }

    static NSClock& shared();
    // Replaces the process clock (tests install a manual clock). nullptr restores the system clock.
    static void setShared(std::shared_ptr<NSClock> clock);
};

class NSSystemClock final : public NSClock {
public:
    NSTimeInterval now() const override;
};

// A clock that only moves when told to. The main run loop's standin_advance(seconds) moves it and fires
// what falls due on the way.
class NSManualClock final : public NSClock {
public:
    explicit NSManualClock(NSTimeInterval start = 0) : _now(start) {}
    NSTimeInterval now() const override { return _now.load(); }
    bool isManual() const override { return true; }
    void setNow(NSTimeInterval now) { _now.store(now); }
    void standin_advance(NSTimeInterval seconds) { setNow(now() + seconds); }

private:
    std::atomic<NSTimeInterval> _now;
};
