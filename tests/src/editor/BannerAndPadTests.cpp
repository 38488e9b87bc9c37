// The compatibility banner (the check, its text at each zoom, clicks, accessibility, placement in
// the editor) and the fade pad view's mask.
#include "EditorTestSupport.h"
#include "appkit/NSFont.h"
#include "appkit/NSHelpManager.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSViewController.h"
#include "editor/PadView.h"
#include "editor/SVMNoteEditorCompatibilityBannerView.h"
#include "editor/SVMNoteEditorDateView.h"
#include "quartzcore/CALayer.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVNoteEditorDateStyle.h"

namespace {

// Checks two separate pieces of the editor: the compatibility banner, through this fixture, and
// the pad view, through plain tests without an editor. The fixture makes a free-standing banner
// for the zoom and click tests, while the tests that open an editor let its text view create and
// place a banner of its own. Anchors opened through the shared help manager add up there, so it is
// reset before each banner test. Views are laid out, and the main run loop is drained, by hand
// before frames, insets or late answers are read.
class BannerTest : public EditorTest {
public:
    void SetUp() override {
        EditorTest::SetUp();
        NSHelpManager::sharedHelpManager()->standin_reset();
        banner = SVMNoteEditorCompatibilityBannerView::newCompatibilityBannerView();
        ASSERT_TRUE(banner);
    }
    // Looks only at the font of the first character, so it needs a non-empty text set in one font.
    // A missing font gives 0, which makes the size comparisons fail instead of crashing.
    CGFloat fontSizeOfBanner() const {
        auto text = banner->clickableTextView();
        auto font = NSDictionaryValue(text->textStorage()->attributesAtIndex(0), NSFontAttributeName)
                        .object<NSFont>();
        return font ? font->pointSize() : 0;
    }
    std::shared_ptr<SVMNoteEditorCompatibilityBannerView> banner;
};

TEST_F(BannerTest, TheCheckAnswersNoAtOnceAndTheEditorShowsNoBanner) {
    std::optional<bool> answer;
    // The callback has to run before this call returns: the answer is read on the next statement
    // without turning the run loop.
    SVMNoteEditorCompatibilityBannerView::checkShouldShowCompatibilityBannerViewForNote(
        nullptr, [&](bool show) { answer = show; });
    EXPECT_EQ(answer, std::optional<bool>(false));
    // A null callback must be accepted; getting past this line is the whole check.
    SVMNoteEditorCompatibilityBannerView::checkShouldShowCompatibilityBannerViewForNote(nullptr, nullptr);

    openEditor(noteWithText(NSAttributedString(u"Body")));
    view->setupTextViewDateField();
    view->showCompatibilityBanner();
    ASSERT_TRUE(view->isCompatibilityBannerShowing());
    // The answer (NO) hides it and the host hears the views changed.
    view->updateCompatibilityBannerForNote(note);
    // The hiding may wait for a later turn of the main run loop, so the loop is drained before the
    // state is read.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(view->isCompatibilityBannerShowing());
    EXPECT_TRUE(view->compatBannerLayoutContraints().empty());
    EXPECT_EQ(editor->accessibilityChildrenUpdates, 1);
    // An answer for another note than the one shown is dropped.
    view->showCompatibilityBanner();
    view->updateCompatibilityBannerForNote(noteWithText(NSAttributedString(u"Other")));
    // Draining here matters as much as above: without it a wrongly accepted answer could still be
    // pending and the checks below would pass too early.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(view->isCompatibilityBannerShowing());
    EXPECT_EQ(editor->accessibilityChildrenUpdates, 1);
}

TEST_F(BannerTest, TheTextFollowsTheZoomUpTo1Point7AndSizesTheBanner) {
    auto text = banner->clickableTextView();
    EXPECT_EQ(NSUTF8(text->string()), "This note is not supported on some of your devices. Learn more\u2026");
    // "This note is not supported on some of your devices. " takes 52 characters, and "Learn more"
    // with its ellipsis 11. The ellipsis is one UTF-16 unit here although it is three bytes in
    // UTF-8.
    EXPECT_EQ(text->clickableRange(), NSMakeRange(52, 11));
    EXPECT_DOUBLE_EQ(text->alphaValue(), 0.8);
    EXPECT_EQ(text->alignment(), NSTextAlignmentCenter);
    EXPECT_DOUBLE_EQ(fontSizeOfBanner(), kSVDateTextPointSize);
    const CGFloat height = banner->heightOfBanner();
    EXPECT_GT(height, 0.0);
    auto zoom = SVMZoomController::make();
    // 2.5 lies above the limit, so the font stops at 1.7 times its base size. The 1.3 set further
    // down lies below it and is used as it is.
    zoom->setZoomFactor(2.5);
    banner->setZoomController(zoom);
    EXPECT_DOUBLE_EQ(fontSizeOfBanner(), kSVDateTextPointSize * 1.7);
    EXPECT_GT(banner->heightOfBanner(), height);
    zoom->setZoomFactor(1.3);
    // The controller's factor was changed after it was handed over; this call is what makes the
    // banner read it again.
    banner->hostViewDidZoom();
    EXPECT_DOUBLE_EQ(fontSizeOfBanner(), kSVDateTextPointSize * 1.3);
    // Another controller is reported and the stored one's factor still applies.
    SVAssertCapture capture;
    banner->hostViewDidZoom(SVMZoomController::make());
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "SVMNoteEditorCompatibilityBannerView zoomController is "
                                             "different from the textView's zoomController");
    EXPECT_DOUBLE_EQ(fontSizeOfBanner(), kSVDateTextPointSize * 1.3);
}

TEST_F(BannerTest, OnlyItsOwnLinkOpensTheHelpAndAPressDoesTheSame) {
    auto help = NSHelpManager::sharedHelpManager();
    // The sender is a text view the banner does not own. The click is matched against the banner's
    // own text view, so no help opens.
    banner->clickableTextViewDidClick(SVMClickableTextView::make());
    EXPECT_TRUE(help->standin_openedAnchors().empty());
    banner->clickableTextViewDidClick(banner->clickableTextView());
    ASSERT_EQ(help->standin_openedAnchors().size(), 1u);
    EXPECT_EQ(help->standin_openedAnchors()[0],
              (NSHelpAnchorRequest{kSVCompatibilityHelpAnchor, "com.corvane.Velloe.help"}));
    // A press by an assistive client takes the same path as a click on the link, raising the count
    // of opened anchors from 1 to 2.
    EXPECT_TRUE(banner->accessibilityPerformPress());
    EXPECT_EQ(help->standin_openedAnchors().size(), 2u);
    EXPECT_EQ(banner->accessibilityHelp(), "Perform press to learn more");
    EXPECT_EQ(banner->accessibilityLabel(), NSUTF8(banner->clickableTextView()->string()));
    EXPECT_EQ(banner->accessibilityRole(), NSAccessibilityStaticTextRole);
}

TEST_F(BannerTest, ShownInTheEditorItSitsUnderTheDateLineAndAddsItsHeightToTheInset) {
    openEditor(noteWithText(NSAttributedString(u"Body")));
    view->setupTextViewDateField();
    auto zoom = SVMZoomController::make();
    // The banner gets its zoom controller from the date view, so this one is set before the banner
    // is shown and is expected on it afterwards.
    std::dynamic_pointer_cast<SVMNoteEditorDateView>(view->dateView())->setZoomController(zoom);
    view->layout();
    // 32 is the inset with the date line alone. It is the base to which the banner's height is
    // added, and the value that must come back once the banner is hidden.
    EXPECT_DOUBLE_EQ(view->textContainerInset().height, 32.0);
    view->showCompatibilityBanner();
    auto shown =
        std::dynamic_pointer_cast<SVMNoteEditorCompatibilityBannerView>(view->compatibilityBannerView());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->zoomController(), zoom);
    EXPECT_EQ(view->compatBannerLayoutContraints().size(), 3u);
    // The new constraints are resolved and the text view is laid out again before the inset and
    // the banner's frame are read.
    view->layoutSubtreeIfNeeded();
    view->layout();
    EXPECT_NEAR(view->textContainerInset().height, 32.0 + shown->heightOfBanner(), 0.001);
    EXPECT_NEAR(shown->frame().origin.y, NSMaxY(view->dateView()->frame()), 0.01);
    EXPECT_DOUBLE_EQ(shown->frame().size.width, view->frame().size.width);
    EXPECT_EQ(shown->accessibilityParent(), std::static_pointer_cast<NSObject>(view));
    view->hideCompatibilityBanner();
    // Hiding alone is not relied on to restore the inset; it is read after another layout.
    view->layout();
    EXPECT_DOUBLE_EQ(view->textContainerInset().height, 32.0);
    EXPECT_EQ(shown->superview(), nullptr);
}

// The mask is a gradient in unit coordinates, so the fade length depends on the height: 7 points
// of 70 are 0.1. Edge 1 therefore fades from 0.9 to 1.0 and edge 3 from 0.0 to 0.1, and the rest
// of the view stays fully opaque.
TEST(PadViewTest, FadesTheLastSevenPointsTowardsItsEdge) {
    struct Case {
        uint64_t edge;
        CGFloat startY, endY;
        CGFloat alphaAtBottom, alphaAtTop; // unit y 0 and 1
    };
    for (const auto& c : {Case{1, 0.9, 1.0, 1.0, 0.0}, Case{3, 0.0, 0.1, 0.0, 1.0}}) {
        auto pad = PadView::make(NSMakeRect(0, 0, 200, 70));
        EXPECT_TRUE(pad->wantsLayer());
        EXPECT_EQ(pad->layerContentsRedrawPolicy(), 2);
        pad->setTextFaderEdge(c.edge);
        // The mask is built in updateLayer, which the test calls itself after setting the edge.
        pad->updateLayer();
        auto mask = pad->maskLayer();
        ASSERT_EQ(pad->layer()->mask(), mask);
        EXPECT_NEAR(mask->startPoint().y, c.startY, 1e-9);
        EXPECT_NEAR(mask->endPoint().y, c.endY, 1e-9);
        EXPECT_EQ(mask->frame(), pad->layer()->frame());
        EXPECT_DOUBLE_EQ(mask->colorAtUnitPoint({0, 0})->alpha, c.alphaAtBottom) << c.edge;
        EXPECT_DOUBLE_EQ(mask->colorAtUnitPoint({0, 1})->alpha, c.alphaAtTop) << c.edge;
        EXPECT_DOUBLE_EQ(mask->colorAtUnitPoint({0, 0.5})->alpha, 1.0) << "the middle stays opaque";
    }
    // Of the four edge values tried here only 1 and 3 produce a gradient; 0 and 2 leave the list
    // of colours empty.
    for (uint64_t edge : {0u, 2u}) {
        auto pad = PadView::make(NSMakeRect(0, 0, 200, 70));
        pad->setTextFaderEdge(edge);
        pad->updateLayer();
        EXPECT_TRUE(pad->maskLayer()->colors().empty());
        EXPECT_EQ(pad->layer()->mask(), pad->maskLayer()) << "installed all the same";
    }
    // No height: the whole square fades, without dividing by zero.
    auto flat = PadView::make(NSMakeRect(0, 0, 200, 0));
    flat->setTextFaderEdge(3);
    flat->updateLayer();
    EXPECT_TRUE(std::isfinite(flat->maskLayer()->endPoint().y));
}

TEST(PadViewTest, TheEnclosingPadViewIsAnAncestorNeverTheViewItself) {
    auto outer = PadView::make(NSMakeRect(0, 0, 300, 300));
    auto inner = PadView::make(NSMakeRect(0, 0, 200, 200));
    auto leaf = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    outer->addSubview(inner);
    inner->addSubview(leaf);
    // The search begins at the superview, so the leaf finds the inner pad, the inner pad finds the
    // outer one, and the outer one, without a parent, finds nothing.
    EXPECT_EQ(PadView::enclosingPadViewForView(leaf), inner);
    EXPECT_EQ(PadView::enclosingPadViewForView(inner), outer);
    EXPECT_EQ(PadView::enclosingPadViewForView(outer), nullptr);

    class Controller : public NSViewController {
    public:
        // Accepts a single selector, which lets the test tell a pad that asks its controller from
        // one that returns the controller for every action.
        bool respondsToAction(const std::string& selector) const override { return selector == "share:"; }
    };
    auto controller = std::make_shared<Controller>();
    inner->setViewController(controller);
    EXPECT_EQ(inner->supplementalTargetForAction("share:", nullptr),
              std::static_pointer_cast<NSResponder>(controller));
    EXPECT_EQ(inner->supplementalTargetForAction("print:", nullptr), nullptr);
}

} // namespace
