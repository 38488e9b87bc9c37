#pragma once
// A view-based table: rows of the data source's count, each a row view (NSTableRowView) holding
// a cell view per column that the delegate makes, typically from an interface file registered
// under an identifier and reused (makeViewWithIdentifier). Group rows head sections. Selection is
// a set of row indexes; selected rows are drawn highlighted by their row views.
//
// Headless and lazy: rows are measured by the delegate's heights (kept as running offsets, so a
// row's place is found by binary search), and row views exist only for the rows in the visible
// rectangle (or those asked for), so a table of 100,000 rows costs as much as its screen.
// The table is flipped: row 0 at the top.
#include "appkit/NSControl.h"
#include "appkit/NSView.h"
#include "foundation/NSIndexSet.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

class NSNib;
class NSTableView;
class NSTextField;
class NSImageView;

enum class NSTableViewStyle : NSInteger {
    Automatic = 0,
    FullWidth = 1,
    Inset = 2,
    SourceList = 3,
    Plain = 4
};
enum class NSTableViewSelectionHighlightStyle : NSInteger { None = -1, Regular = 0, SourceList = 1 };

extern const std::string NSTableViewSelectionDidChangeNotification;

class NSTableColumn : public NSObject {
public:
    explicit NSTableColumn(std::string identifier) : _identifier(std::move(identifier)) {}
    const std::string& identifier() const { return _identifier; }
    CGFloat width() const { return _width; }
    void setWidth(CGFloat width) { _width = width; }

private:
    std::string _identifier;
    CGFloat _width = 100;
};

// The view of one row: selected rows draw the selection highlight, group rows their own style.
class NSTableRowView : public NSView {
public:
    NSTableRowView() = default;
    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected);
    bool isGroupRowStyle() const { return _groupRowStyle; }
    virtual void setGroupRowStyle(bool groupRowStyle) { _groupRowStyle = groupRowStyle; }
    virtual bool isEmphasized() const { return _emphasized; }
    void setEmphasized(bool emphasized) { _emphasized = emphasized; }
    std::shared_ptr<NSColor> backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::shared_ptr<NSColor> color);
    NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return _highlightStyle; }
    void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) { _highlightStyle = style; }
    bool isFlipped() const override { return true; }
    // The cell view of a column (nullptr when none).
    std::shared_ptr<NSView> viewAtColumn(NSInteger column) const;

    void drawRect(NSRect dirtyRect) override;
    virtual void drawBackgroundInRect(NSRect dirtyRect);
    virtual void drawSelectionInRect(NSRect dirtyRect);
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    bool _selected = false;
    bool _groupRowStyle = false;
    bool _emphasized = true;
    std::shared_ptr<NSColor> _backgroundColor;
    NSTableViewSelectionHighlightStyle _highlightStyle = NSTableViewSelectionHighlightStyle::Regular;
};

// A cell: an object value and the usual outlets for its text and image.
class NSTableCellView : public NSView {
public:
    NSTableCellView() = default;
    explicit NSTableCellView(NSRect frame) : NSView(frame) {}
    const NSAny& objectValue() const { return _objectValue; }
    virtual void setObjectValue(NSAny value) { _objectValue = std::move(value); }
    std::shared_ptr<NSTextField> textField() const { return _textField.lock(); }
    void setTextField(const std::shared_ptr<NSTextField>& field) { _textField = field; }
    std::shared_ptr<NSImageView> imageView() const { return _imageView.lock(); }
    void setImageView(const std::shared_ptr<NSImageView>& view) { _imageView = view; }
    // The table is done with the cell and may hand it out again.
    virtual void prepareForReuse() {}
    bool isFlipped() const override { return true; }

private:
    NSAny _objectValue;
    std::weak_ptr<NSTextField> _textField;
    std::weak_ptr<NSImageView> _imageView;
};

class NSTableViewDataSource {
public:
    virtual ~NSTableViewDataSource() = default;
    virtual NSInteger numberOfRowsInTableView(NSTableView& tableView) = 0;
};

// Every operation has a default: a cell from nothing, the table's row height, a plain row view,
// no group rows, every row selectable.
class NSTableViewDelegate {
public:
    virtual ~NSTableViewDelegate() = default;
    virtual std::shared_ptr<NSView> tableView(NSTableView& tableView,
                                              const std::shared_ptr<NSTableColumn>& column, NSInteger row);
    virtual CGFloat tableViewHeightOfRow(NSTableView& tableView, NSInteger row);
    virtual std::shared_ptr<NSTableRowView> tableViewRowViewForRow(NSTableView& tableView, NSInteger row);
    virtual void tableViewDidAddRowView(NSTableView& tableView,
                                        const std::shared_ptr<NSTableRowView>& rowView, NSInteger row);
    virtual bool tableViewIsGroupRow(NSTableView& tableView, NSInteger row);
    // Asked when the user picks a row (clicks); programmatic selection does not ask.
    virtual bool tableViewShouldSelectRow(NSTableView& tableView, NSInteger row);
    virtual void tableViewSelectionDidChange(NSTableView& tableView);
};

class NSTableView : public NSControl {
public:
    NSTableView() : NSTableView(NSRect{}) {}
    explicit NSTableView(NSRect frame);
    ~NSTableView() override;

    std::shared_ptr<NSTableViewDataSource> dataSource() const { return _dataSource.lock(); }
    void setDataSource(const std::shared_ptr<NSTableViewDataSource>& dataSource) { _dataSource = dataSource; }
    std::shared_ptr<NSTableViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSTableViewDelegate>& delegate) { _delegate = delegate; }

    // ---- Columns ----
    const std::vector<std::shared_ptr<NSTableColumn>>& tableColumns() const { return _columns; }
    void addTableColumn(const std::shared_ptr<NSTableColumn>& column);

    // ---- Appearance ----
    NSTableViewStyle style() const { return _style; }
    void setStyle(NSTableViewStyle style) { _style = style; }
    NSSize intercellSpacing() const { return _intercellSpacing; }
    void setIntercellSpacing(NSSize spacing);
    CGFloat rowHeight() const { return _rowHeight; }
    void setRowHeight(CGFloat height);
    NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return _highlightStyle; }
    void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) { _highlightStyle = style; }
    bool isFlipped() const override { return true; }

    // ---- Rows ----
    // Asks the data source and delegate again: counts, heights, group rows; the row views and
    // cells made so far go back for reuse. The selection is kept as far as rows remain.
    void reloadData();
    NSInteger numberOfRows() const {
        return static_cast<NSInteger>(_rowTops.empty() ? 0 : _rowTops.size() - 1);
    }
    NSRect rectOfRow(NSInteger row) const;
    // -1 when no row lies under the point (table coordinates).
    NSInteger rowAtPoint(NSPoint point) const;
    NSRange rowsInRect(NSRect rect) const;
    bool isGroupRow(NSInteger row) const;
    // The height all rows take (the table's own height).
    CGFloat contentHeight() const;
    NSSize fittingSize() const override;
    // The row view of a row: made (with its cells) when `makeIfNecessary`; nullptr for rows
    // out of range.
    std::shared_ptr<NSTableRowView> rowViewAtRow(NSInteger row, bool makeIfNecessary);
    std::shared_ptr<NSView> viewAtColumn(NSInteger column, NSInteger row, bool makeIfNecessary);
    // The rows whose views exist now.
    NSRange visibleRowRange() const;
    void scrollRowToVisible(NSInteger row);
    // Animations end at once here: the animator is the table itself.
    NSTableView& animator() { return *this; }

    // ---- Cells ----
    void registerNib(const std::shared_ptr<NSNib>& nib, const std::string& identifier);
    const std::map<std::string, std::shared_ptr<NSNib>>& registeredNibsByIdentifier() const { return _nibs; }
    // A cell for the identifier: one the table has done with, else a new one from the registered
    // interface file (its first top-level view), with the identifier set. nullptr when there is
    // no file for it.
    std::shared_ptr<NSView> makeViewWithIdentifier(const std::string& identifier, const id& owner);

    // ---- Selection ----
    const NSIndexSet& selectedRowIndexes() const { return _selection; }
    // The last selected row, -1 when none.
    NSInteger selectedRow() const;
    bool isRowSelected(NSInteger row) const;
    void selectRowIndexes(const NSIndexSet& indexes, bool byExtendingSelection);
    void deselectRow(NSInteger row);
    void deselectAll(const id& sender);
    bool allowsMultipleSelection() const { return _allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows) { _allowsMultipleSelection = allows; }
    bool allowsEmptySelection() const { return _allowsEmptySelection; }
    void setAllowsEmptySelection(bool allows) { _allowsEmptySelection = allows; }

    // A click selects the row under it when the delegate allows.
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void layout() override;
    // Follows the scrolling of the clip view it sits in: rows that come into view get their views.
    void viewDidMoveToSuperview() override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    std::string accessibilityRole() const override { return "AXTable"; }

protected:
    // Runs after each selection change: row views follow, the delegate and the notification.
    virtual void selectionDidChange();

private:
    void measureRows();
    void updateRowViews();
    void recycleRowView(NSInteger row);
    std::shared_ptr<NSTableRowView> makeRowView(NSInteger row);
    void setSelection(NSIndexSet selection);

    std::weak_ptr<NSTableViewDataSource> _dataSource;
    std::weak_ptr<NSTableViewDelegate> _delegate;
    std::vector<std::shared_ptr<NSTableColumn>> _columns;
    NSTableViewStyle _style = NSTableViewStyle::Automatic;
    NSSize _intercellSpacing{3, 2};
    CGFloat _rowHeight = 24;
    NSTableViewSelectionHighlightStyle _highlightStyle = NSTableViewSelectionHighlightStyle::Regular;
    // _rowTops[i] is row i's top; the last entry is the bottom of the last row.
    std::vector<CGFloat> _rowTops;
    std::vector<bool> _groupRows;
    std::map<NSInteger, std::shared_ptr<NSTableRowView>> _rowViews;
    std::map<std::string, std::shared_ptr<NSNib>> _nibs;
    std::map<std::string, std::vector<std::shared_ptr<NSView>>> _reusableViews;
    NSIndexSet _selection;
    bool _allowsMultipleSelection = false;
    bool _allowsEmptySelection = true;
};
