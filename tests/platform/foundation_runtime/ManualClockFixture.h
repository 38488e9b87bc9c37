#pragma once
// Tests that drive time by hand: a manual clock for the process and an empty main run loop.
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include <gtest/gtest.h>
#include <memory>

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<NSManualClock>(1000.0);
        NSClock::setShared(clock);
        NSRunLoop::main().standin_removeAllPendingWork();
    }
    void TearDown() override {
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(nullptr);
    }
    NSRunLoop& loop() { return NSRunLoop::main(); }
    // Seconds since the test started.
    double elapsed() const { return clock->now() - 1000.0; }

    std::shared_ptr<NSManualClock> clock;
};

// Generous real-time limit for waits on other threads; never reached when the code is right.
inline constexpr double kThreadTimeout = 20.0;
