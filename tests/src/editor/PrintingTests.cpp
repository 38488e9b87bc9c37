// Printing the editor: the document size of a print info, preparing once per size and wrapping
// choice, and page breaks that never cut a line.
#include "EditorTestSupport.h"
#include "appkit/NSPrintInfo.h"
#include "editor/SVMacTextViewPrintingUtilities.h"
#include "velloe_support/SVLog.h"

namespace {

// Builds the print info that the tests below share: a 612 x 792 sheet with the same margin on all
// four sides. The default of 72 leaves 612 - 144 = 468 by 792 - 144 = 648. Each call returns a new
// object, so tests can compare by size but not by identity.
std::shared_ptr<NSPrintInfo> letter(CGFloat margins = 72) {
    auto info = NSPrintInfo::make();
    info->setPaperSize(NSMakeSize(612, 792));
    info->setTopMargin(margins), info->setBottomMargin(margins), info->setLeftMargin(margins),
        info->setRightMargin(margins);
    return info;
}

TEST_F(EditorTest, TheDocumentSizeIsThePaperLessTheMarginsWidenedByThePadding) {
    const CGFloat padding = SVMacTextViewPrintingUtilities::defaultTextPadding();
    EXPECT_EQ(padding, NSTextContainer::make(NSMakeSize(10, 10))->lineFragmentPadding());
    NSSize size = SVMacTextViewPrintingUtilities::documentSizeForPrintInfo(letter());
    // The text container insets each line by the padding on both sides. Adding it twice to the 468
    // points makes the text itself as wide as the printable area.
    EXPECT_EQ(size.width, 612 - 144 + 2 * padding);
    EXPECT_EQ(size.height, 648);
    // A null print info counts as a size of zero, but the width still gets its padding, so it is
    // not a way to detect that the info was missing.
    NSSize none = SVMacTextViewPrintingUtilities::documentSizeForPrintInfo(nullptr);
    EXPECT_EQ(none.width, 2 * padding);
    EXPECT_EQ(none.height, 0);
}

TEST_F(EditorTest, PreparingForPagesChangesTheFrameOnlyWhenSizeOrWrappingChange) {
    openEditor(noteWithText(NSAttributedString(u"Some text")));
    auto accessory = std::make_shared<Accessory>();
    accessory->object = letter();
    view->setPrintPanelAccessoryController(accessory);
    // This size has no effect while wrapping is on; it comes into play at the end of the test,
    // when the width becomes 300.
    view->setOriginalPrintingSize(NSMakeSize(300, 500));
    NSRange pages{};
    (void)view->knowsPageRange(&pages);
    // This is a second print info with the same measures, which will do because only the size is
    // compared.
    const NSSize document = SVMacTextViewPrintingUtilities::documentSizeForPrintInfo(letter());
    EXPECT_EQ(view->frame().size.width, document.width);
    EXPECT_EQ(view->layoutManager()->defaultAttachmentScaling(), NSImageScaling::ProportionallyDown);
    // The same question again leaves a frame the host changed meanwhile alone.
    view->setFrame(NSMakeRect(0, 0, 123, 456));
    (void)view->knowsPageRange(&pages);
    // Had the view prepared itself again, the width would be back at the document width. It keeps
    // 123 because neither the size nor the wrapping choice differs from the last time.
    EXPECT_EQ(view->frame().size.width, 123);
    // Wrapping off: the original printing size, attachments not scaled.
    accessory->wrap = false;
    (void)view->knowsPageRange(&pages);
    EXPECT_EQ(view->frame().size.width, 300);
    EXPECT_EQ(view->layoutManager()->defaultAttachmentScaling(), NSImageScaling::None);
    // The view remembers the choice it last prepared for, and the next call compares against it.
    EXPECT_EQ(view->previousValueOfWrappingToFit(), false);
}

TEST_F(EditorTest, AWrongRepresentedObjectOrNoPrintInfoIsLoggedAndPrintingGoesOn) {
    // The capture is created first so that it is in place when the messages are logged.
    SVLogCapture capture;
    openEditor(noteWithText(NSAttributedString(u"x")));
    auto accessory = std::make_shared<Accessory>();
    accessory->object = std::make_shared<NSObject>();
    view->setPrintPanelAccessoryController(accessory);
    NSRange pages{};
    // The wrong object leads to two messages, one for its type and one for the print info that is
    // then lacking, and the call returns false instead of stopping.
    EXPECT_FALSE(view->knowsPageRange(&pages));
    EXPECT_TRUE(capture.contains("expects NSPrintInfo"));
    EXPECT_TRUE(capture.contains("No print info found for text view"));
    EXPECT_EQ(view->previousValueOfDocumentSizeInPage().height, 0);
}

TEST_F(EditorTest, PageBreaksOfALongNoteNeverCutALine) {
    std::u16string body;
    for (int i = 1; i <= 120; ++i)
        body += u"Line " + NSUTF16(std::to_string(i)) +
                u" of a long note that wraps now and then across the page\n";
    openEditor(noteWithText(NSAttributedString(body)));
    auto operation = NSPrintOperation::printOperationWithView(view, letter());
    ASSERT_TRUE(operation->runOperation());
    const auto& pages = operation->pageRects();
    // With at least three pages there are two or more breaks to check in the loop below.
    ASSERT_GT(pages.size(), 2u);
    // Every line fragment lies wholly on one page.
    auto layout = view->layoutManager();
    const NSPoint origin = view->textContainerOrigin();
    std::vector<NSRect> lines;
    // The fragments come in the container's coordinates, so each is shifted by the container's
    // origin to be comparable with the page rects, which are in the view's coordinates.
    layout->enumerateLineFragmentsForGlyphRange(
        NSMakeRange(0, layout->numberOfGlyphs()),
        [&](NSRect rect, NSRect, const std::shared_ptr<NSTextContainer>&, NSRange, bool&) {
            lines.push_back(NSOffsetRect(rect, origin.x, origin.y));
        });
    ASSERT_FALSE(lines.empty());
    // The last page is left out, as no break follows it and it may be short. Writing p + 1 < size
    // also avoids subtracting from an unsigned size.
    for (size_t p = 0; p + 1 < pages.size(); ++p) {
        const CGFloat bottom = NSMaxY(pages[p]);
        EXPECT_LE(pages[p].size.height, 648 + 1e-9);
        // Moving a break up may shorten a page by a fifth at most: 648 * 0.8 = 518.4 points. The
        // tiny tolerances absorb rounding.
        EXPECT_GE(pages[p].size.height, 648 * 0.8 - 1e-9);
        for (const auto& line : lines)
            EXPECT_FALSE(NSMinY(line) < bottom - 1e-6 && NSMaxY(line) > bottom + 1e-6)
                << "page " << p << " cuts a line at " << bottom;
    }
}

TEST_F(EditorTest, AdjustingAPageBottom) {
    openEditor(noteWithText(NSAttributedString(u"one\ntwo\nthree\nfour")));
    auto layout = view->layoutManager();
    const NSPoint origin = view->textContainerOrigin();
    NSRange first{};
    // The call also fills in the glyph range of the first line, and the end of that range is the
    // first glyph of the second line.
    NSRect line1 = NSOffsetRect(layout->lineFragmentRectForGlyphAtIndex(0, &first), origin.x, origin.y);
    NSRect line2 =
        NSOffsetRect(layout->lineFragmentRectForGlyphAtIndex(NSMaxRange(first), nullptr), origin.x, origin.y);
    // The method may leave its output alone. This negative value can't be a real page bottom here,
    // so it shows whether anything was written.
    const CGFloat untouched = -1;
    struct Case {
        std::string name;
        CGFloat top, bottom, limit, expected;
    };
    for (const auto& c :
         std::vector<Case>{{"a break between lines stays", line1.origin.y, NSMaxY(line1), 0, NSMaxY(line1)},
                           {"a cut line moves the break to the line before", line1.origin.y, NSMidY(line2), 0,
                            NSMaxY(line1)},
                           {"but never above the limit", line1.origin.y, NSMidY(line2), NSMaxY(line1) + 2,
                            NSMaxY(line1) + 2},
                           {"a line taller than the strip from its top leaves the bottom alone",
                            line1.origin.y, NSMidY(line1), 0, untouched},
                           {"an empty strip passes the proposed bottom through", 5000, 5100, 0, 5100}}) {
        // The value is set afresh for each case, otherwise a result from the case before could
        // pass for an untouched bottom.
        CGFloat bottom = untouched;
        view->adjustPageHeightNew(&bottom, c.top, c.bottom, c.limit);
        EXPECT_NEAR(bottom, c.expected, 1e-9) << c.name;
    }
}

} // namespace
