/*
 * Checks that the view controller of an inline token finds the token's character in a text and
 * invalidates exactly that one character. placeToken() builds the text, token and recording layout
 * manager; controller() hands the last two to a new view controller, so placeToken() has to run
 * first. Redraw and relayout requests then travel from the controller to the layout manager, whose
 * recorded ranges the tests compare. The second test also covers refused creations and the small
 * text system that holds the token's display text.
 */
#include "AttachmentsFixture.h"
#include "attachments/SVInlineAttachmentKind.h"
#include "attachments/SVInlineAttachmentViewController.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"

namespace {

// A layout manager that keeps the ranges it is asked to invalidate.
class RecordingLayoutManager : public SVLayoutManager {
public:
    // Forwards to the base class after recording, so the layout manager still does its normal work
    // and the recording changes nothing for the controller.
    void invalidateDisplayForCharacterRange(NSRange range) override {
        redrawn.push_back(range);
        SVLayoutManager::invalidateDisplayForCharacterRange(range);
    }
    void invalidateLayoutForCharacterRange(NSRange range, NSRange* actual) override {
        relaidOut.push_back(range);
        SVLayoutManager::invalidateLayoutForCharacterRange(range, actual);
    }
    std::vector<NSRange> redrawn, relaidOut;
};

class InlineAttachmentViewControllerTest : public AttachmentsTest {
public:
    // A note text of `before` characters, the token, then more text.
    void placeToken(NSUInteger before) {
        hashtag =
            SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
        hashtag->setAltText("#harbour");
        token = SVInlineTextAttachment::textAttachmentWithAttachment(hashtag);
        layoutManager = std::make_shared<RecordingLayoutManager>();
        storage = TTTextStorage::make();
        storage->addLayoutManager(layoutManager);
        NSMutableAttributedString text;
        text.appendAttributedString(NSAttributedString(std::string(before, 'a')));
        // The token is a single U+FFFC character that carries the attachment attribute. It
        // therefore stands at index `before`, and its range is {before, 1}.
        text.appendAttributedString(
            NSAttributedString(std::u16string(1, u'\uFFFC'), {{NSAttachmentAttributeName, NSAny(token)}}));
        text.appendAttributedString(NSAttributedString(" and after"));
        storage->setAttributedString(text);
    }
    // Asks for view() once and drops the result, so the view has been requested before a test uses
    // inlineAttachmentView().
    std::shared_ptr<SVInlineAttachmentViewController> controller(NSUInteger initialIndex) {
        auto made = SVInlineAttachmentViewController::make(token, false, layoutManager, initialIndex);
        made->view();
        return made;
    }

    std::shared_ptr<SVInlineAttachment> hashtag;
    std::shared_ptr<SVInlineTextAttachment> token;
    std::shared_ptr<RecordingLayoutManager> layoutManager;
    std::shared_ptr<TTTextStorage> storage;
};

} // namespace

// The text has 40 + 1 + 10 = 51 characters with the token at 40. Index 30 thus falls on a plain
// "a" and 5000 lies past the end, yet every case must invalidate {40, 1}.
TEST_F(InlineAttachmentViewControllerTest, FindsTheTokenByItsIndexOrByScanningTheText) {
    placeToken(40);
    struct Case {
        const char* name;
        NSUInteger initialIndex;
        // Expected initialCharIndex() after both requests. Only NSNotFound is replaced by the
        // found index; a wrong index is kept although the scan found the token elsewhere.
        NSUInteger indexAfterwards;
    } cases[] = {
        {"index known and right", 40, 40},
        {"index unknown: found by the full scan, and kept", NSNotFound, 40},
        {"stale index (the token moved): found by the scan, the index stays", 30, 30},
        {"index past the end of the text: as if unknown, no crash", 5000, 5000},
    };
    for (const auto& c : cases) {
        // The cases share one layout manager, so ranges left from the previous case would break
        // the comparison with a single range.
        layoutManager->redrawn.clear();
        layoutManager->relaidOut.clear();
        auto made = controller(c.initialIndex);
        auto view = made->inlineAttachmentView();
        ASSERT_TRUE(view) << c.name;
        made->redrawInlineAttachmentView(view);
        EXPECT_EQ(layoutManager->redrawn, std::vector<NSRange>{NSMakeRange(40, 1)}) << c.name;
        made->relayoutInlineAttachmentView(view);
        EXPECT_EQ(layoutManager->relaidOut, std::vector<NSRange>{NSMakeRange(40, 1)}) << c.name;
        EXPECT_EQ(made->initialCharIndex(), c.indexAfterwards) << c.name;
    }
}

TEST_F(InlineAttachmentViewControllerTest, IgnoresForeignViewsAndTokensThatLeftTheText) {
    placeToken(3);
    auto made = controller(3);
    // Made from the same token as the controller's own view, so the request can only be refused
    // because the view itself is a different object.
    auto foreign = SVInlineAttachmentView::make(token, false);
    made->redrawInlineAttachmentView(foreign);
    EXPECT_TRUE(layoutManager->redrawn.empty());
    // The token leaves the text: its range is not found and nothing is invalidated.
    storage->replaceCharactersInRange(NSMakeRange(0, storage->length()), std::u16string_view(u"plain"));
    EXPECT_EQ(made->attachmentRange().location, NSNotFound);
    // Passes the controller's own view, so the request is not refused as foreign and only the
    // missing range stops it.
    made->relayoutInlineAttachmentView(made->inlineAttachmentView());
    EXPECT_TRUE(layoutManager->relaidOut.empty());

    // Refused creations, each reported.
    {
        // Collects the assertion failures raised in this block, so they can be counted and matched
        // in the order of the two calls.
        SVAssertCapture assertions;
        EXPECT_FALSE(SVInlineAttachmentViewController::makeWithNibName("SVInlineAttachmentViewController"));
        EXPECT_FALSE(SVInlineAttachmentViewController::makeWithCoder());
        const auto failures = assertions.failures();
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].message,
                  "SVInlineAttachmentViewController should never be initialized from nib.");
        EXPECT_EQ(failures[1].message, "SVInlineAttachmentViewController should never be archived.");
    }

    // The display text system: made in a chain on first use; an unchanged text leaves it as it is.
    auto displayStorage = made->displayTextTextStorage();
    EXPECT_EQ(made->displayTextTextContainer()->lineFragmentPadding(), 2.0);
    // Writes the alt text set in placeToken() into the storage fetched above. That pointer shows
    // the new string afterwards, so the storage is filled and not replaced.
    made->updateDisplayTextTextStorage();
    EXPECT_EQ(displayStorage->string(), u"#harbour");
    const auto container = made->displayTextTextContainer()->size();
    made->updateDisplayTextTextStorage();
    EXPECT_EQ(made->displayTextTextContainer()->size(), container);
    EXPECT_EQ(displayStorage->string(), u"#harbour");
}
