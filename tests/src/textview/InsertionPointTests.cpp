// The insertion point the note text view draws as a layer: when it is drawn, and where it stands
// next to attachments and in empty paragraphs.
#include "TextViewTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/text/NSParagraphStyle.h"
#include "quartzcore/CALayer.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"

namespace {

// The tests hand the view this rectangle as the platform's proposal, and the expected frames are
// changes from it. Beside an attachment x, y and height may move. In an empty paragraph x is
// replaced by a position at one edge of the view, while y, width and height stay.
const NSRect kPlatformCaret = NSMakeRect(100, 10, 1, 20);

std::shared_ptr<SVTextAttachment> attachmentWithMargins(SVAttachmentBoundsMargins margins) {
    auto attachment = std::make_shared<SVTextAttachment>();
    attachment->setAttachmentBoundsMargins(margins);
    return attachment;
}

// The attachment characters are paired with the given attachments in order of appearance. The loop
// stops when either runs out, so a surplus character keeps no attribute and a surplus attachment
// is dropped. It reads result.string() because text has been moved from.
NSAttributedString withAttachments(std::u16string text,
                                   const std::vector<std::shared_ptr<SVTextAttachment>>& attachments) {
    NSMutableAttributedString result(NSAttributedString(std::move(text)));
    size_t next = 0;
    for (NSUInteger i = 0; i < result.length() && next < attachments.size(); ++i) {
        if (result.string()[i] == TTAttachmentCharacter) {
            result.addAttribute(NSAttachmentAttributeName, NSAny(attachments[next++]), NSMakeRange(i, 1));
        }
    }
    return NSAttributedString(result);
}

// The direction covers the whole text, so the empty paragraph at index 3 of "Hi\n\nX" has it too.
NSAttributedString withParagraphDirection(std::u16string text, NSWritingDirection direction) {
    auto style = NSMutableParagraphStyle::make();
    style->setBaseWritingDirection(direction);
    return NSAttributedString(std::move(text), {{NSParagraphStyleAttributeName, NSAny(style->copy())}});
}

// "Hi", an empty checklist item one level deep (natural direction), then "X".
NSAttributedString withEmptyListParagraph() {
    // The item's newline is at index 3, where the cases put the caret. It carries two paragraph
    // styles: the platform's, which sets no direction of its own, and the note's, which makes it a
    // checklist item with indent 1.
    auto list = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    list->setIndent(1);
    NSMutableAttributedString text(NSAttributedString(u"Hi\n"));
    text.appendAttributedString(NSAttributedString(
        u"\n", {{NSParagraphStyleAttributeName, NSAny(NSMutableParagraphStyle::make()->copy())},
                {TTAttributeNameParagraphStyle, NSAny(list->copy())}}));
    text.appendAttributedString(NSAttributedString(u"X"));
    return NSAttributedString(text);
}

} // namespace

class InsertionPointTest : public TextViewTest {
public:
    // Passing no layout manager keeps the one the view was made with. The storage member is
    // reassigned on each call, so it refers to the latest view's text. The selection is set last
    // because the caret index counts in the new text.
    std::shared_ptr<SVMacBaseTextView>
    viewWithText(const NSAttributedString& text, NSUInteger caret,
                 std::shared_ptr<NSLayoutManager> layoutManager = nullptr) {
        auto view = SVMacBaseTextView::make(NSMakeRect(0, 0, 400, 300));
        // The swap comes before the storage is attached, since the later view->layoutManager() has
        // to return the replacement.
        if (layoutManager)
            view->textContainer()->replaceLayoutManager(layoutManager);
        view->setTextContainerInset(NSMakeSize(12, 20));
        storage = TTTextStorage::make(text);
        storage->setStyler(controller);
        view->layoutManager()->replaceTextStorage(storage);
        view->setSelectedRange(NSMakeRange(caret, 0));
        return view;
    }
    // The source is registered as "keyboard." plus the locale, so "ar" becomes "keyboard.ar", and
    // a new context with that selection becomes the current one. The current context is shared by
    // the whole process, so a caller that needs no keyboard must clear it.
    void useKeyboard(const std::string& locale) {
        NSTextInputContext::standin_registerInputSource("keyboard." + locale, locale);
        auto input = NSTextInputContext::make();
        input->setSelectedKeyboardInputSource("keyboard." + locale);
        NSTextInputContext::setCurrentInputContext(input);
    }

    std::shared_ptr<SVTextController> controller = SVTextController::make();
    std::shared_ptr<TTTextStorage> storage;
};

TEST_F(InsertionPointTest, TheCaretStandsClearOfContentAttachmentsAndOnTheKeyboardsSideOfEmptyParagraphs) {
    struct Case {
        const char* name;
        NSAttributedString text;
        NSUInteger caret;
        std::optional<std::string> keyboard;
        bool rightToLeftInterface;
        std::optional<NSRect> expected; // nullopt: the platform draws, no caret layer
    };
    // The third margin lowers the caret's top and the fourth trims its bottom: {0, 5, 2, 3} turns
    // y 10 and height 20 into 12 and 20 - 2 - 3 = 15. The second decides the sideways step. At 5
    // the caret moves 4 back towards the attachment, from 100 to 96; at 0.5 it moves 2 away, to
    // 102. A right-to-left interface mirrors both, giving 104 and 98.
    const auto trailing5 = attachmentWithMargins({0, 5, 2, 3});
    const auto trailingHalf = attachmentWithMargins({0, 0.5, 0, 0});
    const auto first = attachmentWithMargins({0, 0.5, 1, 1});
    // Between two attachments the vertical margins come from the one before the caret: 1 and 1
    // give y 11 and height 18, not the 14 and 12 that these would give. With an attachment on the
    // caret's right, x stays at 100.
    const auto second = attachmentWithMargins({0, 8, 4, 4});
    // In the empty paragraphs 17 is the container inset of 12 plus 5 of padding inside the
    // container. A left-to-right keyboard puts the caret at 17, a right-to-left one at 400 - 17 =
    // 383. The list item adds 26 + 24 = 50 inwards, giving 67 and 333.
    const std::vector<Case> cases = {
        {"after an attachment with a wide trailing margin", withAttachments(u"A\uFFFCB", {trailing5}), 2,
         std::nullopt, false, NSMakeRect(96, 12, 1, 15)},
        {"the same in a right-to-left interface", withAttachments(u"A\uFFFCB", {trailing5}), 2, std::nullopt,
         true, NSMakeRect(104, 12, 1, 15)},
        {"after an attachment with a narrow trailing margin", withAttachments(u"A\uFFFCB", {trailingHalf}), 2,
         std::nullopt, false, NSMakeRect(102, 10, 1, 20)},
        {"the same in a right-to-left interface", withAttachments(u"A\uFFFCB", {trailingHalf}), 2,
         std::nullopt, true, NSMakeRect(98, 10, 1, 20)},
        {"between two attachments", withAttachments(u"A\uFFFC\uFFFCB", {first, second}), 2, std::nullopt,
         false, NSMakeRect(100, 11, 1, 18)},
        {"before an attachment", withAttachments(u"A\uFFFCB", {second}), 1, std::nullopt, false,
         NSMakeRect(100, 14, 1, 12)},
        {"empty paragraph, right-to-left keyboard", NSAttributedString(u"Hi\n\nX"), 3, "ar", false,
         NSMakeRect(400 - 17, 10, 1, 20)},
        {"empty paragraph, left-to-right keyboard", NSAttributedString(u"Hi\n\nX"), 3, "en_GB", false,
         NSMakeRect(17, 10, 1, 20)},
        {"empty last paragraph", NSAttributedString(u"Hi\n"), 3, "he", false,
         NSMakeRect(400 - 17, 10, 1, 20)},
        // The checklist's room (26) and one level (24) lie between the edge and the caret.
        {"empty list item, left-to-right keyboard", withEmptyListParagraph(), 3, "en_GB", false,
         NSMakeRect(17 + 50, 10, 1, 20)},
        {"empty list item, right-to-left keyboard", withEmptyListParagraph(), 3, "ar", false,
         NSMakeRect(400 - 17 - 50, 10, 1, 20)},
        {"empty paragraph of an explicit direction",
         withParagraphDirection(u"Hi\n\nX", NSWritingDirectionLeftToRight), 3, "ar", false, std::nullopt},
        {"a paragraph with text", NSAttributedString(u"Hi\n\nX"), 1, "ar", false, std::nullopt},
        {"no keyboard known", NSAttributedString(u"Hi\n\nX"), 3, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A keyboard set by an earlier case would otherwise still be current, and the case without
        // a known keyboard follows several that set one.
        NSTextInputContext::setCurrentInputContext(nullptr);
        if (c.keyboard)
            useKeyboard(*c.keyboard);
        // This setting belongs to the application, not the view, so each case sets it either way.
        // The last case is left-to-right, which is what later tests then find.
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
            c.rightToLeftInterface ? NSUserInterfaceLayoutDirection::RightToLeft
                                   : NSUserInterfaceLayoutDirection::LeftToRight);
        auto view = viewWithText(c.text, c.caret);
        view->drawInsertionPointInRect(kPlatformCaret, NSColor::blackColor(), true);
        auto layer = view->insertionCursorLayer();
        if (!c.expected) {
            EXPECT_FALSE(layer);
            continue;
        }
        // A missing layer ends the whole test here, because the next lines dereference it.
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->frame(), *c.expected);
        EXPECT_EQ(layer->superlayer(), view->layer());
    }
}

TEST_F(InsertionPointTest, TheCaretLayerHasAHaloAndLivesUntilTheNextBlink) {
    auto view = viewWithText(withAttachments(u"A\uFFFCB", {attachmentWithMargins({})}), 2);
    view->drawInsertionPointInRect(kPlatformCaret, NSColor::colorWithRed(1, 0.5, 0, 0.8), true);
    auto layer = view->insertionCursorLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->backgroundColor(), (CGColor{1, 0.5, 0, 0.8}));
    ASSERT_EQ(layer->sublayers().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Halo frames are in the caret layer's own coordinates: one strip at -1 and one at 1 flank
        // the one-point caret at 0, over its full height of 20.
        EXPECT_EQ(layer->sublayers()[i]->frame(), NSMakeRect(i == 0 ? -1.0 : 1.0, 0, 1, 20));
        auto halo = layer->sublayers()[i]->backgroundColor();
        ASSERT_TRUE(halo);
        // Each halo channel is one minus the caret's, so (1, 0.5, 0) becomes (0, 0.5, 1), and the
        // alpha is halved from 0.8 to 0.4.
        EXPECT_NEAR(halo->red, 0, 1e-9);
        EXPECT_NEAR(halo->green, 0.5, 1e-9);
        EXPECT_NEAR(halo->blue, 1, 1e-9);
        EXPECT_NEAR(halo->alpha, 0.4, 1e-9);
    }

    // Further requests leave the caret as it is; a turned-off request draws nothing.
    view->drawInsertionPointInRect(NSMakeRect(5, 5, 1, 5), NSColor::blackColor(), true);
    view->drawInsertionPointInRect(NSMakeRect(5, 5, 1, 5), NSColor::blackColor(), false);
    EXPECT_EQ(view->insertionCursorLayer(), layer);
    // The 102 dates from the first request: a zero trailing margin steps the caret 2 away from the
    // attachment, as a narrow one does.
    EXPECT_EQ(layer->frame(), NSMakeRect(102, 10, 1, 20));

    // The test's own pointer keeps the layer alive, so it can be checked both that the view let go
    // of it and that it left its parent layer.
    view->blinkCaret(nullptr);
    EXPECT_FALSE(view->insertionCursorLayer());
    EXPECT_FALSE(layer->superlayer());

    // A selection draws no caret layer, nor does a caret in text away from attachments.
    view->setSelectedRange(NSMakeRange(0, 2));
    // The selected range ends right after the attachment, so standing next to one is not enough:
    // the selection must be empty.
    view->drawInsertionPointInRect(kPlatformCaret, NSColor::blackColor(), true);
    EXPECT_FALSE(view->insertionCursorLayer());
    view = viewWithText(NSAttributedString(u"Text"), 2);
    view->drawInsertionPointInRect(kPlatformCaret, NSColor::blackColor(), true);
    EXPECT_FALSE(view->insertionCursorLayer());
}

TEST_F(InsertionPointTest, TheCaretIsNotDrawnWhileHiddenByTheHostOrWithTheSelection) {
    auto view = viewWithText(withAttachments(u"A\uFFFCB", {attachmentWithMargins({})}), 2);
    auto window = NSWindow::make();
    window->contentView()->addSubview(view);
    // The view must have the focus first, since without it shouldDrawInsertionPoint() is false
    // whatever the two flags say.
    ASSERT_TRUE(window->makeFirstResponder(view));
    struct Case {
        const char* name;
        bool hideCaret;
        bool hideSelection;
        bool drawn;
    };
    for (const Case& c :
         {Case{"shown", false, false, true}, Case{"caret hidden by the host", true, false, false},
          Case{"selection hidden", false, true, false}}) {
        SCOPED_TRACE(c.name);
        // Both flags are set in every round, so nothing carries over from the case before.
        view->setShouldHideCaret(c.hideCaret);
        view->setTextSelectionHidden(c.hideSelection);
        EXPECT_EQ(view->shouldDrawInsertionPoint(), c.drawn);
        view->updateInsertionPointStateAndRestartTimer(true);
        EXPECT_EQ(view->insertionCursorLayer() != nullptr, c.drawn);
        view->blinkCaret(nullptr); // turns it off
        EXPECT_FALSE(view->insertionCursorLayer());
        view->blinkCaret(nullptr); // and on again when it may be drawn
        EXPECT_EQ(view->insertionCursorLayer() != nullptr, c.drawn);
        // This third blink turns the caret off again, so the next case does not start with a layer
        // left from this one.
        view->blinkCaret(nullptr);
    }
    view->setTextSelectionHidden(true);
    // Hiding the selection keeps the background attribute but makes its colour fully transparent.
    // The attribute must be present in both states, because its colour is dereferenced.
    EXPECT_EQ(NSDictionaryValue(view->selectedTextAttributes(), NSBackgroundColorAttributeName)
                  .object<NSColor>()
                  ->alphaComponent(),
              0);
    view->setTextSelectionHidden(false);
    EXPECT_NE(NSDictionaryValue(view->selectedTextAttributes(), NSBackgroundColorAttributeName)
                  .object<NSColor>()
                  ->alphaComponent(),
              0);

    // A view that loses focus takes its caret away.
    view->setShouldHideCaret(false);
    view->updateInsertionPointStateAndRestartTimer(true);
    // The caret must be showing before the focus goes, or the check after it would pass without
    // anything having been removed.
    ASSERT_TRUE(view->insertionCursorLayer());
    ASSERT_TRUE(window->makeFirstResponder(nullptr));
    EXPECT_FALSE(view->insertionCursorLayer());
    EXPECT_FALSE(view->shouldDrawInsertionPoint());
}

TEST_F(InsertionPointTest, TheNoteLayoutManagerLeavesTheCaretBesideItsCharacter) {
    // The note layout manager widens the rectangles it answers to the line's start (for selection
    // drawing); the caret must still stand at its character, as with the plain layout manager.
    auto plain = viewWithText(NSAttributedString(u"Harbour walk"), 3);
    auto note = viewWithText(NSAttributedString(u"Harbour walk"), 3, SVLayoutManager::make());
    // If the replacement had not taken effect, two plain layout managers would be compared and
    // would agree trivially.
    ASSERT_TRUE(std::dynamic_pointer_cast<SVLayoutManager>(note->layoutManager()));
    const NSRect expected = plain->insertionPointRect();
    // The plain caret must lie right of the line's start. Otherwise a rectangle widened to that
    // start would have the same x, and the comparison below could not tell them apart.
    EXPECT_GT(expected.origin.x, note->textContainerOrigin().x);
    EXPECT_EQ(note->insertionPointRect(), expected);
}
