/*
 * Drives SVTableAutoScroller with a stub controller and a recording delegate, with time moved by
 * hand through the main run loop. A target frame is compared with the viewport to give a signed
 * speed factor; a nonzero wish starts a timer, whose steps move a clip view and report a delta.
 * Mode 0 moves the note vertically, mode 1 moves the table horizontally. The tests read results
 * from three places: the clip view's origin, the recorder's lists and the scroller's own state.
 * The run loop and the clock are shared by the process, so the fixture resets both around each
 * test.
 */
#include "appkit/NSClipView.h"
#include "appkit/NSScrollView.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "tables/SVTableAutoScroller.h"
#include "velloe_tables/SVTableConstants.h"
#include <gtest/gtest.h>

namespace {
// The viewport is a plain stored rectangle that doesn't follow the scroll views. A target left in
// place therefore keeps the same overshoot from step to step, which is why repeated steps have
// equal deltas.
class Controller : public SVTableAutoScrollerViewportProviding {
public:
    NSRect viewportRect = NSMakeRect(0, 100, 300, 200);
    std::shared_ptr<NSScrollView> note = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 300, 200));
    std::shared_ptr<NSScrollView> table = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 300, 200));
    CGFloat bottomInset = 0;
    Controller() {
        // The documents set how far each view can travel: the table can move 700 - 300 = 400
        // points sideways, and the note only scrolls vertically.
        note->setDocumentView(std::make_shared<NSView>(NSMakeRect(0, 0, 300, 1000)));
        table->setDocumentView(std::make_shared<NSView>(NSMakeRect(0, 0, 700, 200)));
    }
    NSRect viewport() const override { return viewportRect; }
    std::shared_ptr<NSScrollView> noteScrollView() const override { return note; }
    std::shared_ptr<NSScrollView> scrollView() const override { return table; }
    CGFloat noteScrollViewBottomContentInset() const override { return bottomInset; }
};

// Starts and stops go into one list and deltas into another, so the order of a delta relative to a
// start or stop is not recorded.
class Recorder : public SVTableAutoScrollerDelegate {
public:
    void tableAutoScrollerWillStartScrolling(SVTableAutoScroller&) override { events.push_back("start"); }
    void tableAutoScrollerWillStopScrolling(SVTableAutoScroller&) override { events.push_back("stop"); }
    void tableAutoScroller(SVTableAutoScroller&, NSPoint delta) override { deltas.push_back(delta); }
    std::vector<std::string> events;
    std::vector<NSPoint> deltas;
};

class AutoScrollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSClock::setShared(clock);
        // Timers left on the main run loop by an earlier test would otherwise fire in this one's
        // advances.
        NSRunLoop::main().standin_removeAllPendingWork();
        controller->note->setFrameSize(NSMakeSize(300, 500)); // the note shows 500 of its 1000 points
    }
    void TearDown() override {
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(nullptr);
    }
    // Scrollers made in one test share the controller and the recorder, so scroll positions and
    // recorded events carry over from one to the next.
    std::shared_ptr<SVTableAutoScroller> scroller(NSUInteger mode) {
        auto s = std::make_shared<SVTableAutoScroller>(controller, mode);
        s->setTopThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
        s->setBottomThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
        s->setDelegate(recorder);
        return s;
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(1000);
    std::shared_ptr<Controller> controller = std::make_shared<Controller>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};
} // namespace

TEST_F(AutoScrollerTest, ANoteScrolledPastTheTablesTopStillScrollsDown) {
    // The table's top is far above the visible part (its viewport begins at 900 of the table)
    // and the note has room below: a row dragged into the bottom band still scrolls the note.
    controller->viewportRect = NSMakeRect(0, 900, 300, 500);
    controller->note->contentView()->setBoundsOrigin(NSMakePoint(0, 300));
    auto s = scroller(0);
    s->setTargetFrame(NSMakeRect(0, 1380, 300, 40));
    // The row ends at 1420, 20 past the viewport's end at 1400. That is half its height of 40,
    // which gives 10, and one 0.02 s step takes the origin from 300 to 310.
    EXPECT_EQ(s->scrollFactorForScrollDirectionMode(0), 10);
    NSRunLoop::main().standin_advance(0.02);
    EXPECT_EQ(controller->note->contentView()->bounds().origin.y, 310);
    EXPECT_EQ(recorder->deltas, (std::vector<NSPoint>{{0, 10}}));
    s->stopAndInvalidate();
}

// The expected factors fit 2 + 8r² without its fraction, where r is the overshoot divided by half
// the target's size: 20 of 40 gives r = 1 and 10, 40 of 40 gives r = 2 and 34. Rows already score
// 2 inside a band, while a column flush with the edge scores 0. The note stands at origin 0 here,
// so the upward factors don't depend on room above.
TEST_F(AutoScrollerTest, SpeedGrowsWithTheOvershoot) {
    struct Case {
        const char* name;
        NSUInteger mode;
        NSRect target;
        double factor;
    };
    // Viewport (0, 100, 300, 200): maxY 300, bands of 30 at top and bottom.
    const Case cases[] = {
        {"row inside both bands", 0, NSMakeRect(0, 150, 300, 40), 0},
        {"row in the bottom band, not past the edge", 0, NSMakeRect(0, 250, 300, 40), 2},
        {"row past the bottom by half its height", 0, NSMakeRect(0, 280, 300, 40), 10},
        {"row past the bottom by its height", 0, NSMakeRect(0, 300, 300, 40), 34},
        {"row in the top band", 0, NSMakeRect(0, 110, 300, 40), -2},
        {"row past the top by half its height", 0, NSMakeRect(0, 80, 300, 40), -10},
        {"column flush with the right edge", 1, NSMakeRect(200, 100, 100, 200), 0},
        {"column one point past the right edge", 1, NSMakeRect(201, 100, 100, 200), 2},
        {"column past the left edge by its width", 1, NSMakeRect(-100, 100, 100, 200), -34},
        {"another mode", 7, NSMakeRect(-100, 0, 10, 10), 0},
    };
    for (const auto& c : cases) {
        auto s = scroller(c.mode);
        s->setTargetFrame(c.target);
        EXPECT_EQ(s->scrollFactorForScrollDirectionMode(c.mode), c.factor) << c.name;
        // No time is advanced in this loop, so this checks only that setting the frame started the
        // timer, before a step could stop it.
        EXPECT_EQ(s->isScrolling(), c.factor != 0) << c.name;
        s->stopAndInvalidate();
    }
}

TEST_F(AutoScrollerTest, WithoutRoomBelowTheUpwardRulesDecide) {
    // The note scrolled to its end: nothing below the visible part to scroll to.
    auto clip = controller->note->contentView();
    clip->setBoundsOrigin(NSMakePoint(0, 1000 - clip->bounds().size.height));
    auto s = scroller(0);
    s->setTargetFrame(NSMakeRect(0, 280, 300, 40));
    // The same overshoot scores 10 when there is room below. Here the downward case is ruled out,
    // and the row, starting at 280, is far from the top band that ends at 130.
    EXPECT_EQ(s->scrollFactorForScrollDirectionMode(0), 0);
    EXPECT_TRUE(s->isScrolling()); // wanted, but the first step stops it
    NSRunLoop::main().standin_advance(0.02);
    EXPECT_FALSE(s->isScrolling());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(AutoScrollerTest, ScrollsOnTheTimerUntilTheFrameComesBack) {
    auto s = scroller(1);
    s->setTargetFrame(NSMakeRect(280, 100, 40, 200)); // 20 past the right edge: r = 1, 10 points
    EXPECT_EQ(recorder->events, std::vector<std::string>{"start"});
    NSRunLoop::main().standin_advance(0.1); // five steps of 0.02 s
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(recorder->deltas.size(), 5u);
    EXPECT_EQ(recorder->deltas[0], NSMakePoint(10, 0));
    EXPECT_EQ(controller->table->contentView()->bounds().origin.x, 50);
    // A second start would show up in the event list checked at the end.
    s->setTargetFrame(NSMakeRect(280, 100, 40, 200)); // the same frame: nothing
    s->setTargetFrame(NSMakeRect(100, 100, 40, 200)); // back inside: stops
    EXPECT_FALSE(s->isScrolling());
    EXPECT_EQ(s->autoscrollTimer(), nullptr);
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_EQ(recorder->deltas.size(), 5u);
    // Stopping when idle still tells the delegate.
    s->stopAutoscrollTimer();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "stop", "stop"}));
}

// Steps are called directly, without a timer or target frame. With 500 points visible the lowest
// origin is 520: from 510 a step of 8 reaches 518, and the next is cut to 520. That cut step moves
// the note by 2 yet reports {0, 0}, so a delta is not a measure of the distance moved.
TEST_F(AutoScrollerTest, VerticalStepsAreClampedAndAClampedStepReportsNothing) {
    controller->bottomInset = 20;
    auto s = scroller(0);
    // The lowest origin: the document height less the visible height, plus the inset.
    const CGFloat lowest = 1000 - controller->note->documentVisibleRect().size.height + 20;
    controller->note->contentView()->setBoundsOrigin(NSMakePoint(0, lowest - 10));
    s->autoScrollWithScrollFactor(8, 0);
    EXPECT_EQ(controller->note->contentView()->bounds().origin.y, lowest - 2);
    s->autoScrollWithScrollFactor(8, 0);
    EXPECT_EQ(controller->note->contentView()->bounds().origin.y, lowest);
    controller->note->contentView()->setBoundsOrigin(NSMakePoint(0, 3));
    s->autoScrollWithScrollFactor(-10, 0);
    EXPECT_EQ(controller->note->contentView()->bounds().origin.y, 0);
    EXPECT_EQ(recorder->deltas, (std::vector<NSPoint>{{0, 8}, {0, 0}, {0, 0}}));
    // Horizontal steps stop at the document's ends but report the factor.
    s->autoScrollWithScrollFactor(500, 1);
    // From 0 the step of 500 ends at 700 - 300 = 400, while the delegate still gets 500.
    EXPECT_EQ(controller->table->contentView()->bounds().origin.x, 400);
    EXPECT_EQ(recorder->deltas.back(), NSMakePoint(500, 0));
}

TEST_F(AutoScrollerTest, AScrollerDroppedWhileRunningStopsItsTimer) {
    auto s = scroller(1);
    s->setTargetFrame(NSMakeRect(280, 100, 40, 200));
    // Held weakly so that the test itself doesn't keep the timer alive. After the scroller is
    // gone, either outcome passes: the timer was freed, or it still exists but is no longer valid.
    std::weak_ptr<NSTimer> timer = s->autoscrollTimer();
    s.reset();
    NSRunLoop::main().standin_advance(0.1);
    auto t = timer.lock();
    EXPECT_TRUE(!t || !t->isValid());
}
