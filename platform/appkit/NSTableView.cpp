/*
 * Shows rows of varying height from a data source while keeping views only for the rows that are
 * needed. reloadData measures the rows into _rowTops, the running offsets behind hit testing, row
 * rectangles and visible ranges, and then brings the row views up to date. Scrolling and layout
 * call updateRowViews, which recycles rows that left the visible range before making new ones, so
 * their cells can be reused through makeViewWithIdentifier. Selection changes by click or call
 * meet in setSelection, which updates the live row views before telling the delegate and
 * observers. Rows, heights and group flags are read anew only by reloadData.
 */
#include "appkit/NSTableView.h"
#include "appkit/NSClipView.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSNib.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSNotificationCenter.h"
#include <algorithm>
#include <cmath>

// ---- NSTableRowView ----------------------------------------------------------------------------

void NSTableRowView::setSelected(bool selected) {
    // The table calls this on every live row view when its selection changes; the early return
    // means only rows that really flipped are redrawn.
    if (_selected == selected)
        return;
    _selected = selected;
    setNeedsDisplay(true);
}

void NSTableRowView::setBackgroundColor(std::shared_ptr<NSColor> color) {
    _backgroundColor = std::move(color);
    setNeedsDisplay(true);
}

std::shared_ptr<NSView> NSTableRowView::viewAtColumn(NSInteger column) const {
    if (column < 0 || static_cast<size_t>(column) >= subviews().size())
        return nullptr;
    return subviews()[static_cast<size_t>(column)];
}

void NSTableRowView::drawRect(NSRect dirtyRect) {
    // The background goes first so that the selection colour covers it.
    drawBackgroundInRect(dirtyRect);
    if (_selected && _highlightStyle != NSTableViewSelectionHighlightStyle::None)
        drawSelectionInRect(dirtyRect);
}

void NSTableRowView::drawBackgroundInRect(NSRect dirtyRect) {
    if (!_backgroundColor)
        return;
    _backgroundColor->setFill();
    // The dirty rectangle may reach past the row, so the fill is cut to the row's bounds.
    NSRectFill(NSIntersectionRect(bounds(), dirtyRect));
}

void NSTableRowView::drawSelectionInRect(NSRect dirtyRect) {
    (isEmphasized() ? NSColor::selectedContentBackgroundColor()
                    : NSColor::unemphasizedSelectedTextBackgroundColor())
        ->setFill();
    NSRectFill(NSIntersectionRect(bounds(), dirtyRect));
}

void NSTableRowView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (_selected)
        attributes.push_back("selected");
    if (_groupRowStyle)
        attributes.push_back("group");
}

// ---- delegate defaults ----------------------------------------------------------------------------

std::shared_ptr<NSView> NSTableViewDelegate::tableView(NSTableView&, const std::shared_ptr<NSTableColumn>&,
                                                       NSInteger) {
    // A null view means the column has no cell in this row; makeRowView then skips it.
    return nullptr;
}
CGFloat NSTableViewDelegate::tableViewHeightOfRow(NSTableView& tableView, NSInteger) {
    return tableView.rowHeight();
}
std::shared_ptr<NSTableRowView> NSTableViewDelegate::tableViewRowViewForRow(NSTableView&, NSInteger) {
    // Null makes makeRowView fall back on a plain NSTableRowView.
    return nullptr;
}
void NSTableViewDelegate::tableViewDidAddRowView(NSTableView&, const std::shared_ptr<NSTableRowView>&,
                                                 NSInteger) {
}
bool NSTableViewDelegate::tableViewIsGroupRow(NSTableView&, NSInteger) {
    return false;
}
bool NSTableViewDelegate::tableViewShouldSelectRow(NSTableView&, NSInteger) {
    return true;
}
void NSTableViewDelegate::tableViewSelectionDidChange(NSTableView&) {
}

// ---- NSTableView ------------------------------------------------------------------------------------

NSTableView::NSTableView(NSRect frame) : NSControl(frame) {
    // _rowTops holds at least this 0 at all times, so contentHeight() can read back() before the
    // first reload.
    _rowTops.push_back(0);
    _columns.push_back(std::make_shared<NSTableColumn>("NSTableColumn"));
    _columns.back()->setWidth(frame.size.width);
}

NSTableView::~NSTableView() {
    // The observer is registered under this object's address, which another object could take over
    // once the table is gone.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
}

void NSTableView::viewDidMoveToSuperview() {
    NSControl::viewDidMoveToSuperview();
    auto center = NSNotificationCenter::defaultCenter();
    // Dropped before the superview is looked at, so a table that moves stops following its old
    // clip view, even when the new parent is not one.
    center->removeObserver(static_cast<const void*>(this));
    auto clip = std::dynamic_pointer_cast<NSClipView>(superview());
    if (!clip)
        return;
    // A weak reference keeps the notification center from owning the table, and a notification
    // that arrives too late does nothing.
    std::weak_ptr<NSTableView> weakSelf = self<NSTableView>();
    center->addObserver(static_cast<const void*>(this), NSViewBoundsDidChangeNotification, NSAny(clip),
                        [weakSelf](const auto&) {
                            if (auto table = weakSelf.lock())
                                table->updateRowViews();
                        });
}

void NSTableView::addTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    // Row views already made keep the cells they have; the new column appears as rows are made
    // again. The column that was last then takes its own width instead of the rest of the row.
    if (column)
        _columns.push_back(column);
}

void NSTableView::setIntercellSpacing(NSSize spacing) {
    // Row tops include the spacing, so rows move only after the next reloadData.
    _intercellSpacing = spacing;
}

void NSTableView::setRowHeight(CGFloat height) {
    // Negative and NaN heights both become 0, since max keeps its first argument when the
    // comparison fails. The new height is used at the next reloadData.
    _rowHeight = std::max<CGFloat>(0, height);
}

void NSTableView::measureRows() {
    auto source = dataSource();
    auto del = delegate();
    const NSInteger count = source ? std::max<NSInteger>(0, source->numberOfRowsInTableView(*this)) : 0;
    // One entry more than there are rows: row r runs from _rowTops[r] to _rowTops[r + 1], its
    // spacing included. Heights 20 and 30 with spacing 2 give 0, 22, 54.
    _rowTops.assign(1, 0);
    _rowTops.reserve(static_cast<size_t>(count) + 1);
    _groupRows.assign(static_cast<size_t>(count), false);
    for (NSInteger row = 0; row < count; ++row) {
        CGFloat height = del ? del->tableViewHeightOfRow(*this, row) : _rowHeight;
        // A negative or non-finite height from the delegate would break the rising order that the
        // binary searches in rowAtPoint and rowsInRect rely on.
        if (!std::isfinite(height) || height < 0)
            height = _rowHeight;
        _rowTops.push_back(_rowTops.back() + height + _intercellSpacing.height);
        _groupRows[static_cast<size_t>(row)] = del && del->tableViewIsGroupRow(*this, row);
    }
}

void NSTableView::reloadData() {
    // Old rows are recycled before measuring, so their cells are in the pool when the new rows ask
    // for some. The iterator moves on before recycleRowView erases the entry it stood on.
    for (auto it = _rowViews.begin(); it != _rowViews.end();)
        recycleRowView((it++)->first);
    measureRows();
    // Rows that are gone leave the selection.
    NSIndexSet kept = _selection;
    // Cuts everything from the new row count upwards: with rows 3 and 7 selected and 5 rows left,
    // only 3 stays. Half of NSNotFound is long enough for an open end and leaves room for start
    // plus length.
    if (!kept.isEmpty())
        kept.removeIndexesInRange(NSMakeRange(static_cast<NSUInteger>(numberOfRows()), NSNotFound / 2));
    const bool selectionChanged = !(kept == _selection);
    // Stored directly, not through setSelection, so that the rows made below pick it up and the
    // delegate is told only when the table is complete again.
    _selection = kept;
    NSRect frame = this->frame();
    frame.size.height = contentHeight();
    // The frame must have its new height before updateRowViews, which works from the visible part
    // of the table.
    setFrame(frame);
    updateRowViews();
    if (selectionChanged)
        selectionDidChange();
}

CGFloat NSTableView::contentHeight() const {
    return _rowTops.back();
}

NSSize NSTableView::fittingSize() const {
    return NSSize{frame().size.width, contentHeight()};
}

NSRect NSTableView::rectOfRow(NSInteger row) const {
    if (row < 0 || row >= numberOfRows())
        return NSRect{};
    const auto index = static_cast<size_t>(row);
    // The height includes the spacing below the row: with tops 0, 22, 54, row 1 starts at 22 and
    // is 32 high.
    return NSMakeRect(0, _rowTops[index], bounds().size.width, _rowTops[index + 1] - _rowTops[index]);
}

NSInteger NSTableView::rowAtPoint(NSPoint point) const {
    if (point.x < 0 || point.x >= bounds().size.width || point.y < 0 || point.y >= contentHeight())
        return -1;
    // Finds the first top beyond the point; the row before it holds the point. With tops 0, 22,
    // 54, y 21.5 is still row 0, as spacing belongs to the row above it, and y 22 is row 1. Rows
    // of no height are passed over.
    auto above = std::upper_bound(_rowTops.begin(), _rowTops.end(), point.y);
    const auto row = static_cast<NSInteger>(above - _rowTops.begin()) - 1;
    return row >= 0 && row < numberOfRows() ? row : -1;
}

NSRange NSTableView::rowsInRect(NSRect rect) const {
    const NSInteger count = numberOfRows();
    if (count == 0 || rect.size.height <= 0)
        return NSMakeRange(0, 0);
    // The two searches differ so that rows which only touch the rectangle stay out. With tops 0,
    // 22, 54, a rectangle from 0 to 22 gives row 0 alone, and one from 10 to 30 gives rows 0 and
    // 1. Only y counts; a rectangle past the last row gives an empty range.
    auto first = std::upper_bound(_rowTops.begin(), _rowTops.end(), NSMinY(rect));
    auto last = std::lower_bound(_rowTops.begin(), _rowTops.end(), NSMaxY(rect));
    NSInteger from = std::max<NSInteger>(0, static_cast<NSInteger>(first - _rowTops.begin()) - 1);
    NSInteger to = std::min<NSInteger>(count, static_cast<NSInteger>(last - _rowTops.begin()));
    if (to <= from)
        return NSMakeRange(0, 0);
    return NSMakeRange(static_cast<NSUInteger>(from), static_cast<NSUInteger>(to - from));
}

bool NSTableView::isGroupRow(NSInteger row) const {
    return row >= 0 && row < numberOfRows() && _groupRows[static_cast<size_t>(row)];
}

NSRange NSTableView::visibleRowRange() const {
    return rowsInRect(visibleRect());
}

// Builds, fills and records the view of one row. Callers first check that the row exists and has
// no view in _rowViews; a second view would replace the entry and leave the first one behind as a
// subview.
std::shared_ptr<NSTableRowView> NSTableView::makeRowView(NSInteger row) {
    auto del = delegate();
    auto rowView = del ? del->tableViewRowViewForRow(*this, row) : nullptr;
    if (!rowView)
        rowView = std::make_shared<NSTableRowView>();
    const NSRect rect = rectOfRow(row);
    rowView->setFrame(rect);
    rowView->setGroupRowStyle(isGroupRow(row));
    rowView->setSelectionHighlightStyle(_highlightStyle);
    rowView->setSelected(isRowSelected(row));
    if (del) {
        CGFloat x = 0;
        for (size_t column = 0; column < _columns.size(); ++column) {
            auto cell = del->tableView(*this, _columns[column], row);
            if (!cell)
                continue;
            const bool last = column + 1 == _columns.size();
            // The last column takes what is left of the row: in a 300 point row with a first
            // column of 100 and spacing 3, it starts at 103 and is 197 wide.
            const CGFloat width =
                last ? std::max<CGFloat>(0, rect.size.width - x) : _columns[column]->width();
            // The row's rectangle includes the spacing, so the cell is made shorter by that much
            // to leave the gap between rows.
            cell->setFrame(NSMakeRect(x, 0, width, rect.size.height - _intercellSpacing.height));
            rowView->addSubview(cell);
            x += width + _intercellSpacing.width;
        }
    }
    addSubview(rowView);
    _rowViews[row] = rowView;
    // Told last, when the row has its cells and rowViewAtRow already finds it.
    if (del)
        del->tableViewDidAddRowView(*this, rowView, row);
    return rowView;
}

void NSTableView::recycleRowView(NSInteger row) {
    auto found = _rowViews.find(row);
    if (found == _rowViews.end())
        return;
    // Moved to a local so that the row view stays alive after its entry is erased.
    auto rowView = std::move(found->second);
    _rowViews.erase(found);
    // Walks a copy, because removeFromSuperview changes the list of subviews.
    for (const auto& cell : std::vector<std::shared_ptr<NSView>>(rowView->subviews())) {
        cell->removeFromSuperview();
        // Only cells whose identifier has a registered nib are pooled; others are let go with the
        // row.
        if (cell->identifier().empty() || !_nibs.contains(cell->identifier()))
            continue;
        if (auto tableCell = std::dynamic_pointer_cast<NSTableCellView>(cell))
            tableCell->prepareForReuse();
        _reusableViews[cell->identifier()].push_back(cell);
    }
    rowView->removeFromSuperview();
}

void NSTableView::updateRowViews() {
    // Recycling comes before making, so when the view scrolls from rows 0 to 9 to rows 1 to 10,
    // the cells of row 0 can serve row 10.
    const NSRange visible = visibleRowRange();
    for (auto it = _rowViews.begin(); it != _rowViews.end();) {
        const NSInteger row = (it++)->first;
        if (!NSLocationInRange(static_cast<NSUInteger>(row), visible))
            recycleRowView(row);
    }
    for (NSUInteger row = visible.location; row < NSMaxRange(visible); ++row)
        if (!_rowViews.contains(static_cast<NSInteger>(row)))
            makeRowView(static_cast<NSInteger>(row));
}

void NSTableView::layout() {
    NSControl::layout();
    updateRowViews();
}

std::shared_ptr<NSTableRowView> NSTableView::rowViewAtRow(NSInteger row, bool makeIfNecessary) {
    if (row < 0 || row >= numberOfRows())
        return nullptr;
    auto found = _rowViews.find(row);
    if (found != _rowViews.end())
        return found->second;
    // A view made for a row out of sight lasts only until the next updateRowViews, which recycles
    // it.
    return makeIfNecessary ? makeRowView(row) : nullptr;
}

std::shared_ptr<NSView> NSTableView::viewAtColumn(NSInteger column, NSInteger row, bool makeIfNecessary) {
    auto rowView = rowViewAtRow(row, makeIfNecessary);
    return rowView ? rowView->viewAtColumn(column) : nullptr;
}

void NSTableView::scrollRowToVisible(NSInteger row) {
    if (row < 0 || row >= numberOfRows())
        return;
    (void)scrollRectToVisible(rectOfRow(row));
    // Called directly so that the row's view exists on return, even in a table with no clip view
    // to report scrolling.
    updateRowViews();
}

void NSTableView::registerNib(const std::shared_ptr<NSNib>& nib, const std::string& identifier) {
    if (nib)
        _nibs[identifier] = nib;
    else
        _nibs.erase(identifier);
    // Pooled cells came from the former nib and must not be handed out for the new one.
    _reusableViews.erase(identifier);
}

std::shared_ptr<NSView> NSTableView::makeViewWithIdentifier(const std::string& identifier, const id& owner) {
    // The pool comes first and the nib is loaded only when it is empty. A reused cell may still
    // show its former row's content, so the delegate has to fill it in each time.
    auto& reusable = _reusableViews[identifier];
    if (!reusable.empty()) {
        auto view = std::move(reusable.back());
        reusable.pop_back();
        return view;
    }
    auto found = _nibs.find(identifier);
    if (found == _nibs.end())
        return nullptr;
    std::vector<id> topLevel;
    if (!found->second->instantiateWithOwner(owner, &topLevel))
        return nullptr;
    for (const auto& object : topLevel) {
        if (auto view = std::dynamic_pointer_cast<NSView>(object)) {
            // The identifier is what lets recycleRowView file the cell back into the right pool.
            // The first view among the nib's top-level objects is used.
            view->setIdentifier(identifier);
            return view;
        }
    }
    return nullptr;
}

NSInteger NSTableView::selectedRow() const {
    // With several rows selected, this is the one furthest down; an empty selection gives -1.
    const NSUInteger last = _selection.lastIndex();
    return last == NSNotFound ? -1 : static_cast<NSInteger>(last);
}

bool NSTableView::isRowSelected(NSInteger row) const {
    return row >= 0 && _selection.containsIndex(static_cast<NSUInteger>(row));
}

void NSTableView::setSelection(NSIndexSet selection) {
    // Setting an equal selection again tells nobody, so a delegate may repeat the current
    // selection in its callback without looping.
    if (selection == _selection)
        return;
    // Stored before the loop, since isRowSelected reads it. Rows without a view get their state in
    // makeRowView.
    _selection = std::move(selection);
    for (const auto& [row, rowView] : _rowViews)
        rowView->setSelected(isRowSelected(row));
    selectionDidChange();
}

void NSTableView::selectRowIndexes(const NSIndexSet& indexes, bool byExtendingSelection) {
    // Without extending, the new selection starts empty, so passing no indexes clears it. The
    // delegate's tableViewShouldSelectRow is not asked here, only in mouseDown.
    NSIndexSet selection = byExtendingSelection ? _selection : NSIndexSet();
    indexes.enumerateIndexesUsingBlock([&](NSUInteger index, bool&) {
        if (static_cast<NSInteger>(index) < numberOfRows())
            selection.addIndex(index);
    });
    // When only one row may be selected, the newer choice wins: extending a selection of row 5 by
    // row 2 leaves row 2.
    if (!_allowsMultipleSelection && selection.count() > 1) {
        const NSUInteger keep = indexes.isEmpty() ? selection.lastIndex() : indexes.lastIndex();
        selection = NSIndexSet(keep);
    }
    setSelection(std::move(selection));
}

void NSTableView::deselectRow(NSInteger row) {
    if (!isRowSelected(row))
        return;
    NSIndexSet selection = _selection;
    selection.removeIndex(static_cast<NSUInteger>(row));
    setSelection(std::move(selection));
}

void NSTableView::deselectAll(const id&) {
    setSelection(NSIndexSet());
}

void NSTableView::selectionDidChange() {
    // The delegate hears of the change before the notification's observers do.
    if (auto del = delegate())
        del->tableViewSelectionDidChange(*this);
    if (auto me = self<NSTableView>())
        NSNotificationCenter::defaultCenter()->postNotificationName(NSTableViewSelectionDidChangeNotification,
                                                                    NSAny(me));
}

void NSTableView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    const NSInteger row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    auto del = delegate();
    // A click below the rows gives row -1 and leaves the selection alone. A click on a row
    // replaces the whole selection, and without a delegate every row can be chosen.
    if (row >= 0 && (!del || del->tableViewShouldSelectRow(*this, row)))
        selectRowIndexes(NSIndexSet(static_cast<NSUInteger>(row)), false);
}

void NSTableView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    attributes.push_back("rows=" + std::to_string(numberOfRows()));
    // Only the last selected row is dumped, even when there are several.
    if (selectedRow() >= 0)
        attributes.push_back("selected=" + std::to_string(selectedRow()));
}

// The constants NSTableView.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSTableViewSelectionDidChangeNotification =
    "NSTableViewSelectionDidChangeNotification";
