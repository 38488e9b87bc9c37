#pragma once
// The text of one table column: the texts of the column's populated cells in the table's row
// order, one SVTableCellSeparator between two cells (none after the last). A cell is populated
// when it has text in the table or when someone asked for its range (characterRangeForRowID
// makes the cell at its place). A table read only to be shown populates only the cells asked
// for (the rows its view shows), so its storage costs what is shown, not the whole column.
//
// Edits made directly on the storage (typing in a column text view) stay inside cells: an edit
// that spans separators replaces the text of the first cell, empties the cells between and cuts
// the start of the last one, and keeps every separator. Each changed cell is reported to the
// table, which records the new text in its document and tells its cell-change observers.
#include "foundation/NSUUID.h"
#include "velloe_ui/TTTextStorage.h"
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class SVTable;

// Undo support that the table's controller gives a column storage (setUndoHelper:).
class SVTableUndoHelping {
public:
    virtual ~SVTableUndoHelping() = default;
    // A direct edit changed a cell; `previousText` is its text before.
    virtual void columnTextStorageDidEditCell(const NSUUID& columnID, const NSUUID& rowID,
                                              const NSAttributedString& previousText) = 0;
};

class SVTableColumnTextStorage : public TTTextStorage {
public:
    SVTableColumnTextStorage(const std::shared_ptr<SVTable>& table, NSUUID columnID);

    const NSUUID& columnID() const { return _columnID; }
    std::shared_ptr<SVTable> table() const { return _table.lock(); }

    // The rows that have a cell here, in table order.
    const std::vector<NSUUID>& populatedRows() const { return _rows; }
    bool isRowPopulated(const NSUUID& rowID) const { return _index.contains(rowID); }
    // The range of the row's text (separator excluded). An unpopulated row of the table is
    // populated with an empty cell first; a row that is not in the table answers NSNotFoundRange.
    NSRange characterRangeForRowID(const NSUUID& rowID);
    // The same without populating: NSNotFoundRange for an unpopulated row.
    NSRange existingCharacterRangeForRowID(const NSUUID& rowID) const;
    // The row whose text (or the separator right after it) holds `index`; index == length
    // answers the last row. The null UUID (and NSNotFoundRange) for an empty storage.
    NSUUID rowAtIndex(NSUInteger index, NSRange* rowRange) const;
    // The cell text of a populated row (empty otherwise).
    NSAttributedString attributedStringForRowID(const NSUUID& rowID) const;

    // Moves the row's text to the place the table's row order gives it now (no change when it
    // is already there).
    void updateStorageForMovedRow(const NSUUID& rowID);
    // Drops the row's cell and its separator.
    void removeRow(const NSUUID& rowID);

    // ---- Used by the table (not reported back to it) ----
    void setCellText(const NSUUID& rowID, const NSAttributedString& text);
    // Puts the column's cells back as the table's document holds them: the rows populated so far
    // and every row with text (a table only shown: only those populated so far, unless
    // `everyCellWithText`).
    void rebuildFromTable(bool everyCellWithText = false);

    // Runs an edit made to undo a direct edit: it is reported to the table, but not to the undo
    // helper.
    void applyUndoWithBlock(const std::function<void()>& block);
    std::shared_ptr<SVTableUndoHelping> undoHelper() const { return _undoHelper.lock(); }
    void setUndoHelper(const std::shared_ptr<SVTableUndoHelping>& helper) { _undoHelper = helper; }

    // ---- Direct edits ----
    using TTTextStorage::replaceCharactersInRange;
    void replaceCharactersInRange(NSRange range, std::u16string_view text) override;
    void setAttributes(const NSAttributes& attributes, NSRange range) override;
    void setAttributeRuns(const AttributeRuns& runs) override;

private:
    struct InternalEdit;
    NSUInteger offsetOfCell(size_t position) const;
    size_t positionForIndex(NSUInteger index) const;
    void reindex();
    void insertCell(const NSUUID& rowID, const NSAttributedString& text);
    void baseReplace(NSRange range, std::u16string_view text);
    void applyAttributesOf(const NSAttributedString& text, NSUInteger at);
    void replaceInsideCell(size_t position, NSRange range, std::u16string_view text,
                           std::vector<std::pair<NSUUID, NSAttributedString>>& changed);
    void reportChanges(const std::vector<std::pair<NSUUID, NSAttributedString>>& changed);

    std::weak_ptr<SVTable> _table;
    NSUUID _columnID;
    std::vector<NSUUID> _rows;
    std::vector<NSUInteger> _lengths;
    std::unordered_map<NSUUID, size_t> _index;
    mutable std::vector<NSUInteger> _offsets; // start of each cell, valid up to _offsetsValid
    mutable size_t _offsetsValid = 0;
    int _internal = 0;
    bool _applyingUndo = false;
    std::weak_ptr<SVTableUndoHelping> _undoHelper;
};

// Holds every column text storage of a table in one editing batch while it lives: a change that
// sets many cells (a paste, the replay of its undo) then reaches each column's layout and
// observers once, not once per cell.
class SVTableColumnsEditing {
public:
    explicit SVTableColumnsEditing(SVTable& table);
    ~SVTableColumnsEditing();
    SVTableColumnsEditing(const SVTableColumnsEditing&) = delete;
    SVTableColumnsEditing& operator=(const SVTableColumnsEditing&) = delete;

private:
    std::vector<std::shared_ptr<SVTableColumnTextStorage>> _storages;
};
