// Dragging, hiding and moving columns and rows. While a handle is dragged the table model stays
// as it was: the dragged block floats above the grid as a snapshot, and the columns (rows) it
// passes slide out of its way by moving their tiles, grid lines and places in the tiler's lists.
// Only the drop changes the table, through moveCurrentColumnOrRow, which also serves the
// accessibility swaps.
#include "appkit/NSViewAnimation.h"
#include "appkit/NSWindow.h"
#include "foundation/NSBundle.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSStringFormat.h"
#include "quartzcore/CAShapeLayer.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableLayoutManager.h"
#include "tables/SVTableScrollView.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVAccessibility.h"
#include <algorithm>
#include <unordered_set>

namespace {

// How far the snapshot and the handle lift off the table at the start, and how long that takes.
constexpr CGFloat SVTableDragLift = 5.0;
constexpr NSTimeInterval SVTableDragLiftDuration = 0.1;
// How long the passed items slide, and how long the dropped block takes to settle.
constexpr NSTimeInterval SVTableDragSlideDuration = 0.2;
// The shadow is drawn only within this band around the snapshot.
constexpr CGFloat SVTableDragShadowBand = 20.0;
constexpr float SVTableDragShadowOpacity = 0.3f;
// A row drag fades the row handle out when the table is scrolled sideways past this.
constexpr CGFloat SVTableDragHiddenRowHandleLimit = -1.0;

const std::string SVTableCanceledReorderingColumn = "Canceled reordering column";
const std::string SVTableCanceledReorderingRow = "Canceled reordering row";
// The two numbers are one-based places: settleAfterMove passes the old and new index plus one, so
// a move from index 0 to 2 reads as column 1 to position 3.
const std::string SVTableMovedColumn = "Moved column %lu to position %lu";
const std::string SVTableMovedRow = "Moved row %lu to position %lu";

// The English text serves as both lookup key and default value, and it is returned unchanged when
// there is no main bundle.
std::string localized(const std::string& text) {
    auto bundle = NSBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(text, text) : text;
}

// Forwards the auto-scroller's steps to the controller that made it.
class DragAutoScrollerDelegate : public SVTableAutoScrollerDelegate {
public:
    explicit DragAutoScrollerDelegate(std::weak_ptr<SVTableAttachmentViewController> controller)
        : _controller(std::move(controller)) {}
    void tableAutoScroller(SVTableAutoScroller& scroller, NSPoint delta) override {
        if (auto controller = _controller.lock())
            controller->tableAutoScrollerDidScroll(scroller, delta);
    }

private:
    // Weak because the controller holds this delegate in _autoScrollerDelegate; a strong pointer
    // back would keep both alive forever. A step that arrives after the controller is gone is
    // dropped.
    std::weak_ptr<SVTableAttachmentViewController> _controller;
};

NSRect offsetRect(NSRect rect, CGFloat dx, CGFloat dy) {
    rect.origin.x += dx;
    rect.origin.y += dy;
    return rect;
}

// The grid has one exclusion rectangle: hiding adds the item's frame to it, showing anything
// clears it.
void excludeFromGrid(SVTableContentView& grid, bool hidden, NSRect frame) {
    if (!hidden) {
        grid.setExclusionRect(CGRectNull);
        return;
    }
    const NSRect current = grid.exclusionRect();
    // The union also covers whatever lies between the two frames: excluding 0 to 50 and then 100
    // to 150 leaves 0 to 150 excluded. Callers therefore hide neighbouring items together.
    grid.setExclusionRect(NSIsEmptyRect(current) ? frame : NSUnionRect(current, frame));
}

} // namespace

// ---- Hiding ----

void SVTableAttachmentViewController::setHiddenForColumn(bool hidden, const NSUUID& columnID) {
    // The column's text is hidden through its view's alpha, its part of the grid through the
    // shared exclusion rectangle. Showing one column restores just that column's alpha but clears
    // the exclusion for all.
    auto manager = textViewManager();
    auto grid = tableContentView();
    if (!manager || !grid)
        return;
    if (auto view = manager->textViewForColumn(columnID))
        view->setAlphaValue(hidden ? 0 : 1);
    // The frame is read at the moment of the call, so tiles must already stand where the hidden
    // area is wanted. settleAfterMove hides the block again after the redraw for this reason.
    excludeFromGrid(*grid, hidden, manager->frameOfColumn(columnID));
}

// A row has no view of its own, so it is hidden in the layout manager of each tiled column, and
// the grid leaves out its frame.
void SVTableAttachmentViewController::setHiddenForRow(bool hidden, const NSUUID& rowID) {
    auto manager = textViewManager();
    auto grid = tableContentView();
    auto layout = tableLayoutManager();
    if (!manager || !grid || !layout)
        return;
    for (const auto& column : manager->columnIDs()) {
        auto columnLayout = layout->columnLayoutManagerForColumn(column);
        if (!columnLayout)
            continue;
        if (hidden) {
            // Appends without looking for duplicates. Hiding a row twice lists it twice, which
            // needs no matching second show, because showing drops the whole list.
            auto rows = columnLayout->hiddenRows().value_or(std::vector<NSUUID>{});
            rows.push_back(rowID);
            columnLayout->setHiddenRows(std::move(rows));
        } else {
            // Clears all hidden rows of the column, not just rowID. Code that shows one row while
            // others should stay hidden must hide those again, as liveReorder does.
            columnLayout->setHiddenRows(std::nullopt);
        }
    }
    excludeFromGrid(*grid, hidden, manager->frameOfRow(rowID));
}

// ---- Moving ----

std::vector<NSUUID> SVTableAttachmentViewController::draggedItems(bool isColumn) const {
    // What the handle marks wins over the selection, so the moving and dropping steps agree on one
    // block even when just a cell is selected.
    auto button = isColumn ? _columnButton : _rowButton;
    if (button && !button->columnOrRowIdentifiers().empty())
        return button->columnOrRowIdentifiers();
    return isColumn ? _tableSelection->columns() : _tableSelection->rows();
}

// Moves the block one place by way of moveCurrentColumnOrRow, with no drag needed. False means
// that nothing moved, be it for want of a table, of items or of a neighbour.
bool SVTableAttachmentViewController::swapCurrentColumnOrRow(bool isColumn, bool forward) {
    auto t = table();
    if (!t)
        return false;
    const auto items = draggedItems(isColumn);
    if (items.empty())
        return false;
    auto index = [&](const NSUUID& item) {
        return isColumn ? t->columnIndexForIdentifier(item) : t->rowIndexForIdentifier(item);
    };
    const NSUInteger first = index(items.front()), last = index(items.back());
    const NSUInteger count = isColumn ? t->columnCount() : t->rowCount();
    if (first == NSNotFound || last == NSNotFound)
        return false;
    // The neighbour before the block's first item, or after its last one; none at the ends.
    if (forward ? last + 1 >= count : first == 0)
        return false;
    // With five columns and a block at indexes 1 and 2, forward gives target 3 and backward gives
    // target 0. Both lie outside the block, as the move requires.
    const NSUInteger target = forward ? last + 1 : first - 1;
    // The move reports no result, so a copy of the order is kept and compared with the order
    // afterwards.
    const auto before = isColumn ? t->columnIdentifiers() : t->rowIdentifiers();
    moveCurrentColumnOrRow(isColumn, target);
    return (isColumn ? t->columnIdentifiers() : t->rowIdentifiers()) != before;
}

// Drops the block at target, an index in the table as it stands before the move. Going toward the
// end, target is where the last item lands; going toward the start, it is where the first item
// lands. A drop that moves nothing still redraws and settles, so a cancelled drag ends the same
// way as a finished one.
void SVTableAttachmentViewController::moveCurrentColumnOrRow(bool isColumn, NSUInteger target) {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    auto t = table();
    auto manager = textViewManager();
    if (!t || !manager)
        return;
    const auto items = draggedItems(isColumn);
    if (items.empty())
        return;
    auto index = [&](const NSUUID& item) {
        return isColumn ? t->columnIndexForIdentifier(item) : t->rowIndexForIdentifier(item);
    };
    const NSUInteger start = index(items.front());
    const NSUInteger count = isColumn ? t->columnCount() : t->rowCount();
    const NSUInteger size = items.size();
    // Both sets are cleared before either branch redraws, so the tiler no longer treats the block
    // as dragged when it lays out the final order.
    manager->setDraggedColumns(std::nullopt);
    manager->setDraggedRows(std::nullopt);
    // A target past the end, or inside the block itself, would scatter the block: nothing moves.
    const bool moves = target != NSNotFound && start != NSNotFound && target < count &&
                       !(target >= start && target < start + size);
    // The table was not touched during the drag, so a redraw from it puts the tiles that slid
    // aside back in their places.
    if (!moves) {
        (void)manager->redrawAllWithViewport(viewport());
    } else {
        // One undo action for the whole block.
        beginEditing();
        auto move = [&](size_t k) {
            // Looked up again for each item, because the moves already made have changed the order
            // the starting indexes referred to.
            const NSUInteger from = index(items[k]);
            if (from == NSNotFound)
                return;
            // For A B C D E with block B C, target 4 sends C to 4 and then B to 3, giving A D E B
            // C. For block D E with target 1, D goes to 1 and E to 2, giving the same order.
            const NSUInteger to = target < start ? target + k : target + k + 1 - size;
            if (isColumn) {
                t->moveColumnAtIndex(from, to);
            } else {
                t->moveRowAtIndex(from, to);
                // Follows the table's own move, so the layout is updated for a row that already
                // stands at its new index.
                tableLayoutManager()->updateForMovedRow(items[k]);
            }
        };
        // Toward the end the last item goes first, toward the start the first one.
        if (start < target)
            for (size_t k = size; k-- > 0;)
                move(k);
        else
            for (size_t k = 0; k < size; ++k)
                move(k);
        endEditing();
        redrawAndSave();
        postChangeNotification(isColumn ? SVTableChangeKindColumnsMoved : SVTableChangeKindRowsMoved, items);
    }
    settleAfterMove(isColumn, items, start, target, moves);
}

// Glides the snapshot and handle into the block's final slot and then takes the drag state down.
// It must run after the redraw, since the slot is read from the tiler's frames. It serves drops,
// cancelled drags and the swaps, which have no snapshot.
void SVTableAttachmentViewController::settleAfterMove(bool isColumn, const std::vector<NSUUID>& items,
                                                      NSUInteger start, NSUInteger target, bool didMove) {
    auto t = table();
    auto manager = textViewManager();
    auto grid = tableContentView();
    if (!t || !manager || !grid)
        return;
    // The real block stays hidden while the snapshot travels to it; otherwise both would be
    // visible during the slide.
    for (const auto& item : items)
        isColumn ? setHiddenForColumn(true, item) : setHiddenForRow(true, item);
    const NSRect slot =
        isColumn ? NSUnionRect(manager->frameOfColumn(items.front()), manager->frameOfColumn(items.back()))
                 : NSUnionRect(manager->frameOfRow(items.front()), manager->frameOfRow(items.back()));
    // The row that now follows the block's old place is laid out again in every tiled column.
    if (!isColumn && start != NSNotFound && start + items.size() < t->rowCount()) {
        const NSUUID next = t->identifierForRowAtIndex(start + items.size());
        for (const auto& column : manager->columnIDs()) {
            auto view = manager->textViewForColumn(column);
            auto storage = view ? view->columnTextStorage() : nullptr;
            auto layout = view ? view->layoutManager() : nullptr;
            if (!storage || !layout)
                continue;
            const NSRange range = storage->characterRangeForRowID(next);
            if (!NSRangeIsNotFound(range))
                layout->invalidateLayoutForCharacterRange(range, nullptr);
        }
    }
    // Stopped before the animation starts. A late step would reach dragMovedOnColumnOrRow, which
    // still finds _dragView and would pull the snapshot back under the pointer.
    if (_tableAutoScroller) {
        _tableAutoScroller->stopAndInvalidate();
        _tableAutoScroller.reset();
    }
    auto button = isColumn ? _columnButton : _rowButton;
    auto snapshot = _dragView;
    sv_animateWithDuration(
        SVTableDragSlideDuration,
        [&] {
            if (snapshot && snapshot->superview())
                sv_animator(snapshot).setFrame(snapshot->superview()->convertRectFromView(slot, grid.get()));
            auto holder = button ? button->superview() : nullptr;
            if (!holder)
                return;
            const NSRect place = holder->convertRectFromView(slot, grid.get());
            NSRect frame = button->frame();
            if (isColumn) {
                // Centres the handle on the slot along the drag and takes back the lift across it:
                // the 5 points subtracted in dragBeganOnColumnOrRow are added here.
                frame.origin.x = NSMidX(place) - frame.size.width / 2;
                frame.origin.y += SVTableDragLift;
            } else {
                frame.origin.x += SVTableDragLift;
                frame.origin.y = NSMidY(place) - frame.size.height / 2;
                // The row handle may have been faded out at the start of a drag in a table
                // scrolled sideways.
                sv_animator(button).setAlphaValue(1.0);
            }
            sv_animator(button).setFrame(frame);
        },
        [weak = std::weak_ptr<SVTableAttachmentViewController>(selfController()), isColumn, items, start,
         target, didMove] {
            // The controller may go away during the slide. The weak pointer lets it, and the
            // cleanup is then skipped.
            auto me = weak.lock();
            if (!me)
                return;
            // From here canBeginDraggingColumnOrRow can accept another drag, and a slide from
            // liveReorder that finishes later will no longer hide the block again.
            me->_tableSelection->setMoving(false);
            // Resetting the pointer matters as much as removing the view, because
            // dragBeganOnColumnOrRow refuses to start while _dragView is set.
            if (me->_dragView) {
                me->_dragView->removeFromSuperview();
                me->_dragView.reset();
            }
            if (me->_selectionHighlightView)
                me->_selectionHighlightView->setAlphaValue(1.0);
            me->updateChrome();
            // One call per item is needed for columns, whose alpha is set one by one. For rows and
            // the grid the first call already clears everything.
            for (const auto& item : items)
                isColumn ? me->setHiddenForColumn(false, item) : me->setHiddenForRow(false, item);
            // Clipping was switched off so that the lifted column handle could rise above the
            // header. It comes back once the handle has settled.
            if (isColumn)
                if (auto header = me->headerClipView(); header && header->layer())
                    header->layer()->setMasksToBounds(true);
            // Editing resumes in the cell where the two handles meet, provided a text view was
            // being edited and both handles mark something.
            if (me->currentlyEditingTextView() && me->_columnButton && me->_rowButton &&
                !me->_columnButton->columnOrRowIdentifiers().empty() &&
                !me->_rowButton->columnOrRowIdentifiers().empty()) {
                const NSUUID column = me->_columnButton->columnOrRowIdentifiers().front();
                const NSUUID row = me->_rowButton->columnOrRowIdentifiers().front();
                me->beginEditingCellWithColumnID(column, row, SVTableCellLocationEnd);
                me->showButtonsAtColumns({column}, {row});
                // Must follow beginEditingCellWithColumnID, which is asked to start at the cell's
                // end; the saved ranges then replace that position. The exchange empties the
                // member as it is read.
                if (auto saved = std::exchange(me->_stringSelectionBeforeDrag, std::nullopt))
                    me->restoreEditedCellSelection(*saved);
            }
            // Also drops a saved selection that was not restored because editing did not resume,
            // so it can't turn up after some later move.
            me->_stringSelectionBeforeDrag.reset();
            if (auto editing = me->currentlyEditingTextView())
                editing->setTextSelectionHidden(false);
            std::string announcement;
            if (didMove)
                announcement = NSStringWithFormat(localized(isColumn ? SVTableMovedColumn : SVTableMovedRow),
                                                  start + 1, target + 1);
            else
                announcement =
                    localized(isColumn ? SVTableCanceledReorderingColumn : SVTableCanceledReorderingRow);
            auto window = me->isViewLoaded() ? me->view()->window() : nullptr;
            SVAccessibilityPostAnnouncementNotification(std::static_pointer_cast<NSObject>(window),
                                                        announcement);
        });
}

// ---- The edited cell's text selection ----

std::optional<SVTableAttachmentViewController::SavedCellTextSelection>
SVTableAttachmentViewController::saveEditedCellSelection() const {
    // Saves the selected ranges relative to the start of the edited cell. Moving a row changes
    // where its text lies in the column's storage, but offsets within the cell stay valid.
    auto editing = currentlyEditingTextView();
    auto storage = editing ? editing->columnTextStorage() : nullptr;
    if (!storage || _tableSelection->type() != SVTableAttachmentSelectionType::Cell ||
        _tableSelection->rows().empty())
        return std::nullopt;
    SavedCellTextSelection saved{_tableSelection->rows().front(), {}};
    const NSRange cell = storage->existingCharacterRangeForRowID(saved.rowID);
    if (NSRangeIsNotFound(cell))
        return std::nullopt;
    for (const NSRange& range : editing->selectedRanges()) {
        // Cuts each range to the cell. For a cell from 10 to 20, a selection from 5 to 15 is
        // stored as offset 0, length 5. One wholly past the cell becomes an empty range at its
        // end. Using location as the lower bound for end keeps the unsigned length from wrapping.
        const NSUInteger location = std::clamp(range.location, cell.location, NSMaxRange(cell));
        const NSUInteger end = std::clamp(NSMaxRange(range), location, NSMaxRange(cell));
        saved.ranges.push_back(NSMakeRange(location - cell.location, end - location));
    }
    return saved;
}

// Turns the saved offsets back into positions at the cell's present place. It does nothing if no
// ranges were saved, if no text view is being edited or if the row has no text range there.
void SVTableAttachmentViewController::restoreEditedCellSelection(const SavedCellTextSelection& saved) {
    auto editing = currentlyEditingTextView();
    auto storage = editing ? editing->columnTextStorage() : nullptr;
    if (!storage || saved.ranges.empty())
        return;
    const NSRange cell = storage->existingCharacterRangeForRowID(saved.rowID);
    if (NSRangeIsNotFound(cell))
        return;
    std::vector<NSRange> ranges;
    for (const NSRange& range : saved.ranges) {
        // The cell may be shorter than when it was saved. With the cell now at 40 and 3 long,
        // offset 2 and length 5 give position 42 and length 1.
        const NSUInteger location = std::min(range.location, cell.length);
        ranges.push_back(
            NSMakeRange(cell.location + location, std::min(range.length, cell.length - location)));
    }
    editing->setSelectedRanges(ranges);
}

// ---- Dragging ----

bool SVTableAttachmentViewController::canBeginDraggingColumnOrRow(bool isColumn) const {
    // A drag needs a visible handle, an editable table and no move still in progress, which
    // includes the settling slide of the previous drop.
    auto button = isColumn ? _columnButton : _rowButton;
    if (!button || button->isHiddenOrHasHiddenAncestor() || !canEditTable() || _tableSelection->isMoving())
        return false;
    const auto type = _tableSelection->type();
    // With a single cell selected either handle may be dragged. A column selection allows just the
    // column handle, a row selection just the row handle, and a range neither.
    return type == SVTableAttachmentSelectionType::Cell ||
           type ==
               (isColumn ? SVTableAttachmentSelectionType::Columns : SVTableAttachmentSelectionType::Rows);
}

std::shared_ptr<NSView> SVTableAttachmentViewController::dragSnapshotFromRect(NSRect, bool) {
    return std::make_shared<NSView>();
}

// Lifts the block off the table and records what the later steps need: the snapshot view, the
// pointer offset, the current index and the edited cell's selection. A second start while a
// snapshot exists is ignored.
void SVTableAttachmentViewController::dragBeganOnColumnOrRow(bool isColumn, NSPoint location) {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    auto t = table();
    auto manager = textViewManager();
    auto grid = tableContentView();
    if (!t || !manager || !grid || !isViewLoaded() || _dragView)
        return;
    auto view = this->view();
    const auto& selected = isColumn ? _tableSelection->columns() : _tableSelection->rows();
    // Here the selection comes first and the handle's items are the fallback, the reverse of
    // draggedItems.
    const auto items = selected.empty() ? draggedItems(isColumn) : selected;
    if (items.empty())
        return;
    _tableSelection->setMoving(true);
    if (auto editing = currentlyEditingTextView())
        editing->setTextSelectionHidden(true);
    auto index = [&](const NSUUID& item) {
        return isColumn ? t->columnIndexForIdentifier(item) : t->rowIndexForIdentifier(item);
    };
    const NSRect area =
        isColumn ? NSUnionRect(manager->frameOfColumn(items.front()), manager->frameOfColumn(items.back()))
                 : NSUnionRect(manager->frameOfRow(items.front()), manager->frameOfRow(items.back()));
    auto handle = isColumn ? _columnButton : _rowButton;
    if (auto other = isColumn ? _rowButton : _columnButton)
        other->setHidden(true);
    // Starts at the block's own place. A drop without any reordering therefore has its target
    // inside the block, which moveCurrentColumnOrRow treats as a cancelled move.
    _currentDragIndex = index(items.front());
    const std::unordered_set<NSUUID> dragged(items.begin(), items.end());
    isColumn ? manager->setDraggedColumns(dragged) : manager->setDraggedRows(dragged);

    _dragView = dragSnapshotFromRect(area, true);
    // The snapshot is placed in the controller's view rather than in the grid, so scrolling the
    // columns doesn't carry it away from the pointer.
    _dragView->setFrame(view->convertRectFromView(area, grid.get()));
    _dragView->setWantsLayer(true);
    if (auto layer = _dragView->layer()) {
        layer->setMasksToBounds(false);
        // A band of shadow around the snapshot: a mask lets it show only outside the snapshot,
        // so the shadow never darkens the snapshot's own image.
        const NSRect bounds = _dragView->bounds();
        CGPath band;
        band.addRect(NSInsetRect(bounds, -SVTableDragShadowBand, -SVTableDragShadowBand));
        band.addRect(bounds);
        auto mask = CAShapeLayer::make();
        mask->setPath(band);
        // With the even-odd rule a point inside the snapshot lies in both rectangles, counts two
        // and is masked out. A point in the band lies in one and lets the shadow through.
        mask->setFillRule(kCAFillRuleEvenOdd);
        auto shadow = std::make_shared<CALayer>();
        shadow->setMask(mask);
        shadow->setShadowRadius(SVTABLE_DRAG_SHADOW_RADIUS);
        shadow->setShadowOffset(SVTABLE_DRAG_SHADOW_OFFSET);
        shadow->setShadowOpacity(SVTableDragShadowOpacity);
        shadow->setShadowColor(CGColor{0, 0, 0, 1});
        shadow->setShadowPath(CGPath::withRect(bounds));
        layer->addSublayer(shadow);
    }
    view->addSubview(_dragView);

    _autoScrollerDelegate = std::make_shared<DragAutoScrollerDelegate>(selfController());
    _tableAutoScroller = std::make_shared<SVTableAutoScroller>(
        selfController(), isColumn ? SVTableAutoScrollerModeHorizontal : SVTableAutoScrollerModeVertical);
    _tableAutoScroller->setDelegate(_autoScrollerDelegate);

    // Hidden now that the snapshot view stands over the block. liveReorder repeats this after each
    // slide, because showing the passed items clears it.
    for (const auto& item : items)
        isColumn ? setHiddenForColumn(true, item) : setHiddenForRow(true, item);
    // The column handle is about to rise 5 points, which the header's layer would cut off if it
    // still clipped.
    if (isColumn)
        if (auto header = headerClipView()) {
            header->setWantsLayer(true);
            if (header->layer())
                header->layer()->setMasksToBounds(false);
        }
    const NSRect snapshot = _dragView->frame();
    // The distance from the pointer to the snapshot's centre, kept so that the snapshot doesn't
    // jump to centre itself under the pointer on the first move.
    _initialDragOffset = NSMakePoint(NSMidX(snapshot) - location.x, NSMidY(snapshot) - location.y);
    // The grid's origin lies left of the view's by more than a point when the table is scrolled
    // sideways: an origin at -40 fades the row handle, one at -0.5 doesn't.
    const bool scrolledSideways =
        view->convertPointFromView(NSZeroPoint, grid.get()).x < SVTableDragHiddenRowHandleLimit;
    sv_animateWithDuration(SVTableDragLiftDuration, [&] {
        // The lift runs across the drag: columns go up and rows go left. dragMovedOnColumnOrRow
        // sets just the other coordinate, so the lift survives the moves.
        const CGFloat dx = isColumn ? 0 : -SVTableDragLift, dy = isColumn ? -SVTableDragLift : 0;
        sv_animator(_dragView).setFrame(offsetRect(_dragView->frame(), dx, dy));
        if (handle) {
            sv_animator(handle).setFrame(offsetRect(handle->frame(), dx, dy));
            if (!isColumn && scrolledSideways)
                sv_animator(handle).setAlphaValue(0);
        }
    });
    // The outline is made transparent but kept in place, while the knobs are removed.
    // settleAfterMove restores the alpha and updateChrome adds the knobs again where the selection
    // calls for them.
    if (_selectionHighlightView)
        _selectionHighlightView->setAlphaValue(0);
    if (_startKnob)
        _startKnob->removeFromSuperview();
    if (_endKnob)
        _endKnob->removeFromSuperview();
    _stringSelectionBeforeDrag = saveEditedCellSelection();
}

// Follows the pointer with the snapshot and handle, then works out which place the block would
// take there. Auto-scroll steps come through here as well, so it must cope with a table that moved
// under a resting pointer.
void SVTableAttachmentViewController::dragMovedOnColumnOrRow(bool isColumn, NSPoint location) {
    auto t = table();
    auto manager = textViewManager();
    auto grid = tableContentView();
    if (!t || !manager || !grid || !_dragView || !isViewLoaded())
        return;
    auto view = this->view();
    // Kept so that tableAutoScrollerDidScroll can repeat the move when the table scrolls without a
    // new gesture event.
    _currentDragGestureLocation = location;
    NSRect frame = _dragView->frame();
    auto handle = isColumn ? _columnButton : _rowButton;
    auto holder = handle ? handle->superview() : nullptr;
    // The handle may live in another view than the snapshot, so the pointer is converted into its
    // superview before the same offset is applied.
    const NSPoint inHolder = holder ? holder->convertPointFromView(location, view.get()) : location;
    if (isColumn) {
        // If the drag began 10 left of the snapshot's centre, the offset is 10. A pointer at 200
        // then puts the centre at 210, and a snapshot 80 wide starts at 170.
        frame.origin.x = location.x + _initialDragOffset.x - frame.size.width / 2;
        if (handle && holder) {
            NSRect h = handle->frame();
            h.origin.x = inHolder.x + _initialDragOffset.x - h.size.width / 2;
            handle->setFrame(h);
        }
    } else {
        frame.origin.y = location.y + _initialDragOffset.y - frame.size.height / 2;
        if (handle && holder) {
            NSRect h = handle->frame();
            h.origin.y = inHolder.y + _initialDragOffset.y - h.size.height / 2;
            handle->setFrame(h);
        }
    }
    _dragView->setFrame(frame);
    // From here on positions are compared in grid coordinates, the ones the tiler's frames use.
    const NSRect moved = grid->convertRectFromView(frame, _dragView->superview().get());
    if (_tableAutoScroller)
        _tableAutoScroller->setTargetFrame(moved);

    // The target: the tiled item under the snapshot's leading edge.
    const auto items = draggedItems(isColumn);
    if (items.empty())
        return;
    auto index = [&](const NSUUID& item) {
        return isColumn ? t->columnIndexForIdentifier(item) : t->rowIndexForIdentifier(item);
    };
    const NSRect slot =
        isColumn ? NSUnionRect(manager->frameOfColumn(items.front()), manager->frameOfColumn(items.back()))
                 : NSUnionRect(manager->frameOfRow(items.front()), manager->frameOfRow(items.back()));
    // True when the snapshot's centre lies before the block's slot. The slot moves with each live
    // reorder, so this is the direction from the block's latest place, not from where the drag
    // began.
    const bool back = isColumn ? NSMidX(slot) > NSMidX(moved) : NSMidY(slot) > NSMidY(moved);
    const NSRect inView = _dragView->frame();
    NSPoint probe = isColumn ? NSMakePoint(back ? NSMinX(inView) : NSMaxX(inView), NSMidY(inView))
                             : NSMakePoint(NSMidX(inView), back ? NSMinY(inView) : NSMaxY(inView));
    probe = grid->convertPointFromView(probe, _dragView->superview().get());
    const NSRect tiles = manager->boundingRect();
    // Past the table's edge the probe is held at the outermost tile, so a far drag still finds the
    // first or last item. The inner max keeps the bounds in order for std::clamp even if the
    // rectangle has a negative width.
    if (isColumn)
        probe.x = std::clamp(probe.x, NSMinX(tiles), std::max(NSMinX(tiles), NSMaxX(tiles)));
    else
        probe.y = std::clamp(probe.y, NSMinY(tiles), std::max(NSMinY(tiles), NSMaxY(tiles)));
    const auto target = isColumn ? manager->columnContainingX(probe.x) : manager->rowContainingY(probe.y);
    if (!target)
        return;
    // Both are indexes in the unchanged table, so first stays the block's original place however
    // far its tiles have moved.
    const NSUInteger found = index(*target), first = index(items.front());
    if (found == NSNotFound || first == NSNotFound)
        return;
    const bool rightToLeft = isColumn && t->isRightToLeft();
    // An item that was already passed stands one place off its table index. With B at index 1
    // dragged beyond D at index 3, going back over D must give place 2, hence found - 1. Right to
    // left, higher indexes lie at smaller x, so the comparisons swap.
    NSUInteger candidate = found;
    if (rightToLeft) {
        if (back && found < first)
            candidate = found + 1;
        else if (!back && found > first)
            candidate = found - 1;
    } else {
        if (back && found > first)
            candidate = found - 1;
        else if (!back && found < first)
            candidate = found + 1;
    }
    // Nothing to do if the block already holds that place or if the probe is over the block
    // itself. This also keeps repeated move events from starting the same slide again.
    if (candidate == _currentDragIndex || std::find(items.begin(), items.end(), *target) != items.end())
        return;
    liveReorder(isColumn, items, *target, back, moved);
}

// Rearranges the tiles without touching the table. It collects the items the snapshot has crossed,
// covers and hides them, puts the block in their place in both position and tiler order, shifts
// them by the block's size and slides the cover to match. Each check that can give up comes before
// the first tile moves.
void SVTableAttachmentViewController::liveReorder(bool isColumn, const std::vector<NSUUID>& items,
                                                  const NSUUID& target, bool back, NSRect snapshot) {
    auto t = table();
    auto manager = textViewManager();
    auto grid = tableContentView();
    auto layout = tableLayoutManager();
    auto scroll = tableScrollView();
    if (!t || !manager || !grid || !layout || !scroll)
        return;
    auto index = [&](const NSUUID& item) {
        return isColumn ? t->columnIndexForIdentifier(item) : t->rowIndexForIdentifier(item);
    };
    auto frameOf = [&](const NSUUID& item) {
        return isColumn ? manager->frameOfColumn(item) : manager->frameOfRow(item);
    };
    auto minOf = [&](NSRect r) { return isColumn ? NSMinX(r) : NSMinY(r); };
    auto midOf = [&](NSRect r) { return isColumn ? NSMidX(r) : NSMidY(r); };
    auto maxOf = [&](NSRect r) { return isColumn ? NSMaxX(r) : NSMaxY(r); };
    auto sizeOf = [&](const NSUUID& item) {
        // Sizes come from the width or height cache, and an item missing from it counts as 0.
        auto cache = isColumn ? columnWidthCache() : rowHeightCache();
        return cache ? cache->dimensionForKey(item).value_or(0.0) : 0.0;
    };
    auto isDragged = [&](const NSUUID& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    const NSUInteger count = isColumn ? t->columnCount() : t->rowCount();
    const NSUInteger first = index(items.front());
    const bool rightToLeft = isColumn && t->isRightToLeft();

    // The passed items: from the target toward the block, those whose middle the snapshot's
    // leading edge has crossed. In a right-to-left table the walk runs the other way through the
    // table's order, since places run against indexes there.
    const bool walkUp = back != rightToLeft;
    // The block's outermost item on the side the drag is heading for. Items beyond its near edge
    // are still to be passed; those on the other side end the walk.
    const NSUUID& leading = walkUp ? items.front() : items.back();
    const CGFloat leadingMin = minOf(frameOf(leading));
    std::vector<NSUUID> passed;
    for (NSUInteger i = index(target); i != NSNotFound && i < count;) {
        const NSUUID item = isColumn ? t->identifierForColumnAtIndex(i) : t->identifierForRowAtIndex(i);
        const NSRect f = frameOf(item);
        const bool dragged = isDragged(item);
        const bool keep = back ? minOf(f) < leadingMin : minOf(f) > leadingMin;
        // Dragged items are skipped without ending the walk, since in table order they may lie
        // among the passed ones. If D of A B C D E now stands after A, a drag toward E walks E, D,
        // C, B and stops at A.
        if (!keep && !dragged)
            break;
        const bool crossed = back ? midOf(f) > minOf(snapshot) : midOf(f) < maxOf(snapshot);
        if (!dragged && crossed)
            passed.push_back(item);
        if (walkUp) {
            if (i + 1 >= count)
                break;
            ++i;
        } else {
            // The index is unsigned, so stepping below 0 would wrap to a huge value.
            if (i == 0)
                break;
            --i;
        }
    }
    if (passed.empty())
        return;
    // The passed items shift by the block's whole size, against the drag. A block of widths 80 and
    // 40 dragged back pushes them 120 forward; dragged forward, it pulls them 120 back.
    CGFloat delta = 0;
    for (const auto& item : items)
        delta += sizeOf(item);
    if (!back)
        delta = -delta;
    // The first passed item is the farthest one really crossed, which may fall short of the
    // target. The place is therefore worked out again from it, with the same one-place correction
    // as in dragMovedOnColumnOrRow.
    const NSUInteger s = index(passed.front());
    NSUInteger next = s;
    if (rightToLeft) {
        if (!back && s > first)
            next = s - 1;
        else if (back && s < first)
            next = s + 1;
    } else {
        if (back && s > first)
            next = s - 1;
        else if (!back && s < first)
            next = s + 1;
    }
    const auto tiled = isColumn ? manager->columnIDs() : manager->rowIDs();
    const auto at = std::find(tiled.begin(), tiled.end(), items.front());
    if (next == _currentDragIndex || at == tiled.end())
        return;
    const NSUInteger position = static_cast<NSUInteger>(at - tiled.begin());
    const bool consistent =
        back ? position >= passed.size() : items.size() + position + passed.size() - 1 <= count;
    // The last chance to give up. Past this point tiles, grid lines and tiler lists change
    // together and must all be carried through.
    if (!consistent)
        return;

    // The passed items are covered by a snapshot of them while their tiles move.
    NSRect passedArea = frameOf(passed.front());
    for (const auto& item : passed)
        passedArea = NSUnionRect(passedArea, frameOf(item));
    auto cover = dragSnapshotFromRect(passedArea, false);
    cover->setFrame(scroll->convertRectFromView(passedArea, grid.get()));
    scroll->addSubview(cover);
    for (const auto& item : passed)
        isColumn ? setHiddenForColumn(true, item) : setHiddenForRow(true, item);

    // The dragged block takes the passed items' place.
    auto place = [&](const NSUUID& item, CGFloat position) {
        if (isColumn) {
            if (auto view = manager->textViewForColumn(item)) {
                NSRect f = view->frame();
                f.origin.x = position;
                view->setFrame(f);
            }
            grid->setVerticalLinePosition(position, item);
        } else {
            layout->setYPosition(position, item, true);
            grid->setHorizontalLinePosition(position, item);
        }
        // Fetched again for each item, since the previous call has already reordered the tiler's
        // list.
        const auto list = isColumn ? manager->columnIDs() : manager->rowIDs();
        const auto found = std::find(list.begin(), list.end(), item);
        if (found == list.end())
            return;
        const NSUInteger from = static_cast<NSUInteger>(found - list.begin());
        // Each item jumps over all the passed ones. In A B C D E with D E passing B C, D goes from
        // 3 to 1 and E from 4 to 2, giving A D E B C. The min keeps the unsigned index from
        // wrapping below 0.
        const NSUInteger to = back ? from - std::min<NSUInteger>(from, passed.size()) : from + passed.size();
        isColumn ? manager->moveColumnAtIndex(from, to) : manager->moveRowAtIndex(from, to);
    };
    // Read before any tile moves. Going back, widths 80 and 40 from an edge at 100 are placed at
    // 100 and 180. Going forward from an edge at 500, the last item is placed first, at 460, and
    // then the other at 380.
    CGFloat edge = back ? minOf(frameOf(passed.front())) : maxOf(frameOf(passed.front()));
    if (back) {
        for (const auto& item : items) {
            place(item, edge);
            edge += sizeOf(item);
        }
    } else {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            edge -= sizeOf(*it);
            place(*it, edge);
        }
    }
    // The passed items make room at once, under their snapshot.
    for (const auto& item : passed) {
        // Just positions change here. In the tiler's lists the passed items have already shifted,
        // because the block jumped over them.
        if (isColumn) {
            if (auto view = manager->textViewForColumn(item)) {
                NSRect f = view->frame();
                f.origin.x += delta;
                view->setFrame(f);
                grid->setVerticalLinePosition(f.origin.x, item);
            }
        } else {
            const auto known = layout->positionOfRow(item);
            // A row without a known position has nothing to shift from and is left alone.
            if (!known)
                continue;
            const CGFloat y = *known + delta;
            layout->setYPosition(y, item, true);
            grid->setHorizontalLinePosition(y, item);
        }
    }
    std::weak_ptr<SVTableAttachmentViewController> weak = selfController();
    sv_animateWithDuration(
        SVTableDragSlideDuration,
        [&] {
            // The tiles underneath already stand at their new places, so the cover travels the
            // same delta and lands exactly over them.
            const NSRect f = cover->frame();
            sv_animator(cover).setFrame(isColumn ? offsetRect(f, delta, 0) : offsetRect(f, 0, delta));
        },
        [weak, cover, passed, items, isColumn] {
            auto me = weak.lock();
            if (!me)
                return;
            // The passed items are shown before the cover goes, so no gap appears between the two.
            for (const auto& item : passed)
                isColumn ? me->setHiddenForColumn(false, item) : me->setHiddenForRow(false, item);
            cover->removeFromSuperview();
            // Showing anything showed the dragged block too; it stays hidden while it floats.
            if (me->_tableSelection->isMoving())
                for (const auto& item : items)
                    isColumn ? me->setHiddenForColumn(true, item) : me->setHiddenForRow(true, item);
        });
    // Set at once rather than when the slide ends, so that move events during the slide compare
    // against the new place.
    _currentDragIndex = next;
}

void SVTableAttachmentViewController::tableAutoScrollerDidScroll(SVTableAutoScroller& scroller,
                                                                 NSPoint delta) {
    NSPoint location = _currentDragGestureLocation;
    // Rows scroll the note, which moves this view with it: the pointer stays where it is on
    // screen, so it moves through the view. Columns scroll inside the unmoved view.
    if (scroller.scrollDirectionMode() == SVTableAutoScrollerModeVertical)
        location.y += delta.y;
    // Repeats the last move at the adjusted location, which dragMovedOnColumnOrRow stores again,
    // so vertical steps add up: from 200, two steps of 12 lead to 212 and then 224.
    dragMovedOnColumnOrRow(scroller.scrollDirectionMode() == SVTableAutoScrollerModeHorizontal, location);
}

// The drop location is ignored. The block goes to the place of the last live reorder, which is
// what the user sees at that moment.
void SVTableAttachmentViewController::dragEndedOnColumnOrRow(bool isColumn, NSPoint) {
    // Ignores an end that has no drag behind it, with neither a snapshot nor a move in progress.
    if (!_dragView && !_tableSelection->isMoving())
        return;
    moveCurrentColumnOrRow(isColumn, _currentDragIndex);
}
