#include "share/SVMSearchFieldFloatingViewController.h"
#include "appkit/NSApplication.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSScreen.h"
#include "velloe_support/SVMainThread.h"
#include <algorithm>

namespace {

constexpr double kBottomMargin = 12;
constexpr double kMinimumHeight = 28;
constexpr double kGapBelowField = 2;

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

SVMSearchFieldFloatingViewController::SVMSearchFieldFloatingViewController()
    : _window(std::make_shared<SVMSearchFieldFloatingViewControllerWindow>(
          NSMakeRect(0, 0, 300, kMinimumHeight))),
      _view(std::make_shared<NSView>(NSMakeRect(0, 0, 300, kMinimumHeight))) {
}

void SVMSearchFieldFloatingViewController::setItems(SVMFloatingItems items) {
    _items = std::move(items);
    _selectedRow = -1;
    NSRect frame = _view->frame();
    frame.size.height = heightForContent();
    _view->setFrame(frame);
}

double SVMSearchFieldFloatingViewController::heightForContent() const {
    double fit = 0;
    for (const auto& item : _items)
        fit += item ? item->cellHeight() : 0;
    double cap = screenVisibleFrame(_window).size.height;
    if (_maxHeight > 0)
        cap = std::min(cap, _maxHeight);
    return cap > 0 && cap < fit ? cap : fit;
}

NSRect SVMSearchFieldFloatingViewController::searchWindowFrameForView(const std::shared_ptr<NSView>& view,
                                                                      double width) const {
    if (width <= 0)
        width = _window->frame().size.width;
    auto fieldWindow = view ? view->window() : nullptr;
    if (!fieldWindow)
        return _window->frame();
    const NSRect r = fieldWindow->convertRectToScreen(view->convertRectToView(view->bounds(), nullptr));
    const NSRect visible = screenVisibleFrame(fieldWindow);
    const double constraintWidth = widthConstraintConstant(*view);
    const double d = constraintWidth - r.size.width;
    const double top = r.origin.y - kGapBelowField;
    double height = visible.size.height;
    auto application = NSApplication::sharedApplication();
    const bool rightToLeft = application && application->userInterfaceLayoutDirection() ==
                                                NSUserInterfaceLayoutDirection::RightToLeft;
    double left = rightToLeft ? r.origin.x + (d > 0 ? constraintWidth : r.size.width) - width
                              : (d > 0 ? r.origin.x - d : r.origin.x);
    double bottom = top - height;
    const double lowest = visible.origin.y + kBottomMargin;
    if (bottom < lowest) {
        height -= lowest - bottom;
        bottom = lowest;
    }
    if (height < kMinimumHeight) {
        height = kMinimumHeight;
        bottom = top - height;
    }
    return NSMakeRect(left, bottom, width, height);
}

void SVMSearchFieldFloatingViewController::showForView(const std::shared_ptr<NSView>& view, double width,
                                                       bool) {
    auto fieldWindow = view ? view->window() : nullptr;
    if (!fieldWindow)
        return;
    _maxHeight = 0;
    NSRect frame = searchWindowFrameForView(view, width);
    _maxHeight = frame.size.height;
    // The panel holds the list, its top edge under the field.
    const double height = std::min<double>(frame.size.height, std::max(heightForContent(), kMinimumHeight));
    frame.origin.y += frame.size.height - height;
    frame.size.height = height;
    _window->setFrame(frame);
    _view->setFrame(NSMakeRect(0, 0, frame.size.width, heightForContent()));
    fieldWindow->addChildWindow(_window, NSWindow::NSWindowOrderingMode::Above);
    _window->makeKeyAndOrderFront(nullptr);
    _didConfirmSelection = false;
}

void SVMSearchFieldFloatingViewController::hide() {
    const bool wasVisible = isVisible();
    _window->orderOut(nullptr);
    if (auto parent = _window->parentWindow())
        parent->removeChildWindow(_window);
    _didConfirmSelection = false;
    reset();
    if (wasVisible)
        if (auto delegate = _delegate.lock())
            delegate->searchFieldFloatingViewControllerDidDismiss(*this);
}

bool SVMSearchFieldFloatingViewController::isVisible() const {
    return _window->isVisible();
}

void SVMSearchFieldFloatingViewController::reset() {
    _selectedRow = -1;
}

std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>
SVMSearchFieldFloatingViewController::selectedItem() const {
    if (_selectedRow < 0 || static_cast<size_t>(_selectedRow) >= _items.size())
        return nullptr;
    return _items[static_cast<size_t>(_selectedRow)];
}

void SVMSearchFieldFloatingViewController::selectRow(std::ptrdiff_t row, bool tell) {
    _selectedRow = row;
    if (tell)
        if (auto delegate = _delegate.lock())
            delegate->searchFieldFloatingViewController(*this, selectedItem());
}

bool SVMSearchFieldFloatingViewController::selectNextValidRowIfPossible() {
    if (_didConfirmSelection)
        return false;
    const auto count = static_cast<std::ptrdiff_t>(_items.size());
    for (auto row = _selectedRow + 1; row < count; ++row) {
        if (_items[static_cast<size_t>(row)]->isSelectable()) {
            selectRow(row, true);
            return true;
        }
    }
    return false;
}

bool SVMSearchFieldFloatingViewController::selectPreviousValidRowIfPossible() {
    if (_didConfirmSelection)
        return false;
    for (auto row = _selectedRow - 1; row >= 0; --row) {
        if (_items[static_cast<size_t>(row)]->isSelectable()) {
            selectRow(row, true);
            return true;
        }
    }
    // Above the first choosable row: no row is highlighted.
    selectRow(-1, true);
    return false;
}

bool SVMSearchFieldFloatingViewController::confirmSelectionIfPossible() {
    if (_selectedRow < 1)
        return false;
    confirmSelection();
    return true;
}

void SVMSearchFieldFloatingViewController::confirmSelection() {
    // Only a highlighted row is confirmed; without one nothing is under way, so later results
    // and moves are not held up.
    auto item = selectedItem();
    if (!item || _didConfirmSelection)
        return;
    _didConfirmSelection = true;
    const auto row = _selectedRow;
    _selectedRow = -1;
    std::weak_ptr<SVMSearchFieldFloatingViewController> weakSelf =
        self<SVMSearchFieldFloatingViewController>();
    dispatchMainAfterDelay(0.05, [weakSelf, row, item] {
        auto controller = weakSelf.lock();
        if (!controller)
            return;
        controller->_selectedRow = row; // the blink: off, then on again
        dispatchMainAfterDelay(0.1, [weakSelf, item] {
            auto controller = weakSelf.lock();
            if (!controller)
                return;
            if (auto delegate = controller->_delegate.lock())
                delegate->searchFieldFloatingViewControllerDidConfirmSelection(*controller, item);
            controller->_didConfirmSelection = false;
        });
    });
}

std::ptrdiff_t SVMSearchFieldFloatingViewController::rowAtScreenPoint(NSPoint point) const {
    if (!isVisible())
        return -1;
    const NSRect frame = _window->frame();
    if (!NSPointInRect(point, frame))
        return -1;
    double fromTop = NSMaxY(frame) - point.y;
    for (size_t row = 0; row < _items.size(); ++row) {
        fromTop -= _items[row]->cellHeight();
        if (fromTop < 0)
            return static_cast<std::ptrdiff_t>(row);
    }
    return -1;
}

void SVMSearchFieldFloatingViewController::mouseMoved() {
    if (_didConfirmSelection)
        return;
    const auto row = rowAtScreenPoint(NSEventMouseLocation());
    if (row < 0) {
        if (_selectedRow != -1)
            selectRow(-1, true);
    } else if (_items[static_cast<size_t>(row)]->isSelectable() && row != _selectedRow) {
        selectRow(row, true);
    }
}

void SVMSearchFieldFloatingViewController::mouseExited() {
    if (!_didConfirmSelection && _selectedRow != -1)
        selectRow(-1, true);
}

void SVMSearchFieldFloatingViewController::mouseUp() {
    confirmSelection();
}
