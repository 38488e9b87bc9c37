// Range selections of a table made with the mouse, the knobs and Shift with the arrows; the
// formatting of selected cells with its undo; author highlights after a merge and search
// highlights.
#include "TableEditingTestSupport.h"
#include "appkit/NSColor.h"
#include "foundation/NSRegularExpression.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableScrollView.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVTextController.h"

namespace {

// "type c0..c1 x r0..r1" of a selection ("cell c,r" for the edited cell).
std::string selectedSpans(SVTableAttachmentViewController& c) {
    auto t = c.table();
    auto s = c.tableSelection();
    auto span = [](const std::vector<NSUUID>& ids, const std::function<NSUInteger(const NSUUID&)>& index) {
        if (ids.empty())
            return std::string("-");
        return std::to_string(index(ids.front())) + ".." + std::to_string(index(ids.back()));
    };
    const auto columns =
        span(s->columns(), [&](const NSUUID& id) { return t->columnIndexForIdentifier(id); });
    const auto rows = span(s->rows(), [&](const NSUUID& id) { return t->rowIndexForIdentifier(id); });
    switch (s->type()) {
    case SVTableAttachmentSelectionType::Cell:
        return "cell " + edited(c);
    case SVTableAttachmentSelectionType::Columns:
        return "columns " + columns;
    case SVTableAttachmentSelectionType::Rows:
        return "rows " + rows;
    case SVTableAttachmentSelectionType::CellRange:
        return "range " + columns + " x " + rows;
    default:
        return "none";
    }
}

// A point of a cell in the window: offset from its centre, its bottom right or its top left.
enum class From { Centre, BottomRight, TopLeft };
struct Spot {
    NSUInteger column, row;
    CGFloat dx = 0, dy = 0;
    From from = From::Centre;
};

class TableSelectionTest : public TableEditingTest {
protected:
    NSPoint windowPoint(SVTableAttachmentViewController& c, const Spot& spot) {
        auto t = c.table();
        const NSRect cell = c.textViewManager()->frameOfCell(t->identifierForColumnAtIndex(spot.column),
                                                             t->identifierForRowAtIndex(spot.row));
        const NSPoint base = spot.from == From::Centre        ? NSMakePoint(NSMidX(cell), NSMidY(cell))
                             : spot.from == From::BottomRight ? NSMakePoint(NSMaxX(cell), NSMaxY(cell))
                                                              : NSMakePoint(NSMinX(cell), NSMinY(cell));
        const NSPoint p = NSMakePoint(base.x + spot.dx, base.y + spot.dy);
        return c.tableContentView()->convertPointToView(p, static_cast<const NSView*>(nullptr));
    }
    void mouse(EditedNote& note, NSEventType type, NSPoint point, NSEventModifierFlags flags = 0) {
        note.window->sendEvent(NSEvent::mouseEvent(type, point, flags, 1, note.window));
        NSRunLoop::main().standin_runUntilIdle();
    }
    // Press at the first spot, drag through the others, release at the last.
    void drag(EditedNote& note, SVTableAttachmentViewController& c, const std::vector<Spot>& spots,
              NSEventModifierFlags flags = 0) {
        mouse(note, NSEventType::LeftMouseDown, windowPoint(c, spots.front()), flags);
        for (size_t i = 1; i < spots.size(); ++i)
            mouse(note, NSEventType::LeftMouseDragged, windowPoint(c, spots[i]), flags);
        mouse(note, NSEventType::LeftMouseUp, windowPoint(c, spots.back()), flags);
    }
};

TEST_F(TableSelectionTest, MouseGesturesMakeSelections) {
    struct Case {
        const char* name;
        std::vector<Spot> first; // a press-drag-release before (empty: none)
        std::vector<Spot> spots; // the gesture
        NSEventModifierFlags flags;
        std::string selection; // afterwards
        bool outlineHasKeys;   // the outline is first responder
    };
    const std::vector<Case> cases = {
        {"a click edits the cell", {}, {{1, 2}}, 0, "cell 1,2", false},
        {"a drag inside the cell selects text", {}, {{0, 0, -10}, {0, 0, 10}}, 0, "cell 0,0", false},
        {"a drag just past the edge stays text",
         {},
         {{0, 0}, {0, 0, 5, 5, From::BottomRight}},
         0,
         "cell 0,0",
         false},
        {"a drag across cells selects a range", {}, {{0, 0}, {1, 0}, {2, 1}}, 0, "range 0..2 x 0..1", true},
        {"a drag up and left grows from the start",
         {},
         {{2, 2}, {1, 2}, {1, 1}},
         0,
         "range 1..2 x 1..2",
         true},
        {"back inside the start cell is text again", {}, {{1, 1}, {2, 2}, {1, 1}}, 0, "cell 1,1", false},
        {"past the grid acts at the last column and row",
         {},
         {{1, 1}, {2, 1}, {2, 2, 400, 400, From::BottomRight}},
         0,
         "range 1..2 x 1..2",
         true},
        {"Shift-click from the edited cell",
         {{0, 0}},
         {{1, 2}},
         NSEventModifierFlagShift,
         "range 0..1 x 0..2",
         true},
        {"Shift-click in the edited cell stays text",
         {{1, 1}},
         {{1, 1}},
         NSEventModifierFlagShift,
         "cell 1,1",
         false},
        {"Shift-click moves a range's far corner",
         {{0, 0}, {1, 0}, {1, 1}},
         {{2, 2}},
         NSEventModifierFlagShift,
         "range 0..2 x 0..2",
         true},
        {"Shift-click then drag",
         {{2, 2}},
         {{1, 2}, {0, 0}},
         NSEventModifierFlagShift,
         "range 0..2 x 0..2",
         true},
        {"a click in a range edits the clicked cell",
         {{0, 0}, {1, 0}, {2, 2}},
         {{1, 1}},
         0,
         "cell 1,1",
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto attachment = tableAttachment(u"a\tb\tc\nd\te\tf\ng\th\ti");
        EditedNote note(attachment);
        auto c = note.controller();
        ASSERT_TRUE(c);
        if (!test.first.empty())
            drag(note, *c, test.first);
        drag(note, *c, test.spots, test.flags);
        EXPECT_EQ(selectedSpans(*c), test.selection);
        EXPECT_EQ(note.window->firstResponder() == c->selectionHighlightView(), test.outlineHasKeys);
        EXPECT_FALSE(c->tableSelection()->isDraggingText());
        if (test.outlineHasKeys) {
            // A range ends the cell's editing and shows the outline.
            EXPECT_EQ(c->currentlyEditingTextView(), nullptr);
            EXPECT_TRUE(c->selectionHighlightView()->superview());
        }
    }
}

TEST_F(TableSelectionTest, ATextDragSelectsTextInItsCellOnly) {
    auto attachment = tableAttachment(u"hello world\nsecond");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    mouse(note, NSEventType::LeftMouseDown, windowPoint(*c, {0, 0, 1, 8, From::TopLeft}));
    auto view = c->currentlyEditingTextView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(0, 0));
    EXPECT_EQ(c->textSelectionAnchorIndex(), 0u);
    // Dragged down within the threshold: the text selection ends at the cell's end, not in the
    // cell below.
    mouse(note, NSEventType::LeftMouseDragged, windowPoint(*c, {0, 0, -2, 4, From::BottomRight}));
    EXPECT_TRUE(c->isSelectingTextWithMouse());
    EXPECT_EQ(view->selectedRange(), NSMakeRange(0, 11));
    mouse(note, NSEventType::LeftMouseUp, windowPoint(*c, {0, 0, -2, 4, From::BottomRight}));
    EXPECT_FALSE(c->isSelectingTextWithMouse());
    EXPECT_EQ(c->textSelectionAnchorIndex(), NSNotFound);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(0, 11));
    EXPECT_EQ(cells(*t), "hello world/second");
}

TEST_F(TableSelectionTest, KnobsReanchorAndKeysGrowOrShrinkTheRange) {
    auto attachment = tableAttachment(u"a\tb\tc\td\ne\tf\tg\th\ni\tj\tk\tl\nm\tn\to\tp\nq\tr\ts\tt");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    auto col = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    auto row = [&](NSUInteger i) { return t->identifierForRowAtIndex(i); };
    auto range = [&](NSUInteger c0, NSUInteger c1, NSUInteger r0, NSUInteger r1, NSUInteger ac,
                     NSUInteger ar) {
        std::vector<NSUUID> columns, rows;
        for (NSUInteger i = c0; i <= c1; ++i)
            columns.push_back(col(i));
        for (NSUInteger i = r0; i <= r1; ++i)
            rows.push_back(row(i));
        c->tableSelection()->selectCellRangeAtColumns(columns, rows);
        c->setRangeSelectionAnchorColumn(col(ac));
        c->setRangeSelectionAnchorRow(row(ar));
        c->updateChrome();
    };
    struct Key {
        NSUInteger direction;
        bool toEnd;
        std::string selection;
    };
    struct Case {
        const char* name;
        std::array<NSUInteger, 6> start; // c0, c1, r0, r1, anchor column, anchor row
        std::vector<Key> keys;
    };
    const std::vector<Case> cases = {
        {"left shrinks a range right of the anchor",
         {1, 3, 1, 1, 1, 1},
         {{SVTableCellDirectionLeft, false, "range 1..2 x 1..1"}}},
        {"left grows a one-cell range, then stops at the edge",
         {1, 1, 1, 1, 1, 1},
         {{SVTableCellDirectionLeft, false, "range 0..1 x 1..1"},
          {SVTableCellDirectionLeft, false, "range 0..1 x 1..1"}}},
        {"Command-down runs to the last row",
         {2, 2, 2, 2, 2, 2},
         {{SVTableCellDirectionDown, true, "range 2..2 x 2..4"}}},
        {"up shrinks from below the anchor, then grows above it",
         {0, 0, 1, 2, 0, 1},
         {{SVTableCellDirectionUp, false, "range 0..0 x 1..1"},
          {SVTableCellDirectionUp, false, "range 0..0 x 0..1"}}},
        {"Command-right runs to the last column",
         {1, 1, 0, 0, 1, 0},
         {{SVTableCellDirectionRight, true, "range 1..3 x 0..0"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto& s = test.start;
        range(s[0], s[1], s[2], s[3], s[4], s[5]);
        for (const auto& key : test.keys) {
            c->extendCellRangeSelectionInDirection(key.direction, key.toEnd);
            EXPECT_EQ(selectedSpans(*c), key.selection);
        }
    }
    // In a right-to-left table left grows toward higher column indexes.
    t->reverseColumnDirection();
    range(1, 1, 1, 1, 1, 1);
    c->extendCellRangeSelectionInDirection(SVTableCellDirectionLeft, false);
    EXPECT_EQ(selectedSpans(*c), "range 1..2 x 1..1");
    t->reverseColumnDirection();
    // Dragging the start knob of a range anchors its far corner: the range follows the knob.
    range(1, 2, 1, 2, 1, 1);
    EXPECT_FALSE(c->startKnob()->isHidden());
    const NSRect knob = c->startKnob()->frame();
    const NSPoint knobCentre = c->startKnob()->superview()->convertPointToView(
        NSMakePoint(NSMidX(knob), NSMidY(knob)), static_cast<const NSView*>(nullptr));
    mouse(note, NSEventType::LeftMouseDown, knobCentre);
    EXPECT_EQ(c->rangeSelectionAnchorColumn(), col(2));
    EXPECT_EQ(c->rangeSelectionAnchorRow(), row(2));
    mouse(note, NSEventType::LeftMouseDragged, windowPoint(*c, {0, 0}));
    EXPECT_EQ(selectedSpans(*c), "range 0..2 x 0..2");
    mouse(note, NSEventType::LeftMouseUp, windowPoint(*c, {0, 0}));
    EXPECT_EQ(selectedSpans(*c), "range 0..2 x 0..2");
    // The end knob of a column selection anchors its first column and follows across columns.
    c->tableSelection()->selectColumns({col(1)});
    c->updateChrome();
    c->cellRangeDragBeganOnView(c->endKnob());
    EXPECT_EQ(c->rangeSelectionAnchorColumn(), col(1));
    EXPECT_EQ(c->rangeSelectionAnchorRow(), NSUUID::nullUUID());
    c->cellRangeDraggedAtLocation(c->tableContentView()->convertPointFromView(
        windowPoint(*c, {3, 4}), static_cast<const NSView*>(nullptr)));
    EXPECT_EQ(selectedSpans(*c), "columns 1..3");
    // A column selection cannot be extended by keys (it has no row to start from), and says so.
    SVAssertCapture assertions;
    c->extendCellRangeSelectionInDirection(SVTableCellDirectionDown, false);
    EXPECT_EQ(selectedSpans(*c), "columns 1..3");
    ASSERT_EQ(assertions.failures().size(), 1u);
    EXPECT_EQ(assertions.failures()[0].message, "We tried to extend an invalid selection");
}

TEST_F(TableSelectionTest, TypingOnAOneCellRangeReplacesTheCell) {
    auto attachment = tableAttachment(u"old\tkeep\nx\ty");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    // A range shrunk by Shift and the arrows to its anchor cell.
    drag(note, *c, {{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(selectedSpans(*c), "range 0..1 x 0..1");
    note.press(NSUpArrowFunctionKey, NSEventModifierFlagShift);
    note.press(NSLeftArrowFunctionKey, NSEventModifierFlagShift);
    EXPECT_EQ(selectedSpans(*c), "range 0..0 x 0..0");
    ASSERT_EQ(note.window->firstResponder(), c->selectionHighlightView());
    note.press(u'N');
    EXPECT_EQ(edited(*c), "0,0");
    EXPECT_EQ(cells(*t), "N,keep/x,y");
    // On a larger range a letter begins no editing, and it is not typed into the note either.
    drag(note, *c, {{0, 0}, {1, 0}, {1, 1}});
    const std::u16string noteText = note.storage->string();
    note.press(u'Z');
    EXPECT_EQ(selectedSpans(*c), "range 0..1 x 0..1");
    EXPECT_EQ(cells(*t), "N,keep/x,y");
    EXPECT_EQ(note.storage->string(), noteText);
}

TEST_F(TableSelectionTest, ARangeDraggedPastTheVisibleEdgeScrollsTheTable) {
    std::u16string wide;
    for (int c = 0; c < 14; ++c)
        wide += (c ? u"\t" : u"") + std::u16string(u"column ") + char16_t(u'a' + c);
    auto attachment = tableAttachment(wide + u"\n" + wide);
    EditedNote note(attachment, 400);
    auto c = note.controller();
    auto t = c->table();
    auto manager = c->textViewManager();
    const NSRect visible = c->tableScrollView()->documentVisibleRect();
    ASSERT_EQ(visible.origin.x, 0);
    // The end knob dragged past the visible width, in the second row.
    drag(note, *c, {{0, 0}, {1, 0}});
    EXPECT_EQ(selectedSpans(*c), "range 0..0 x 0..0");
    c->cellRangeDragBeganOnView(c->endKnob());
    const NSRect row = manager->frameOfRow(t->identifierForRowAtIndex(1));
    const NSPoint past = NSMakePoint(NSMaxX(visible) + 40, NSMidY(row));
    c->cellRangeDraggedAtLocation(past);
    NSUUID column = NSUUID::nullUUID(), rowID = NSUUID::nullUUID();
    ASSERT_TRUE(manager->cellContainingPoint(past, &column, &rowID));
    const NSUInteger reached = t->columnIndexForIdentifier(column);
    EXPECT_GT(NSMaxX(manager->frameOfColumn(column)), NSMaxX(visible));
    EXPECT_EQ(selectedSpans(*c), "range 0.." + std::to_string(reached) + " x 0..1");
    const NSRect target = manager->frameOfColumn(column);
    // The corner under the pointer came into view.
    const NSRect after = c->tableScrollView()->documentVisibleRect();
    EXPECT_GT(after.origin.x, 0);
    EXPECT_LE(NSMaxX(target), NSMaxX(after) + 0.5);
}

// ---- Formatting ----

NSAttributedString styled(const std::u16string& text, NSUInteger hints, bool underline = false) {
    NSAttributes attributes;
    if (hints)
        attributes[TTAttributeNameFontHints] = NSAny(static_cast<int64_t>(hints));
    if (underline)
        attributes[TTAttributeNameUnderline] = NSAny(true);
    return NSAttributedString(text, attributes);
}

// Per cell of the table: "B", "I", "U", "S" for the styles every character has ("" none).
std::string styles(const SVTable& table) {
    std::string out;
    for (NSUInteger r = 0; r < table.rowCount(); ++r) {
        out += r ? "/" : "";
        for (NSUInteger c = 0; c < table.columnCount(); ++c) {
            out += c ? "," : "";
            const NSAttributedString text = table.attributedStringForColumnID(
                table.identifierForColumnAtIndex(c), table.identifierForRowAtIndex(r));
            NSUInteger all = 15;
            for (NSUInteger i = 0; i < text.length(); ++i) {
                const NSUInteger hints =
                    static_cast<NSUInteger>(text.attribute(TTAttributeNameFontHints, i).integerValue());
                NSUInteger here = hints & 3;
                if (text.attribute(TTAttributeNameUnderline, i).boolValue())
                    here |= 4;
                if (text.attribute(TTAttributeNameStrikethrough, i).boolValue())
                    here |= 8;
                all &= here;
            }
            if (text.length() == 0)
                all = 0;
            for (auto [bit, letter] : {std::pair{1, 'B'}, {2, 'I'}, {4, 'U'}, {8, 'S'}})
                if (all & bit)
                    out += letter;
        }
    }
    return out;
}

TEST_F(TableSelectionTest, FormattingTakesTheMaskAtEachCellsStartAndUndoesAsOneAction) {
    auto attachment = tableAttachment(u"a\tb\tc\nd\te\tf");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    // Cell 0,0 starts bold and then is plain; cell 1,1 starts plain and ends bold.
    NSMutableAttributedString first(styled(u"Bo", 1));
    first.appendAttributedString(styled(u"ld", 0));
    NSMutableAttributedString second(styled(u"pl", 0));
    second.appendAttributedString(styled(u"ain", 1));
    t->setAttributedString(NSAttributedString(first), 0, 0);
    t->setAttributedString(NSAttributedString(second), 1, 1);
    t->setAttributedString(styled(u"it", 2), 2, 1);
    auto col = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    auto row = [&](NSUInteger i) { return t->identifierForRowAtIndex(i); };
    note.undo->removeAllActions();
    struct Case {
        const char* name;
        std::vector<NSUInteger> columns, rows; // the selection (a range; rows empty: whole columns)
        NSUInteger maskBefore;                 // what the controls show
        NSUInteger toggle;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"one cell starts bold: bold goes from all", {0, 1}, {0}, 1, 1, ",,/,,I"},
        {"no cell starts bold (one ends bold): every character bold", {1, 2}, {0, 1}, 2, 1, ",B,B/,B,BI"},
        {"whole columns cover every row", {2}, {}, 3, 4, ",B,BU/,B,BIU"},
        {"strikethrough on a column", {0}, {}, 0, 8, "S,B,BU/S,B,BIU"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<NSUUID> columns, rows;
        for (auto i : test.columns)
            columns.push_back(col(i));
        for (auto i : test.rows)
            rows.push_back(row(i));
        if (rows.empty())
            c->tableSelection()->selectColumns(columns);
        else
            c->tableSelection()->selectCellRangeAtColumns(columns, rows);
        EXPECT_EQ(c->selectedStyleBIUS(), test.maskBefore);
        c->toggleBIUS(test.toggle);
        EXPECT_EQ(styles(*t), test.after);
        EXPECT_EQ(note.undo->undoActionName(), "Styling");
        EXPECT_EQ(cells(*t), "Bold,b,c/d,plain,it");
    }
    // Each command is one step back.
    note.undo->undo();
    EXPECT_EQ(styles(*t), ",B,BU/,B,BIU");
    note.undo->undo();
    note.undo->undo();
    note.undo->undo();
    EXPECT_EQ(styles(*t), ",,/,,I");
    EXPECT_EQ(t->attributedStringForColumnID(col(0), row(0)), NSAttributedString(first));
    note.undo->redo();
    EXPECT_EQ(styles(*t), ",,/,,I");
    note.undo->redo();
    EXPECT_EQ(styles(*t), ",B,B/,B,BI");
    // Saved with the formatting.
    clock->standin_advance(kSVSaveDelay);
    NSRunLoop::main().standin_runUntilIdle();
    auto stored = storedCells(attachment);
    EXPECT_EQ(stored, "Bold,b,c/d,plain,it");
}

TEST_F(TableSelectionTest, TheNoteSelectionAndNamedStylesReachEveryCell) {
    auto attachment = tableAttachment(u"a\tb\nc\t");
    EditedNote note(attachment);
    auto c = note.controller();
    auto t = c->table();
    // Nothing selected and the table outside the note's selection: nothing to show or change.
    note.textView->setSelectedRange(NSMakeRange(0, 1));
    EXPECT_EQ(c->selectedStyleBIUS(), 0u);
    EXPECT_TRUE(c->selectedStyles().isEmpty());
    // The note's selection covers the table: underline from the note reaches every cell.
    note.textView->setSelectedRange(NSMakeRange(0, 3));
    c->toggleUnderline(nullptr);
    EXPECT_EQ(styles(*t), "U,U/U,");
    c->toggleUnderline(nullptr);
    EXPECT_EQ(styles(*t), ",/,");
    // The checklist toggle: a checklist where none was, back to body when one is; every
    // paragraph gets an item of its own.
    note.textView->setSelectedRange(NSMakeRange(0, 0));
    t->setAttributedString(NSAttributedString(u"one\ntwo"), 0, 0);
    c->tableSelection()->selectCellRangeAtColumns({t->identifierForColumnAtIndex(0)},
                                                  {t->identifierForRowAtIndex(0)});
    EXPECT_EQ(c->selectedStyles().allIndexes(), std::vector<NSUInteger>{TTParagraphStyleBody});
    c->toggleTodoStyle(nullptr);
    const NSAttributedString todo =
        t->attributedStringForColumnID(t->identifierForColumnAtIndex(0), t->identifierForRowAtIndex(0));
    auto firstItem = todo.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, 0);
    auto secondItem = todo.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, 5);
    ASSERT_TRUE(firstItem && secondItem);
    EXPECT_EQ(firstItem->style(), TTParagraphStyleChecklist);
    EXPECT_EQ(secondItem->style(), TTParagraphStyleChecklist);
    ASSERT_TRUE(firstItem->todo() && secondItem->todo());
    EXPECT_NE(firstItem->todo()->uuid(), secondItem->todo()->uuid());
    EXPECT_EQ(c->selectedStyles().allIndexes(), std::vector<NSUInteger>{TTParagraphStyleChecklist});
    c->toggleTodoStyle(nullptr);
    EXPECT_EQ(c->selectedStyles().allIndexes(), std::vector<NSUInteger>{TTParagraphStyleBody});
    // A writing direction brings natural alignment with it; the queries read the first cell.
    c->setSelectionAlignment(TTTextAlignmentCenter);
    EXPECT_EQ(c->textAlignmentForCurrentSelection(), TTTextAlignmentCenter);
    EXPECT_EQ(note.undo->undoActionName(), "Format");
    c->setSelectionDirection(TTWritingDirectionRightToLeft);
    EXPECT_EQ(c->textDirectionForCurrentSelection(), TTWritingDirectionRightToLeft);
    EXPECT_EQ(c->textAlignmentForCurrentSelection(), TTTextAlignmentNatural);
    // While a cell is edited, the edited text view reports its own alignment.
    tap(*c, 1, 0);
    EXPECT_EQ(c->textAlignmentForCurrentSelection(), 0);
}

// ---- Highlights ----

class TableHighlightTest : public TableSelectionTest {
protected:
    // The note's text controller with its author highlights (the note storage's styler).
    std::shared_ptr<SVTextController> styler = SVTextController::make();
    std::shared_ptr<SVAuthorHighlightsController> highlights = SVAuthorHighlightsController::make();
    void useStyler(EditedNote& note) {
        styler->setAuthorHighlightsController(highlights);
        note.storage->setStyler(styler);
    }
    // Another replica of the table with one cell rewritten, merged in.
    void mergeEdit(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row,
                   const std::u16string& text, const std::string& replica) {
        auto t = c.table();
        auto other = SVTable::makeWithDocument(
            SVTableVersionedDocument::fromData(t->document().archivedData(), replica).value());
        other->setAttributedString(NSAttributedString(text), column, row);
        ASSERT_TRUE(
            c.tableAttachmentProvider()->mergeTableData(other->document().archivedData()).value_or(false));
        NSRunLoop::main().standin_runUntilIdle();
    }
    // The flashed and extended ranges (in column storage units) the highlights controller saw.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& request : highlights->requests())
            out.push_back(std::string(request.extends ? "extend " : "flash ") +
                          std::to_string(request.range.location) + "+" +
                          std::to_string(request.range.length));
        highlights = SVAuthorHighlightsController::make();
        styler->setAuthorHighlightsController(highlights);
        return out;
    }
    void share(const std::shared_ptr<SVAttachment>& attachment) {
        store.context->performBlockAndWait([&] { attachment->note()->setSharedRootObject(true); });
    }
};

TEST_F(TableHighlightTest, AMergeIntoASharedNoteFlashesWhatItChanged) {
    auto attachment = tableAttachment(u"ab\tcd\nef\tgh");
    share(attachment);
    EditedNote note(attachment);
    useStyler(note);
    auto c = note.controller();
    // Column 1 holds "cd" then "gh": the second cell starts at 3.
    mergeEdit(*c, 1, 1, u"XYZ", "other");
    EXPECT_EQ(requests(), (std::vector<std::string>{"extend 3+3", "flash 0+6"}));
    EXPECT_FALSE(c->cellTimestampsBeforeMerge());
    // The changed characters carry a highlight in the column's text.
    auto storage = c->table()->textStorageForColumn(c->table()->identifierForColumnAtIndex(1));
    EXPECT_EQ(SVAuthorHighlightsController().highlightValueAtIndex(4, *storage), 1.0);
    EXPECT_EQ(SVAuthorHighlightsController().highlightValueAtIndex(1, *storage), 0.0);
    // A merge that changes nothing of the tiled columns flashes nothing.
    auto t = c->table();
    auto other = SVTable::makeWithDocument(
        SVTableVersionedDocument::fromData(t->document().archivedData(), "x").value());
    (void)other->insertRowAtIndex(2);
    ASSERT_TRUE(
        c->tableAttachmentProvider()->mergeTableData(other->document().archivedData()).value_or(false));
    EXPECT_TRUE(requests().empty());
}

TEST_F(TableHighlightTest, ARightToLeftTableFlashesTheColumnThatChanged) {
    // Each tiled text view flashes its own column: in a right-to-left table the first tile is
    // the last column.
    auto attachment = tableAttachment(u"aa\tbbb\tc");
    share(attachment);
    EditedNote note(attachment);
    useStyler(note);
    auto c = note.controller();
    auto t = c->table();
    t->reverseColumnDirection();
    c->redraw();
    mergeEdit(*c, 0, 0, u"new text", "other");
    const auto flashed = requests();
    ASSERT_EQ(flashed, (std::vector<std::string>{"extend 0+8", "flash 0+8"}));
    // The highlight is in column 0's storage, not in the column at place 0.
    auto storage = t->textStorageForColumn(t->identifierForColumnAtIndex(0));
    EXPECT_EQ(SVAuthorHighlightsController().highlightValueAtIndex(0, *storage), 1.0);
    auto last = t->textStorageForColumn(t->identifierForColumnAtIndex(2));
    EXPECT_EQ(SVAuthorHighlightsController().highlightValueAtIndex(0, *last), 0.0);
}

TEST_F(TableHighlightTest, AMergeIntoAnUnsharedNoteFlashesNothingAndTakesAFreshSnapshotNextTime) {
    auto attachment = tableAttachment(u"a\tb");
    EditedNote note(attachment);
    useStyler(note);
    auto c = note.controller();
    mergeEdit(*c, 0, 0, u"one", "first");
    EXPECT_TRUE(requests().empty());
    // The snapshot of that merge is gone: the note, shared now, flashes only what the next
    // merge changes.
    EXPECT_FALSE(c->cellTimestampsBeforeMerge());
    share(attachment);
    mergeEdit(*c, 1, 0, u"two", "second");
    EXPECT_EQ(requests(), (std::vector<std::string>{"extend 0+3", "flash 0+3"}));
}

TEST_F(TableHighlightTest, SearchPatternAndHighlightColourReachTheTable) {
    auto attachment = tableAttachment(u"find me\tnot here");
    EditedNote note(attachment);
    auto c = note.controller();
    auto regex = NSRegularExpression::make("find").value();
    c->setHighlightPatternRegex(regex);
    EXPECT_EQ(c->tableLayoutManager()->highlightPatternRegex(), regex);
    for (const auto& [column, layout] : c->tableLayoutManager()->columnLayoutManagers())
        EXPECT_EQ(layout->highlightPatternRegex(), regex);
    // A column laid out later gets the pattern too.
    c->addColumnAfter(nullptr);
    auto added = c->table()->identifierForColumnAtIndex(c->table()->columnCount() - 1);
    EXPECT_EQ(c->tableLayoutManager()->columnLayoutManagerForColumn(added)->highlightPatternRegex(), regex);
    // The same colour twice lays the grid out once.
    auto grid = c->tableContentView();
    grid->layoutSubtreeIfNeeded();
    c->applyHighlightColor(NSColor::systemYellowColor());
    EXPECT_TRUE(grid->needsLayout());
    EXPECT_EQ(grid->highlightColor()->isEqual(*NSColor::systemYellowColor()), true);
    grid->layoutSubtreeIfNeeded();
    c->applyHighlightColor(NSColor::systemYellowColor());
    EXPECT_FALSE(grid->needsLayout());
}

} // namespace
