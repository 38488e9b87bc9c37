// Overlay scrollers, scroller flashing and the routing of wheel events of a horizontal strip.
#include <gtest/gtest.h>

#include "appkit/NSClipView.h"
#include "appkit/NSEvent.h"
#include "common/SVMForwardVerticalScrollEventsScrollView.h"
#include "common/SVMOverlayScrollView.h"

namespace {

// Stores the events it receives and passes them no further. Keeping the pointers lets a test check
// that the very same event object was forwarded, not a copy.
class EnclosingView : public NSView {
public:
    using NSView::NSView;
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override { received.push_back(event); }
    std::vector<std::shared_ptr<NSEvent>> received;
};

// A 100-point window on a 300-point document, so the visible x runs from 0 to 200. The document is
// exactly as high as the strip, which leaves no vertical travel. Being the superview, the
// enclosing view is next in line for events the strip does not keep.
struct Strip {
    std::shared_ptr<EnclosingView> enclosing = std::make_shared<EnclosingView>(NSMakeRect(0, 0, 400, 400));
    std::shared_ptr<SVMForwardVerticalScrollEventsScrollView> strip =
        SVMForwardVerticalScrollEventsScrollView::make(NSMakeRect(0, 0, 100, 50));
    Strip() {
        strip->setDocumentView(std::make_shared<NSView>(NSMakeRect(0, 0, 300, 50)));
        enclosing->addSubview(strip);
    }
    // Moves the content directly, without a wheel event, so setting a start position never adds to
    // the received events.
    void scrollTo(CGFloat x) { strip->contentView()->scrollToPoint(NSMakePoint(x, 0)); }
    CGFloat visibleX() const { return strip->documentVisibleRect().origin.x; }
    // Sends the event; answers whether the strip moved and whether the enclosing view got it.
    std::pair<bool, bool> send(CGFloat dx, CGFloat dy, NSEventPhase phase = NSEventPhaseNone) {
        // Position and event count are compared with their values before the call, so the two
        // answers are independent: an event that was both followed and forwarded, or neither,
        // would show up.
        CGFloat before = visibleX();
        size_t forwarded = enclosing->received.size();
        strip->scrollWheel(NSEvent::scrollWheelEvent(dx, dy, phase));
        return {visibleX() != before, enclosing->received.size() > forwarded};
    }
};

} // namespace

TEST(SVMForwardVerticalScrollEventsScrollView, KeepsOnlyHorizontalEventsItCanFollow) {
    // A negative dx moves towards the right end at x = 200. From 190 there is room left, so -5
    // scrolls; at 200 there is none, so the same event goes on. The horizontal part must be the
    // larger one: 3 against -3 is a tie and is forwarded.
    struct Case {
        const char* name;
        CGFloat start, dx, dy;
        bool scrolls, forwards;
    } cases[] = {
        {"left at the right end", 200, -5, 1, false, true},
        {"left with 10 points to go", 190, -5, 1, true, false},
        {"diagonal counts as vertical", 100, 3, -3, false, true},
        {"right at the left end", 0, 4, 0, false, true},
        {"right in the middle", 100, 4, 0, true, false},
        {"vertical", 100, 0, 10, false, true},
    };
    for (const auto& c : cases) {
        Strip strip;
        strip.scrollTo(c.start);
        // The expected results hold only from this exact position, so a start that was clamped or
        // ignored ends the test.
        ASSERT_EQ(strip.visibleX(), c.start) << c.name;
        auto [scrolled, forwarded] = strip.send(c.dx, c.dy);
        EXPECT_EQ(scrolled, c.scrolls) << c.name;
        EXPECT_EQ(forwarded, c.forwards) << c.name;
    }
}

TEST(SVMForwardVerticalScrollEventsScrollView, DisabledScrollingAndMayBegin) {
    Strip strip;
    strip.scrollTo(100);
    strip.strip->setScrollingDisabled(true);
    EXPECT_TRUE(strip.strip->isScrollingDisabled());
    // From 100 there is room to scroll by -20, so the event is forwarded only because scrolling is
    // disabled.
    EXPECT_EQ(strip.send(-20, 0), std::make_pair(false, true));

    strip.strip->setScrollingDisabled(false);
    size_t before = strip.enclosing->received.size();
    // This phase announces a possible gesture and has no movement yet, so no direction can be read
    // from it. It is forwarded although scrolling is enabled again.
    auto event = NSEvent::scrollWheelEvent(0, 0, NSEventPhaseMayBegin);
    strip.strip->scrollWheel(event);
    ASSERT_EQ(strip.enclosing->received.size(), before + 1);
    EXPECT_EQ(strip.enclosing->received.back(), event);
}

TEST(SVMOverlayScrollView, ForcedOverlayScrollers) {
    auto view = SVMOverlayScrollView::make(NSMakeRect(0, 0, 100, 100));
    // Starting from Legacy makes the switch to Overlay below visible as an effect of forcing.
    view->setScrollerStyle(NSScrollerStyle::Legacy);
    view->setForceOverlayScrollers(true);
    EXPECT_EQ(view->scrollerStyle(), NSScrollerStyle::Overlay);
    view->setScrollerStyle(NSScrollerStyle::Legacy);
    EXPECT_EQ(view->scrollerStyle(), NSScrollerStyle::Overlay);
    // The qualified call bypasses any override, so this checks that the base class holds Overlay
    // too and the forced style is not just what the getter reports.
    EXPECT_EQ(view->NSScrollView::scrollerStyle(), NSScrollerStyle::Overlay);

    view->setForceOverlayScrollers(false);
    EXPECT_EQ(view->scrollerStyle(), NSScrollerStyle::Overlay); // unchanged until the next set
    view->setScrollerStyle(NSScrollerStyle::Legacy);
    EXPECT_EQ(view->scrollerStyle(), NSScrollerStyle::Legacy);
}

TEST(SVMOverlayScrollView, FlashesScrollersOnMouseMovesWhileAsked) {
    auto view = SVMOverlayScrollView::make(NSMakeRect(0, 0, 100, 80));
    view->setFlashesScrollersOnMouseMoved(false); // never on: nothing happens
    EXPECT_TRUE(view->trackingAreas().empty());
    auto move = NSEvent::mouseEvent(NSEventType::MouseMoved, NSMakePoint(5, 5));
    view->mouseMoved(move);
    EXPECT_EQ(view->standin_flashScrollersCount(), 0u);

    view->setFlashesScrollersOnMouseMoved(true);
    // Asking twice must not add a second tracking area.
    view->setFlashesScrollersOnMouseMoved(true);
    ASSERT_EQ(view->trackingAreas().size(), 1u);
    auto area = view->mouseEnteredExitedTrackingArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(view->trackingAreas().front(), area);
    EXPECT_EQ(area->options(), 578u);
    EXPECT_EQ(area->rect(), NSMakeRect(0, 0, 100, 80));
    EXPECT_EQ(area->owner(), view);
    view->mouseMoved(move);
    view->mouseMoved(move);
    // Two moves give two flashes: they are not merged.
    EXPECT_EQ(view->standin_flashScrollersCount(), 2u);

    view->setFlashesScrollersOnMouseMoved(false);
    EXPECT_TRUE(view->trackingAreas().empty());
    EXPECT_FALSE(view->mouseEnteredExitedTrackingArea());
    // The move is delivered by hand, without a tracking area, so the handler itself must also stop
    // flashing once the setting is off.
    view->mouseMoved(move);
    EXPECT_EQ(view->standin_flashScrollersCount(), 2u);
}
