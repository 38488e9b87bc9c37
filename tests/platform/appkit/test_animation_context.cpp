/*
 * Checks when the completions of animation groups run, on a clock moved by hand so that no test
 * waits. A group with a completion is in flight from its start until its duration has passed on
 * the run loop or until the groups are finished by request, whichever comes first. Both ways meet
 * in the fixture's log, where a completion run twice or out of order would show.
 */
#include "AppKitTestSupport.h"

#include "appkit/NSAnimationContext.h"
#include "foundation/NSClock.h"
#include <memory>
#include <string>
#include <vector>

namespace {
class AnimationContextTest : public AppKitTest {
protected:
    void SetUp() override {
        // The base class empties the run loop first; only then does the manual clock take over.
        AppKitTest::SetUp();
        NSClock::setShared(clock);
        NSAnimationContext::finishAnimationGroupsInFlight(); // none left from elsewhere
    }
    void TearDown() override {
        // The completions write to this object's log, so they have to run while it still exists
        // and before the clock is taken away.
        NSAnimationContext::finishAnimationGroupsInFlight();
        NSClock::setShared(nullptr);
        AppKitTest::TearDown();
    }
    // Starts a group of `seconds` whose completion writes `name` to the log.
    void start(const std::string& name, double seconds) {
        // The changes run within this call, so they may refer to the argument. The completion runs
        // after start has returned and therefore keeps its own copy of the name.
        NSAnimationContext::runAnimationGroup(
            [&](NSAnimationContext& context) { context.setDuration(seconds); },
            [this, name] { log.push_back(name); });
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(100);
    std::vector<std::string> log;
};
} // namespace

TEST_F(AnimationContextTest, AGroupsCompletionRunsOnceWhenItsDurationHasPassedOrWhenItIsFinished) {
    start("long", 5);
    start("short", 0.1);
    start("middle", 1);
    EXPECT_EQ(NSAnimationContext::animationGroupsInFlight(), 3u);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(log.empty()) << "no time has passed";

    // 0.2 seconds is past the 0.1 of "short" but short of 1 and 5, so just that one ends.
    NSRunLoop::main().standin_advance(0.2);
    EXPECT_EQ(log, (std::vector<std::string>{"short"}));
    EXPECT_EQ(NSAnimationContext::animationGroupsInFlight(), 2u);

    // The rest end at once, in the order they started, not the order their durations give.
    EXPECT_EQ(NSAnimationContext::finishAnimationGroupsInFlight(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"short", "long", "middle"}));
    EXPECT_EQ(NSAnimationContext::animationGroupsInFlight(), 0u);

    // Their delayed blocks, when they fall due, run nothing again.
    NSRunLoop::main().standin_advance(10);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(NSAnimationContext::finishAnimationGroupsInFlight(), 0u);
}

TEST_F(AnimationContextTest, AGroupACompletionStartsStaysInFlightAndGroupsWithoutOneAreNone) {
    // Without a completion there is nothing to wait for, so the group is not counted once its
    // changes are made.
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext&) { log.push_back("changes"); });
    EXPECT_EQ(NSAnimationContext::animationGroupsInFlight(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"changes"}));

    NSAnimationContext::runAnimationGroup([](NSAnimationContext& context) { context.setDuration(1); },
                                          [this] {
                                              log.push_back("first");
                                              start("then", 1);
                                          });
    // Finishing covers only the groups in flight when it was called. The one started by the
    // completion is left for the next call, so a chain of groups cannot keep a single call running
    // forever.
    EXPECT_EQ(NSAnimationContext::finishAnimationGroupsInFlight(), 1u);
    EXPECT_EQ(log.back(), "first");
    EXPECT_EQ(NSAnimationContext::animationGroupsInFlight(), 1u);
    EXPECT_EQ(NSAnimationContext::finishAnimationGroupsInFlight(), 1u);
    EXPECT_EQ(log.back(), "then");
    // The nested group's context is the current one while its changes are made.
    NSAnimationContext::runAnimationGroup([](NSAnimationContext& outer) {
        outer.setDuration(3);
        NSAnimationContext::runAnimationGroup(
            [&](NSAnimationContext& inner) { EXPECT_EQ(&NSAnimationContext::currentContext(), &inner); });
        // Once the inner group is done, the outer context is current again with the duration it
        // was given.
        EXPECT_EQ(NSAnimationContext::currentContext().duration(), 3);
    });
}
