/*
 * Exercises the link card view in both of its forms, one picked when link presentation is on and
 * the other when it is off. The fixture sets that override, builds a URL attachment without media
 * and wraps it in a view that is not placed in a window. One test checks the size given for
 * several container widths, the other which calls get through to the card behind the view. The
 * override stays in force until the base fixture clears it, so a test sets it anew for each view.
 */
#include "AttachmentViewsTestSupport.h"
#include "attachments/SVBrickTextAttachmentView.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/SVMZoomController.h"

namespace {

class BrickTextAttachmentViewTest : public AttachmentViewsTest {
public:
    // The setting has to be in place before the view is made, because the choice of card follows
    // it: with true, brickViewModern() is set and brickViewLegacy() is null, and with false the
    // reverse.
    std::shared_ptr<SVBrickTextAttachmentView> brickView(bool linkPresentation,
                                                         const std::string& url = "https://example.org/x") {
        SVInternalSettingsSetOverride(SVInternalSettingsLinkPresentationEnabledKey, linkPresentation);
        auto attachment = attachmentWithoutMedia("public.url");
        attachment->setUrlString(url);
        attachment->setTitle(std::string("Example page"));
        return SVBrickTextAttachmentView::make(textAttachmentOf<SVBrickTextAttachment>(attachment), false);
    }
};

} // namespace

TEST_F(BrickTextAttachmentViewTest, TakesTheCardsSizeWithinTheContainer) {
    for (bool linkPresentation : {true, false}) {
        auto view = brickView(linkPresentation);
        ASSERT_TRUE(view->brickView()) << linkPresentation;
        EXPECT_EQ(view->brickViewModern() != nullptr, linkPresentation);
        EXPECT_EQ(view->brickViewLegacy() != nullptr, !linkPresentation);
        EXPECT_EQ(view->frame().size, NSMakeSize(320, 72)) << "the view has the card's size";
        EXPECT_EQ(view->attachmentViewState(), "card \"Example page\" https://example.org/x");
        // Padding comes off both sides before the card's 320 points are capped: 300 - 2 × 5 leaves
        // 290, while 400 - 2 × 5 leaves 390 and the card keeps 320. The height stays 72. With no
        // width left, as for 0 or -10, the size is zero in both directions and not negative.
        struct Case {
            CGFloat width, padding;
            NSSize expected;
        } cases[] = {{300, 5, {290, 72}}, {400, 5, {320, 72}}, {0, 5, {0, 0}}, {-10, 0, {0, 0}}};
        for (const auto& c : cases) {
            auto container = NSTextContainer::make(NSMakeSize(c.width, 1e7));
            container->setLineFragmentPadding(c.padding);
            EXPECT_EQ(view->attachmentSizeForTextContainer(container), c.expected) << c.width;
        }
    }
}

TEST_F(BrickTextAttachmentViewTest, ForwardsToTheCardThatExists) {
    // Link presentation on: colour, pattern and Scrapleaf reach the modern card; printing and
    // zoom have no card to reach.
    auto modern = brickView(true);
    auto colour = NSColor::colorWithWhite(0.5);
    modern->setHighlightColor(colour);
    modern->setInsideScrapleaf(true);
    EXPECT_EQ(modern->brickViewModern()->highlightColor(), colour);
    EXPECT_TRUE(modern->brickViewModern()->insideScrapleaf());
    EXPECT_FALSE(modern->insideScrapleaf()) << "the view's own flag is not set";
    auto zoom = SVMZoomController::make();
    zoom->setZoomFactor(1.5);
    modern->setZoomController(zoom);
    EXPECT_EQ(modern->frame().size, NSMakeSize(320, 72)) << "the modern card does not zoom";

    // Off: the older card zooms once per new controller, prints, and follows small images.
    auto legacy = brickView(false);
    legacy->setHighlightColor(colour);
    // The zoom factor is already 1.5 here, so the card goes from 320 × 72 to 480 × 108.
    legacy->setZoomController(zoom);
    EXPECT_EQ(legacy->brickViewLegacy()->zoomController(), zoom);
    EXPECT_EQ(legacy->frame().size, NSMakeSize(480, 108));
    // The factor changes inside a controller the view already holds. Forwarding it again would
    // give 640 × 144, so the unchanged size shows that the view compares controllers by identity
    // and not by factor.
    zoom->setZoomFactor(2);
    legacy->setZoomController(zoom);
    EXPECT_EQ(legacy->frame().size, NSMakeSize(480, 108)) << "the same controller again is not forwarded";
    legacy->prepareForPrinting();
    EXPECT_TRUE(legacy->brickViewLegacy()->preparedForPrinting());

    auto linkWithPreview = brickView(false);
    EXPECT_FALSE(linkWithPreview->brickViewLegacy()->forceDefaultBrickSize());
    // The view type is stored on the note, so the view is told through didChangeAttachment()
    // before the card is asked again.
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    linkWithPreview->didChangeAttachment();
    EXPECT_TRUE(linkWithPreview->brickViewLegacy()->forceDefaultBrickSize());

    // The title follows a rename.
    linkWithPreview->attachment()->setUserTitle(std::string("Renamed"));
    linkWithPreview->didChangeAttachmentTitle();
    EXPECT_EQ(linkWithPreview->brickViewLegacy()->title(), "Renamed");
}
