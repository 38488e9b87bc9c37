// Drawing: rendering attachment views and checklist buttons for printing, find highlights, link
// attributes and the geometry answers the text views rely on.
#include "LayoutFixture.h"

#include <functional>
#include <limits>

#include "appkit/NSGraphicsContext.h"
#include "foundation/NSRegularExpression.h"
#include "velloe_support/SVLog.h"

namespace {

// Records what the layout manager draws and compares the recorded operations with the geometry of
// the views and lines they belong to. Some tests make a recording context current and call a
// drawing method directly; others take the context that display() returns. Either way the display
// list is then filtered by kind, colour or text. Two tests use no fixed expectation but compare a
// view that has already scrolled or been edited with one shown anew. The remaining tests ask the
// layout manager for link attributes, line counts, rectangles and the number of paragraphs it has
// typeset.
bool sameColor(const CGColor& a, const NSColor& b) {
    return a == b.cgColor();
}

// Copies the matching fills in drawing order, so the result stays usable whatever happens to the
// context. Strokes and text in the same colour are left out.
std::vector<CGDisplayOp> fillsOf(const NSGraphicsContext& context, const NSColor& color) {
    std::vector<CGDisplayOp> fills;
    for (const auto& op : context.displayList()) {
        if (op.kind == CGDisplayOpKind::Fill && sameColor(op.color, color))
            fills.push_back(op);
    }
    return fills;
}

} // namespace

TEST_F(LayoutTest, PrintRenderingDrawsAttachmentViewsAndButtonsIntoTheDisplayList) {
    auto attachment = newAttachment(kFocusableUTI);
    show(NoteTextBuilder()
             .paragraph("Packing list")
             .attachment(*attachment)
             .paragraphs(60)
             .checklistItem("Tent", true));
    auto view = viewOf(attachment);
    ASSERT_TRUE(view);
    // The attachment's text is scrolled out, the checklist item shows: printing shows both.
    const NSRange item = NSMakeRange(textView->textStorage()->length() - 5, 5);
    // Leaves the item 100 points below the top of the visible area, which takes the attachment,
    // sixty paragraphs further up, out of view.
    scrollTo(layoutManager->lineFragmentRectForGlyphAtIndex(item.location).origin.y - 100);
    ASSERT_TRUE(view->isHidden());
    auto buttons = layoutManager->todoButtonsForCharacterRange(item);
    ASSERT_EQ(buttons.size(), 1u);
    auto button = buttons[0];
    ASSERT_FALSE(button->isHidden());

    auto context = NSGraphicsContext::makeRecording(true);
    // Marks the context as one that is not a screen, as it is when printing.
    context->setDrawingToScreen(false);
    // Switched on just for this drawing. While it is set, the layout manager renders the views and
    // buttons into the context itself.
    layoutManager->setShouldManuallyRenderSeparateSubviews(true);
    {
        // The context is current until the end of this block, so nothing drawn later gets into the
        // recording.
        NSGraphicsContextScope scope(context);
        // Draws the whole text and not just the visible part, which is how the attachment that is
        // scrolled out comes to be drawn. The origin is the container's place in the text view, so
        // recorded rectangles can be compared directly with view frames.
        layoutManager->drawGlyphsForGlyphRange(NSMakeRange(0, textView->textStorage()->length()),
                                               textView->textContainerOrigin());
    }
    layoutManager->setShouldManuallyRenderSeparateSubviews(false);

    // The view's content lands where the view sits over its character.
    auto viewFills = fillsOf(*context, *NSColor::systemPurpleColor());
    ASSERT_EQ(viewFills.size(), 1u);
    EXPECT_EQ(viewFills[0].deviceRect(), view->frame());
    // The view and its controller must each be told once about the printing, not once per drawing
    // pass or subview.
    EXPECT_EQ(view->preparedForPrinting, 1);
    // Looks up the controller without making one, so the count read below belongs to the
    // controller that took part in the drawing.
    auto viewController = std::dynamic_pointer_cast<RecordingController>(
        layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(attachment)));
    EXPECT_EQ(viewController->preparedForPrinting, 1);
    // The rendering showed the view and left it as it was.
    EXPECT_TRUE(layoutManager->activeSupplementalViews().count(attachment->identifier()));

    // The ticked button is drawn inside its frame.
    auto buttonFills = fillsOf(*context, *NSColor::controlAccentColor());
    ASSERT_EQ(buttonFills.size(), 1u);
    EXPECT_TRUE(NSContainsRect(button->frame(), buttonFills[0].deviceRect()));
    // The text is in the same display list.
    bool textDrawn = false;
    for (const auto& op : context->displayList())
        textDrawn |= op.kind == CGDisplayOpKind::Text && op.text == "Tent";
    EXPECT_TRUE(textDrawn);
    // On paper the real buttons stay out of the way.
    EXPECT_TRUE(button->isHidden());
    // Switching manual rendering off does not bring the button back. It stays hidden and listed in
    // this set until unHideVisibleTodoButtons() is called, so a caller that prints has to make
    // that call afterwards.
    EXPECT_EQ(layoutManager->hiddenTodosForManualLayout().count(button), 1u);
    layoutManager->unHideVisibleTodoButtons();
    EXPECT_FALSE(button->isHidden());
}

TEST_F(LayoutTest, FindHighlightsAreRoundedAndTwoPointsShorterThanTheirLines) {
    show(NoteTextBuilder()
             .paragraph("Harbour walk")
             .paragraph("No match here")
             .paragraph("back to the harbour"));
    // The pattern ignores case, so it matches "Harbour" in the first paragraph and "harbour" in
    // the last, and nothing in the second.
    layoutManager->setHighlightPatternRegex(
        *NSRegularExpression::make("harbour", NSRegularExpressionCaseInsensitive));
    auto context = NSGraphicsContext::makeRecording(true);
    {
        NSGraphicsContextScope scope(context);
        // Highlights belong to the background pass, which comes before the glyphs, so the text
        // stays readable on top of them.
        layoutManager->drawBackgroundForGlyphRange(NSMakeRange(0, textView->textStorage()->length()),
                                                   textView->textContainerOrigin());
    }
    auto fills = fillsOf(*context, *SVFindInNoteHighlightColor());
    ASSERT_EQ(fills.size(), 1u) << "one path for every match";
    const NSPoint origin = textView->textContainerOrigin();
    // Two characters from the end of the text is still inside the last paragraph, so this index
    // finds its line.
    const NSUInteger lastLineStart = textView->textStorage()->length() - 2;
    const NSRect lines[] = {layoutManager->lineFragmentRectForGlyphAtIndex(0),
                            layoutManager->lineFragmentRectForGlyphAtIndex(lastLineStart)};
    const auto& figures = fills[0].path.figures();
    // Both matches are figures of one path, in text order; the loop pairs the first with the first
    // line and the second with the last.
    ASSERT_EQ(figures.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(figures[i].kind, CGPathFigure::Kind::RoundedRect);
        EXPECT_EQ(figures[i].cornerWidth, 2.0);
        EXPECT_EQ(figures[i].cornerHeight, 2.0);
        EXPECT_DOUBLE_EQ(NSMinY(figures[i].rect), NSMinY(lines[i]) + origin.y + 1);
        EXPECT_DOUBLE_EQ(NSHeight(figures[i].rect), NSHeight(lines[i]) - 2);
        EXPECT_GT(NSWidth(figures[i].rect), 0);
    }
}

TEST_F(LayoutTest, LinkAttributesFollowTheAuthorHighlight) {
    struct Case {
        double highlight;
        CGFloat alpha;
        NSInteger underline;
    };
    // Values of zero and above leave the link opaque. Below zero the alpha is 1 + 0.6 * highlight:
    // -0.05 gives 0.97, -0.1 gives 0.94 and -1 gives 0.4. The underline is still there at -0.05
    // and gone at -0.1.
    const Case cases[] = {{0, 1.0, 1}, {-1, 0.4, 0}, {0.05, 1.0, 1}, {-0.05, 0.97, 1}, {-0.1, 0.94, 0}};
    show(NoteTextBuilder().paragraph("Link"));
    auto storage = textView->textStorage();
    const auto linkColor =
        SVBaseLayoutManager::defaultLinkTextAttributes().at(NSForegroundColorAttributeName).object<NSColor>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highlight);
        // Covers the four characters of "Link" and overwrites the value of the case before, so one
        // note serves all cases.
        storage->addAttribute(TTPresentationAttributeNameDerivedAuthorHighlightValue, NSAny(c.highlight),
                              NSMakeRange(0, 4));
        auto attributes = layoutManager->linkAttributesForLink(NSAny("https://example.com"), 1);
        auto color = attributes.at(NSForegroundColorAttributeName).object<NSColor>();
        ASSERT_TRUE(color);
        EXPECT_NEAR(color->alphaComponent(), c.alpha, 1e-6);
        // Both colours are made opaque first, so this compares the hue alone; the alpha has been
        // checked on its own above.
        EXPECT_EQ(color->colorWithAlphaComponent(1)->cgColor(),
                  linkColor->colorWithAlphaComponent(1)->cgColor());
        EXPECT_EQ(attributes.at(NSUnderlineStyleAttributeName).integerValue(), c.underline);
    }
}

TEST_F(LayoutTest, GeometryAnswers) {
    // In this text "One" starts at 0, "Two" at 4 and "Three" at 8. The range (5, 2) used at the
    // end is therefore the "wo" of "Two", whose rectangle must still begin at the container's left
    // edge.
    show(NoteTextBuilder().paragraph("One").paragraph("Two").paragraph("Three"));
    NSRange firstLine{};
    // Fills in the range of the first line, which includes its line break: four characters, so it
    // ends at index 4, where "Two" begins.
    layoutManager->lineFragmentRectForGlyphAtIndex(0, &firstLine);
    // A range that ends where a line ends counts the next line too.
    EXPECT_EQ(layoutManager->lineCountForCharacterRange(firstLine), 2u);
    EXPECT_EQ(layoutManager->lineCountForCharacterRange(NSMakeRange(0, 1)), 1u);
    // The end of this range does not fit the integer type and wraps round to 1. It must count as
    // no lines and not as a short range at the start.
    EXPECT_EQ(
        layoutManager->lineCountForCharacterRange(NSMakeRange(std::numeric_limits<NSUInteger>::max(), 2)),
        0u);

    const NSUInteger length = textView->textStorage()->length();
    // Has to exist before the failing call, so that the message is captured.
    SVLogCapture log;
    // Starts at 0 so that the NSNotFound checked below can have come from the call alone.
    NSRange effective{0, 0};
    EXPECT_FALSE(layoutManager->textContainerForGlyphAtIndex(length + 1, &effective));
    EXPECT_EQ(effective.location, NSNotFound);
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "index out of bounds"));
    // The index just past the last character is still accepted, and the caller may pass no range
    // to fill in.
    EXPECT_TRUE(layoutManager->textContainerForGlyphAtIndex(length, nullptr));

    // Line rectangles of a range are the union of its lines.
    const NSRect two = layoutManager->lineRectForRange(NSMakeRange(0, NSMaxRange(firstLine) + 1));
    EXPECT_DOUBLE_EQ(two.size.height, 2 * layoutManager->lineFragmentRectForGlyphAtIndex(0).size.height);
    // An empty range at the end of the text gives the null rectangle, which has to be tested with
    // CGRectIsNull and not by comparing with zero.
    EXPECT_TRUE(CGRectIsNull(layoutManager->lineRectForRange(NSMakeRange(length, 0))));
    // Bounding rectangles of left-to-right text reach back to the container's left edge.
    EXPECT_EQ(layoutManager->boundingRectForGlyphRange(NSMakeRange(5, 2), textView->textContainer()).origin.x,
              0);
}

TEST_F(LayoutTest, UnchangedContainerSizeDoesNotLayTheTextOutAgain) {
    show(NoteTextBuilder().paragraphs(5));
    // A running count, read after the note has been laid out once. An equal value later means that
    // no paragraph was typeset again.
    const size_t typeset = layoutManager->numberOfTypesetParagraphs();
    auto container = textView->textContainer();
    container->setSize(container->size());
    display();
    EXPECT_EQ(layoutManager->numberOfTypesetParagraphs(), typeset);
    // A column 50 points narrower breaks lines elsewhere, so this time the paragraphs must be
    // typeset again and the cached size must follow.
    container->setSize(NSMakeSize(container->size().width - 50, container->size().height));
    display();
    EXPECT_GT(layoutManager->numberOfTypesetParagraphs(), typeset);
    EXPECT_EQ(layoutManager->cachedTextContainerSize(), container->size());
}

TEST_F(LayoutTest, ListMarkersSitInTheIndentOnTheSideTheParagraphsTextTakes) {
    // Hebrew items in the natural direction are right to left by their text; an English one is
    // left to right. Each marker sits beyond the leading edge of its text, in the indent.
    show(
        NoteTextBuilder()
            .paragraph("Shopping")
            .listItem("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", TTParagraphStyleNumberedList)
            .listItem("\xD7\x97\xD7\x9C\xD7\x91", TTParagraphStyleBulletList)
            .listItem("\xD7\x9C\xD7\x97\xD7\x9D", TTParagraphStyleNumberedList, TTWritingDirectionRightToLeft)
            .listItem("hello world", TTParagraphStyleNumberedList));
    auto context = NSGraphicsContext::makeRecording(true);
    {
        NSGraphicsContextScope scope(context);
        layoutManager->drawGlyphsForGlyphRange(NSMakeRange(0, textView->textStorage()->length()),
                                               textView->textContainerOrigin());
    }
    struct Drawn {
        std::string text;
        NSRect rect;
        CGFloat baseline;
    };
    std::vector<Drawn> drawn;
    // Keeps the text operations alone and copies what is needed: the string, its rectangle and the
    // height of its baseline.
    for (const auto& op : context->displayList())
        if (op.kind == CGDisplayOpKind::Text)
            drawn.push_back({op.text, op.deviceRect(), op.devicePoint().y});
    // Looks for the item as part of a drawn string, since one operation may hold more than the
    // word itself.
    auto find = [&](const std::string& text, size_t from = 0) -> std::optional<Drawn> {
        for (size_t i = from; i < drawn.size(); ++i)
            if (drawn[i].text.find(text) != std::string::npos)
                return drawn[i];
        return std::nullopt;
    };
    struct Case {
        std::string item, marker;
        bool rightToLeft;
    };
    // Numbering starts over at "1." after the bullet item. The English item then gets "2.": it
    // continues the list of the item above although its direction differs.
    for (const auto& c : std::vector<Case>{{"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "1.", true},
                                           {"\xD7\x97\xD7\x9C\xD7\x91", "\xE2\x80\xA2", true},
                                           {"\xD7\x9C\xD7\x97\xD7\x9D", "1.", true},
                                           {"hello world", "2.", false}}) {
        SCOPED_TRACE(c.item);
        auto item = find(c.item);
        ASSERT_TRUE(item);
        // The marker drawn on the item's line.
        std::optional<Drawn> marker;
        // The text alone does not identify a marker, because "1." is drawn for two items. The one
        // wanted shares the item's baseline to within a point.
        for (const auto& d : drawn)
            if (d.text == c.marker && std::abs(d.baseline - item->baseline) < 1)
                marker = d;
        ASSERT_TRUE(marker);
        // Right-to-left text begins at its right edge, so the marker must start where the text
        // ends on the right or beyond it. For left-to-right text it must end at or before the left
        // edge.
        if (c.rightToLeft)
            EXPECT_GE(NSMinX(marker->rect), NSMaxX(item->rect));
        else
            EXPECT_LE(NSMaxX(marker->rect), NSMinX(item->rect));
    }
}

// A scroll stop draws what a fresh view of the same place draws, whatever the stops before it
// drew: nothing of an earlier stop's lines, runs or views is left in its drawing.
TEST_F(LayoutTest, AScrollStopDrawsWhatAFreshViewOfThePlaceDraws) {
    NoteTextBuilder builder;
    // Every block mixes headings, attachments, buttons, list markers and wrapped text, so both
    // stops have operations of many kinds that could be carried over by mistake.
    for (int block = 0; block < 8; ++block) {
        const std::string name = std::to_string(block);
        builder.paragraph("Heading " + name)
            .attachment(*newAttachment(kRecordingUTI))
            .checklistItem("Item " + name, block % 2 == 0)
            .listItem("Step " + name, TTParagraphStyleNumberedList)
            .paragraph("A paragraph long enough to wrap over more than one line in the preview's "
                       "column, so that lines of one run follow lines of several: " +
                       name)
            .paragraphs(12, "Block " + name);
    }
    show(builder);
    // Turns each operation into its description and rectangle. The lists are compared element by
    // element, so the drawing order counts as well.
    auto drawing = [](const std::shared_ptr<NSGraphicsContext>& context) {
        std::vector<std::string> ops;
        for (const auto& op : context->displayList())
            ops.push_back(op.description() + " @ " + NSStringFromRect(op.deviceRect()));
        return ops;
    };
    const auto top = drawing(controller->view()->display());
    ASSERT_FALSE(top.empty());
    const CGFloat later = textView->frame().size.height * 2 / 3;
    scrollTo(later);
    // Drawn by the view that has already drawn the top; it is compared at the end with the same
    // stop in a view shown anew.
    const auto laterAfterTop = drawing(controller->view()->display());
    scrollTo(0);
    EXPECT_EQ(drawing(controller->view()->display()), top);

    // The same builder is shown again, so both views hold the same attachments and the offset
    // worked out above fits both.
    show(builder);
    scrollTo(later);
    const auto laterFresh = drawing(controller->view()->display());
    // Makes sure that the stops really differ. If scrolling had no effect, the comparisons before
    // and after would hold for any drawing.
    EXPECT_NE(laterFresh, top);
    EXPECT_EQ(laterAfterTop, laterFresh);
}

// Edits between two drawings of the same view (an item no longer in the list, one put in front,
// the first one gone, characters typed into an item) leave the list markers and text drawn as a
// fresh view of the edited note draws them.
TEST_F(LayoutTest, ListMarkersDrawnAfterEditsAreThoseOfAFreshViewOfTheEditedNote) {
    NoteTextBuilder builder;
    builder.paragraph("Steps");
    for (const char* step : {"Pack", "Walk", "Swim", "Rest", "Eat"})
        builder.listItem(step, TTParagraphStyleNumberedList);
    builder.paragraph("Done").listItem("Again", TTParagraphStyleBulletList);
    show(builder);
    // Compares text operations alone, with their places: the markers and the words of the items.
    auto drawing = [](const std::shared_ptr<NSGraphicsContext>& context) {
        std::vector<std::string> texts;
        for (const auto& op : context->displayList())
            if (op.kind == CGDisplayOpKind::Text)
                texts.push_back(op.text + " @ " + NSStringFromRect(op.deviceRect()));
        return texts;
    };
    auto numbered = [] {
        auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleNumberedList);
        return NSAny(style->copy());
    };
    // Each edit in turn, from where the text stands after the one before.
    const std::vector<std::pair<std::string, std::function<void(NSTextStorage&)>>> edits = {
        {"the second item made plain",
         [](NSTextStorage& s) { s.removeAttribute(TTAttributeNameParagraphStyle, NSMakeRange(11, 5)); }},
        {"an item put in front",
         [&](NSTextStorage& s) {
             s.replaceCharactersInRange(NSMakeRange(6, 0), std::string_view("Plan\n"));
             s.addAttribute(TTAttributeNameParagraphStyle, numbered(), NSMakeRange(6, 5));
         }},
        {"the first item gone", [](NSTextStorage& s) { s.deleteCharactersInRange(NSMakeRange(6, 5)); }},
        {"characters typed into an item",
         [](NSTextStorage& s) { s.replaceCharactersInRange(NSMakeRange(20, 0), std::string_view("ming")); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Draws before the edit, so that there are markers and lines from the earlier text which
        // the edit has to replace.
        display();
        auto storage = textView->textStorage();
        edit(*storage);
        const auto edited = drawing(controller->view()->display());
        // A copy of the edited text, taken before show() puts up the next note. The view shown
        // from it is both the reference for this edit and the starting point of the next one.
        const NSAttributedString text(*storage);
        ASSERT_FALSE(edited.empty());

        show(NoteTextBuilder().text(text));
        EXPECT_EQ(edited, drawing(controller->view()->display()));
    }
}
