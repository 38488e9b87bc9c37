// The selection chrome of a table: the outline of a row, column or range selection, its two
// knobs, and the column and row handles beside what is selected.
#include "quartzcore/CALayer.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableColumnRowButton.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableScrollView.h"
#include "velloe_tables/SVTableConstants.h"
#include <algorithm>

// Takes a frame in grid coordinates and grows it by half the outline's border, so the stroke
// straddles the cell edge. With a border of 2, x 10 and width 100 become x 9 and width 102.
// Clipping to the grid's bounds keeps the outline inside at the table's rim, where x -1 is cut
// back to 0. Without a grid the result is an empty rectangle.
NSRect SVTableAttachmentViewController::selectionFrameFromContentFrame(NSRect frame) const {
    auto grid = tableContentView();
    if (!grid)
        return NSRect{};
    const CGFloat border = _selectionHighlightView && _selectionHighlightView->layer()
                               ? _selectionHighlightView->layer()->borderWidth()
                               : 2.0;
    return NSIntersectionRect(NSInsetRect(frame, -border / 2, -border / 2), grid->bounds());
}

// Showing depends on editability: in a note that can't be edited this call hides both handles. It
// sets no frames, and updateButtonFrames skips hidden handles, so a newly shown handle needs that
// call afterwards.
void SVTableAttachmentViewController::showColumnRowButtons() {
    const bool hidden = !isNoteEditable();
    if (_columnButton)
        _columnButton->setHidden(hidden);
    if (_rowButton)
        _rowButton->setHidden(hidden);
}

// Drops the selection along with the handles, so a caller that wants to keep what is selected
// can't use this merely to hide them.
void SVTableAttachmentViewController::hideColumnRowButtons() {
    _tableSelection->unselect();
    if (_columnButton)
        _columnButton->setHidden(true);
    if (_rowButton)
        _rowButton->setHidden(true);
    unselectColumnRow();
}

void SVTableAttachmentViewController::updateChrome() {
    // Taking the outline away may make it resign the keyboard, which asks for the chrome again.
    if (_updatingChrome)
        return;
    _updatingChrome = true;
    // Clears the flag on whichever return is taken, including the early one below. A flag left set
    // would make later calls return at once and freeze the chrome.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_updatingChrome};
    auto manager = textViewManager();
    auto grid = tableContentView();
    auto scroll = tableScrollView();
    auto view = isViewLoaded() ? this->view() : nullptr;
    auto t = table();
    // When a piece is missing, the outline and knobs stay as they are. The handles are still
    // placed, because updateButtonFrames needs fewer pieces and checks them itself.
    if (!manager || !grid || !scroll || !view || !t || !_selectionHighlightView) {
        updateButtonFrames();
        return;
    }
    const auto type = _tableSelection->type();
    const auto& columns = _tableSelection->columns();
    const auto& rows = _tableSelection->rows();
    auto placeKnobs = [&](NSRect frame) {
        const CGFloat border =
            _selectionHighlightView->layer() ? _selectionHighlightView->layer()->borderWidth() : 2.0;
        // Moves the knob centres back to the middle of the stroke. Taking the smaller of border
        // and size keeps a thin frame from turning inside out: with border 2 and width 1 the inset
        // is 0.5 on each side, which leaves width 0.
        const NSRect inner = NSInsetRect(frame, std::min(border, frame.size.width) / 2,
                                         std::min(border, frame.size.height) / 2);
        // The start knob sits on the side where reading begins, so right-to-left tables swap the
        // two x edges. Rows run from NSMinY to NSMaxY in both directions and need no swap.
        const bool rtl = t->isRightToLeft();
        NSPoint start{}, end{};
        if (type == SVTableAttachmentSelectionType::Columns) {
            start = NSMakePoint(rtl ? NSMaxX(inner) : NSMinX(inner), NSMidY(inner));
            end = NSMakePoint(rtl ? NSMinX(inner) : NSMaxX(inner), NSMidY(inner));
        } else if (type == SVTableAttachmentSelectionType::Rows) {
            start = NSMakePoint(NSMidX(inner), NSMinY(inner));
            end = NSMakePoint(NSMidX(inner), NSMaxY(inner));
        } else {
            start = NSMakePoint(rtl ? NSMaxX(inner) : NSMinX(inner), NSMinY(inner));
            end = NSMakePoint(rtl ? NSMinX(inner) : NSMaxX(inner), NSMaxY(inner));
        }
        for (auto [knob, centre] : {std::pair{_startKnob, start}, std::pair{_endKnob, end}}) {
            // The knob must have a superview before its frame is set, since the conversion below
            // goes into that superview's coordinates.
            if (!knob->superview())
                view->addSubview(knob);
            const NSRect square =
                NSMakeRect(centre.x - SVTABLE_KNOB_TOUCH_RADIUS, centre.y - SVTABLE_KNOB_TOUCH_RADIUS,
                           2 * SVTABLE_KNOB_TOUCH_RADIUS, 2 * SVTABLE_KNOB_TOUCH_RADIUS);
            knob->setFrame(knob->superview()->convertRectFromView(square, grid.get()));
            const CGFloat middle = NSMidX(knob->frame());
            // Hides a knob whose centre has been scrolled out sideways. In a view 300 wide, a
            // centre at 301 hides it while 0 and 300 still show it. Vertical position isn't
            // tested.
            knob->setHidden(middle < 0 || middle > view->bounds().size.width);
        }
    };
    // A column or row selection with an empty list fails this test and ends in the last branch,
    // which takes the outline and knobs away.
    if ((type == SVTableAttachmentSelectionType::Columns || type == SVTableAttachmentSelectionType::Rows) &&
        !(type == SVTableAttachmentSelectionType::Columns ? columns : rows).empty()) {
        if (!_selectionHighlightView->superview())
            scroll->addSubview(_selectionHighlightView);
        _selectionHighlightView->setHidden(false);
        // The first and last frames span the whole block, which relies on the items between them
        // lying between those two on screen.
        const NSRect area =
            type == SVTableAttachmentSelectionType::Columns
                ? NSUnionRect(manager->frameOfColumn(columns.front()), manager->frameOfColumn(columns.back()))
                : NSUnionRect(manager->frameOfRow(rows.front()), manager->frameOfRow(rows.back()));
        const NSRect frame = selectionFrameFromContentFrame(area);
        _selectionHighlightView->setFrame(scroll->convertRectFromView(frame, grid.get()));
        // Chooses what a handle stands beside: the selection, else what the handle already marks,
        // else the table's first item. Selecting a column therefore leaves the row handle at its
        // row.
        auto pick = [&](const std::vector<NSUUID>& selected,
                        const std::shared_ptr<SVTableColumnRowButton>& button,
                        NSUUID first) -> std::vector<NSUUID> {
            if (!selected.empty())
                return selected;
            if (button && !button->columnOrRowIdentifiers().empty())
                return button->columnOrRowIdentifiers();
            if (first != NSUUID::nullUUID())
                return {first};
            return {};
        };
        const auto handleColumns = pick(columns, _columnButton, t->identifierForColumnAtIndex(0));
        const auto handleRows = pick(rows, _rowButton, t->identifierForRowAtIndex(0));
        if (!handleColumns.empty() && !handleRows.empty())
            showButtonsAtColumns(handleColumns, handleRows);
        placeKnobs(frame);
    } else if (type == SVTableAttachmentSelectionType::CellRange) {
        if (!columns.empty() && !rows.empty()) {
            if (!_selectionHighlightView->superview())
                scroll->addSubview(_selectionHighlightView);
            _selectionHighlightView->setHidden(false);
            // Rounds outward to whole points before the border is added: an area from 10.4 to 30.6
            // becomes 10 to 31.
            const NSRect area =
                NSIntegralRect(NSUnionRect(manager->frameOfCell(columns.front(), rows.front()),
                                           manager->frameOfCell(columns.back(), rows.back())));
            const NSRect frame = selectionFrameFromContentFrame(area);
            _selectionHighlightView->setFrame(scroll->convertRectFromView(frame, grid.get()));
            placeKnobs(frame);
            if (_columnButton)
                _columnButton->setHidden(true);
            if (_rowButton)
                _rowButton->setHidden(true);
        }
    } else {
        // Reached for a single cell or no selection, among others. Removing these views can call
        // back into this method, which the flag at the top absorbs.
        _selectionHighlightView->removeFromSuperview();
        _startKnob->removeFromSuperview();
        _endKnob->removeFromSuperview();
    }
    // Comes last because it places just those handles that the branches above left visible.
    updateButtonFrames();
}

void SVTableAttachmentViewController::updateButtonFrames() {
    auto manager = textViewManager();
    auto grid = tableContentView();
    auto header = headerClipView();
    auto t = table();
    if (!manager || !grid || !t)
        return;
    auto ends = [](const std::vector<NSUUID>& selected, const std::shared_ptr<SVTableColumnRowButton>& button)
        -> std::optional<std::pair<NSUUID, NSUUID>> {
        if (!selected.empty())
            return std::pair{selected.front(), selected.back()};
        if (button && !button->columnOrRowIdentifiers().empty())
            return std::pair{button->columnOrRowIdentifiers().front(),
                             button->columnOrRowIdentifiers().back()};
        return std::nullopt;
    };
    // A handle is moved only if its first item is among the tiled ones. Otherwise it keeps its
    // last frame.
    const auto tiledColumns = manager->columnIDs();
    const auto tiledRows = manager->rowIDs();
    if (auto c = ends(_tableSelection->columns(), _columnButton);
        c && _columnButton && !_columnButton->isHidden() && header &&
        std::find(tiledColumns.begin(), tiledColumns.end(), c->first) != tiledColumns.end()) {
        const NSRect f = selectionFrameFromContentFrame(
            NSUnionRect(manager->frameOfColumn(c->first), manager->frameOfColumn(c->second)));
        // The x and width come from the selection, but y is fixed at one girth above the grid's
        // top, then converted into the header clip view.
        _columnButton->setFrame(header->convertRectFromView(
            NSMakeRect(NSMinX(f), -SVTABLE_BUTTON_GIRTH, f.size.width, SVTABLE_BUTTON_GIRTH), grid.get()));
    }
    if (auto r = ends(_tableSelection->rows(), _rowButton);
        r && _rowButton && !_rowButton->isHidden() && isViewLoaded() &&
        std::find(tiledRows.begin(), tiledRows.end(), r->first) != tiledRows.end()) {
        auto view = this->view();
        const NSRect f = selectionFrameFromContentFrame(
            NSUnionRect(manager->frameOfRow(r->first), manager->frameOfRow(r->second)));
        // Keeps the handle from sliding off with the grid. With a girth of 12, q starts at -12. A
        // grid origin at 30 in the view converts that to 18, which is used; scrolled to -50 it
        // gives -62, so the handle stays at -12. The right-to-left branch mirrors this with the
        // right edges.
        if (t->isLeftToRight()) {
            const NSRect q =
                NSMakeRect(-SVTABLE_BUTTON_GIRTH, NSMinY(f), SVTABLE_BUTTON_GIRTH, f.size.height);
            const NSRect converted = view->convertRectFromView(q, grid.get());
            _rowButton->setFrame(NSMinX(converted) > NSMinX(q) ? converted : q);
        } else {
            const NSRect q = NSMakeRect(NSMaxX(f), NSMinY(f), SVTABLE_BUTTON_GIRTH, f.size.height);
            const NSRect converted = view->convertRectFromView(q, grid.get());
            _rowButton->setFrame(NSMaxX(converted) < NSMaxX(q) ? converted : q);
        }
    }
}
