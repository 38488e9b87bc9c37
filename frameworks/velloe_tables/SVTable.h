#pragma once
// A table of cells named by column and row UUIDs. The table's versioned document is the
// replicated truth; each column shown as text has a column text storage that mirrors the
// column's cells (made on first request). Every change keeps the two in step, reports its inverse
// to the delegate's undo (CRUndoDelegate) and tells the cell-change observers.
//
// Main thread only, like the views that show it.
#include "foundation/NSAttributedString.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SVTable;
class SVTableCellObject;
class SVTableColumnTextStorage;
class TTMergeableAttributedString;

// Where a change reports its inverse: the block, run on the table, undoes the change (and itself
// reports the redo).
class CRUndoDelegate {
public:
    virtual ~CRUndoDelegate() = default;
    virtual void addUndoCommandsForObject(const std::shared_ptr<NSObject>& object,
                                          std::function<void(SVTable& table)> block) = 0;
};

// Column events and the undo delegate of a table.
class SVTableDelegate : public CRUndoDelegate {
public:
    virtual void tableDidCreateColumnTextStorage(const std::shared_ptr<SVTableColumnTextStorage>& storage) {
        (void)storage;
    }
    virtual void tableDidPopulateCellAtColumnIndex(NSUInteger columnIndex, NSUInteger rowIndex) {
        (void)columnIndex, (void)rowIndex;
    }
    virtual void tableWillRemoveColumnID(const NSUUID& columnID) { (void)columnID; }
    virtual void tableDidInsertColumnID(const NSUUID& columnID) { (void)columnID; }
    virtual void tableWillRemoveRowID(const NSUUID& rowID) { (void)rowID; }
    virtual void tableDidInsertRowID(const NSUUID& rowID) { (void)rowID; }
};

// Told when a cell's text changed; `delta` is the change in length.
class SVTableCellChangeObserving {
public:
    virtual ~SVTableCellChangeObserving() = default;
    virtual void tableValueDidChangeAtColumnID(const NSUUID& columnID, const NSUUID& rowID,
                                               NSInteger delta) = 0;
};

class SVTableCellChangeNotifier {
public:
    // Observers are held weakly; adding one twice keeps one entry.
    void addObserver(const std::shared_ptr<SVTableCellChangeObserving>& observer);
    void removeObserver(const std::shared_ptr<SVTableCellChangeObserving>& observer);
    void notify(const NSUUID& columnID, const NSUUID& rowID, NSInteger delta);

private:
    std::vector<std::weak_ptr<SVTableCellChangeObserving>> _observers;
};

// The text without the attachment characters that stand for no attachment (plain text that
// carries U+FFFC, say): such a character would land in a cell as a token of nothing.
NSAttributedString SVTableTextWithoutBareAttachmentCharacters(const NSAttributedString& text);

class SVTable : public NSObject {
public:
    explicit SVTable(SVTableVersionedDocument document) : _document(std::move(document)) {}
    // An empty table (no columns, no rows) of a new replica (a fresh one when empty).
    [[nodiscard]] static std::shared_ptr<SVTable> make(std::string replicaID = {});
    [[nodiscard]] static std::shared_ptr<SVTable> makeWithDocument(SVTableVersionedDocument document);
    // A table of `columns` x `rows` empty cells.
    [[nodiscard]] static std::shared_ptr<SVTable> makeWithSize(NSUInteger columns, NSUInteger rows,
                                                               std::string replicaID = {});
    // A table whose rows are the lines and whose cells are the tab-separated fields of a text.
    [[nodiscard]] static std::shared_ptr<SVTable> makeWithText(const std::u16string& text,
                                                               std::string replicaID = {});

    std::shared_ptr<SVTableDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableDelegate>& delegate) { _delegate = delegate; }
    SVTableCellChangeNotifier& cellChangeNotifier() { return _notifier; }
    const SVTableVersionedDocument& document() const { return _document; }
    const std::string& replicaID() const { return _document.replicaID(); }

    // ---- Shape ----
    NSUInteger columnCount() const { return _document.columns().count(); }
    NSUInteger rowCount() const { return _document.rows().count(); }
    // The null UUID past the end.
    NSUUID identifierForColumnAtIndex(NSUInteger index) const;
    NSUUID identifierForRowAtIndex(NSUInteger index) const;
    NSUInteger columnIndexForIdentifier(const NSUUID& columnID) const {
        return _document.columns().indexOf(columnID);
    }
    NSUInteger rowIndexForIdentifier(const NSUUID& rowID) const { return _document.rows().indexOf(rowID); }
    bool containsColumn(const NSUUID& columnID) const { return _document.columns().contains(columnID); }
    bool containsRow(const NSUUID& rowID) const { return _document.rows().contains(rowID); }
    const std::vector<NSUUID>& columnIdentifiers() const { return _document.columns().order(); }
    const std::vector<NSUUID>& rowIdentifiers() const { return _document.rows().order(); }
    bool isRightToLeft() const { return _document.isRightToLeft(); }
    bool isLeftToRight() const { return !isRightToLeft(); }
    void reverseColumnDirection();

    // ---- Structure (indexes are clamped to the shape; out-of-range removals do nothing) ----
    NSUUID insertColumnAtIndex(NSUInteger index);
    std::vector<NSUUID> insertColumns(NSUInteger count, NSUInteger index);
    NSUUID insertRowAtIndex(NSUInteger index);
    std::vector<NSUUID> insertRows(NSUInteger count, NSUInteger index);
    void removeColumnAtIndex(NSUInteger index);
    void removeRowAtIndex(NSUInteger index);
    void moveColumnAtIndex(NSUInteger from, NSUInteger to);
    void moveRowAtIndex(NSUInteger from, NSUInteger to);
    // The listed columns (rows) that the table has, in the order given, each once.
    std::vector<NSUUID> columnsIntersectingWithColumns(const std::vector<NSUUID>& columns) const;
    std::vector<NSUUID> rowsIntersectingWithRows(const std::vector<NSUUID>& rows) const;
    // Whether every cell of the row is empty (YES past the end).
    bool rowIsEmptyAtIndex(NSUInteger index) const;

    // ---- Cells ----
    std::u16string stringForColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    NSAttributedString attributedStringForColumnID(const NSUUID& columnID, const NSUUID& rowID) const;
    // Gives up the cell's text (the cell goes, as if never written), for a table read once and
    // then let go: a paste's source, whose cells are then held once, not twice. A cell a column
    // storage shows is copied, not taken.
    NSAttributedString takeAttributedStringForColumnID(const NSUUID& columnID, const NSUUID& rowID);
    // The cell's text as a model string, with the cell's edit records (none when nobody is known
    // to have written it); nullptr for an empty cell.
    std::shared_ptr<TTMergeableAttributedString> mergeableStringForColumnID(const NSUUID& columnID,
                                                                            const NSUUID& rowID) const;
    void setAttributedString(const NSAttributedString& string, NSUInteger columnIndex, NSUInteger rowIndex);
    // The same, with who wrote the text (as an imported cell knows it).
    void setAttributedString(const NSAttributedString& string, std::vector<TTTextEdit> edits,
                             NSUInteger columnIndex, NSUInteger rowIndex);
    // Gives each cell of the columns and rows (by index in the lists) the text `text` answers, as
    // setAttributedString does one cell at a time, but reports one undo for them all: it keeps
    // what the cells held before only for those that held anything, so that a paste into new
    // rows and columns keeps nothing for each of its cells.
    void
    setAttributedStrings(const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows,
                         const std::function<NSAttributedString(NSUInteger column, NSUInteger row)>& text);
    // The cells of the columns and rows in reading order: a tab between the cells of a row, a
    // line feed between rows (columns follow the writing direction).
    NSAttributedString joinedAttributedStringForColumns(const NSIndexSet& columns,
                                                        const NSIndexSet& rows) const;
    NSAttributedString joinedAttributedString() const;

    // ---- Column storages ----
    // The column's storage, made (with its populated cells) on first request; nullptr for a
    // column not in the table.
    std::shared_ptr<SVTableColumnTextStorage> textStorageForColumn(const NSUUID& columnID);
    // The storage when it exists.
    std::shared_ptr<SVTableColumnTextStorage> existingTextStorageForColumn(const NSUUID& columnID) const;
    // Calls the block with each cell of the columns and rows (populating it) and its range in its
    // column's storage; the edits the block makes inside the storage are made in one editing group
    // per storage and reported as cell changes.
    void enumerateTextStoragesForColumnIndexes(
        const NSIndexSet& columns, const NSIndexSet& rows,
        const std::function<void(SVTableColumnTextStorage& storage, const NSUUID& rowID, NSRange range)>&
            block);

    // Calls the block with each cell of the columns and rows (every column or row without a set),
    // column by column in table order. With copyItems the block gets copies of the texts.
    void enumerateCellObjectsInCellSelectionContainingColumnIndices(
        const NSIndexSet* columns, const NSIndexSet* rows, bool copyItems,
        const std::function<void(const SVTableCellObject& cell, bool& stop)>& block) const;

    // A new table (new UUIDs, a fresh replica) of the cells of the selected columns and rows.
    std::shared_ptr<SVTable> subtableForSelectionContainingColumnIndices(const NSIndexSet& columns,
                                                                         const NSIndexSet& rows) const;

    // ---- Replicas ----
    // Merges another replica's document into this table and brings the storages in line; answers
    // what changed.
    SVTableVersionedDocument::MergeResult
    mergeWithDocument(const SVTableVersionedDocument& other,
                      SVTableCellConflict conflict = SVTableCellConflict::laterStampWins);

    // Takes in a save of this table's own document, stored as it was when its clock read `clock`
    // (SVTableVersionedDocument::takeInOwnSave): nothing shown changes.
    void takeInOwnSave(uint64_t clock) { _document.takeInOwnSave(clock); }

    // Called by a column storage after a direct edit of one cell.
    void columnStorageDidEditCell(SVTableColumnTextStorage& storage, const NSUUID& rowID,
                                  const NSAttributedString& previousText);
    // Called by a column storage when a row was populated on request.
    void columnStorageDidPopulateCell(SVTableColumnTextStorage& storage, const NSUUID& rowID);

private:
    void reportUndo(std::function<void(SVTable&)> block);
    void insertColumnWithIdentifier(const NSUUID& columnID, NSUInteger index,
                                    const std::map<NSUUID, NSAttributedString>& cells);
    void insertRowWithIdentifier(const NSUUID& rowID, NSUInteger index,
                                 const std::map<NSUUID, NSAttributedString>& cells);
    // With `edits` the cell's records become them; without, the document keeps what it can.
    void setCellText(const NSUUID& columnID, const NSUUID& rowID, const NSAttributedString& text,
                     const std::vector<TTTextEdit>* edits = nullptr);
    void setCellAttributedString(const NSAttributedString& string, const std::vector<TTTextEdit>* edits,
                                 NSUInteger columnIndex, NSUInteger rowIndex);

    SVTableVersionedDocument _document;
    std::weak_ptr<SVTableDelegate> _delegate;
    SVTableCellChangeNotifier _notifier;
    std::map<NSUUID, std::shared_ptr<SVTableColumnTextStorage>> _storages;
};
