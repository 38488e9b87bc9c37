// Dragging checklist items: where the drop lands, the insertion line, the indent and direction
// the item adopts, blank lines of tabs, copies, undo, and indexes outside the text.
#include "EditorTestSupport.h"
#include "editor/SVChecklistDragUtilities.h"
#include "foundation/NSString.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVTodoButton.h"

namespace {

// Runs whole checklist drags inside the process and compares the text, styles, caret and insertion
// line that result. A test describes its text as a list of these values; paragraphs() turns them
// into an attributed string, and open() loads it and places the checkboxes. drag() starts a drag
// on the view and plays the destination in a callback, which enters, updates, drops and ends in
// that order. Checkbox frames are valid only after a layout, so placeButtons() runs after opening
// and after each drag. Paragraph numbers refer to the text as it stands at that moment, so they
// change from one drag to the next.
struct Line {
    std::u16string text;
    int32_t style = TTParagraphStyleChecklist;
    NSUInteger indent = 0;
    int32_t direction = TTWritingDirectionNatural;
};

NSAttributedString paragraphs(const std::vector<Line>& lines) {
    NSMutableAttributedString text;
    for (const auto& line : lines) {
        auto style = TTMutableParagraphStyle::paragraphStyleNamed(line.style);
        // A fresh identifier keeps neighbouring paragraphs apart even when the rest of their
        // styles is equal.
        style->setTrackingUUID(NSUUID::UUID().UUIDString());
        style->setIndent(line.indent);
        style->setWritingDirection(line.direction);
        if (line.style == TTParagraphStyleChecklist)
            style->setTodo(TTTodo::todo());
        // The stored value is a copy, so the attribute does not share the mutable style built
        // above.
        text.appendAttributedString(NSAttributedString(
            line.text, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
    }
    return NSAttributedString(text);
}

class ChecklistDragTest : public EditorTest {
public:
    // Each entry but the last needs its own newline at the end; without it two entries would run
    // together into one paragraph.
    void open(const std::vector<Line>& lines) {
        openEditor(noteWithText(paragraphs(lines)));
        placeButtons();
    }
    // The glyphs must be laid out first, since the buttons are placed beside the laid-out lines.
    // The update covers the whole text, so that each item a test asks about can have its button.
    void placeButtons() {
        view->layoutManager()->ensureLayoutForTextContainer(view->textContainer());
        view->svLayoutManager()->updateSubviewsForCharacterRange(NSMakeRange(0, storage()->length()),
                                                                 view->textContainerOrigin());
    }
    // Walks from one line range to the next, starting at 0. In "Milk\nEggs" number 0 gives {0, 5},
    // newline included, and number 1 gives {5, 4}. The number has to name an existing paragraph,
    // as the walk does not check for the end of the text.
    NSRange paragraph(size_t number) const {
        NSUInteger at = 0;
        const std::u16string string = text();
        for (size_t i = 0;; ++i) {
            NSRange range = NSString::lineRangeForRange(string, NSMakeRange(at, 0));
            if (i == number)
                return range;
            at = NSMaxRange(range);
        }
    }
    // A point in the upper or lower part of the paragraph's text.
    NSPoint pointIn(size_t number, bool below) {
        // The newline is left out so that the rectangle measures the visible text only. A
        // paragraph that is nothing but a newline keeps it, because otherwise there would be no
        // glyph to measure.
        NSRange range = paragraph(number);
        if (range.length > 1 && text()[NSMaxRange(range) - 1] == u'\n')
            range.length -= 1;
        auto layout = view->layoutManager();
        NSRect rect = layout->boundingRectForGlyphRange(layout->glyphRangeForCharacterRange(range),
                                                        view->textContainer());
        // Glyph rectangles are relative to the text container, so its origin is added to get view
        // coordinates. One point inside the top or bottom edge puts the result clearly in one half
        // of the paragraph.
        const NSPoint origin = view->textContainerOrigin();
        return NSMakePoint(origin.x + rect.origin.x + 10,
                           origin.y + (below ? NSMaxY(rect) - 1 : rect.origin.y + 1));
    }
    std::shared_ptr<SVTrackedParagraph> item(size_t number) {
        return SVChecklistDragUtilities::itemAtIndex(*view, paragraph(number).location);
    }
    // Drags item `from` onto paragraph `to` of the same view; answers whether it dropped.
    bool drag(size_t from, size_t to, bool below, NSEventModifierFlags flags = 0) {
        auto dragged = item(from);
        EXPECT_TRUE(dragged) << "paragraph " << from << " is no item";
        if (!dragged)
            return false;
        // The drop point is computed before the drag starts, from the layout the user would see
        // when picking the item up.
        const NSPoint point = pointIn(to, below);
        bool dropped = false;
        // Stands in for the dragging session. It runs while
        // beginDragForTrackedChecklistParagraph() is on the stack, so the locals captured by
        // reference are alive, and it is cleared right afterwards so that it cannot outlive them.
        view->dragDestination = [&](const NSDraggingInfo& info) {
            // Only the location is replaced; the pasteboard and the source are the ones the view
            // itself supplied.
            NSDraggingInfo over{info.draggingPasteboard, point, info.draggingSource};
            // The modifier keys are global state, so they are set before the first destination
            // call and cleared at the end, or they would leak into the next drag.
            NSEvent::standin_setCurrentModifierFlags(flags);
            if (view->draggingEntered(over) != NSDragOperationNone &&
                view->draggingUpdated(over) != NSDragOperationNone) {
                (void)view->insertionCharacterIndexForDrag(over);
                // Sampled between the update and the drop, while the drag is still hovering. A
                // layer that merely exists does not count as shown; it must also sit in a
                // superlayer.
                lineShown =
                    view->checklistDragInsertionLayer() && view->checklistDragInsertionLayer()->superlayer();
                lineFrame = view->checklistDragInsertionLayer() ? view->checklistDragInsertionLayer()->frame()
                                                                : NSRect{};
                dropped = view->performDragOperation(over);
            }
            // Ends the drag whether or not the drop was accepted, so the view can clear its drag
            // state in both cases.
            view->draggingEnded(over);
            NSEvent::standin_setCurrentModifierFlags(0);
            return dropped;
        };
        view->beginDragForTrackedChecklistParagraph(dragged);
        view->dragDestination = nullptr;
        // A drop moves paragraphs, so the checkboxes are placed anew before the next step reads a
        // frame or a point.
        placeButtons();
        return dropped;
    }
    // Gives the text line by line without newlines: "Apples\nLeeks\n" becomes "Apples", "Leeks"
    // and an empty line. An empty text gives an empty list.
    std::vector<std::u16string> lines() const {
        std::vector<std::u16string> result;
        const std::u16string string = text();
        for (NSUInteger at = 0; at < string.size();) {
            NSRange range = NSString::lineRangeForRange(string, NSMakeRange(at, 0));
            std::u16string line = string.substr(range.location, range.length);
            if (!line.empty() && line.back() == u'\n')
                line.pop_back();
            result.push_back(line);
            at = NSMaxRange(range);
        }
        // A final newline leaves an empty line below it, which the editor shows as a paragraph.
        if (!string.empty() && string.back() == u'\n')
            result.push_back(u"");
        return result;
    }
    bool lineShown = false;
    NSRect lineFrame{};
};

TEST(ChecklistDragUtilities, ABlankLineCountsItsTabsAndAnyOtherLineNone) {
    struct Case {
        std::u16string line;
        NSUInteger tabs;
    };
    // Any character that is not white space sets the count to 0, wherever it stands, as in
    // "\tx\t". Spaces and no-break spaces keep the line blank but add nothing, so a tab, a
    // no-break space and two tabs give 3.
    for (const auto& [line, tabs] : {Case{u"\t\t\n", 2}, Case{u"\t \t", 2}, Case{u"  \n", 0}, Case{u"", 0},
                                     Case{u"\tx\t\n", 0}, Case{u"\t\u00a0\t\t", 3}, Case{u"\n", 0}}) {
        EXPECT_EQ(SVChecklistDragUtilities::tabIndentationEqualivantForString(line), tabs) << NSUTF8(line);
    }
}

TEST_F(ChecklistDragTest, IndexesOutsideTheTextHaveNoItem) {
    open({{u"Milk\n"}, {u"Eggs"}});
    EXPECT_TRUE(SVChecklistDragUtilities::itemAtIndex(*view, 0));
    EXPECT_TRUE(SVChecklistDragUtilities::itemAtIndex(*view, 8));
    // "Milk\nEggs" has 9 characters, so 8 is the last valid index and 9 the first one outside.
    // Subtracting 1 from an unsigned 0 wraps round to the largest value, which must be rejected as
    // well.
    for (NSUInteger outside : {NSUInteger(9), NSUInteger(10), NSUInteger(0) - 1, NSNotFound})
        EXPECT_FALSE(SVChecklistDragUtilities::itemAtIndex(*view, outside)) << outside;
    // Above the first item and below the last there is no neighbour: the line sits 3 points off
    // the item's own checkbox.
    view->setIsDraggingChecklistItem(true);
    // The insertion rectangle depends on both drag flags; the end of this test clears this one and
    // gets no line.
    view->setIsDraggingOverChecklistItem(true);
    auto first = item(0), last = item(1);
    auto layout = view->svLayoutManager();
    const NSRect firstBox = layout->todoButtonForTrackedParagraphIfExists(first)->frame();
    const NSRect lastBox = layout->todoButtonForTrackedParagraphIfExists(last)->frame();
    EXPECT_EQ(SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(first, true, *view).origin.y,
              NSMinY(firstBox) - 3.0);
    const NSRect below = SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(last, false, *view);
    EXPECT_EQ(below.origin.y, NSMaxY(lastBox) + 3.0);
    // The line takes its left edge and width from the checkbox and not from the text, and is one
    // point high.
    EXPECT_EQ(below.origin.x, lastBox.origin.x);
    EXPECT_EQ(below.size.width, lastBox.size.width);
    EXPECT_EQ(below.size.height, 1.0);
    // Without the drag state there is no line.
    view->setIsDraggingOverChecklistItem(false);
    // A height of zero is how the absence of a line is told.
    EXPECT_EQ(SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(last, false, *view).size.height,
              0.0);
}

TEST_F(ChecklistDragTest, TheLineLiesHalfwayBetweenShortItemsAndAboveTheLowerBoxNextToALongOne) {
    const std::u16string longText(400, u'w');
    open({{u"One\n"}, {u"Two\n"}, {longText + u"\n"}, {u"Four"}});
    // Guards the premise of the test: unless the text wraps to several lines, this item would be
    // treated as short and the checks below would mean something else.
    ASSERT_GE(view->svLayoutManager()->lineCountForCharacterRange(paragraph(2)), 3u);
    view->setIsDraggingChecklistItem(true);
    view->setIsDraggingOverChecklistItem(true);
    auto layout = view->svLayoutManager();
    auto box = [&](size_t number) {
        return layout->todoButtonForTrackedParagraphIfExists(item(number))->frame();
    };
    auto lineY = [&](size_t number, bool above) {
        return SVChecklistDragUtilities::insertionRectForTrackedTodoParagraph(item(number), above, *view)
            .origin.y;
    };
    // The gap between two short items has one line, whether it is asked for below the upper item
    // or above the lower one. If one box ended at 20 and the next began at 30, it would lie at 25.
    EXPECT_EQ(lineY(0, false), (NSMaxY(box(0)) + NSMinY(box(1))) / 2);
    EXPECT_EQ(lineY(1, true), (NSMaxY(box(0)) + NSMinY(box(1))) / 2);
    EXPECT_EQ(lineY(1, false), NSMinY(box(2)) - 3.0); // the neighbour below is long
    EXPECT_EQ(lineY(2, true), NSMinY(box(2)) - 3.0);  // the item itself is long
    // One long item on either side of the gap is enough to give up the halfway rule. The line then
    // lies 3 points above the lower box, even though that lower item is short.
    EXPECT_EQ(lineY(2, false), NSMinY(box(3)) - 3.0);
}

TEST_F(ChecklistDragTest, DropsLandAboveOrBelowByTheMiddleOfTheLine) {
    open({{u"Apples\n"}, {u"Leeks\n"}, {u"Bread\n"}, {u"Cheese"}});
    // Aims at the upper part of "Bread", so the item goes above it. Taking "Apples" out from above
    // moves the others up, which is why it ends as number 1 and not 2.
    EXPECT_TRUE(drag(0, 2, false));
    EXPECT_TRUE(lineShown);
    // "Leeks" and its newline take 6 characters and "Apples" another 6, which gives the caret
    // position 12 below.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Leeks", u"Apples", u"Bread", u"Cheese"}));
    // The caret ends at the end of the moved item, before its newline.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(12, 0));
    // Number 0 is "Leeks" by now, since each drag works on the result of the one before.
    EXPECT_TRUE(drag(0, 2, true));
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Apples", u"Bread", u"Leeks", u"Cheese"}));
    // The last item, without a newline, onto the top of the first.
    EXPECT_TRUE(drag(3, 0, false));
    // "Cheese" came without a newline and "Leeks" becomes the last line. The newline has to change
    // places with the move, or two items would merge or an empty line would be left at the end.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Cheese", u"Apples", u"Bread", u"Leeks"}));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(styleAt(*storage(), paragraph(i).location)->isChecklist()) << i;
    // A finished drop must leave no drag state behind, neither the flag nor the paragraph last
    // hovered over.
    EXPECT_FALSE(view->isDraggingChecklistItem());
    EXPECT_FALSE(view->trackedParagraphCurrentlyUnderDraggedChecklist());
}

TEST_F(ChecklistDragTest, DroppingOntoItselfChangesNothingAndACopyKeepsTheSource) {
    open({{u"Apples\n"}, {u"Leeks"}});
    const std::u16string before = text();
    EXPECT_FALSE(drag(0, 0, false)) << NSUTF8(text());
    EXPECT_EQ(text(), before);
    // Below itself is where it already is.
    (void)drag(0, 0, true);
    // Whether this drag reports a drop is left open; only the unchanged text counts.
    EXPECT_EQ(text(), before);
    EXPECT_FALSE(view->isDraggingChecklistItem());
    // Option alone makes a copy within the same note.
    EXPECT_TRUE(drag(0, 1, true, NSEventModifierFlagOption));
    // "Leeks" had no newline, so one has to be added before the copy can stand as a paragraph of
    // its own.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Apples", u"Leeks", u"Apples"}));
}

TEST_F(ChecklistDragTest, TheDroppedItemTakesTheTargetsIndentAndDirection) {
    open({{u"Top\n"},
          {u"Deep\n", TTParagraphStyleChecklist, 2},
          {u"\u05e9\u05dc\u05d5\u05dd\n", TTParagraphStyleChecklist, 1, TTWritingDirectionRightToLeft},
          {u"Plain text\n", TTParagraphStyleBody},
          {u"End", TTParagraphStyleBody}});
    // Indented onto a level-0 item: level 0.
    EXPECT_TRUE(drag(1, 0, false));
    EXPECT_EQ(lines()[0], u"Deep");
    EXPECT_EQ(styleAt(*storage(), paragraph(0).location)->indent(), 0u);
    // Onto a right-to-left item at level 1: right to left, level 1.
    EXPECT_TRUE(drag(0, 2, true));
    // After the first drop the order is "Deep", "Top" and the right-to-left item. Moving number 0
    // below number 2 shifts the other two up, so "Deep" is found at 2.
    EXPECT_EQ(lines()[2], u"Deep");
    auto moved = styleAt(*storage(), paragraph(2).location);
    EXPECT_EQ(moved->indent(), 1u);
    EXPECT_EQ(moved->writingDirection(), TTWritingDirectionRightToLeft);
    // Onto the upper half of a non-blank ordinary line: level 0, a paragraph of its own above
    // the line, which keeps its text and style.
    EXPECT_TRUE(drag(2, 4, false));
    // "Deep" is taken from number 2, so "Plain text" moves up to 2 and the item fits in at 3,
    // above "End".
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Top", u"\u05e9\u05dc\u05d5\u05dd", u"Plain text",
                                                    u"Deep", u"End"}));
    auto dropped = styleAt(*storage(), paragraph(3).location);
    EXPECT_TRUE(dropped->isChecklist());
    // The level drops from the 1 adopted in the previous step; an ordinary line has no list level
    // to pass on.
    EXPECT_EQ(dropped->indent(), 0u);
    EXPECT_EQ(styleAt(*storage(), paragraph(2).location)->style(), TTParagraphStyleBody);
    EXPECT_EQ(styleAt(*storage(), paragraph(4).location)->style(), TTParagraphStyleBody);
}

TEST_F(ChecklistDragTest, ABlankLineOfTabsBecomesAnItemIndentedByItsTabs) {
    open({{u"Move me\n"},
          {u"Heading\n", TTParagraphStyleHeading},
          {u"\t\t\n", TTParagraphStyleBody},
          {u"End", TTParagraphStyleBody}});
    EXPECT_TRUE(drag(0, 2, false));
    // The item lands on the blank line; its leading white space is gone.
    const auto now = lines();
    // Searched by its text instead of a fixed number, because this test settles the item's style
    // and not its exact place.
    auto found = std::find(now.begin(), now.end(), u"Move me");
    ASSERT_NE(found, now.end()) << NSUTF8(text()) << view->selectedRange().location;
    auto style = styleAt(*storage(), paragraph(static_cast<size_t>(found - now.begin())).location);
    EXPECT_TRUE(style->isChecklist());
    // The item itself was at level 0; the 2 comes from the two tabs of the line it was dropped on.
    EXPECT_EQ(style->indent(), 2u);
}

TEST_F(ChecklistDragTest, UndoPutsTheCaretAtTheEndOfTheItemBeforeItsNewline) {
    open({{u"Apples\n"}, {u"Leeks\n"}});
    auto apples = item(0);
    view->setSelectedRangeToEndOfTodoTrackedParagraph(apples);
    // The item covers {0, 7} with its newline, so the caret stops at 6 and typing would continue
    // the item instead of starting the next line.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(6, 0));
    // A range past the text is clamped; the whole text's final newline is never passed.
    auto stale = std::make_shared<SVTrackedParagraph>(apples->paragraph(), NSMakeRange(7, 40));
    // The range {7, 40} would end at 47, but the text has 13 characters. It is cut to 13, and
    // stepping back over the final newline gives 12.
    view->setSelectedRangeToEndOfTodoTrackedParagraph(stale);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(12, 0));
    // Undoing the drop (one group, as one event makes it) restores the text and puts the caret
    // at the end of the dragged item.
    auto undo = storage()->undoManager();
    // Drops what opening the note may have recorded, so that the single undo below takes back the
    // drag and nothing else.
    undo->removeAllActions();
    undo->beginUndoGrouping();
    EXPECT_TRUE(drag(0, 1, true));
    undo->endUndoGrouping();
    // The text's final newline stays where it was, with the empty line after it.
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Leeks", u"Apples", u""}));
    // Moves the caret away first; the position 6 checked after the undo can then only come from
    // the undo itself.
    view->setSelectedRange(NSMakeRange(0, 0));
    undo->undo();
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"Apples", u"Leeks", u""}));
    EXPECT_EQ(view->selectedRange(), NSMakeRange(6, 0));
}

TEST_F(ChecklistDragTest, ADragStartsOnlyOnAnItemWithoutASelectionInAnEditableView) {
    open({{u"Apples\n"}, {u"Plain", TTParagraphStyleBody}});
    std::shared_ptr<SVTrackedParagraph> found;
    EXPECT_TRUE(view->canDragChecklistAtPoint(pointIn(0, false), &found));
    EXPECT_EQ(found, item(0));
    // Cleared so that the item found by the first call cannot pass for a result of the second.
    found.reset();
    EXPECT_FALSE(view->canDragChecklistAtPoint(pointIn(1, false), &found));
    EXPECT_FALSE(found);
    view->setSelectedRange(NSMakeRange(1, 2));
    // With text selected, a drag over the words is refused even though an item lies under the
    // point. The out parameter may be null.
    EXPECT_FALSE(view->canDragChecklistAtPoint(pointIn(0, false), nullptr));
    // A checklist button always starts a drag of its item.
    auto button = view->svLayoutManager()->todoButtonForTrackedParagraphIfExists(item(0));
    ASSERT_TRUE(button);
    EXPECT_TRUE(
        view->canDragChecklistAtPoint(NSMakePoint(NSMidX(button->frame()), NSMidY(button->frame())), &found));
    EXPECT_EQ(found, item(0));
    // Not editable: nothing starts.
    view->setEditable(false);
    view->setSelectedRange(NSMakeRange(0, 0));
    // Called directly, past canDragChecklistAtPoint(), so the start of the drag has to check for
    // itself that the view is editable. Neither the drag state nor the caret may change.
    view->beginDragForTrackedChecklistParagraph(item(0));
    EXPECT_FALSE(view->isDraggingChecklistItem());
    EXPECT_EQ(view->selectedRange(), NSMakeRange(0, 0));
}

TEST_F(ChecklistDragTest, OtherViewsLearnOfTheDragAndDrawingInTheWrongStateIsReported) {
    open({{u"Apples\n"}, {u"Leeks"}});
    // This view shows the same note as the dragging one, while the second shows a note of its own.
    // The two cases differ in what they learn about the origin of the drag.
    auto other = SVMacTextView::makeFromInterfaceFile(NSMakeRect(0, 0, 400, 600));
    auto otherEditor = std::make_shared<EditingEditorDouble>(note);
    other->setEditorController(otherEditor);
    auto stranger = SVMacTextView::makeFromInterfaceFile(NSMakeRect(0, 0, 400, 600));
    auto strangerEditor = std::make_shared<EditingEditorDouble>(noteWithText(NSAttributedString(u"x")));
    stranger->setEditorController(strangerEditor);
    // Refuses at once and never calls draggingEnded(), so the text stays as it is and the drag
    // state of the other views can still be read after the call.
    view->dragDestination = [](const NSDraggingInfo&) { return false; };
    view->beginDragForTrackedChecklistParagraph(item(1));
    view->dragDestination = nullptr;
    EXPECT_TRUE(other->isDraggingChecklistItem());
    EXPECT_FALSE(other->isDraggingChecklistFromDifferentNote());
    EXPECT_EQ(other->originatingChecklistDragTextview(), view);
    // A view on another note gets the dragged item and the mark that it is foreign, but not the
    // view the drag came from.
    EXPECT_TRUE(stranger->isDraggingChecklistFromDifferentNote());
    EXPECT_FALSE(stranger->originatingChecklistDragTextview());
    EXPECT_EQ(stranger->draggedChecklistTrackedParagraph(), item(1));
    // Both extra views are detached from their text storage before the test ends; the first one is
    // attached to the note that the main view also shows.
    other->removeFromTextStorage();
    stranger->removeFromTextStorage();

    SVAssertCapture capture;
    // Creates the wrong state on purpose: drawing the line while no drag is running must be
    // reported once and must not crash.
    view->setIsDraggingChecklistItem(false);
    view->drawChecklistDragInsertionIndicatorForTrackedTodoParagraph(item(0), true);
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_NE(capture.failures()[0].message.find("is not dragging a checklist"), std::string::npos);
}

} // namespace
