#pragma once
// The table of the floating search results and its parts. The table never takes the keyboard and
// ignores clicks: while its window is visible it tracks the pointer, highlights the row under it
// when that row may be chosen, drops the highlight when the pointer leaves, and a mouse-up
// confirms the highlighted row through its searchFieldTableViewDelegate.
#include "appkit/NSImageView.h"
#include "appkit/NSTableView.h"
#include "appkit/NSTextField.h"
#include "common/SVMOverlayScrollView.h"
#include "foundation/NSKeyValueObserving.h"
#include <memory>
#include <string>

class SVMSearchFieldFloatingTableView;
class SVMSearchFieldFloatingViewControllerItem;

inline const std::string kSVMSearchFieldFloatingDefaultCellIdentifier =
    "SVMSearchFieldFloatingDefaultCellIdentifier";
inline const std::string kSVMSearchFieldFloatingDefaultHeaderCellIdentifier =
    "SVMSearchFieldFloatingDefaultHeaderCellIdentifier";
// Interface files of the two cells.
inline const std::string kSVMSearchFieldFloatingTableCellViewNib = "SVMSearchFieldFloatingTableCellView";
inline const std::string kSVMSearchFieldFloatingHeaderCellViewNib = "SVMSearchFieldFloatingHeaderCellView";

class SVMSearchFieldFloatingTableViewDelegate {
public:
    virtual ~SVMSearchFieldFloatingTableViewDelegate() = default;
    virtual void tableViewDidConfirmSelection(SVMSearchFieldFloatingTableView& tableView) = 0;
};

class SVMSearchFieldFloatingTableView : public NSTableView {
public:
    using NSTableView::NSTableView;
    ~SVMSearchFieldFloatingTableView() override;

    std::shared_ptr<SVMSearchFieldFloatingTableViewDelegate> searchFieldTableViewDelegate() const {
        return _searchFieldTableViewDelegate.lock();
    }
    void setSearchFieldTableViewDelegate(const std::shared_ptr<SVMSearchFieldFloatingTableViewDelegate>& d) {
        _searchFieldTableViewDelegate = d;
    }
    bool isTrackingMouse() const { return _isTrackingMouse; }
    bool isObservingWindow() const { return _windowObservation != nullptr; }

    // Observes its window and whether that is visible: mouse tracking runs only while it is.
    void awakeFromNib() override;
    bool canBecomeKeyView() const override { return false; }
    bool acceptsFirstMouse(const std::shared_ptr<NSEvent>&) const override { return true; }
    bool acceptsFirstResponder() const override { return true; }

    void mouseMoved(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseExited(const std::shared_ptr<NSEvent>& event) override;
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

    void beginMouseTrackingIfNecessary();
    void endMouseTracking();

private:
    void windowDidChange();
    // The row under the pointer (the platform's global mouse location) becomes the highlight.
    void selectRowForEvent();

    std::weak_ptr<SVMSearchFieldFloatingTableViewDelegate> _searchFieldTableViewDelegate;
    std::shared_ptr<NSTrackingArea> _trackingArea;
    bool _isTrackingMouse = false;
    std::shared_ptr<NSKeyValueObservation> _windowObservation;
    std::shared_ptr<NSKeyValueObservation> _windowVisibleObservation;
};

class SVMSearchFieldFloatingTableViewScrollView : public SVMOverlayScrollView {
public:
    using SVMOverlayScrollView::SVMOverlayScrollView;
};

// A row: always emphasized, never in the group-row style (headers draw as plain rows), and no
// background of its own.
class SVMSearchFieldFloatingTableViewRowView : public NSTableRowView {
public:
    bool isHeaderRow() const { return _isHeaderRow; }
    void setHeaderRow(bool header) { _isHeaderRow = header; }
    bool isEmphasized() const override { return true; }
    void setGroupRowStyle(bool) override {}
    void drawBackgroundInRect(NSRect) override {}

private:
    bool _isHeaderRow = false;
};

// The icon of a row: vibrant dark, silent for assistive technologies (the row's text speaks).
class SVMSearchFieldFloatingTableCellImageView : public NSImageView {
public:
    SVMSearchFieldFloatingTableCellImageView();
    bool isAccessibilityElement() const override { return false; }
};

// A cell that shows an item and follows changes of its "title".
class SVMSearchFieldFloatingItemCellView : public NSTableCellView {
public:
    using NSTableCellView::NSTableCellView;
    const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item() const { return _item; }
    void setItem(const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item);
    void prepareForReuse() override;
    virtual void update() = 0;

private:
    std::shared_ptr<SVMSearchFieldFloatingViewControllerItem> _item;
    std::shared_ptr<NSKeyValueObservation> _titleObservation;
};

class SVMSearchFieldFloatingTableCellView : public SVMSearchFieldFloatingItemCellView {
public:
    using SVMSearchFieldFloatingItemCellView::SVMSearchFieldFloatingItemCellView;
    std::shared_ptr<NSTextField> label() const { return _label.lock(); }
    void setLabel(const std::shared_ptr<NSTextField>& label) { _label = label; }
    std::shared_ptr<SVMSearchFieldFloatingTableCellImageView> iconView() const { return _iconView.lock(); }
    void setIconView(const std::shared_ptr<SVMSearchFieldFloatingTableCellImageView>& view) {
        _iconView = view;
    }
    void awakeFromNib() override;
    // Text, icon, and the colour: the label colour for a row that can be chosen, else dimmed.
    void update() override;
    void prepareForReuse() override;

private:
    std::weak_ptr<NSTextField> _label;
    std::weak_ptr<SVMSearchFieldFloatingTableCellImageView> _iconView;
};

class SVMSearchFieldFloatingHeaderCellView : public SVMSearchFieldFloatingItemCellView {
public:
    using SVMSearchFieldFloatingItemCellView::SVMSearchFieldFloatingItemCellView;
    std::shared_ptr<NSTextField> titleTextField() const { return _titleTextField.lock(); }
    void setTitleTextField(const std::shared_ptr<NSTextField>& field) { _titleTextField = field; }
    std::shared_ptr<NSView> dividerLine() const { return _dividerLine.lock(); }
    void setDividerLine(const std::shared_ptr<NSView>& line) { _dividerLine = line; }
    void awakeFromNib() override;
    // The title, and the divider line only for a header that shows one.
    void update() override;

private:
    std::weak_ptr<NSTextField> _titleTextField;
    std::weak_ptr<NSView> _dividerLine;
};
