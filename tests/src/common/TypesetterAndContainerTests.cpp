// The note typesetter's list indents on a note's styled text, the editor's text container and
// the single-file open panel delegate.
#include <gtest/gtest.h>

#include "../../frameworks/velloe_ui/NoteTextFixture.h"
#include "appkit/NSApplication.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "common/SVMTypesetter.h"
#include "common/SVMacTextContainer.h"
#include "common/SVSingleFileOpenPanelDelegate.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextController.h"

namespace {

// The note layout manager as the system makes it: a new note typesetter.
class NoteLayoutManager : public SVBaseLayoutManager, public SVMNoteTextLayoutManager {
public:
    NoteLayoutManager() { setTypesetter(SVMTypesetter::make()); }
};

struct LaidOutNote {
    std::shared_ptr<SVTextController> controller = SVTextController::make();
    std::shared_ptr<SVBaseLayoutManager> layoutManager;
    std::shared_ptr<NSTextContainer> container =
        NSTextContainer::make(NSMakeSize(300, NSTextContainerUnboundedLength));
    std::shared_ptr<NSTextView> textView;

    LaidOutNote(const std::shared_ptr<SVNote>& note, std::shared_ptr<SVBaseLayoutManager> manager)
        : layoutManager(std::move(manager)) {
        controller->setNote(note, false, layoutManager);
        layoutManager->addTextContainer(container);
        textView = NSTextView::make(NSMakeRect(0, 0, 300, 100), container);
    }
    NSRect fragment(NSUInteger glyph) { return layoutManager->lineFragmentRectForGlyphAtIndex(glyph); }
    NSRect used(NSUInteger glyph) { return layoutManager->lineFragmentUsedRectForGlyphAtIndex(glyph); }
};

std::shared_ptr<TTParagraphStyle> checklistStyle(int32_t direction) {
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    style->setLayoutWritingDirection(direction);
    return style->copy();
}

} // namespace

// Fonts: title bold 24 (advance 12, line 24, 8 after), body 13 (advance 6.5, line 13).
// Container 300 wide, padding 5.
TEST(SVMTypesetter, NoteTextLaysOutWithListIndentsAttachmentsAndChecklists) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"Title\n", TTParagraphStyleTitle),
                     NoteTextFixture::paragraph(u"Bullet item\n", TTParagraphStyleBulletList),
                     NoteTextFixture::paragraph(u"Buy milk\n", TTParagraphStyleChecklist, true, "T1"),
                     fixture.attachmentCharacter("IMG", kSVUTIPNG),
                     NoteTextFixture::paragraph(u"\nEnd", TTParagraphStyleBody)});
    LaidOutNote laid(fixture.note, std::make_shared<NoteLayoutManager>());

    // Title: 24 + 8 paragraph spacing.
    EXPECT_EQ(laid.fragment(0), NSMakeRect(0, 0, 300, 32));
    EXPECT_EQ(laid.used(0), NSMakeRect(0, 0, 70, 24));
    // The bullet paragraph is narrowed by its 24-point indent.
    EXPECT_EQ(laid.fragment(6), NSMakeRect(24, 32, 276, 13));
    EXPECT_EQ(laid.used(6), NSMakeRect(24, 32, 81.5, 13));
    // The checklist line leaves 26 points for its button.
    EXPECT_EQ(laid.fragment(18), NSMakeRect(26, 45, 274, 13));
    EXPECT_EQ(laid.used(18), NSMakeRect(26, 45, 62, 13));
    EXPECT_TRUE(laid.controller->trackedTodoParagraphAtIndexIfExists(18));
    // The attachment takes the available width (290) and 100 points above the baseline; the
    // line also holds the newline's descent (3.25).
    EXPECT_EQ(laid.layoutManager->attachmentFrameForGlyphAtIndex(27), NSMakeRect(5, 58, 290, 100));
    EXPECT_EQ(laid.fragment(27), NSMakeRect(0, 58, 300, 103.25));
    EXPECT_EQ(laid.fragment(29), NSMakeRect(0, 161.25, 300, 13));

    // The same text in a layout manager that is not the note's gets no list indents.
    auto plain = LaidOutNote(fixture.note, std::make_shared<SVBaseLayoutManager>());
    plain.layoutManager->setTypesetter(SVMTypesetter::make());
    EXPECT_EQ(plain.fragment(6), NSMakeRect(0, 32, 300, 13));
}

TEST(SVMTypesetter, DirectionsZoomAndTheEmptyLastLine) {
    NoteTextFixture fixture;
    auto ltr = checklistStyle(TTWritingDirectionLeftToRight);
    auto rtl = checklistStyle(TTWritingDirectionRightToLeft);
    auto natural = checklistStyle(TTWritingDirectionNatural);
    fixture.setText(
        {NSAttributedString(u"a\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(ltr)}}),
         NSAttributedString(u"b\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(rtl)}}),
         NSAttributedString(u"c\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(natural)}}),
         NSAttributedString(u"\u05e9\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(natural)}})});
    auto application = NSApplication::sharedApplication();
    application->setUserInterfaceLayoutDirection(NSUserInterfaceLayoutDirection::RightToLeft);
    LaidOutNote laid(fixture.note, std::make_shared<NoteLayoutManager>());
    auto zoom = SVMZoomController::make();
    zoom->setChecklistZoomFactor(2);
    laid.controller->setZoomController(zoom);
    laid.layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(0, 8));

    EXPECT_EQ(laid.fragment(0), NSMakeRect(52, 0, 248, 13)); // left to right: moved and narrowed
    EXPECT_EQ(laid.used(0).origin.x, 52);
    EXPECT_EQ(laid.fragment(2), NSMakeRect(0, 13, 248, 13)); // right to left: narrowed only
    // A natural direction is the paragraph's own, not the application's.
    EXPECT_EQ(laid.fragment(4), NSMakeRect(52, 26, 248, 13)); // Latin in a right-to-left app
    application->setUserInterfaceLayoutDirection(NSUserInterfaceLayoutDirection::LeftToRight);
    laid.layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(0, 8));
    EXPECT_EQ(laid.fragment(4), NSMakeRect(52, 26, 248, 13));
    EXPECT_EQ(laid.fragment(6), NSMakeRect(0, 39, 248, 13)); // Hebrew in a left-to-right app

    // The empty last line takes its style from the text view's typing attributes.
    EXPECT_EQ(laid.layoutManager->extraLineFragmentRect(), NSMakeRect(0, 52, 300, 12));
    NSAttributes typing = laid.textView->typingAttributes();
    typing[TTAttributeNameParagraphStyle] = NSAny(ltr);
    laid.textView->setTypingAttributes(typing);
    laid.layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(6, 2));
    EXPECT_EQ(laid.layoutManager->extraLineFragmentRect(), NSMakeRect(52, 52, 248, 12));
}

TEST(SVMTypesetter, TextControllerIsTheStylerOfANoteStorage) {
    NoteTextFixture fixture;
    LaidOutNote laid(fixture.note, std::make_shared<NoteLayoutManager>());
    auto typesetter = std::dynamic_pointer_cast<SVMTypesetter>(laid.layoutManager->typesetter());
    ASSERT_TRUE(typesetter);
    laid.layoutManager->ensureLayoutForTextContainer(laid.container); // the typesetter serves it
    EXPECT_EQ(typesetter->textController(), laid.controller);
    EXPECT_FALSE(SVMTypesetter::make()->textController());
}

TEST(SVMacTextContainer, EveryPointIsInside) {
    auto container = SVMacTextContainer::make(NSMakeSize(100, 100));
    EXPECT_TRUE(container->containsPoint(NSMakePoint(-50, 5000)));
    EXPECT_FALSE(NSTextContainer::make(NSMakeSize(100, 100))->containsPoint(NSMakePoint(-50, 5000)));
}

TEST(SVSingleFileOpenPanelDelegate, EnablesTheFileAndTheFoldersOnItsPath) {
    auto delegate = SVSingleFileOpenPanelDelegate::make(NSURL::fileURLWithPath("/data/reports/a.pdf"));
    struct Case {
        const char* path;
        bool enabled;
    } cases[] = {
        {"/data/reports/a.pdf", true},
        {"/data/reports", true},
        {"/data", true},
        {"/", false},
        {"/data/reports/b.pdf", false},
        {"/data/other", false},
        {"/data/rep", false},
        {"/data/reports/a.pdf/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delegate->panel(nullptr, NSURL::fileURLWithPath(c.path)), c.enabled) << c.path;
    }
    EXPECT_FALSE(
        SVSingleFileOpenPanelDelegate::make(std::nullopt)->panel(nullptr, NSURL::fileURLWithPath("/")));
}
