// What a drag of table columns relies on in the view layer: animations with a duration whose
// completions run in order on the clock, a cached bitmap of a view region, even-odd fills of a
// shape layer, and the pan recognizer.
#include "AppKitTestSupport.h"
#include "appkit/NSBitmapImageRep.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSPanGestureRecognizer.h"
#include "appkit/NSViewAnimation.h"
#include "foundation/NSClock.h"
#include "quartzcore/CAShapeLayer.h"

namespace {

class DragStandInTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        standin_discardAnimations();
        NSClock::setShared(clock);
    }
    void TearDown() override {
        standin_discardAnimations();
        NSClock::setShared(nullptr);
        AppKitTest::TearDown();
    }
    std::shared_ptr<NSManualClock> clock = std::make_shared<NSManualClock>(100);
};

// A flipped view that fills its bounds with a colour and writes its name at its top-left.
class Tile : public NSView {
public:
    Tile(NSRect frame, std::string name) : NSView(frame), _name(std::move(name)) {}
    bool isFlipped() const override { return true; }
    void drawRect(NSRect) override {
        auto context = NSGraphicsContext::currentContext();
        context->cgContext()->showText(_name, CGPoint{2, 10}, "System", 10, CGColor{0, 0, 0, 1},
                                       CGRect{{0, 0}, {bounds().size.width, 12}});
    }

private:
    std::string _name;
};

class Flipped : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

class Recorder : public NSResponder {
public:
    bool performAction(const std::string& selector, const id& sender) override {
        auto recognizer = std::dynamic_pointer_cast<NSGestureRecognizer>(sender);
        states.push_back(selector + std::to_string(static_cast<int>(recognizer->state())));
        return true;
    }
    std::vector<std::string> states;
};

} // namespace

TEST_F(DragStandInTest, AnimatedValuesLandAtOnceAndCompletionsRunInStartOrderWhenTheirTimeIsUp) {
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    std::vector<std::string> done;
    sv_animateWithDuration(
        0.2,
        [&] {
            sv_animator(view).setFrame(NSMakeRect(5, 0, 10, 10));
            sv_animator(view).setAlphaValue(0.5);
        },
        [&] { done.push_back("slow"); });
    // The value is there at once; the animation is in flight with what it changed.
    EXPECT_EQ(view->frame(), NSMakeRect(5, 0, 10, 10));
    EXPECT_EQ(view->alphaValue(), 0.5);
    auto flying = standin_animationsInFlight();
    ASSERT_EQ(flying.size(), 1u);
    EXPECT_EQ(flying[0].duration, 0.2);
    ASSERT_EQ(flying[0].changes.size(), 2u);
    EXPECT_EQ(flying[0].changes[0].key, "frame");
    EXPECT_EQ(flying[0].changes[0].fromFrame, NSMakeRect(0, 0, 10, 10));
    EXPECT_EQ(flying[0].changes[1].toAlpha, 0.5);
    // A shorter animation started later waits for the first one's completion.
    NSRunLoop::main().standin_advance(0.05);
    sv_animateWithDuration(
        0.1, [] {}, [&] { done.push_back("quick"); });
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(standin_animationsInFlight().size(), 2u);
    NSRunLoop::main().standin_advance(0.05);
    EXPECT_EQ(done, (std::vector<std::string>{"slow", "quick"}));
    EXPECT_TRUE(standin_animationsInFlight().empty());
    // Outside an animations block the animator just sets the value; nothing is in flight.
    sv_animator(view).setFrameOrigin(NSMakePoint(1, 2));
    EXPECT_EQ(view->frame(), NSMakeRect(1, 2, 10, 10));
    EXPECT_TRUE(standin_animationsInFlight().empty());
    // A completion may start the next animation; it runs when that one's time is up.
    sv_animateWithDuration(
        0.1, [] {},
        [&] {
            sv_animateWithDuration(
                0.1, [] {}, [&] { done.push_back("chained"); });
        });
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_EQ(done.size(), 2u);
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_EQ(done.back(), "chained");
    // Finishing ends what is in flight at once, in order, with what the completions start.
    sv_animateWithDuration(
        0.3, [] {}, [&] { done.push_back("long"); });
    sv_animateWithDuration(
        0.1, [] {},
        [&] {
            sv_animateWithDuration(
                0.5, [] {}, [&] { done.push_back("started"); });
        });
    standin_finishAnimations();
    EXPECT_EQ(std::vector<std::string>(done.end() - 2, done.end()),
              (std::vector<std::string>{"long", "started"}));
    EXPECT_TRUE(standin_animationsInFlight().empty());
    // Their timers fire later and find nothing to run twice.
    const size_t finished = done.size();
    NSRunLoop::main().standin_advance(1);
    EXPECT_EQ(done.size(), finished);
}

TEST_F(DragStandInTest, ACachedBitmapOfARegionHasItsSizeAndShowsWhatLiesInIt) {
    auto grid = std::make_shared<Flipped>(NSMakeRect(0, 0, 300, 200));
    grid->addSubview(std::make_shared<Tile>(NSMakeRect(0, 0, 100, 200), "first"));
    grid->addSubview(std::make_shared<Tile>(NSMakeRect(100, 0, 100, 200), "second"));
    grid->addSubview(std::make_shared<Tile>(NSMakeRect(200, 0, 100, 200), "third"));
    const NSRect region = NSMakeRect(100, 0, 100, 200);
    auto rep = grid->bitmapImageRepForCachingDisplayInRect(region);
    EXPECT_EQ(rep->size(), NSMakeSize(100, 200));
    EXPECT_EQ(rep->pixelsWide(), 100);
    grid->cacheDisplayInRect(region, rep);
    std::vector<std::string> texts;
    for (const auto& op : rep->displayList()->drawingOps())
        if (op.kind == CGDisplayOpKind::Text && op.clip && NSIntersectsRect(op.deviceRect(), *op.clip))
            texts.push_back(op.text + "@" + std::to_string(static_cast<int>(op.devicePoint().x)));
    // Only the middle tile shows, at the representation's left edge.
    EXPECT_EQ(texts, (std::vector<std::string>{"second@2"}));
    // A rectangle taller than the representation shows its bottom part (a row snapshot taken
    // from the grid's top down to the row's bottom).
    auto rowGrid = std::make_shared<Flipped>(NSMakeRect(0, 0, 100, 90));
    rowGrid->addSubview(std::make_shared<Tile>(NSMakeRect(0, 0, 100, 30), "row0"));
    rowGrid->addSubview(std::make_shared<Tile>(NSMakeRect(0, 30, 100, 30), "row1"));
    rowGrid->addSubview(std::make_shared<Tile>(NSMakeRect(0, 60, 100, 30), "row2"));
    auto rowRep = rowGrid->bitmapImageRepForCachingDisplayInRect(NSMakeRect(0, 30, 100, 30));
    rowGrid->cacheDisplayInRect(NSMakeRect(0, 0, 100, 60), rowRep);
    texts.clear();
    for (const auto& op : rowRep->displayList()->drawingOps())
        if (op.kind == CGDisplayOpKind::Text && op.clip && NSIntersectsRect(op.deviceRect(), *op.clip))
            texts.push_back(op.text + "@" + std::to_string(static_cast<int>(op.devicePoint().y)));
    EXPECT_EQ(texts, (std::vector<std::string>{"row1@10"}));
    EXPECT_EQ(rowRep->cachedRect(), NSMakeRect(0, 0, 100, 60));
}

TEST_F(DragStandInTest, AnEvenOddShapeFillsOnlyTheBandBetweenTwoRectangles) {
    auto band = CAShapeLayer::make();
    CGPath path;
    path.addRect(CGRect{{-20, -20}, {140, 90}});
    path.addRect(CGRect{{0, 0}, {100, 50}});
    band->setPath(path);
    struct Case {
        CGPoint point;
        bool nonZero, evenOdd;
    };
    for (const auto& c : std::vector<Case>{
             {{50, 25}, true, false},   // inside both: a hole by the even-odd rule
             {{-10, 25}, true, true},   // in the band
             {{50, 60}, true, true},    // in the band below
             {{130, 25}, false, false}, // outside both
         }) {
        band->setFillRule(kCAFillRuleNonZero);
        EXPECT_EQ(band->fillContainsPoint(c.point), c.nonZero) << c.point.x << "," << c.point.y;
        band->setFillRule(kCAFillRuleEvenOdd);
        EXPECT_EQ(band->fillContainsPoint(c.point), c.evenOdd) << c.point.x << "," << c.point.y;
    }
    // Drawn, the fill says which rule it follows.
    CGContext context;
    band->drawInContext(context);
    const auto ops = context.drawingOps();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].evenOdd);
    EXPECT_EQ(ops[0].description().rfind("eofill", 0), 0u);
}

TEST_F(DragStandInTest, APanBeginsWithTheFirstDragAndAPressWithoutOneFails) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 200));
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 200));
    window->contentView()->addSubview(view);
    auto target = std::make_shared<Recorder>();
    auto pan = NSPanGestureRecognizer::make(target, "dragged:");
    view->addGestureRecognizer(pan);
    auto send = [&](NSEventType type, CGFloat x) {
        (void)pan->handleEvent(NSEvent::mouseEvent(type, NSMakePoint(x, 50), 0, 1, window));
    };
    send(NSEventType::LeftMouseDown, 10);
    send(NSEventType::LeftMouseUp, 10);
    EXPECT_TRUE(target->states.empty());
    EXPECT_EQ(pan->state(), NSGestureRecognizerState::Failed);
    send(NSEventType::LeftMouseDown, 10);
    send(NSEventType::LeftMouseDragged, 15);
    send(NSEventType::LeftMouseDragged, 40);
    EXPECT_EQ(pan->translationInView(view), NSMakePoint(30, 0));
    EXPECT_EQ(pan->locationInView(view), NSMakePoint(40, 50));
    send(NSEventType::LeftMouseUp, 42);
    EXPECT_EQ(target->states, (std::vector<std::string>{"dragged:1", "dragged:2", "dragged:3"}));
}
