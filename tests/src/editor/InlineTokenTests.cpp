// Inline tokens (hashtags, mentions) in the editor: styled like the text around them, shown with
// the find highlight and the author's highlight, and faded in when just typed, each change
// redrawn through the token's controller.
#include "EditorTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSRegularExpression.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVInlineAttachmentView.h"

namespace {

// Puts hashtag tokens into a note and checks how their views follow the text around them. A
// token's view is placed by drawing, so openWithTokens() and later edits are followed by layOut(),
// and viewOf() then looks the view up among the layout manager's active supplemental views. The
// tests change the find pattern, the author highlight or the text, and read the result from the
// view's font, colours and alpha.
class InlineTokenTest : public EditorTest {
public:
    void SetUp() override {
        EditorTest::SetUp();
        attachmentsRegisterClasses(); // the token kind and its view
    }
    // "Trip #harbour" as the title, then "Plain #pier" as body text.
    void openWithTokens() {
        auto made = SVNote::newEmptyNoteInFolder(folder);
        // The tokens are made with the note as owner before the text that refers to them is put
        // together.
        harbour = tokenOf(made, "#harbour");
        pier = tokenOf(made, "#pier");
        auto title = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleTitle)->copy();
        auto body = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleBody)->copy();
        const NSAttributes titled{{TTAttributeNameParagraphStyle, NSAny(title)}};
        const NSAttributes plain{{TTAttributeNameParagraphStyle, NSAny(body)}};
        NSMutableAttributedString text;
        text.appendAttributedString(NSAttributedString(u"Trip ", titled));
        // The token's character gets the same paragraph style as the words before it; this is what
        // later makes one token bold and the other not.
        text.appendAttributedString(SVNote::attributedStringForAttachment(*harbour, titled));
        text.appendAttributedString(NSAttributedString(u"\nPlain ", plain));
        text.appendAttributedString(SVNote::attributedStringForAttachment(*pier, plain));
        made->setAttributedString(NSAttributedString(text));
        openEditor(made);
        layOut();
    }
    std::shared_ptr<SVInlineAttachment> tokenOf(const std::shared_ptr<SVNote>& owner,
                                                const std::string& shown) {
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, owner);
        token->setAltText(shown);
        return token;
    }
    // Lays the text out and draws it, which places the token views.
    void layOut() {
        // Layout comes first, then the drawing into a recording context that is current only for
        // this scope.
        view->layoutManager()->ensureLayoutForTextContainer(view->textContainer());
        auto context = NSGraphicsContext::makeRecording(true);
        NSGraphicsContextScope scope(context);
        view->svLayoutManager()->drawGlyphsForGlyphRange(NSMakeRange(0, storage()->length()),
                                                         view->textContainerOrigin());
    }
    std::shared_ptr<SVInlineAttachmentView> viewOf(const std::shared_ptr<SVInlineAttachment>& token) const {
        for (const auto& [identifier, shown] : view->svLayoutManager()->activeSupplementalViews()) {
            auto inlineView = std::dynamic_pointer_cast<SVInlineAttachmentView>(shown);
            // Compared by pointer, so two tokens showing the same text are still told apart.
            if (inlineView && inlineView->attachment() == token)
                return inlineView;
        }
        // Null means the token has no active view, for example because the text was not drawn
        // since it was added. Callers assert on it before use.
        return nullptr;
    }
    std::shared_ptr<SVInlineAttachment> harbour, pier;
};

TEST_F(InlineTokenTest, ATokenTakesTheStyleOfItsTextAndTheFindHighlight) {
    openWithTokens();
    auto inTitle = viewOf(harbour), inBody = viewOf(pier);
    ASSERT_TRUE(inTitle && inBody);
    EXPECT_TRUE(inTitle->inlineAttachmentDelegate()) << "the token's view was never wired to its controller";
    // The bold trait comes from the title style; the body token below is the counterpart without
    // it.
    EXPECT_TRUE(inTitle->textFont()->traits() & NSBoldFontMask);
    EXPECT_FALSE(inBody->textFont()->traits() & NSBoldFontMask);
    EXPECT_TRUE(NSDictionaryValue(inTitle->surroundingAttributes(), NSFontAttributeName).object<NSFont>());

    // Find in note: the layout manager hands its pattern to every token; the matching one is drawn
    // on the find highlight colour.
    view->svLayoutManager()->setHighlightPatternRegex(NSRegularExpression::make("harb").value());
    // "harb" occurs in "#harbour" and not in "#pier", so only one of the two is highlighted.
    EXPECT_TRUE(inTitle->isSearchHighlighted());
    EXPECT_FALSE(inBody->isSearchHighlighted());
    auto context = NSGraphicsContext::makeRecording(true);
    {
        // A context of its own, so the display list holds just what this one view draws.
        NSGraphicsContextScope scope(context);
        inTitle->drawRect(inTitle->bounds());
    }
    ASSERT_FALSE(context->displayList().empty());
    // The first entry is the highlight, as it has to lie beneath the token's text.
    EXPECT_EQ(context->displayList().front().color, NSColor::findHighlightColor()->cgColor());
}

TEST_F(InlineTokenTest, WhileAuthorHighlightsUpdateATokenShowsItsAuthorsHighlight) {
    openWithTokens();
    auto inBody = viewOf(pier);
    ASSERT_TRUE(inBody);
    // "#pier" ends the note, so its character is the last one in the storage.
    const NSRange token = NSMakeRange(storage()->length() - 1, 1);
    auto red = NSColor::systemRedColor();
    textController->authorHighlightsController()->performHighlightUpdatesForRange(token, *storage(), [&] {
        storage()->beginStyling();
        storage()->addAttribute(TTPresentationAttributeNameAuthorHighlightValue,
                                NSAny(NSDictionary{{SVAuthorHighlightValueHighlightColorKey,
                                                    NSAny(std::static_pointer_cast<NSObject>(red))},
                                                   {SVAuthorHighlightValueForegroundAlphaKey, NSAny(0.5)}}),
                                token);
        storage()->endStyling();
        // Drawn inside the callback, while the highlight update is still running, so that the
        // token's view picks up the values just set.
        layOut();
    });
    ASSERT_TRUE(inBody->highlightColor());
    EXPECT_TRUE(inBody->highlightColor()->isEqual(*red));
    // The alpha arrives unchanged from the dictionary set above.
    EXPECT_EQ(inBody->foregroundAlpha(), 0.5);
}

TEST_F(InlineTokenTest, ATokenTypedJustNowFadesInAndAsksToBeRedrawn) {
    openWithTokens();
    NSRunLoop::main().standin_runUntilIdle(); // the note's own tokens, new too, have faded in
    // Saved before the next token is made, which leaves "#new" as the only token not yet saved.
    ASSERT_TRUE(note->managedObjectContext()->save().has_value());
    auto typed = tokenOf(note, "#new");
    storage()->replaceCharactersInRange(NSMakeRange(storage()->length(), 0),
                                        SVNote::attributedStringForAttachment(*typed));
    storage()->fixupAfterEditing(); // styled as typed text is
    layOut();
    auto fresh = viewOf(typed);
    ASSERT_TRUE(fresh);
    // Still transparent because the run loop has not run since the drawing. Running it before this
    // line would let the fade finish and hide the starting value.
    EXPECT_EQ(fresh->alphaValue(), 0);
    // The older token is the control: it stays opaque through the same drawing.
    EXPECT_EQ(viewOf(harbour)->alphaValue(), 1);
    // Cleared so that the flag found at the end can only come from the fade.
    view->setNeedsDisplay(false);
    // Lets the fade run to its end, from 0 to 1.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(fresh->alphaValue(), 1);
    EXPECT_TRUE(view->needsDisplay()) << "the token's redraw did not reach the text view";
}

} // namespace
