#pragma once
// The model behind a table's accessibility tree. Elements ask it about cells, rows and columns by
// identifier (never by a stored index, so they stay valid while columns and rows move); it turns
// their actions into operations of the table's view controller and speaks a summary when a range
// of cells is selected. It owns the element cache and the two long-lived elements: the table
// element and the text proxy that stands for the edited cell's text.
//
// The view controller makes it on first need and owns it; it refers back weakly, and once the
// view controller is gone every answer is empty and every action does nothing.
//
// Main thread only.
#include "foundation/NSAttributedString.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class NSScrollView;
class NSView;
class SVMTableAccessibilityElement;
class SVMTableAccessibilityTextViewProxyElement;
class SVMTableColumnAccessibilityElement;
class SVMTableRowAccessibilityElement;
class SVTable;
class SVTableAccessibilityController;
class SVTableAttachmentSelection;
class SVTableAttachmentView;
class SVTableAttachmentViewController;
class SVTableCellAccessibilityElement;
class SVTableColumnRowButton;
class SVTableColumnTextView;
class SVTableSelectionKnob;

// Texts spoken and shown (the English text is the key of the string table).
extern const std::string SVTableAXColumnTitleFormat;
extern const std::string SVTableAXRowTitleFormat;
extern const std::string SVTableAXSelectedCellFormat;
extern const std::string SVTableAXSelectedRowsFormat;
extern const std::string SVTableAXSelectedColumnsFormat;
extern const std::string SVTableAXSelectedRangeFormat;

// Makes each element once and hands out the same object until its column or row is removed.
class SVTableAccessibilityElementProvider : public NSObject {
public:
    explicit SVTableAccessibilityElementProvider(
        const std::shared_ptr<SVTableAccessibilityController>& controller)
        : _tableAXController(controller) {}
    std::shared_ptr<SVTableAccessibilityController> tableAXController() const {
        return _tableAXController.lock();
    }

    std::shared_ptr<SVTableCellAccessibilityElement> cellElementForColumnID(const NSUUID& columnID,
                                                                            const NSUUID& rowID);
    // The cells of the column in row order, of the row in column order.
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
    cellElementsForColumnID(const NSUUID& columnID);
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>> cellElementsForRowID(const NSUUID& rowID);
    void removeElementsForColumnID(const NSUUID& columnID);
    void removeElementsForRowID(const NSUUID& rowID);
    std::shared_ptr<SVMTableColumnAccessibilityElement> columnElementForID(const NSUUID& columnID);
    std::shared_ptr<SVMTableRowAccessibilityElement> rowElementForID(const NSUUID& rowID);

private:
    std::weak_ptr<SVTableAccessibilityController> _tableAXController;
    std::unordered_map<NSUUID, std::unordered_map<NSUUID, std::shared_ptr<SVTableCellAccessibilityElement>>>
        _cellCache;
    std::unordered_map<NSUUID, std::shared_ptr<SVMTableColumnAccessibilityElement>> _columnCache;
    std::unordered_map<NSUUID, std::shared_ptr<SVMTableRowAccessibilityElement>> _rowCache;
};

class SVTableAccessibilityController : public NSObject {
public:
    // initWithTableAttachmentViewController: the provider, the table element (its parent the
    // view controller's view) and the text proxy element.
    [[nodiscard]] static std::shared_ptr<SVTableAccessibilityController>
    make(const std::shared_ptr<SVTableAttachmentViewController>& viewController);
    SVTableAccessibilityController() = default;

    std::shared_ptr<SVTableAttachmentViewController> tableAttachmentViewController() const {
        return _tableAttachmentViewController.lock();
    }
    std::shared_ptr<SVTableAccessibilityElementProvider> elementProvider() const { return _elementProvider; }
    std::shared_ptr<SVMTableAccessibilityElement> tableElement() const { return _tableElement; }
    std::shared_ptr<SVMTableAccessibilityTextViewProxyElement> textViewProxyElement() const {
        return _textViewProxyElement;
    }

    // ---- Read through the view controller on every call ----
    std::shared_ptr<SVTable> table() const;
    NSUInteger rowCount() const;
    NSUInteger columnCount() const;
    std::shared_ptr<SVTableAttachmentView> hostingTableAttachmentView() const;
    std::shared_ptr<NSScrollView> tableScrollView() const;
    std::shared_ptr<NSScrollView> noteScrollView() const;
    bool isTableRightToLeft() const;
    NSRange attachmentRangeInNote() const;
    std::shared_ptr<SVTableSelectionKnob> startSelectionKnob() const;
    std::shared_ptr<SVTableSelectionKnob> endSelectionKnob() const;
    // The column and row handles.
    std::shared_ptr<SVTableColumnRowButton> columnHeaderElement() const;
    std::shared_ptr<SVTableColumnRowButton> rowHeaderElement() const;

    // ---- Lookups ----
    NSUInteger rowIndexForRowID(const NSUUID& rowID) const;          // NSNotFound when absent
    NSUInteger columnIndexForColumnID(const NSUUID& columnID) const; // NSNotFound when absent
    NSUUID rowIDForRowIndex(NSUInteger index) const;                 // the null UUID past the end
    NSUUID columnIDForColumnIndex(NSUInteger index) const;
    NSAttributedString attributedContentStringForColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // In the table's content coordinates; a zero rectangle without a tiler.
    NSRect boundingRectForCellWithColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // In screen coordinates; a zero rectangle unless both IDs are in the table.
    NSRect frameInScreenSpaceForCellWithColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // The column's text view, nil when the column is not tiled.
    std::shared_ptr<SVTableColumnTextView> textViewForColumnID(const NSUUID& columnID) const;
    bool isEditable() const;
    bool cellIsEditingAtColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // A cell whose text starts with a heading style, or is bold throughout.
    bool isHeaderCellAtColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // The text of the header cell that names the column (first row) or row (first column), else
    // "column N" / "row N".
    std::string titleForColumnID(const NSUUID& columnID) const;
    std::string titleForRowID(const NSUUID& rowID) const;
    std::vector<NSUUID> selectedColumnIDs() const;
    std::vector<NSUUID> selectedRowIDs() const;
    // The cell elements of a cell or cell-range selection, column by column; empty otherwise.
    std::vector<id> selectedCells() const;

    // ---- Elements ----
    std::shared_ptr<SVTableCellAccessibilityElement> cellElementForColumnIndex(NSUInteger columnIndex,
                                                                               NSUInteger rowIndex);
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>>
    cellElementsForColumnID(const NSUUID& columnID);
    std::vector<std::shared_ptr<SVTableCellAccessibilityElement>> cellElementsForRowID(const NSUUID& rowID);
    std::shared_ptr<SVMTableColumnAccessibilityElement> columnElementForID(const NSUUID& columnID);
    std::shared_ptr<SVMTableRowAccessibilityElement> rowElementForID(const NSUUID& rowID);
    void invalidateAXElementsForColumnID(const NSUUID& columnID);
    void invalidateAXElementsForRowID(const NSUUID& rowID);

    // ---- Selection and editing ----
    void selectColumnWithID(const std::optional<NSUUID>& columnID);
    void selectRowWithID(const std::optional<NSUUID>& rowID);
    void selectCellForColumnID(const std::optional<NSUUID>& columnID, const std::optional<NSUUID>& rowID);
    void selectCurrentColumn();
    void selectCurrentRow();
    // Edits the cell with the caret at the end of its text.
    void beginEditingCellWithColumnID(const NSUUID& columnID, const NSUUID& rowID);
    void scrollColumnIDToVisible(const NSUUID& columnID, const NSUUID& rowID);

    // ---- Table actions ----
    // Sent to the view controller with this controller as sender; nothing happens in a note that
    // may not be changed.
    void addColumnBefore();
    void addColumnAfter();
    void deleteSelectedColumns();
    void addRowAbove();
    void addRowBelow();
    void deleteSelectedRows();
    void reverseTableDirection();
    void convertTableToText();
    // Moves the columns (rows) the handle stands for to the index.
    void moveCurrentColumnOrRow(bool isColumn, NSUInteger toIndex);
    // Swaps the selected columns (rows) with the one before or after them; YES when they moved.
    [[nodiscard]] bool swapCurrentColumnOrRow(bool isColumn, bool forward);

    // Speaks a cell-range selection (other selections say nothing) on the table's window.
    void speakCellRangeSelection(const SVTableAttachmentSelection& selection);

private:
    // The view controller when its note may be changed, else nil.
    std::shared_ptr<SVTableAttachmentViewController> editableViewController() const;

    std::weak_ptr<SVTableAttachmentViewController> _tableAttachmentViewController;
    std::shared_ptr<SVTableAccessibilityElementProvider> _elementProvider;
    std::shared_ptr<SVMTableAccessibilityElement> _tableElement;
    std::shared_ptr<SVMTableAccessibilityTextViewProxyElement> _textViewProxyElement;
};
