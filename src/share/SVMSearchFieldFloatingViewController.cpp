/*
 * Runs the floating panel of search suggestions: places it under a field, sizes it to its list,
 * moves the highlight and reports choices to a delegate. New items reload the table first, and its
 * fitting size then sets the height of the scroll view and the panel. Keyboard moves go through
 * selectRowAndTell(), pointer moves arrive through the table's delegate calls, and both end at the
 * same delegate method. _didConfirmSelection is the shared lock: while a confirmation blinks, new
 * selections are refused and selection changes are not reported. The window is ordered in and out
 * directly, so showForView() and hide() call the appearance methods themselves.
 */
#include "share/SVMSearchFieldFloatingViewController.h"
#include "appkit/NSAnimationContext.h"
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSNib.h"
#include "appkit/NSScreen.h"
#include "foundation/NSBundle.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVAccessibility.h"
#include <algorithm>

namespace {

constexpr double kBottomMargin = 12;
constexpr double kMinimumHeight = 28;
constexpr double kGapBelowField = 2;
// The two confirmation delays run one after the other: the row is highlighted again after 0.05 and
// the choice is reported 0.1 later, 0.15 after the confirmation.
constexpr double kConfirmBlinkOff = 0.05;
constexpr double kConfirmReport = 0.1;
constexpr double kAnnouncementDelay = 1.0;
constexpr double kFadeInDuration = 0.25;

// Falls back to the main screen when there is no window or the window is on no screen, as can be
// the case before the panel is first shown.
NSRect screenVisibleFrame(const std::shared_ptr<NSWindow>& window) {
    auto screen = window && window->screen() ? window->screen() : NSScreen::mainScreen();
    return screen->visibleFrame();
}

// The constant of the view's first width constraint (0 without one).
double widthConstraintConstant(const NSView& view) {
    for (const auto& constraint : view.constraints())
        if (constraint->firstAttribute() == NSLayoutAttribute::Width)
            return constraint->constant();
    return 0;
}

} // namespace

// Loading the view cannot happen in the constructor: viewDidLoad() hands out shared pointers to
// the controller, which must already be owned by one. Loading here means that the outlets are
// there before the first setItems() or showForView().
std::shared_ptr<SVMSearchFieldFloatingViewController> SVMSearchFieldFloatingViewController::make() {
    auto controller = std::make_shared<SVMSearchFieldFloatingViewController>();
    controller->loadViewIfNeeded();
    return controller;
}

SVMSearchFieldFloatingViewController::~SVMSearchFieldFloatingViewController() = default;

void SVMSearchFieldFloatingViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    auto table = tableView();
    auto scroll = scrollView();
    if (!table || !scroll)
        return;
    auto me = self<SVMSearchFieldFloatingViewController>();
    table->setDelegate(me);
    table->setDataSource(me);
    table->setSearchFieldTableViewDelegate(me);
    scroll->setAutohidesScrollers(false);
    table->setIntercellSpacing(NSSize{0, 0});
    registerCustomTableViewNibs();
    scroll->setForceOverlayScrollers(true);
    scroll->setWantsLayer(true);
    table->registerNib(NSNib::nibNamed(kSVMSearchFieldFloatingTableCellViewNib),
                       kSVMSearchFieldFloatingDefaultCellIdentifier);
    table->registerNib(NSNib::nibNamed(kSVMSearchFieldFloatingHeaderCellViewNib),
                       kSVMSearchFieldFloatingDefaultHeaderCellIdentifier);
    // The reload comes after the delegate, the data source and the nibs are in place, because it
    // asks for rows and cells that depend on all three.
    table->reloadData();
    if (_window)
        _window->setTitle("");
}

// Can be called before or after the view loads: the map is kept, and viewDidLoad() registers it if
// there is no table yet. Identifiers from an earlier map are not unregistered here.
void SVMSearchFieldFloatingViewController::setCustomTableViewNibs(
    std::map<std::string, std::shared_ptr<NSNib>> nibs) {
    _customTableViewNibs = std::move(nibs);
    registerCustomTableViewNibs();
}

void SVMSearchFieldFloatingViewController::registerCustomTableViewNibs() {
    auto table = isViewLoaded() ? tableView() : nullptr;
    if (!table)
        return;
    for (const auto& [identifier, nib] : _customTableViewNibs)
        table->registerNib(nib, identifier);
}

// Returns null for a row out of range. Callers count on this for row -1, the table's value for no
// selection, so that an empty selection becomes a null item.
std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>
SVMSearchFieldFloatingViewController::itemAtRow(NSInteger row) const {
    if (row < 0 || static_cast<size_t>(row) >= _items.size())
        return nullptr;
    return _items[static_cast<size_t>(row)];
}

void SVMSearchFieldFloatingViewController::setItems(SVMFloatingItems items) {
    // An equal list returns early, so the table is not reloaded and the highlight stays.
    if (items == _items)
        return;
    _items = std::move(items);
    // The order matters: the height is taken from the table's fitting size, which reflects the new
    // rows only after the reload and the layout.
    if (auto table = tableView())
        table->reloadData();
    if (auto view = viewIfLoaded())
        view->layoutSubtreeIfNeeded();
    adjustScrollViewHeightConstraintIfNecessary();
}

// A cap of 0 or less means no cap. With rows 400 high on a screen 900 high, a maximum of 250 gives
// 250, a maximum of 600 gives 400, and a maximum of 0 gives 400.
double SVMSearchFieldFloatingViewController::heightForContent() const {
    auto table = tableView();
    const double fit = table ? table->fittingSize().height : 0;
    const double cap = std::min(_maxHeight, screenVisibleFrame(_window).size.height);
    return cap > 0 && cap < fit ? cap : fit;
}

void SVMSearchFieldFloatingViewController::setMaxHeight(double height) {
    _maxHeight = height;
    adjustScrollViewHeightConstraintIfNecessary();
}

void SVMSearchFieldFloatingViewController::adjustScrollViewHeightConstraintIfNecessary() {
    // The height and the frame below change together on screen.
    if (_window)
        _window->disableScreenUpdatesUntilFlush();
    const double height = heightForContent();
    if (auto constraint = scrollViewHeightConstraint())
        constraint->setConstant(height);
    // The panel's view holds just the scroll view, so the panel takes the list's height and
    // keeps its top edge, as a window does that follows its content's constraints.
    if (_window) {
        // The origin is the bottom edge and y grows upwards, so a new height needs a new origin to
        // hold the top still. A panel at 100 with height 300 has its top at 400; at height 120 it
        // moves to 280.
        NSRect frame = _window->frame();
        frame.origin.y = NSMaxY(frame) - height;
        frame.size.height = height;
        _window->setFrame(frame);
    }
    auto view = viewIfLoaded();
    auto scroll = scrollView();
    if (view && scroll) {
        // The scroll view is resized before the table, whose width is read from the scroll view's
        // content size.
        scroll->setFrame(view->bounds());
        if (auto table = tableView()) {
            NSRect tableFrame = table->frame();
            tableFrame.size.width = scroll->contentSize().width;
            table->setFrame(tableFrame);
            table->layout();
        }
    }
}

// Gives the largest frame the panel may take, reaching from just below the field towards the
// bottom of the screen; showForView() then shrinks it to the list. A width of 0 or less means the
// panel's present width. A view without a window gives the panel's present frame, or an empty one
// without a panel.
NSRect SVMSearchFieldFloatingViewController::searchWindowFrameForView(const std::shared_ptr<NSView>& view,
                                                                      double width) {
    if (width <= 0)
        width = _window ? _window->frame().size.width : 0;
    auto fieldWindow = view ? view->window() : nullptr;
    if (!fieldWindow)
        return _window ? _window->frame() : NSRect{};
    const NSRect r = fieldWindow->convertRectToScreen(view->convertRectToView(view->bounds(), nullptr));
    const NSRect visible = screenVisibleFrame(fieldWindow);
    // The field can be narrower on screen than its width constraint says, and the panel then lines
    // up with the constraint's width. With x 400, width 150 and constraint 200, d is 50: left to
    // right the panel starts at 350. Right to left its right edge is 600, so a panel 300 wide
    // starts at 300. Without a constraint d is not positive and the field's own edges count.
    const double constraintWidth = widthConstraintConstant(*view);
    const double d = constraintWidth - r.size.width;
    const double top = r.origin.y - kGapBelowField;
    double height = visible.size.height;
    auto application = NSApplication::sharedApplication();
    const bool rightToLeft = application && application->userInterfaceLayoutDirection() ==
                                                NSUserInterfaceLayoutDirection::RightToLeft;
    // Right to left the panel's top-right corner is given; left to right its top-left corner.
    const double left = rightToLeft ? r.origin.x + (d > 0 ? constraintWidth : r.size.width) - width
                                    : (d > 0 ? r.origin.x - d : r.origin.x);
    // Starts with a full screen height and cuts off what falls below the margin. On a screen from
    // 0 to 900 with the top at 698, the bottom would be -202; it is raised to 12 and the height
    // becomes 686, so the top stays at 698.
    double bottom = top - height;
    const double lowest = visible.origin.y + kBottomMargin;
    if (bottom < lowest) {
        height -= lowest - bottom;
        bottom = lowest;
    }
    // Close to the bottom of the screen the minimum height wins over the margin. With the top at
    // 30, 18 would remain; the height becomes 28 and the bottom 2, below the margin of 12.
    if (height < kMinimumHeight) {
        height = kMinimumHeight;
        bottom = top - height;
    }
    return NSMakeRect(left, bottom, width, height);
}

// Does nothing unless the view is in a window and the panel exists. The call appears to the
// delegate and to assistive technologies as one presentation, animated or not.
void SVMSearchFieldFloatingViewController::showForView(const std::shared_ptr<NSView>& view, double width,
                                                       bool animated) {
    auto fieldWindow = view ? view->window() : nullptr;
    if (!fieldWindow || !_window)
        return;
    if (auto table = tableView())
        table->reloadData();
    // The cap left by the last showing is cleared before the panel is placed, and the new one is
    // set after it. Setting it shrinks the panel to its list with the top edge kept: a frame from
    // 12 to 698 with 114 of rows ends up from 584 to 698.
    setMaxHeight(0);
    const NSRect frame = searchWindowFrameForView(view, width);
    _window->setFrame(frame);
    setMaxHeight(frame.size.height);
    // The alpha is set in both cases, so a showing without animation is opaque even if an earlier
    // fade left another value.
    _window->setAlphaValue(animated ? 0 : 1);
    fieldWindow->addChildWindow(_window, NSWindow::NSWindowOrderingMode::Above);
    _window->makeKeyAndOrderFront(nullptr);
    if (animated) {
        std::weak_ptr<NSWindow> panel = _window;
        NSAnimationContext::runAnimationGroup([panel](NSAnimationContext& context) {
            context.setDuration(kFadeInDuration);
            if (auto window = panel.lock())
                window->setAlphaValue(1);
        });
    }
    viewDidAppear();
    announcePresentationForAccessibility();
}

void SVMSearchFieldFloatingViewController::announcePresentationForAccessibility() {
    std::weak_ptr<SVMSearchFieldFloatingViewController> weakSelf =
        self<SVMSearchFieldFloatingViewController>();
    dispatchMainAfterDelay(kAnnouncementDelay, [weakSelf] {
        auto controller = weakSelf.lock();
        // The panel may have been hidden or released during the delay, and then nothing is
        // announced.
        if (!controller || !controller->isVisible())
            return;
        SVAccessibilityPostHighPriorityAnnouncementNotification(
            controller->_window,
            SVAccessibilityStringForVariables(
                {NSLocalizedString("Search"), NSLocalizedString("Suggestions available")}));
    });
}

// Clears the lock, so that each showing starts with rows that can be selected and confirmed.
void SVMSearchFieldFloatingViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    _didConfirmSelection = false;
}

void SVMSearchFieldFloatingViewController::viewWillDisappear() {
    NSViewController::viewWillDisappear();
    _didConfirmSelection = false;
    if (auto delegate = _delegate.lock())
        delegate->searchFieldFloatingViewControllerDidDismiss(*this);
}

void SVMSearchFieldFloatingViewController::hide() {
    if (!_window)
        return;
    // Read before the window is ordered out, since isVisible() is false afterwards. It keeps the
    // delegate from hearing of a dismissal when hide() is called on a panel that was not showing.
    const bool wasVisible = isVisible();
    _window->orderOut(nullptr);
    if (auto parent = _window->parentWindow())
        parent->removeChildWindow(_window);
    if (wasVisible)
        viewWillDisappear();
    _didConfirmSelection = false;
    reset();
}

bool SVMSearchFieldFloatingViewController::isVisible() const {
    return _window && _window->isVisible();
}

// Reloads the table from the present items; _items itself is kept.
void SVMSearchFieldFloatingViewController::reset() {
    if (auto table = tableView())
        table->reloadData();
}

NSInteger SVMSearchFieldFloatingViewController::selectedRow() const {
    auto table = tableView();
    return table ? table->selectedRow() : -1;
}

std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>
SVMSearchFieldFloatingViewController::selectedItem() const {
    return itemAtRow(selectedRow());
}

// A negative row clears the highlight, passes a null item to the delegate and scrolls to the top.
// It does not check whether the row is selectable; the callers do that first.
void SVMSearchFieldFloatingViewController::selectRowAndTell(NSInteger row) {
    auto table = tableView();
    if (!table)
        return;
    if (row < 0) {
        table->deselectAll(nullptr);
    } else {
        table->selectRowIndexes(NSIndexSet(static_cast<NSUInteger>(row)), false);
    }
    if (auto delegate = _delegate.lock())
        delegate->searchFieldFloatingViewController(*this, itemAtRow(row));
    table->animator().scrollRowToVisible(row < 0 ? 0 : row);
}

bool SVMSearchFieldFloatingViewController::selectNextValidRowIfPossible() {
    if (_didConfirmSelection)
        return false;
    const auto count = static_cast<NSInteger>(_items.size());
    // Without a selection selectedRow() is -1, so the search starts at row 0. Rows that are not
    // selectable are skipped: from row 1, with row 2 not selectable, the highlight goes to row 3.
    // When no such row follows, the highlight stays and the result is false.
    for (NSInteger row = selectedRow() + 1; row < count; ++row) {
        if (_items[static_cast<size_t>(row)]->isSelectable()) {
            selectRowAndTell(row);
            return true;
        }
    }
    return false;
}

bool SVMSearchFieldFloatingViewController::selectPreviousValidRowIfPossible() {
    if (_didConfirmSelection)
        return false;
    // From row 1 below a header that is not selectable, the loop finds nothing, so the highlight
    // is cleared and the result is false. Without a selection the loop does not run at all, with
    // the same outcome.
    for (NSInteger row = selectedRow() - 1; row >= 0; --row) {
        if (_items[static_cast<size_t>(row)]->isSelectable()) {
            selectRowAndTell(row);
            return true;
        }
    }
    // Above the first choosable row: no row is highlighted.
    selectRowAndTell(-1);
    return false;
}

bool SVMSearchFieldFloatingViewController::confirmSelectionIfPossible() {
    auto table = tableView();
    if (!table || table->selectedRow() < 1)
        return false;
    confirmSelectionInTableView(*table);
    return true;
}

void SVMSearchFieldFloatingViewController::tableViewDidConfirmSelection(
    SVMSearchFieldFloatingTableView& tableView) {
    confirmSelectionInTableView(tableView);
}

void SVMSearchFieldFloatingViewController::confirmSelectionInTableView(NSTableView& tableView) {
    // Only a highlighted row is confirmed: without one nothing is under way, so later results
    // and moves are not held up.
    const NSInteger row = tableView.selectedRow();
    // The item is fetched now and carried through both delays, so the delegate gets the row that
    // was confirmed even if the list is replaced meanwhile. A second confirmation during the blink
    // is ignored.
    auto item = itemAtRow(row);
    if (!item || _didConfirmSelection)
        return;
    // Set before the row is deselected, so that tableViewSelectionDidChange() does not report the
    // blink as a change of selection.
    _didConfirmSelection = true;
    tableView.deselectAll(nullptr);
    std::weak_ptr<SVMSearchFieldFloatingViewController> weakSelf =
        self<SVMSearchFieldFloatingViewController>();
    std::weak_ptr<NSTableView> weakTable = tableView.self<NSTableView>();
    dispatchMainAfterDelay(kConfirmBlinkOff, [weakSelf, weakTable, row, item] {
        auto controller = weakSelf.lock();
        if (!controller)
            return;
        if (auto table = weakTable.lock()) // the blink: off, then on again
            table->selectRowIndexes(NSIndexSet(static_cast<NSUInteger>(row)), false);
        dispatchMainAfterDelay(kConfirmReport, [weakSelf, item] {
            auto controller = weakSelf.lock();
            if (!controller)
                return;
            // The lock is released only after the delegate returns, so selection changes made
            // inside its callback are still not reported, unless the callback itself hides the
            // panel.
            if (auto delegate = controller->_delegate.lock())
                delegate->searchFieldFloatingViewControllerDidConfirmSelection(*controller, item);
            controller->_didConfirmSelection = false;
        });
    });
}

// ---- the table's data and behaviour ---------------------------------------------------------------------

NSInteger SVMSearchFieldFloatingViewController::numberOfRowsInTableView(NSTableView&) {
    return static_cast<NSInteger>(_items.size());
}

// A row without an item takes the table's own row height.
CGFloat SVMSearchFieldFloatingViewController::tableViewHeightOfRow(NSTableView& tableView, NSInteger row) {
    auto item = itemAtRow(row);
    return item ? item->cellHeight() : tableView.rowHeight();
}

bool SVMSearchFieldFloatingViewController::tableViewIsGroupRow(NSTableView&, NSInteger row) {
    auto item = itemAtRow(row);
    return item && item->isHeader();
}

std::shared_ptr<NSTableRowView> SVMSearchFieldFloatingViewController::tableViewRowViewForRow(NSTableView&,
                                                                                             NSInteger row) {
    auto rowView = std::make_shared<SVMSearchFieldFloatingTableViewRowView>();
    auto item = itemAtRow(row);
    rowView->setHeaderRow(item && item->isHeader());
    return rowView;
}

void SVMSearchFieldFloatingViewController::tableViewDidAddRowView(
    NSTableView& tableView, const std::shared_ptr<NSTableRowView>& rowView, NSInteger row) {
    // Both the row view and its layer are made clear, so that the panel's blurred background shows
    // through. The header flag is set again from the row number the view is being added for.
    rowView->setBackgroundColor(NSColor::clearColor());
    rowView->setWantsLayer(true);
    if (auto layer = rowView->layer())
        layer->setBackgroundColor(NSColor::clearColor()->cgColor());
    if (auto floatingRow = std::dynamic_pointer_cast<SVMSearchFieldFloatingTableViewRowView>(rowView))
        floatingRow->setHeaderRow(tableViewIsGroupRow(tableView, row));
}

std::shared_ptr<NSView>
SVMSearchFieldFloatingViewController::tableView(NSTableView& tableView,
                                                const std::shared_ptr<NSTableColumn>& column, NSInteger row) {
    auto item = itemAtRow(row);
    if (!item)
        return nullptr;
    // A delegate that also provides cells takes over for every row that has an item; its result is
    // returned as it is, even null, and the default cells are not used.
    if (auto provider =
            std::dynamic_pointer_cast<SVMSearchFieldFloatingViewControllerCellProvider>(_delegate.lock()))
        return provider->floatingSearchController(*this, tableView, column, row, item);
    auto cell =
        tableView.makeViewWithIdentifier(item->isHeader() ? kSVMSearchFieldFloatingDefaultHeaderCellIdentifier
                                                          : kSVMSearchFieldFloatingDefaultCellIdentifier,
                                         self<NSObject>());
    // Setting the item is what fills the cell. A cell of another type is returned without one.
    if (auto itemCell = std::dynamic_pointer_cast<SVMSearchFieldFloatingItemCellView>(cell))
        itemCell->setItem(item);
    return cell;
}

// The table asks this before it highlights the row under the pointer, so the lock also stops the
// pointer from choosing another row during the blink.
bool SVMSearchFieldFloatingViewController::tableViewShouldSelectRow(NSTableView&, NSInteger row) {
    auto item = itemAtRow(row);
    return item && item->isSelectable() && !_didConfirmSelection;
}

void SVMSearchFieldFloatingViewController::tableViewSelectionDidChange(NSTableView& tableView) {
    // Only its own table, and not while a confirmation plays out.
    if (tableView.self<NSTableView>() != this->tableView() || _didConfirmSelection)
        return;
    // With the selection cleared the row is -1 and the delegate receives null, for example when
    // the pointer leaves the table.
    if (auto delegate = _delegate.lock())
        delegate->searchFieldFloatingViewController(*this, itemAtRow(tableView.selectedRow()));
}
