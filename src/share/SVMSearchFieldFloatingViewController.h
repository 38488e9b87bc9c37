#pragma once
// A floating list of results under a search field, the way a completion list shows: a panel that
// never takes the keyboard, added as a child window of the field's window just below the field.
// The field's owner moves the highlight with the arrow keys and confirms with Return through
// this controller; the pointer highlights the row under it and a mouse-up confirms. A
// confirmation blinks the row (0.05 s off, then on) and reports it 0.1 s later; while it plays
// out, selection changes are refused.
//
// Placement (screen coordinates, y upward): the panel's top edge 2 points below the field, its
// left edge on the field's (right edges right to left), as wide as asked, placed as if the field
// had the width of its width constraint when it is narrower on screen; its bottom stays 12
// points above the bottom of the screen's visible area, but it is at least 28 points tall.
#include "appkit/NSPanel.h"
#include "appkit/NSView.h"
#include "foundation/NSObject.h"
#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A row of the list.
class SVMSearchFieldFloatingViewControllerItem {
public:
    virtual ~SVMSearchFieldFloatingViewControllerItem() = default;
    virtual std::string title() const = 0;
    virtual bool isHeader() const = 0;
    virtual bool isSelectable() const = 0;
    virtual bool isDisabled() const = 0;
    virtual bool isChecked() const = 0;
    virtual double cellHeight() const = 0;
};
using SVMFloatingItems = std::vector<std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>>;

class SVMSearchFieldFloatingViewController;

class SVMSearchFieldFloatingViewControllerDelegate {
public:
    virtual ~SVMSearchFieldFloatingViewControllerDelegate() = default;
    virtual void searchFieldFloatingViewController(
        SVMSearchFieldFloatingViewController&,
        const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& didSelectItem) = 0;
    virtual void searchFieldFloatingViewControllerDidConfirmSelection(
        SVMSearchFieldFloatingViewController&,
        const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& withItem) = 0;
    virtual void searchFieldFloatingViewControllerDidDismiss(SVMSearchFieldFloatingViewController&) = 0;
};

// The panel: it never becomes the key window, so the field keeps the keyboard.
class SVMSearchFieldFloatingViewControllerWindow : public NSPanel {
public:
    using NSPanel::NSPanel;
    bool canBecomeKeyWindow() const override { return false; }
};

class SVMSearchFieldFloatingViewController : public NSObject {
public:
    SVMSearchFieldFloatingViewController();
    [[nodiscard]] static std::shared_ptr<SVMSearchFieldFloatingViewController> make() {
        return std::make_shared<SVMSearchFieldFloatingViewController>();
    }

    void setDelegate(const std::shared_ptr<SVMSearchFieldFloatingViewControllerDelegate>& delegate) {
        _delegate = delegate;
    }
    const SVMFloatingItems& items() const { return _items; }
    void setItems(SVMFloatingItems items);
    double maxHeight() const { return _maxHeight; }
    void setMaxHeight(double height) { _maxHeight = height; }
    // The list's height: the rows' heights, capped by maxHeight (when above 0) and the screen.
    double heightForContent() const;

    const std::shared_ptr<SVMSearchFieldFloatingViewControllerWindow>& window() const { return _window; }
    const std::shared_ptr<NSView>& view() const { return _view; }
    void showForView(const std::shared_ptr<NSView>& view) { showForView(view, 300, false); }
    void showForView(const std::shared_ptr<NSView>& view, double width, bool animated);
    NSRect searchWindowFrameForView(const std::shared_ptr<NSView>& view, double width) const;
    void hide();
    bool isVisible() const;
    void reset();

    // The highlighted row (-1 for none).
    std::ptrdiff_t selectedRow() const { return _selectedRow; }
    std::shared_ptr<SVMSearchFieldFloatingViewControllerItem> selectedItem() const;
    bool selectNextValidRowIfPossible();
    bool selectPreviousValidRowIfPossible();
    bool confirmSelectionIfPossible();
    // Set from a confirmation until it has been reported (read on any thread).
    bool didConfirmSelection() const { return _didConfirmSelection.load(); }

    // The pointer (NSEventMouseLocation) over the panel: moved, left, released.
    void mouseMoved();
    void mouseExited();
    void mouseUp();
    // The row under a point of the screen (-1 for none).
    std::ptrdiff_t rowAtScreenPoint(NSPoint point) const;

private:
    void selectRow(std::ptrdiff_t row, bool tell);
    void confirmSelection();

    std::weak_ptr<SVMSearchFieldFloatingViewControllerDelegate> _delegate;
    SVMFloatingItems _items;
    double _maxHeight = 0;
    std::ptrdiff_t _selectedRow = -1;
    std::atomic<bool> _didConfirmSelection{false};
    std::shared_ptr<SVMSearchFieldFloatingViewControllerWindow> _window;
    std::shared_ptr<NSView> _view;
};
