#pragma once
// A floating list of results under a search field, the way a completion list shows: a panel that
// never takes the keyboard, added as a child window of the field's window just below the field,
// holding a table of rows (SVMSearchFieldFloatingTableView). The field's owner moves the
// highlight with the arrow keys and confirms with Return through this controller; the pointer
// highlights the row under it and a mouse-up confirms. A confirmation blinks the row (0.05 s
// off, then on) and reports it 0.1 s later; while it plays out, selection changes are refused.
// One second after the panel shows, screen readers hear that suggestions are available.
//
// Placement (screen coordinates, y upward): the panel's top edge 2 points below the field, its
// left edge on the field's (right edges right to left), as wide as asked, placed as if the field
// had the width of its width constraint when it is narrower on screen; its bottom stays 12
// points above the bottom of the screen's visible area, but it is at least 28 points tall. The
// list inside is as tall as its rows, up to the panel's height, and scrolls beyond.
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSPanel.h"
#include "appkit/NSTableView.h"
#include "appkit/NSViewController.h"
#include "share/SVMSearchFieldFloatingTableView.h"
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NSAppearance;
class NSImage;
class NSNib;
class NSVisualEffectView;

inline const std::string kSVMSearchFieldFloatingViewControllerNib = "SVMSearchFieldFloatingViewController";

// A row of the list. The title is observed ("title") by the cells when the item is key-value
// coding compliant.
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
// Optional answers of a row.
class SVMSearchFieldFloatingViewControllerItemHeaderDivider {
public:
    virtual ~SVMSearchFieldFloatingViewControllerItemHeaderDivider() = default;
    virtual bool showsHeaderDividerLine() const = 0;
};
class SVMSearchFieldFloatingViewControllerItemIcon {
public:
    virtual ~SVMSearchFieldFloatingViewControllerItemIcon() = default;
    virtual std::shared_ptr<NSImage> iconImage() const = 0;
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
// Optional: the delegate makes the cells itself.
class SVMSearchFieldFloatingViewControllerCellProvider {
public:
    virtual ~SVMSearchFieldFloatingViewControllerCellProvider() = default;
    virtual std::shared_ptr<NSView>
    floatingSearchController(SVMSearchFieldFloatingViewController& controller, NSTableView& tableView,
                             const std::shared_ptr<NSTableColumn>& viewForTableColumn, NSInteger row,
                             const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) = 0;
};

// The panel: it never becomes the key window, so the field keeps the keyboard.
class SVMSearchFieldFloatingViewControllerWindow : public NSPanel {
public:
    using NSPanel::NSPanel;
    bool canBecomeKeyWindow() const override { return false; }
    // The platform's window shadow options.
    NSInteger shadowOptions() const { return 2; }
};

class SVMSearchFieldFloatingViewController : public NSViewController,
                                             public NSTableViewDataSource,
                                             public NSTableViewDelegate,
                                             public SVMSearchFieldFloatingTableViewDelegate {
public:
    SVMSearchFieldFloatingViewController() : NSViewController(kSVMSearchFieldFloatingViewControllerNib) {}
    [[nodiscard]] static std::shared_ptr<SVMSearchFieldFloatingViewController> make();
    ~SVMSearchFieldFloatingViewController() override;

    void setDelegate(const std::shared_ptr<SVMSearchFieldFloatingViewControllerDelegate>& delegate) {
        _delegate = delegate;
    }
    const SVMFloatingItems& items() const { return _items; }
    void setItems(SVMFloatingItems items);
    double maxHeight() const { return _maxHeight; }
    void setMaxHeight(double height);
    // The list's height: the rows' fitting height, capped by maxHeight and the screen.
    double heightForContent() const;
    void setCustomTableViewNibs(std::map<std::string, std::shared_ptr<NSNib>> nibs);

    // The panel, the table and its scroll view (from the interface file).
    const std::shared_ptr<SVMSearchFieldFloatingViewControllerWindow>& window() const { return _window; }
    std::shared_ptr<SVMSearchFieldFloatingTableView> tableView() const { return _tableView.lock(); }
    std::shared_ptr<SVMSearchFieldFloatingTableViewScrollView> scrollView() const {
        return _scrollView.lock();
    }
    std::shared_ptr<NSLayoutConstraint> scrollViewHeightConstraint() const {
        return _scrollViewHeightConstraint.lock();
    }
    // Outlets, set by the interface file.
    void setWindow(std::shared_ptr<SVMSearchFieldFloatingViewControllerWindow> window) {
        _window = std::move(window);
    }
    void setTableView(const std::shared_ptr<SVMSearchFieldFloatingTableView>& view) { _tableView = view; }
    void setScrollView(const std::shared_ptr<SVMSearchFieldFloatingTableViewScrollView>& view) {
        _scrollView = view;
    }
    void setScrollViewHeightConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
        _scrollViewHeightConstraint = c;
    }
    // The blurred background pinned to the view's edges, and its four edge constraints (leading,
    // top, trailing, bottom). Nothing here changes them; they are there for the interface file.
    std::shared_ptr<NSVisualEffectView> visualEffectView() const { return _visualEffectView.lock(); }
    void setVisualEffectView(const std::shared_ptr<NSVisualEffectView>& view) { _visualEffectView = view; }
    const std::array<std::weak_ptr<NSLayoutConstraint>, 4>& visualEffectConstraints() const {
        return _visualEffectConstraints;
    }
    void setVisualEffectConstraints(std::array<std::weak_ptr<NSLayoutConstraint>, 4> constraints) {
        _visualEffectConstraints = std::move(constraints);
    }

    bool acceptsFirstResponder() const override { return false; }
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

    void showForView(const std::shared_ptr<NSView>& view) { showForView(view, 300, false); }
    void showForView(const std::shared_ptr<NSView>& view, double width, bool animated);
    NSRect searchWindowFrameForView(const std::shared_ptr<NSView>& view, double width);
    void hide();
    bool isVisible() const;
    void reset();

    // The highlighted row (-1 for none) and its item.
    NSInteger selectedRow() const;
    std::shared_ptr<SVMSearchFieldFloatingViewControllerItem> selectedItem() const;
    bool selectNextValidRowIfPossible();
    bool selectPreviousValidRowIfPossible();
    bool confirmSelectionIfPossible();
    // Set from a confirmation until it has been reported (read on any thread).
    bool didConfirmSelection() const { return _didConfirmSelection.load(); }

    // Table data and behaviour.
    NSInteger numberOfRowsInTableView(NSTableView& tableView) override;
    std::shared_ptr<NSView> tableView(NSTableView& tableView, const std::shared_ptr<NSTableColumn>& column,
                                      NSInteger row) override;
    CGFloat tableViewHeightOfRow(NSTableView& tableView, NSInteger row) override;
    std::shared_ptr<NSTableRowView> tableViewRowViewForRow(NSTableView& tableView, NSInteger row) override;
    void tableViewDidAddRowView(NSTableView& tableView, const std::shared_ptr<NSTableRowView>& rowView,
                                NSInteger row) override;
    bool tableViewIsGroupRow(NSTableView& tableView, NSInteger row) override;
    bool tableViewShouldSelectRow(NSTableView& tableView, NSInteger row) override;
    void tableViewSelectionDidChange(NSTableView& tableView) override;
    void tableViewDidConfirmSelection(SVMSearchFieldFloatingTableView& tableView) override;

private:
    std::shared_ptr<SVMSearchFieldFloatingViewControllerItem> itemAtRow(NSInteger row) const;
    void adjustScrollViewHeightConstraintIfNecessary();
    void registerCustomTableViewNibs();
    void confirmSelectionInTableView(NSTableView& tableView);
    void selectRowAndTell(NSInteger row);
    void announcePresentationForAccessibility();

    std::weak_ptr<SVMSearchFieldFloatingViewControllerDelegate> _delegate;
    SVMFloatingItems _items;
    double _maxHeight = 0;
    std::atomic<bool> _didConfirmSelection{false};
    std::shared_ptr<SVMSearchFieldFloatingViewControllerWindow> _window;
    std::map<std::string, std::shared_ptr<NSNib>> _customTableViewNibs;
    std::weak_ptr<SVMSearchFieldFloatingTableView> _tableView;
    std::weak_ptr<SVMSearchFieldFloatingTableViewScrollView> _scrollView;
    std::weak_ptr<NSLayoutConstraint> _scrollViewHeightConstraint;
    std::weak_ptr<NSVisualEffectView> _visualEffectView;
    std::array<std::weak_ptr<NSLayoutConstraint>, 4> _visualEffectConstraints;
};
