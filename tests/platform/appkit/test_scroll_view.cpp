#include "AppKitTestSupport.h"

#include "appkit/NSScrollView.h"

namespace {
// Keeps horizontal wheel events and hands every other one to the next responder, as the
// system's strip scroll views do.
class HorizontalOnlyScrollView : public NSScrollView {
public:
    using NSScrollView::NSScrollView;
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override {
        if (std::abs(event->scrollingDeltaX()) > std::abs(event->scrollingDeltaY())) {
            NSScrollView::scrollWheel(event);
        } else if (auto next = nextResponder()) {
            next->scrollWheel(event);
        }
    }
};

struct Scene {
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(0, 0, 300, 300));
    std::shared_ptr<RecordingView> outer = std::make_shared<RecordingView>(NSMakeRect(0, 0, 300, 300));
    std::shared_ptr<FlippedView> document = std::make_shared<FlippedView>(NSMakeRect(0, 0, 400, 400));
    std::shared_ptr<NSScrollView> scrollView;

    explicit Scene(std::shared_ptr<NSScrollView> sv) : scrollView(std::move(sv)) {
        window->contentView()->addSubview(outer);
        outer->addSubview(scrollView);
        scrollView->setHasVerticalScroller(true);
        scrollView->setHasHorizontalScroller(true);
        scrollView->setDocumentView(document);
    }
    void wheel(CGFloat dx, CGFloat dy, bool precise = true) {
        window->sendEvent(NSEvent::scrollWheelEvent(dx, dy, NSEventPhaseChanged, NSEventPhaseNone,
                                                    NSMakePoint(50, 50), precise));
    }
};
} // namespace

using ScrollViewTest = AppKitTest;

TEST_F(ScrollViewTest, WheelScrollsTheClipViewAndKeepsTheEvent) {
    Scene s(std::make_shared<NSScrollView>(NSMakeRect(0, 0, 100, 100)));
    EXPECT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(0, 0, 100, 100));
    // The wheel event lands on the document view, travels to the scroll view and stops there.
    s.wheel(0, -30);
    EXPECT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(0, 30, 100, 100));
    EXPECT_TRUE(s.outer->log.empty());

    s.wheel(-1000, -1000); // clamped to the document
    EXPECT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(300, 300, 100, 100));
    s.wheel(0, 2, /*precise=*/false); // two lines of 10 points back up
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(300, 280));
    EXPECT_TRUE(s.outer->log.empty());

    // The scrollers follow the clip view.
    EXPECT_DOUBLE_EQ(s.scrollView->verticalScroller()->doubleValue(), 280.0 / 300.0);
    EXPECT_DOUBLE_EQ(s.scrollView->horizontalScroller()->knobProportion(), 0.25);
}

TEST_F(ScrollViewTest, ASubclassForwardsVerticalEventsUpTheChain) {
    Scene s(std::make_shared<HorizontalOnlyScrollView>(NSMakeRect(0, 0, 100, 100)));
    s.wheel(0, -30);
    EXPECT_EQ(s.outer->log, (std::vector<std::string>{"scrollWheel"}));
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(0, 0));
    s.wheel(-20, 5);
    EXPECT_EQ(s.outer->log.size(), 1u);
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(20, 0));
}

TEST_F(ScrollViewTest, ScrollerStyleDecidesWhetherScrollersTakeRoom) {
    Scene s(std::make_shared<NSScrollView>(NSMakeRect(0, 0, 100, 100)));
    EXPECT_EQ(s.scrollView->scrollerStyle(), NSScroller::preferredScrollerStyle());
    s.scrollView->setScrollerStyle(NSScrollerStyle::Overlay);
    EXPECT_EQ(s.scrollView->contentSize(), NSMakeSize(100, 100));
    s.scrollView->setScrollerStyle(NSScrollerStyle::Legacy);
    EXPECT_EQ(s.scrollView->contentSize(), NSMakeSize(85, 85));
    EXPECT_EQ(s.scrollView->verticalScroller()->scrollerStyle(), NSScrollerStyle::Legacy);

    s.scrollView->flashScrollers();
    s.scrollView->flashScrollers();
    EXPECT_EQ(s.scrollView->standin_flashScrollersCount(), 2u);
}

TEST_F(ScrollViewTest, ScrollRectToVisibleMovesTheLeastNeeded) {
    Scene s(std::make_shared<NSScrollView>(NSMakeRect(0, 0, 100, 100)));
    auto item = std::make_shared<NSView>(NSMakeRect(10, 250, 20, 20));
    s.document->addSubview(item);
    EXPECT_TRUE(item->scrollRectToVisible(item->bounds()));
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(0, 170));
    EXPECT_FALSE(item->scrollRectToVisible(item->bounds())); // already visible
    EXPECT_EQ(item->enclosingScrollView(), s.scrollView);
}

TEST_F(ScrollViewTest, AShrinkingDocumentPullsTheVisibleOriginBackInside) {
    Scene s(std::make_shared<NSScrollView>(NSMakeRect(0, 0, 100, 100)));
    s.wheel(-1000, -1000);
    ASSERT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(300, 300, 100, 100));

    // Scrolled to the far end, the document loses columns: the view shows its new end, and the
    // scrollers follow.
    s.document->setFrameSize(NSMakeSize(250, 400));
    EXPECT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(150, 300, 100, 100));
    EXPECT_DOUBLE_EQ(s.scrollView->horizontalScroller()->doubleValue(), 1.0);

    // Smaller than the clip view, it sits at its origin; growing again scrolls nothing.
    s.document->setFrameSize(NSMakeSize(60, 400));
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(0, 300));
    s.document->setFrameSize(NSMakeSize(400, 400));
    EXPECT_EQ(s.scrollView->documentVisibleRect().origin, NSMakePoint(0, 300));

    // A document view that was replaced no longer moves the clip view.
    auto other = std::make_shared<FlippedView>(NSMakeRect(0, 0, 400, 400));
    auto old = s.document;
    s.scrollView->setDocumentView(other);
    s.wheel(-1000, -1000);
    old->setFrameSize(NSMakeSize(10, 10));
    EXPECT_EQ(s.scrollView->documentVisibleRect(), NSMakeRect(300, 300, 100, 100));
}
