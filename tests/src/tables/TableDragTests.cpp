// Dragging, hiding and moving columns and rows of a table in an edited note: where a drag would
// drop the block as the pointer moves (by direction and writing direction), the live reordering
// of the tiles beside an unchanged table, the drop, block moves and their announcements, undo,
// the swap of the accessibility actions, hiding, the snapshot and its shadow, auto-scrolling,
// and editing resumed after a drag.
#include "TableEditingTestSupport.h"
#include "appkit/NSBitmapImageRep.h"
#include "appkit/NSEvent.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSViewAnimation.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSClock.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "quartzcore/CAShapeLayer.h"
#include "support/InMemoryNoteStore.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableScrollView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <gtest/gtest.h>

namespace {

using DragNote = TableNote;

// Returns the texts in the order they were recorded. Callers compare the whole list, or just the
// last entry when earlier steps have announced something too.
std::vector<std::string> announcements() {
    std::vector<std::string> texts;
    for (const auto& a : standin_SVAccessibilityRecordedAnnouncements())
        texts.push_back(a.announcement);
    return texts;
}

// A drag runs through three calls on the controller: began, moved, ended. While it moves, only the
// tiles are reordered; the table changes when the drag ends, and the announcement, the chrome and
// the end of the moving state wait for the settle animation. Tests therefore check some things
// before settle() and the rest after it. Animations and announcements are recorded globally, so
// they are cleared around each test.
class TableDragTest : public TableEditingTest {
protected:
    void SetUp() override {
        TableEditingTest::SetUp();
        standin_discardAnimations();
        standin_SVAccessibilityClearRecordedAnnouncements();
    }
    void TearDown() override {
        // Animations still in flight are dropped first, so that none is left to complete once the
        // base class has taken the note store down.
        standin_discardAnimations();
        TableEditingTest::TearDown();
    }
    std::shared_ptr<SVAttachment> tableAttachment(const std::u16string& text, bool rightToLeft = false) {
        auto table = SVTable::makeWithText(text);
        if (rightToLeft)
            table->reverseColumnDirection();
        // The qualified name is needed: this overload hides the base class's function, which takes
        // a table instead of text.
        return TableEditingTest::tableAttachment(*table);
    }
    void tap(SVTableAttachmentViewController& c, NSUInteger column, NSUInteger row) {
        auto t = c.table();
        // The frame is in the grid's coordinates, which is what the tap expects, so nothing is
        // converted here.
        const NSRect frame = c.textViewManager()->frameOfCell(t->identifierForColumnAtIndex(column),
                                                              t->identifierForRowAtIndex(row));
        c.tappedTableAtLocation(NSMakePoint(NSMidX(frame), NSMidY(frame)));
        // Draining the run loop lets work queued by the tap finish, so callers find the cell in
        // editing and the handles in place.
        NSRunLoop::main().standin_runUntilIdle();
    }
    // Selects whole columns (or rows) [first, last] as pressing their handle would.
    void selectBlock(SVMacTableAttachmentViewController& c, bool isColumn, NSUInteger first,
                     NSUInteger last) {
        auto t = c.table();
        // The tap brings the handles to the first column or row of the block. Its other index is
        // 0, since one cell is enough.
        tap(c, isColumn ? first : 0, isColumn ? 0 : first);
        std::vector<NSUUID> block;
        // Both ends are included: 2 to 3 gives two identifiers. First must not exceed last, or the
        // block is empty.
        for (NSUInteger i = first; i <= last; ++i)
            block.push_back(isColumn ? t->identifierForColumnAtIndex(i) : t->identifierForRowAtIndex(i));
        auto handle = isColumn ? c.columnButton() : c.rowButton();
        // After the tap the handle stands for one column or row. It has to receive the whole block
        // before the press, because the press selects what the handle holds.
        handle->setColumnOrRowIdentifiers(block);
        isColumn ? c.columnButtonPressed(nullptr) : c.rowButtonPressed(nullptr);
    }
    // The middle of the dragged block in the controller's view, where the pointer starts.
    NSPoint blockCentre(SVTableAttachmentViewController& c, bool isColumn, NSUInteger index) {
        auto t = c.table();
        auto manager = c.textViewManager();
        const NSRect area = isColumn ? manager->frameOfColumn(t->identifierForColumnAtIndex(index))
                                     : manager->frameOfRow(t->identifierForRowAtIndex(index));
        // Tile frames are in the grid's coordinates while the drag calls take points of the
        // controller's view. The two differ once the table is scrolled, or where one is flipped
        // and the other is not.
        const NSRect inView = c.view()->convertRectFromView(area, c.tableContentView().get());
        return NSMakePoint(NSMidX(inView), NSMidY(inView));
    }
    // Runs the clock for the 0.2 seconds that the slide and settle animations last, so that their
    // completions have run on return. If that duration grows, this must grow with it.
    void settle() { NSRunLoop::main().standin_advance(0.2); }
};

} // namespace

TEST_F(TableDragTest, WhereTheDraggedBlockWouldLandFollowsDirectionAndWritingDirection) {
    struct Case {
        const char* name;
        bool isColumn;
        bool rightToLeft;
        NSUInteger start;
        double sizes; // how far the pointer moves, in column widths (row heights)
        // A point more or less puts the drag just beyond or just short of the threshold.
        double points;
        // The index while the drag is still on, before anything is dropped.
        NSUInteger expected;
        const char* dropped; // the first row (column for rows) after the drop
    };
    // The pointer starts in the middle of the block, so with equal tiles half a width brings the
    // block's leading edge to its neighbour's middle. From column 1, half a width less a point
    // stays at 1, and a point more gives 2; one and a half widths and a point give 3. Right to
    // left, the higher indexes lie on the left, so the same column dragged left goes to 2 and
    // dragged right goes to 0.
    const std::vector<Case> cases{
        {"right, short of the next middle", true, false, 1, 0.5, -1, 1, "a,b,c,d,e"},
        {"right, past the next middle", true, false, 1, 0.5, 1, 2, "a,c,b,d,e"},
        {"right, past two middles at once", true, false, 1, 1.5, 1, 3, "a,c,d,b,e"},
        {"left, past the previous middle", true, false, 3, -0.5, -1, 2, "a,b,d,c,e"},
        {"left, short of the previous middle", true, false, 3, -0.5, 1, 3, "a,b,c,d,e"},
        {"left of the first column", true, false, 0, -2, 0, 0, "a,b,c,d,e"},
        {"right of the last column", true, false, 4, 3, 0, 4, "a,b,c,d,e"},
        {"beyond the tiles: the last tiled column", true, false, 1, 10, 0, 4, "a,c,d,e,b"},
        {"right to left, dragged left", true, true, 1, -0.5, -1, 2, "a,c,b,d,e"},
        {"right to left, dragged right", true, true, 1, 0.5, 1, 0, "b,a,c,d,e"},
        {"right to left, dragged left past two middles", true, true, 1, -1.5, -1, 3, "a,c,d,b,e"},
        {"rows, down past the next middle", false, false, 1, 0.5, 1, 2, "a,c,b,d,e"},
        {"rows, up past the previous middle", false, false, 2, -0.5, -1, 1, "a,c,b,d,e"},
        {"rows, down short of the next middle", false, false, 1, 0.5, -1, 1, "a,b,c,d,e"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Columns: one row a..e; rows: one column a..e.
        auto attachment =
            tableAttachment(test.isColumn ? u"a\tb\tc\td\te" : u"a\nb\nc\nd\ne", test.rightToLeft);
        // The width leaves room for all five columns, so the last index a far drag can reach is 4
        // and scrolling plays no part.
        DragNote note(attachment, 1000);
        auto c = note.controller();
        ASSERT_TRUE(c);
        auto t = c->table();
        // The drag calls name only the axis and a point. What is dragged follows from this tap,
        // which puts the handle on that column or row.
        tap(*c, test.isColumn ? test.start : 0, test.isColumn ? 0 : test.start);
        // Kept as an identifier, because it stays with its column or row whatever the order
        // becomes.
        const NSUUID dragged = test.isColumn ? t->identifierForColumnAtIndex(test.start)
                                             : t->identifierForRowAtIndex(test.start);
        const NSRect slot = test.isColumn ? c->textViewManager()->frameOfColumn(dragged)
                                          : c->textViewManager()->frameOfRow(dragged);
        const CGFloat size = test.isColumn ? slot.size.width : slot.size.height;
        // With a size of zero the distances in the cases would shrink to a point or less and test
        // nothing.
        ASSERT_GT(size, 0);
        const NSPoint from = blockCentre(*c, test.isColumn, test.start);
        c->dragBeganOnColumnOrRow(test.isColumn, from);
        EXPECT_EQ(c->currentDragIndex(), test.start);
        // Rows run down in the grid; the controller's view is not flipped.
        const CGFloat along = test.sizes * size + test.points;
        // Positive distances mean down the rows, but y grows upward in a view that is not flipped.
        // For a row 20 high, half a size and a point make 11, so y changes by -11.
        const CGFloat down = c->view()->isFlipped() ? along : -along;
        c->dragMovedOnColumnOrRow(test.isColumn, test.isColumn ? NSMakePoint(from.x + along, from.y)
                                                               : NSMakePoint(from.x, from.y + down));
        EXPECT_EQ(c->currentDragIndex(), test.expected);
        // The tiles still abut in their list's order, the dragged one in the place it would take.
        auto manager = c->textViewManager();
        // The manager lists tiles in their live order, which during a drag differs from the
        // table's own order.
        const auto tiles = test.isColumn ? manager->columnIDs() : manager->rowIDs();
        for (size_t i = 1; i < tiles.size(); ++i) {
            const NSRect before =
                test.isColumn ? manager->frameOfColumn(tiles[i - 1]) : manager->frameOfRow(tiles[i - 1]);
            const NSRect after =
                test.isColumn ? manager->frameOfColumn(tiles[i]) : manager->frameOfRow(tiles[i]);
            // Exact equality rules out both a gap and an overlap between neighbours after the
            // reordering.
            EXPECT_EQ(test.isColumn ? NSMaxX(before) : NSMaxY(before),
                      test.isColumn ? NSMinX(after) : NSMinY(after))
                << "tile " << i;
        }
        // Nothing changed in the table while dragging.
        EXPECT_EQ(cells(*t), test.isColumn ? "a,b,c,d,e" : "a/b/c/d/e");
        // The end is reported at the starting point, yet the block is expected where the last move
        // took it: the drop goes by the current index, not by this point.
        c->dragEndedOnColumnOrRow(test.isColumn, from);
        settle();
        std::string order = cells(*t);
        // A table of one column prints as a/c/b/d/e. Turning the slashes into commas lets rows and
        // columns share one form of expected text.
        if (!test.isColumn)
            std::replace(order.begin(), order.end(), '/', ',');
        EXPECT_EQ(order, test.dropped);
    }
}

TEST_F(TableDragTest, PassedColumnsSlideAsideAtOnceAndBackWhenTheDragReturns) {
    auto attachment = tableAttachment(u"a\tb\tc\td\te");
    DragNote note(attachment, 1000);
    auto c = note.controller();
    auto t = c->table();
    auto manager = c->textViewManager();
    tap(*c, 1, 0);
    // Looks up by the table's order, which stays unchanged during the drag. So column(1) is the
    // dragged column and column(2) the passed one, wherever their tiles are.
    auto column = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    // Copied before the drag, as the places to compare with once the tiles have moved.
    const NSRect first = manager->frameOfColumn(column(1)), second = manager->frameOfColumn(column(2));
    const NSPoint from = blockCentre(*c, true, 1);
    c->dragBeganOnColumnOrRow(true, from);
    // The dragged column hides under its snapshot; the grid leaves its lines out there.
    EXPECT_EQ(manager->textViewForColumn(column(1))->alphaValue(), 0);
    EXPECT_EQ(c->tableContentView()->exclusionRect(), first);
    EXPECT_TRUE(c->tableSelection()->isMoving());
    // Half of the passed column's width and one point more: just enough to change places with it.
    c->dragMovedOnColumnOrRow(true, NSMakePoint(from.x + second.size.width / 2 + 1, from.y));
    EXPECT_EQ(c->currentDragIndex(), 2u);
    // Column 2 moved left by the dragged column's width at once, under a sliding snapshot; the
    // dragged column's tile took its place, and the tiler's order follows.
    EXPECT_EQ(manager->frameOfColumn(column(2)).origin.x, first.origin.x);
    // The offset is the passed column's width, not the dragged one's. With the dragged column 100
    // wide at x 0 and the next one 60 wide, the next goes to 0 and the dragged one to 60, so the
    // tiles still abut.
    EXPECT_EQ(manager->frameOfColumn(column(1)).origin.x, first.origin.x + second.size.width);
    EXPECT_EQ(manager->columnIDs()[1], column(2));
    EXPECT_EQ(manager->columnIDs()[2], column(1));
    // Read before the clock advances, while the slide is still under way; the latest entry belongs
    // to the column just passed.
    const auto flying = standin_animationsInFlight();
    ASSERT_FALSE(flying.empty());
    EXPECT_EQ(flying.back().duration, 0.2);
    ASSERT_EQ(flying.back().changes.size(), 1u);
    // The snapshot travels left by the dragged column's full width, although the tile beneath is
    // in its new place already.
    EXPECT_EQ(flying.back().changes[0].toFrame.origin.x - flying.back().changes[0].fromFrame.origin.x,
              -first.size.width);
    // The passed column shows again when its slide completes; the dragged one stays hidden.
    EXPECT_EQ(manager->textViewForColumn(column(2))->alphaValue(), 0);
    settle();
    EXPECT_EQ(manager->textViewForColumn(column(2))->alphaValue(), 1);
    EXPECT_EQ(manager->textViewForColumn(column(1))->alphaValue(), 0);
    // Back past its own slot's middle: the step reverses.
    c->dragMovedOnColumnOrRow(true, NSMakePoint(from.x - 1, from.y));
    EXPECT_EQ(c->currentDragIndex(), 1u);
    EXPECT_EQ(manager->frameOfColumn(column(2)).origin.x, second.origin.x);
    EXPECT_EQ(manager->frameOfColumn(column(1)).origin.x, first.origin.x);
    EXPECT_EQ(manager->columnIDs()[1], column(1));
    c->dragEndedOnColumnOrRow(true, from);
    // The drop does not end the moving state; the completion of the settle animation does.
    EXPECT_TRUE(c->tableSelection()->isMoving());
    settle();
    EXPECT_FALSE(c->tableSelection()->isMoving());
    EXPECT_EQ(cells(*t), "a,b,c,d,e");
    // Coming back to the starting slot counts as a cancelled drag, not as a move to the same
    // position.
    EXPECT_EQ(announcements().back(), "Canceled reordering column");
}

TEST_F(TableDragTest, TheStartLiftsASnapshotOfTheBlockWithAShadowBandAndTheDropSettlesIt) {
    auto attachment = tableAttachment(u"a\tb\tc\nd\te\tf");
    DragNote note(attachment, 1000);
    auto c = note.controller();
    auto t = c->table();
    auto manager = c->textViewManager();
    tap(*c, 1, 0);
    const NSUUID dragged = t->identifierForColumnAtIndex(1);
    // The frames of the column and the handle are taken before the drag, since both serve as the
    // base for the 5 point lift.
    const NSRect area = manager->frameOfColumn(dragged);
    auto handle = c->columnButton();
    const NSRect handleBefore = handle->frame();
    // The knob has to be there beforehand, or its disappearance further down would prove nothing.
    ASSERT_TRUE(c->startKnob());
    c->dragBeganOnColumnOrRow(true, blockCentre(*c, true, 1));
    auto snapshot = std::dynamic_pointer_cast<NSImageView>(c->dragView());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->superview(), c->view());
    // Lifted 5 points, as is the handle.
    const NSRect expected = c->view()->convertRectFromView(area, c->tableContentView().get());
    EXPECT_EQ(snapshot->frame(),
              NSMakeRect(expected.origin.x, expected.origin.y - 5, area.size.width, area.size.height));
    EXPECT_EQ(handle->frame().origin.y, handleBefore.origin.y - 5);
    // The image: the size of the block, showing the dragged column's cells and no other.
    ASSERT_TRUE(snapshot->image());
    EXPECT_EQ(snapshot->image()->size(), area.size);
    // A single representation means that its display list holds the whole picture.
    ASSERT_EQ(snapshot->image()->representations().size(), 1u);
    auto rep = snapshot->image()->representations()[0];
    std::vector<std::string> texts;
    // Text counts only where it meets its clip. Other cells may be among the drawing operations,
    // but text outside the clip does not show in the image.
    for (const auto& op : rep->displayList()->drawingOps())
        if (op.kind == CGDisplayOpKind::Text && op.clip && NSIntersectsRect(op.deviceRect(), *op.clip))
            texts.push_back(op.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"b", "e"}));
    // The shadow: a band 20 points wide around the snapshot, never over it.
    auto layer = snapshot->layer();
    ASSERT_TRUE(layer);
    // The band lies outside the snapshot's bounds, so a layer that clipped to them would cut the
    // shadow off.
    EXPECT_FALSE(layer->masksToBounds());
    ASSERT_EQ(layer->sublayers().size(), 1u);
    auto shadow = layer->sublayers()[0];
    EXPECT_EQ(shadow->shadowOpacity(), 0.3f);
    EXPECT_EQ(shadow->shadowColor(), (CGColor{0, 0, 0, 1}));
    auto band = std::dynamic_pointer_cast<CAShapeLayer>(shadow->mask());
    ASSERT_TRUE(band);
    // The points probe the band from both sides: 10 points left of the snapshot and 19 past its
    // height are inside; a point over the snapshot and one 21 points to the left, just beyond the
    // 20, are not.
    EXPECT_TRUE(band->fillContainsPoint(CGPoint{-10, 10}));
    EXPECT_TRUE(band->fillContainsPoint(CGPoint{10, area.size.height + 19}));
    EXPECT_FALSE(band->fillContainsPoint(CGPoint{10, 10}));
    EXPECT_FALSE(band->fillContainsPoint(CGPoint{-21, 10}));
    // The outline fades and the knobs go at once.
    EXPECT_EQ(c->selectionHighlightView()->alphaValue(), 0);
    EXPECT_FALSE(c->startKnob()->superview());
    // Dragging a column hides the handle of the other axis as well.
    EXPECT_TRUE(c->rowButton()->isHidden());
    // Dropped where it started: the snapshot settles into the slot, then goes, and the chrome
    // comes back.
    c->dragEndedOnColumnOrRow(true, NSPoint{});
    // The frame has its final value, without the lift, as soon as the drag ends. The view itself
    // stays until the animation completes, so it is checked both before and after settling.
    EXPECT_EQ(snapshot->frame(),
              c->view()->convertRectFromView(manager->frameOfColumn(dragged), c->tableContentView().get()));
    EXPECT_TRUE(c->dragView());
    settle();
    EXPECT_FALSE(c->dragView());
    EXPECT_FALSE(snapshot->superview());
    EXPECT_EQ(c->selectionHighlightView()->alphaValue(), 1);
    // The real column shows again only now that the snapshot is gone, and the grid draws its lines
    // there once more.
    EXPECT_EQ(manager->textViewForColumn(dragged)->alphaValue(), 1);
    EXPECT_TRUE(NSIsEmptyRect(c->tableContentView()->exclusionRect()));
}

TEST_F(TableDragTest, MovingABlockPlacesItsEdgeAtTheTargetNotifiesAndAnnounces) {
    struct Case {
        // The block runs from first to last, both included. The target is where its leading edge
        // ends up: the last column when it moves right, the first when it moves left.
        NSUInteger first, last, target;
        const char* cells;
        std::vector<std::string> announced;
        bool notified;
    };
    // Columns c and d moved to 5 put d at index 5, giving a,b,e,f,c,d; moved to 0 they put c at
    // index 0. The announcement counts from one and names the block's first column and the target,
    // so 2 and 5 become "column 3" and "position 6", even though c itself ends at index 4.
    const std::vector<Case> cases{
        {2, 3, 5, "a,b,e,f,c,d", {"Moved column 3 to position 6"}, true},
        {2, 3, 0, "c,d,a,b,e,f", {"Moved column 3 to position 1"}, true},
        {0, 0, 2, "b,c,a,d,e,f", {"Moved column 1 to position 3"}, true},
        {2, 3, 2, "a,b,c,d,e,f", {"Canceled reordering column"}, false},
        // Inside the block, past the end, or not found: nothing moves.
        {2, 4, 3, "a,b,c,d,e,f", {"Canceled reordering column"}, false},
        {2, 3, 6, "a,b,c,d,e,f", {"Canceled reordering column"}, false},
        {2, 3, NSNotFound, "a,b,c,d,e,f", {"Canceled reordering column"}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.first << ".." << test.last << " to " << test.target);
        standin_SVAccessibilityClearRecordedAnnouncements();
        auto attachment = tableAttachment(u"a\tb\tc\td\te\tf");
        DragNote note(attachment, 1200);
        auto c = note.controller();
        auto t = c->table();
        // Another controller on the same text, with its view loaded and its size computed, so the
        // move happens while a second view of the table is live.
        auto second = SVMacTableAttachmentViewController::make(note.text, false, note.layout);
        (void)second->view();
        (void)second->intrinsicSize();
        selectBlock(*c, true, test.first, test.last);
        standin_SVAccessibilityClearRecordedAnnouncements(); // the handle's press said what it selected
        std::vector<NSUInteger> kinds;
        const void* key = &kinds;
        // No sender is given, so posts from either controller are collected. The later comparison
        // with a list of one also rules out a duplicate.
        NSNotificationCenter::defaultCenter()->addObserver(
            key, SVTableAttachmentViewControllerDidChangeNotification, NSAny(), [&](const NSNotification& n) {
                // A notification without a kind reads as -1 and so cannot pass for a valid one in
                // the comparison.
                kinds.push_back(static_cast<NSUInteger>(
                    NSDictionaryValue(n.userInfo, SVTableAttachmentViewControllerChangeKindKey)
                        .integerValue(-1)));
            });
        c->moveCurrentColumnOrRow(true, test.target);
        // Removed before the list goes out of scope, because the observer writes into it by
        // reference.
        NSNotificationCenter::defaultCenter()->removeObserver(key);
        // The table has its new order at once; only the announcement waits for the animation.
        EXPECT_EQ(cells(*t), test.cells);
        EXPECT_EQ(kinds.empty(), !test.notified);
        if (test.notified) {
            EXPECT_EQ(kinds, std::vector<NSUInteger>{SVTableChangeKindColumnsMoved});
        }
        // Announced when the settle animation completes.
        EXPECT_TRUE(announcements().empty());
        settle();
        EXPECT_EQ(announcements(), test.announced);
        // The move is saved.
        clock->standin_advance(kSVSaveDelay);
        NSRunLoop::main().standin_runUntilIdle();
        const std::string stored = storedTableCells(*store.noteContext, attachment);
        EXPECT_EQ(stored, test.cells);
    }
}

TEST_F(TableDragTest, AMovedBlockIsOneUndoActionAndRedoMovesItAgain) {
    auto attachment = tableAttachment(u"a\nb\nc\nd");
    DragNote note(attachment, 600);
    auto c = note.controller();
    auto t = c->table();
    selectBlock(*c, false, 0, 1);
    // Two rows, a and b, move down until b is at index 3: c/d/a/b.
    c->moveCurrentColumnOrRow(false, 3);
    settle();
    EXPECT_EQ(cells(*t), "c/d/a/b");
    EXPECT_EQ(announcements().back(), "Moved row 1 to position 4");
    // One action for both rows, so a single undo puts the whole block back.
    EXPECT_EQ(note.undo->undoActionNames().size(), 1u);
    note.undo->undo();
    EXPECT_EQ(cells(*t), "a/b/c/d");
    note.undo->redo();
    EXPECT_EQ(cells(*t), "c/d/a/b");
    // Each row's text is laid out at its row's place after the moves.
    auto layout = c->tableLayoutManager();
    auto column = layout->columnLayoutManagerForColumn(t->identifierForColumnAtIndex(0));
    for (NSUInteger r = 0; r < t->rowCount(); ++r) {
        const NSUUID row = t->identifierForRowAtIndex(r);
        const NSRange glyphs = column->glyphRangeForRowID(row);
        // The location is used next to find the line, so a row without glyphs has to stop the test
        // here.
        ASSERT_FALSE(NSRangeIsNotFound(glyphs));
        const NSRect line = column->lineFragmentRectForGlyphAtIndex(glyphs.location);
        const NSRect frame = c->textViewManager()->frameOfRow(row);
        // The top of the line must lie from the row's upper edge up to, but not including, its
        // lower edge. Text laid out in the order before the moves would fall into another row's
        // frame.
        EXPECT_GE(line.origin.y, NSMinY(frame)) << r;
        EXPECT_LT(line.origin.y, NSMaxY(frame)) << r;
    }
}

TEST_F(TableDragTest, SwappingASelectedBlockMovesItPastOneNeighbourOrNotAtAll) {
    struct Case {
        bool isColumn;
        NSUInteger first, last;
        // Forward means toward higher indexes: to the right for columns, down for rows.
        bool forward;
        bool moved;
        const char* cells;
    };
    // Swapping b and c forward takes them past d and gives a,d,b,c; backward takes them past a and
    // gives b,c,a,d. A block already at that end, or one that fills the table, has no neighbour to
    // pass.
    const std::vector<Case> cases{
        {true, 1, 2, true, true, "a,d,b,c"},   {true, 1, 2, false, true, "b,c,a,d"},
        {true, 2, 3, true, false, "a,b,c,d"},  {true, 0, 1, false, false, "a,b,c,d"},
        {true, 0, 3, true, false, "a,b,c,d"},  {true, 0, 0, true, true, "b,a,c,d"},
        {false, 0, 1, true, true, "c/a/b/d"},  {false, 3, 3, false, true, "a/b/d/c"},
        {false, 3, 3, true, false, "a/b/c/d"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << (test.isColumn ? "columns " : "rows ") << test.first << ".."
                                          << test.last << (test.forward ? " forward" : " backward"));
        auto attachment = tableAttachment(test.isColumn ? u"a\tb\tc\td" : u"a\nb\nc\nd");
        DragNote note(attachment, 1000);
        auto c = note.controller();
        auto t = c->table();
        selectBlock(*c, test.isColumn, test.first, test.last);
        // Through the handle's accessibility action, as a screen reader would.
        auto handle = test.isColumn ? c->columnButton() : c->rowButton();
        const std::string action =
            test.isColumn ? (test.forward ? SVSwapColumnForwardAction : SVSwapColumnBackwardAction)
                          : (test.forward ? SVSwapRowForwardAction : SVSwapRowBackwardAction);
        const auto offered = handle->accessibilityActionNames(*c);
        // The handle offers the action only where the swap can happen, so what is on offer must
        // agree with the expected outcome.
        EXPECT_EQ(std::find(offered.begin(), offered.end(), action) != offered.end(), test.moved);
        // Performing an action that was not on offer reports false and leaves the cells as they
        // are.
        EXPECT_EQ(handle->accessibilityPerformAction(*c, action), test.moved);
        EXPECT_EQ(cells(*t), test.cells);
        settle();
        // This has to hold after a refused swap too: it must not leave the selection marked as
        // moving.
        EXPECT_FALSE(c->tableSelection()->isMoving());
    }
}

TEST_F(TableDragTest, HidingAddsToOneExclusionAndShowingAnythingClearsIt) {
    auto attachment = tableAttachment(u"a\tb\tc\nd\te\tf\ng\th\ti");
    DragNote note(attachment, 1000);
    auto c = note.controller();
    auto t = c->table();
    auto manager = c->textViewManager();
    auto grid = c->tableContentView();
    auto column = [&](NSUInteger i) { return t->identifierForColumnAtIndex(i); };
    auto row = [&](NSUInteger i) { return t->identifierForRowAtIndex(i); };
    c->setHiddenForColumn(true, column(0));
    c->setHiddenForColumn(true, column(2));
    // There is one exclusion rectangle, so hiding columns 0 and 2 makes it span column 1 as well.
    // The text of column 1 stays visible all the same; only the grid's drawing is left out there.
    EXPECT_EQ(grid->exclusionRect(),
              NSUnionRect(manager->frameOfColumn(column(0)), manager->frameOfColumn(column(2))));
    EXPECT_EQ(manager->textViewForColumn(column(0))->alphaValue(), 0);
    EXPECT_EQ(manager->textViewForColumn(column(1))->alphaValue(), 1);
    c->setHiddenForColumn(false, column(0));
    // Showing column 0 empties the whole rectangle, although column 2 is still hidden, as its
    // alpha shows.
    EXPECT_TRUE(NSIsEmptyRect(grid->exclusionRect()));
    EXPECT_EQ(manager->textViewForColumn(column(0))->alphaValue(), 1);
    EXPECT_EQ(manager->textViewForColumn(column(2))->alphaValue(), 0);
    // Brings the last hidden column back, so that the part on rows starts with everything visible.
    c->setHiddenForColumn(false, column(2));
    // Rows: hidden in every tiled column; showing one shows them all.
    c->setHiddenForRow(true, row(0));
    c->setHiddenForRow(true, row(1));
    for (NSUInteger i = 0; i < 3; ++i) {
        auto layout = c->tableLayoutManager()->columnLayoutManagerForColumn(column(i));
        // A row has no view of its own to fade: each column's layout manager holds the list of
        // hidden rows, in the order they were hidden.
        EXPECT_EQ(layout->hiddenRows(), (std::optional<std::vector<NSUUID>>{{row(0), row(1)}}));
    }
    EXPECT_EQ(grid->exclusionRect(), NSUnionRect(manager->frameOfRow(row(0)), manager->frameOfRow(row(1))));
    c->setHiddenForRow(false, row(0));
    // The list is gone altogether, not merely shorter, so row 1 shows again as well.
    for (NSUInteger i = 0; i < 3; ++i)
        EXPECT_FALSE(c->tableLayoutManager()->columnLayoutManagerForColumn(column(i))->hiddenRows());
    EXPECT_TRUE(NSIsEmptyRect(grid->exclusionRect()));
}

TEST_F(TableDragTest, EditingResumesInTheSameCellWithTheSameTextSelectionAfterARowDrag) {
    auto attachment = tableAttachment(u"one\ttwo\nthree\tfour\nfive\tsix");
    DragNote note(attachment, 1000);
    auto c = note.controller();
    auto t = c->table();
    tap(*c, 1, 0);
    auto editing = c->currentlyEditingTextView();
    ASSERT_TRUE(editing);
    // Identifiers, not indexes: the row is about to change its place, and the test has to find the
    // same one afterwards.
    const NSUUID column = t->identifierForColumnAtIndex(1), row = t->identifierForRowAtIndex(0);
    const NSRange cell = editing->currentCellRange();
    // Selections count from the start of the column's text, not of the cell, hence the cell's own
    // location as the base.
    editing->setSelectedRange(NSMakeRange(cell.location + 1, 2)); // "wo"
    const NSPoint from = blockCentre(*c, false, 0);
    // The height of the row to be passed, since half of it decides when the two change places.
    const CGFloat height = c->textViewManager()->frameOfRow(t->identifierForRowAtIndex(1)).size.height;
    const CGFloat down = c->view()->isFlipped() ? 1 : -1;
    c->dragBeganOnColumnOrRow(false, from);
    // Typing is refused from the start of the drag until the drop has settled, even though the
    // table has its new order before that.
    EXPECT_FALSE(c->acceptsKeystrokes());
    c->dragMovedOnColumnOrRow(false, NSMakePoint(from.x, from.y + down * (height / 2 + 1)));
    EXPECT_EQ(c->currentDragIndex(), 1u);
    c->dragEndedOnColumnOrRow(false, from);
    EXPECT_EQ(cells(*t), "three,four/one,two/five,six");
    EXPECT_FALSE(c->acceptsKeystrokes());
    settle();
    EXPECT_TRUE(c->acceptsKeystrokes());
    auto resumed = c->currentlyEditingTextView();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->columnID(), column);
    EXPECT_EQ(c->tableSelection()->type(), SVTableAttachmentSelectionType::Cell);
    EXPECT_EQ(c->tableSelection()->rows().front(), row);
    const NSRange now = resumed->currentCellRange();
    // The row now comes after "four", so its text starts further on in the column. Measured from
    // the cell's new location, the selection is still the two letters "wo".
    EXPECT_EQ(resumed->selectedRange(), NSMakeRange(now.location + 1, 2));
    EXPECT_EQ(announcements().back(), "Moved row 1 to position 2");
    // Typing goes on in the cell.
    auto key = NSEvent::keyEvent(NSEventType::KeyDown, u"X", 0, 0, std::nullopt, false, note.window);
    // The key goes to whatever has the focus, which also shows that the resumed cell got it back.
    // The letter replaces the selection: "two" becomes "tX".
    note.window->firstResponder()->keyDown(key);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(cells(*t), "three,four/one,tX/five,six");
}

TEST_F(TableDragTest, DraggingTowardTheEdgeScrollsTheTableAndKeepsReordering) {
    // Eight columns in a note that shows about three of them.
    auto attachment = tableAttachment(u"a\tb\tc\td\te\tf\tg\th");
    DragNote note(attachment, 300);
    auto c = note.controller();
    auto t = c->table();
    auto scroll = c->tableScrollView();
    ASSERT_TRUE(scroll);
    const CGFloat visibleWidth = scroll->documentVisibleRect().size.width;
    // If the whole table fitted, there would be nothing to scroll.
    ASSERT_LT(visibleWidth, c->intrinsicSize().width);
    tap(*c, 0, 0);
    const NSPoint from = blockCentre(*c, true, 0);
    c->dragBeganOnColumnOrRow(true, from);
    // The scroller exists only during a drag, so its thresholds can be set only after the start.
    ASSERT_TRUE(c->tableAutoScroller());
    c->tableAutoScroller()->setTopThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
    c->tableAutoScroller()->setBottomThresholdDistance(SVTABLE_DRAG_AUTOSCROLL_THRESHOLD);
    // The pointer stays near the right edge of what is visible: the table scrolls under it.
    c->dragMovedOnColumnOrRow(true, NSMakePoint(visibleWidth - 10, from.y));
    // Taken after the move, which may itself reorder columns. Any further growth of the index then
    // comes from scrolling under a pointer that stays still.
    const NSUInteger before = c->currentDragIndex();
    EXPECT_TRUE(c->tableAutoScroller()->isScrolling());
    // Two seconds in steps of 0.02, so that scrolling and reordering can take turns as they would
    // under a held pointer.
    for (int step = 0; step < 100; ++step)
        NSRunLoop::main().standin_advance(0.02);
    EXPECT_GT(scroll->documentVisibleRect().origin.x, 0);
    EXPECT_GT(c->currentDragIndex(), before);
    c->dragEndedOnColumnOrRow(true, NSPoint{});
    EXPECT_FALSE(c->tableAutoScroller());
    settle();
    // The block landed where the drag had taken it.
    EXPECT_EQ(t->columnIndexForIdentifier(c->columnButton()->columnOrRowIdentifiers().front()),
              c->currentDragIndex());
    EXPECT_EQ(NSUTF8(t->stringForColumnID(t->identifierForColumnAtIndex(c->currentDragIndex()),
                                          t->identifierForRowAtIndex(0))),
              "a");
}

TEST_F(TableDragTest, ARowDragInATableScrolledSidewaysFadesTheRowHandleUntilTheDrop) {
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scrolled" : "not scrolled");
        auto attachment = tableAttachment(u"a\tb\tc\td\te\tf\tg\th\nA\tB\tC\tD\tE\tF\tG\tH");
        DragNote note(attachment, 300);
        auto c = note.controller();
        if (scrolled) {
            auto clip = c->tableScrollView()->contentView();
            // Only x changes. The tiles then have to be brought up to date, since the tap that
            // follows looks for its cell through their frames.
            clip->setBoundsOrigin(NSMakePoint(100, clip->bounds().origin.y));
            c->updateTiles();
        }
        auto t = c->table();
        const NSUInteger column = c->textViewManager()->columnIDs().size() > 1 ? 2 : 0;
        tap(*c, column, 0);
        auto handle = c->rowButton();
        ASSERT_TRUE(handle && !handle->isHidden());
        c->dragBeganOnColumnOrRow(false, blockCentre(*c, false, 0));
        // The handle fades only if the table is scrolled sideways; otherwise it stays visible for
        // the whole drag.
        EXPECT_EQ(handle->alphaValue(), scrolled ? 0 : 1);
        c->dragEndedOnColumnOrRow(false, NSPoint{});
        settle();
        EXPECT_EQ(handle->alphaValue(), 1);
        // Nothing was moved, so the lower-case row must still come first; its first two cells are
        // enough to tell.
        EXPECT_EQ(cells(*t).substr(0, 3), "a,b");
    }
}

TEST_F(TableDragTest, TheHandleDragsWithTheMouseOnlyInANoteThatCanChange) {
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        auto attachment = tableAttachment(u"a\tb\tc");
        DragNote note(attachment, 1000, editable);
        auto c = note.controller();
        auto t = c->table();
        // Editing a cell shows its handles; a note that cannot change edits no cell.
        tap(*c, 0, 0);
        if (!editable)
            c->showButtonsAtColumns({t->identifierForColumnAtIndex(0)}, {t->identifierForRowAtIndex(0)});
        auto handle = c->columnButton();
        ASSERT_TRUE(handle);
        // The mouse events sent below reach the drag through this one recognizer.
        ASSERT_EQ(handle->gestureRecognizers().size(), 1u);
        // A read-only note shows no handles; force it visible to try anyway.
        handle->setHidden(false);
        // The events need window coordinates; every later position is an offset from this middle
        // point.
        const NSRect inWindow = handle->convertRectToView(handle->bounds(), nullptr);
        const NSPoint start = NSMakePoint(NSMidX(inWindow), NSMidY(inWindow));
        const CGFloat width =
            c->textViewManager()->frameOfColumn(t->identifierForColumnAtIndex(1)).size.width;
        // The events the window hands the handle that took the mouse-down.
        auto send = [&](NSEventType type, CGFloat dx) {
            auto event = NSEvent::mouseEvent(type, NSMakePoint(start.x + dx, start.y), 0, 1, note.window);
            if (type == NSEventType::LeftMouseDown)
                handle->mouseDown(event);
            else if (type == NSEventType::LeftMouseDragged)
                handle->mouseDragged(event);
            else
                handle->mouseUp(event);
        };
        // The drag begins where the first drag event is.
        send(NSEventType::LeftMouseDown, 0);
        // Since the drag starts from this event, its 2 points are added to the distances below as
        // well. Without them the last move would fall short of the half width and one point that
        // the swap takes.
        send(NSEventType::LeftMouseDragged, 2);

        // The drag view tells whether a drag has begun at all, before any column could have been
        // passed.
        EXPECT_EQ(c->dragView() != nullptr, editable);
        send(NSEventType::LeftMouseDragged, 2 + width / 2 + 1);
        send(NSEventType::LeftMouseUp, 2 + width / 2 + 1);
        settle();
        // Column a passes b and lands at index 1. In the read-only note the same events leave the
        // order alone.
        EXPECT_EQ(cells(*t), editable ? "b,a,c" : "a,b,c");
        EXPECT_FALSE(c->dragView());
    }
}
