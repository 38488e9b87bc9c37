/*
 * Carries out each change to a table of cells in the versioned document and brings the column text
 * storages in line with it. Text set through the table goes down to the private setCellText, which
 * writes the document, then the column's storage if one exists, then tells the cell observers;
 * text edited inside a storage comes back the other way through columnStorageDidEditCell. Public
 * changes of shape and of cell text report a block to the delegate that undoes them by calling the
 * table's own methods, so running it reports the redo. The making functions and the subtable write
 * straight to the document, with no undo and no notices. Inserted columns and rows are announced
 * to the delegate once they are in the document, and those removed by index before they leave it.
 */
#include "velloe_tables/SVTable.h"
#include "foundation/NSString.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>
#include <unordered_set>

// Looks for the character first, then for a character with no attachment attribute, and returns
// the text as given when either search finds nothing; a mutable copy is made only when there is
// something to cut.
NSAttributedString SVTableTextWithoutBareAttachmentCharacters(const NSAttributedString& text) {
    const std::u16string& characters = text.string();
    if (characters.find(NSAttachmentCharacter) == std::u16string::npos)
        return text;
    std::vector<NSRange> bare;
    for (NSUInteger i = characters.find(NSAttachmentCharacter); i != std::u16string::npos;
         i = characters.find(NSAttachmentCharacter, i + 1))
        if (text.attribute(NSAttachmentAttributeName, i).isNil())
            bare.push_back(NSMakeRange(i, 1));
    if (bare.empty())
        return text;
    NSMutableAttributedString kept(text);
    // Cuts from the end, because each cut shifts what follows it. With bare characters at 1 and 3,
    // cutting 3 first leaves 1 where it was; cutting 1 first would move the other to 2 and make
    // the range at 3 wrong.
    for (auto it = bare.rbegin(); it != bare.rend(); ++it)
        kept.replaceCharactersInRange(*it, std::u16string());
    return NSAttributedString(kept);
}

// ---- Cell change notifier --------------------------------------------------------------------

void SVTableCellChangeNotifier::addObserver(const std::shared_ptr<SVTableCellChangeObserving>& observer) {
    // A null observer must stop here: an entry whose observer has died also locks to null and
    // would compare equal to it below.
    if (!observer)
        return;
    for (const auto& weak : _observers)
        if (weak.lock() == observer)
            return;
    _observers.push_back(observer);
}

// Also sweeps out the entries whose observers have died; addObserver and notify leave those in the
// list.
void SVTableCellChangeNotifier::removeObserver(const std::shared_ptr<SVTableCellChangeObserving>& observer) {
    std::erase_if(_observers, [&](const auto& weak) {
        auto strong = weak.lock();
        return !strong || strong == observer;
    });
}

// The copy fixes who hears of this change: an observer added during the round waits for the next
// one, and one removed during it is still told if it is alive. The lock keeps each observer alive
// for the length of its call.
void SVTableCellChangeNotifier::notify(const NSUUID& columnID, const NSUUID& rowID, NSInteger delta) {
    const auto observers = _observers; // an observer may add or remove observers
    for (const auto& weak : observers)
        if (auto observer = weak.lock())
            observer->tableValueDidChangeAtColumnID(columnID, rowID, delta);
}

// ---- Making ---------------------------------------------------------------------------------

std::shared_ptr<SVTable> SVTable::make(std::string replicaID) {
    return std::make_shared<SVTable>(SVTableVersionedDocument(std::move(replicaID)));
}

std::shared_ptr<SVTable> SVTable::makeWithDocument(SVTableVersionedDocument document) {
    return std::make_shared<SVTable>(std::move(document));
}

// Fills the document directly, each column and row with a new UUID and its own stamp. Zero for
// either count is allowed and gives a table without columns or rows. No delegate can be set yet,
// so nothing is reported.
std::shared_ptr<SVTable> SVTable::makeWithSize(NSUInteger columns, NSUInteger rows, std::string replicaID) {
    auto table = make(std::move(replicaID));
    for (NSUInteger c = 0; c < columns; ++c)
        table->_document.columns().insert(NSUUID(), c, table->_document.nextStamp());
    for (NSUInteger r = 0; r < rows; ++r)
        table->_document.rows().insert(NSUUID(), r, table->_document.nextStamp());
    return table;
}

// Splits the text into lines and fields first, since the widest line decides the column count,
// then makes the table and fills it. "a\tb\nc\n" gives the lines [a, b], [c] and one empty line
// that is dropped: two columns by two rows, with the second cell of the second row left empty.
std::shared_ptr<SVTable> SVTable::makeWithText(const std::u16string& text, std::string replicaID) {
    std::vector<std::vector<std::u16string>> lines;
    size_t start = 0;
    // The bound includes text.size(), so a text that ends in a line feed yields a last empty line,
    // and an empty text yields one line. The loop ends because the last line sets end to the size
    // and start to one past it.
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string line = text.substr(start, end - start);
        // A line that ended in a carriage return and line feed loses the carriage return, which
        // would otherwise stay in its last cell.
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        std::vector<std::u16string> fields;
        size_t fieldStart = 0;
        // Every line gives at least one field, and adjacent tabs give empty ones: "a\t\tb" is
        // three fields. Empty fields are kept here so that the later ones stay in their columns.
        while (true) {
            size_t tab = line.find(u'\t', fieldStart);
            fields.push_back(line.substr(fieldStart, tab == std::u16string::npos ? std::u16string::npos
                                                                                 : tab - fieldStart));
            if (tab == std::u16string::npos)
                break;
            fieldStart = tab + 1;
        }
        lines.push_back(std::move(fields));
        start = end + 1;
    }
    // Drops one empty last line, the one a closing line feed leaves. "a\n\n" therefore keeps its
    // blank second row, and a last line holding just a tab stays, as it has two fields.
    if (!lines.empty() && lines.back().size() == 1 && lines.back().front().empty())
        lines.pop_back();
    NSUInteger columns = 0;
    for (const auto& fields : lines)
        columns = std::max<NSUInteger>(columns, fields.size());
    // At least one by one, so an empty text still makes a table with a cell.
    auto table = makeWithSize(std::max<NSUInteger>(columns, 1), std::max<NSUInteger>(lines.size(), 1),
                              std::move(replicaID));
    for (NSUInteger r = 0; r < lines.size(); ++r)
        for (NSUInteger c = 0; c < lines[r].size(); ++c) {
            // Plain text carries no attachment: an object replacement character in it is dropped.
            std::erase(lines[r][c], NSAttachmentCharacter);
            // An empty field writes nothing, so the document holds no text for that cell. The test
            // comes after the erase because a field of attachment characters alone is empty by
            // then.
            if (!lines[r][c].empty())
                table->_document.setCellText(table->identifierForColumnAtIndex(c),
                                             table->identifierForRowAtIndex(r),
                                             NSAttributedString(lines[r][c]));
        }
    return table;
}

// ---- Shape ----------------------------------------------------------------------------------

NSUUID SVTable::identifierForColumnAtIndex(NSUInteger index) const {
    const auto& order = _document.columns().order();
    return index < order.size() ? order[index] : NSUUID::nullUUID();
}

NSUUID SVTable::identifierForRowAtIndex(NSUInteger index) const {
    const auto& order = _document.rows().order();
    return index < order.size() ? order[index] : NSUUID::nullUUID();
}

// Without a delegate the inverse is dropped. The block takes the table as an argument instead of
// capturing it, so a kept block does not itself own the table.
void SVTable::reportUndo(std::function<void(SVTable&)> block) {
    if (auto delegate = _delegate.lock())
        delegate->addUndoCommandsForObject(shared_from_this(), std::move(block));
}

// The change is its own inverse, so the undo block calls the same method, which in turn reports
// the redo.
void SVTable::reverseColumnDirection() {
    _document.setRightToLeft(!_document.isRightToLeft());
    reportUndo([](SVTable& table) { table.reverseColumnDirection(); });
}

// Serves both a new column and the undo of a removal, which passes the old UUID and the texts the
// column held. An index past the end appends: 9 in a table of three columns becomes 3.
void SVTable::insertColumnWithIdentifier(const NSUUID& columnID, NSUInteger index,
                                         const std::map<NSUUID, NSAttributedString>& cells) {
    index = std::min(index, columnCount());
    _document.columns().insert(columnID, index, _document.nextStamp());
    // Written straight to the document, without a cell notice for each. A storage already held for
    // the column is rebuilt once afterwards, when all the texts are in.
    for (const auto& [rowID, text] : cells)
        _document.setCellText(columnID, rowID, text);
    if (auto storage = existingTextStorageForColumn(columnID))
        storage->rebuildFromTable();
    if (auto delegate = _delegate.lock())
        delegate->tableDidInsertColumnID(columnID);
    // The block looks the column up by UUID when it runs, since other changes may have moved it
    // from the index it was inserted at. If the column is gone by then, the block does nothing.
    reportUndo([columnID](SVTable& table) {
        const NSUInteger at = table.columnIndexForIdentifier(columnID);
        if (at != NSNotFound)
            table.removeColumnAtIndex(at);
    });
}

NSUUID SVTable::insertColumnAtIndex(NSUInteger index) {
    const NSUUID columnID;
    insertColumnWithIdentifier(columnID, index, {});
    return columnID;
}

std::vector<NSUUID> SVTable::insertColumns(NSUInteger count, NSUInteger index) {
    // Placed together: the keys of many columns added at once stay short (see insertSeveral).
    std::vector<NSUUID> made(count);
    // The UUIDs are made first and handed over together; the callback lets the document draw
    // stamps as it places them.
    _document.columns().insertSeveral(made, std::min(index, columnCount()),
                                      [this] { return _document.nextStamp(); });
    // All the columns are in the document before the first is announced, so a delegate called here
    // sees the final count. Each column gets its own undo block.
    for (const auto& columnID : made) {
        if (auto delegate = _delegate.lock())
            delegate->tableDidInsertColumnID(columnID);
        reportUndo([columnID](SVTable& table) {
            const NSUInteger at = table.columnIndexForIdentifier(columnID);
            if (at != NSNotFound)
                table.removeColumnAtIndex(at);
        });
    }
    return made;
}

void SVTable::insertRowWithIdentifier(const NSUUID& rowID, NSUInteger index,
                                      const std::map<NSUUID, NSAttributedString>& cells) {
    index = std::min(index, rowCount());
    _document.rows().insert(rowID, index, _document.nextStamp());
    // Unlike a column's cells, these go through setCellText, because a row crosses columns that
    // may already have storages, and each of those must get its cell. The cell observers are told
    // of each text as well. The row has to be in the document by now.
    for (const auto& [columnID, text] : cells)
        setCellText(columnID, rowID, text);
    if (auto delegate = _delegate.lock())
        delegate->tableDidInsertRowID(rowID);
    reportUndo([rowID](SVTable& table) {
        const NSUInteger at = table.rowIndexForIdentifier(rowID);
        if (at != NSNotFound)
            table.removeRowAtIndex(at);
    });
}

NSUUID SVTable::insertRowAtIndex(NSUInteger index) {
    const NSUUID rowID;
    insertRowWithIdentifier(rowID, index, {});
    return rowID;
}

std::vector<NSUUID> SVTable::insertRows(NSUInteger count, NSUInteger index) {
    std::vector<NSUUID> made(count);
    _document.rows().insertSeveral(made, std::min(index, rowCount()),
                                   [this] { return _document.nextStamp(); });
    for (const auto& rowID : made) {
        if (auto delegate = _delegate.lock())
            delegate->tableDidInsertRowID(rowID);
        reportUndo([rowID](SVTable& table) {
            const NSUInteger at = table.rowIndexForIdentifier(rowID);
            if (at != NSNotFound)
                table.removeRowAtIndex(at);
        });
    }
    return made;
}

void SVTable::removeColumnAtIndex(NSUInteger index) {
    if (index >= columnCount())
        return;
    // The UUID is taken as a copy, because the order it is read from changes when the column is
    // removed and the undo block needs it later.
    const NSUUID columnID = identifierForColumnAtIndex(index);
    if (auto delegate = _delegate.lock())
        delegate->tableWillRemoveColumnID(columnID);
    // Collected before the removal for the undo block. Cells with no text in the document are left
    // out, so a sparse column costs little to keep.
    std::map<NSUUID, NSAttributedString> cells;
    for (const auto& rowID : rowIdentifiers())
        if (const auto* text = _document.cellText(columnID, rowID))
            cells.emplace(rowID, *text);
    _document.columns().remove(columnID, _document.nextStamp());
    // The table lets go of the storage. If the column comes back by undo, textStorageForColumn
    // makes a new one, so a storage kept from before the removal is no longer the one the table
    // updates.
    _storages.erase(columnID);
    reportUndo([columnID, index, cells](SVTable& table) {
        table.insertColumnWithIdentifier(columnID, index, cells);
    });
}

void SVTable::removeRowAtIndex(NSUInteger index) {
    if (index >= rowCount())
        return;
    const NSUUID rowID = identifierForRowAtIndex(index);
    if (auto delegate = _delegate.lock())
        delegate->tableWillRemoveRowID(rowID);
    std::map<NSUUID, NSAttributedString> cells;
    for (const auto& columnID : columnIdentifiers())
        if (const auto* text = _document.cellText(columnID, rowID))
            cells.emplace(columnID, *text);
    // The cells have been read by now, and the storages drop the row while the document still
    // lists it at its old place.
    for (auto& [columnID, storage] : _storages)
        storage->removeRow(rowID);
    _document.rows().remove(rowID, _document.nextStamp());
    reportUndo([rowID, index, cells](SVTable& table) { table.insertRowWithIdentifier(rowID, index, cells); });
}

void SVTable::moveColumnAtIndex(NSUInteger from, NSUInteger to) {
    if (from >= columnCount() || to >= columnCount() || from == to)
        return;
    _document.columns().move(identifierForColumnAtIndex(from), to, _document.nextStamp());
    // The inverse swaps the two indexes, so `to` has to mean the index the column ends up at. With
    // A B C D, moving 1 to 3 gives A C D B, and moving 3 to 1 gives A B C D again.
    reportUndo([from, to](SVTable& table) { table.moveColumnAtIndex(to, from); });
}

void SVTable::moveRowAtIndex(NSUInteger from, NSUInteger to) {
    if (from >= rowCount() || to >= rowCount() || from == to)
        return;
    const NSUUID rowID = identifierForRowAtIndex(from);
    _document.rows().move(rowID, to, _document.nextStamp());
    // The storages are told after the document has moved the row: they get only its UUID, and the
    // new place is to be read from the table.
    for (auto& [columnID, storage] : _storages)
        storage->updateStorageForMovedRow(rowID);
    reportUndo([from, to](SVTable& table) { table.moveRowAtIndex(to, from); });
}

namespace {
// Keeps the listed order, not the table's, and the first of any duplicates. With A and B in the
// table, the list B, X, A, B gives B, A.
std::vector<NSUUID> intersecting(const std::vector<NSUUID>& listed,
                                 const std::function<bool(const NSUUID&)>& has) {
    std::vector<NSUUID> found;
    std::unordered_set<NSUUID> seen; // a selection can list thousands
    for (const auto& identifier : listed)
        if (has(identifier) && seen.insert(identifier).second)
            found.push_back(identifier);
    return found;
}
} // namespace

std::vector<NSUUID> SVTable::columnsIntersectingWithColumns(const std::vector<NSUUID>& columns) const {
    return intersecting(columns, [this](const NSUUID& c) { return containsColumn(c); });
}

std::vector<NSUUID> SVTable::rowsIntersectingWithRows(const std::vector<NSUUID>& rows) const {
    return intersecting(rows, [this](const NSUUID& r) { return containsRow(r); });
}

// Stops at the first cell with text. In a table without columns there is no such cell, so each row
// counts as empty.
bool SVTable::rowIsEmptyAtIndex(NSUInteger index) const {
    if (index >= rowCount())
        return true;
    const NSUUID rowID = identifierForRowAtIndex(index);
    for (const auto& columnID : columnIdentifiers())
        if (!stringForColumnID(columnID, rowID).empty())
            return false;
    return true;
}

// ---- Cells ----------------------------------------------------------------------------------

NSAttributedString SVTable::attributedStringForColumnID(const NSUUID& columnID, const NSUUID& rowID) const {
    return _document.cellAttributedString(columnID, rowID);
}

// The storage is checked first, because taking the text from the document alone would leave the
// storage showing a cell the document no longer has. No undo or cell notice is given for a taken
// text.
NSAttributedString SVTable::takeAttributedStringForColumnID(const NSUUID& columnID, const NSUUID& rowID) {
    if (existingTextStorageForColumn(columnID))
        return attributedStringForColumnID(columnID, rowID);
    return _document.takeCellText(columnID, rowID);
}

std::u16string SVTable::stringForColumnID(const NSUUID& columnID, const NSUUID& rowID) const {
    return _document.cellString(columnID, rowID);
}

// Builds a new string on each call, under the table's replica, and sets the edit records after the
// text they belong to.
std::shared_ptr<TTMergeableAttributedString> SVTable::mergeableStringForColumnID(const NSUUID& columnID,
                                                                                 const NSUUID& rowID) const {
    const NSAttributedString text = attributedStringForColumnID(columnID, rowID);
    if (text.length() == 0)
        return nullptr;
    auto string = TTMergeableAttributedString::make(replicaID());
    string->setAttributedString(text);
    string->setEdits(_document.cellEdits(columnID, rowID));
    return string;
}

// The one path for writing a cell's text into both the document and its storage. It reports no
// undo; its callers do that, as they know what the inverse should cover.
void SVTable::setCellText(const NSUUID& columnID, const NSUUID& rowID, const NSAttributedString& text,
                          const std::vector<TTTextEdit>* edits) {
    // Read before the document is written, or the old length would be lost. Replacing "abc" with
    // "hello" notifies a delta of 2; a text of equal length still notifies, with 0.
    const NSInteger before = static_cast<NSInteger>(stringForColumnID(columnID, rowID).size());
    if (edits)
        _document.setCellText(columnID, rowID, text, *edits);
    else
        _document.setCellText(columnID, rowID, text);
    if (auto storage = existingTextStorageForColumn(columnID))
        storage->setCellText(rowID, text);
    _notifier.notify(columnID, rowID, static_cast<NSInteger>(text.length()) - before);
}

void SVTable::setAttributedString(const NSAttributedString& string, NSUInteger columnIndex,
                                  NSUInteger rowIndex) {
    setCellAttributedString(string, nullptr, columnIndex, rowIndex);
}

void SVTable::setAttributedString(const NSAttributedString& string, std::vector<TTTextEdit> edits,
                                  NSUInteger columnIndex, NSUInteger rowIndex) {
    setCellAttributedString(string, &edits, columnIndex, rowIndex);
}

// Takes the edits by pointer so that none given (null) differs from an empty list, which clears
// the cell's records. An index out of range changes nothing and reports no undo.
void SVTable::setCellAttributedString(const NSAttributedString& string, const std::vector<TTTextEdit>* edits,
                                      NSUInteger columnIndex, NSUInteger rowIndex) {
    if (columnIndex >= columnCount() || rowIndex >= rowCount())
        return;
    const NSUUID columnID = identifierForColumnAtIndex(columnIndex);
    const NSUUID rowID = identifierForRowAtIndex(rowIndex);
    const NSAttributedString previous = attributedStringForColumnID(columnID, rowID);
    // A copy taken before the write, since setCellText replaces the cell's records. The undo
    // passes it even when empty, so the records become what they were instead of being left to the
    // document to work out.
    const std::vector<TTTextEdit> previousEdits = _document.cellEdits(columnID, rowID);
    setCellText(columnID, rowID, string, edits);
    // Undo gives the cell back its text and who wrote it.
    reportUndo([columnID, rowID, previous, previousEdits](SVTable& table) {
        const NSUInteger c = table.columnIndexForIdentifier(columnID), r = table.rowIndexForIdentifier(rowID);
        if (c != NSNotFound && r != NSNotFound)
            table.setAttributedString(previous, previousEdits, c, r);
    });
}

// Pairs with a column or row the table lacks are skipped, and `text` is not asked for them. The
// indexes it gets are places in the two lists, not in the table.
void SVTable::setAttributedStrings(
    const std::vector<NSUUID>& columns, const std::vector<NSUUID>& rows,
    const std::function<NSAttributedString(NSUInteger column, NSUInteger row)>& text) {
    struct Previous {
        NSAttributedString text;
        std::vector<TTTextEdit> edits;
    };
    std::map<SVTableCellKey, Previous> previous;
    for (NSUInteger c = 0; c < columns.size(); ++c)
        for (NSUInteger r = 0; r < rows.size(); ++r) {
            const NSUUID& columnID = columns[c];
            const NSUUID& rowID = rows[r];
            if (!containsColumn(columnID) || !containsRow(rowID))
                continue;
            NSAttributedString held = attributedStringForColumnID(columnID, rowID);
            // A cell with no text but with edit records is kept too, or undo would lose the
            // records.
            if (const auto& edits = _document.cellEdits(columnID, rowID); held.length() > 0 || !edits.empty())
                previous.emplace(SVTableCellKey{columnID, rowID}, Previous{std::move(held), edits});
            setCellText(columnID, rowID, text(c, r));
        }
    // Undo gives each cell back its text and who wrote it; a cell that held nothing, nothing.
    reportUndo([columns, rows, previous = std::move(previous)](SVTable& table) {
        // Goes over every listed pair again, looking each up by UUID and skipping what is gone.
        // The writes go through setAttributedString, so the redo is reported cell by cell.
        for (const auto& columnID : columns)
            for (const auto& rowID : rows) {
                const NSUInteger c = table.columnIndexForIdentifier(columnID);
                const NSUInteger r = table.rowIndexForIdentifier(rowID);
                if (c == NSNotFound || r == NSNotFound)
                    continue;
                auto it = previous.find({columnID, rowID});
                // Not in the map means the cell held nothing. The empty list picks the overload
                // with edits, so the records are cleared along with the text.
                if (it == previous.end())
                    table.setAttributedString(NSAttributedString(), {}, c, r);
                else
                    table.setAttributedString(it->second.text, it->second.edits, c, r);
            }
    });
}

NSAttributedString SVTable::joinedAttributedStringForColumns(const NSIndexSet& columns,
                                                             const NSIndexSet& rows) const {
    NSMutableAttributedString joined;
    std::vector<NSUInteger> columnOrder = columns.allIndexes();
    // With the direction reversed, columns 0, 1, 2 are joined as 2, 1, 0.
    if (isRightToLeft())
        std::reverse(columnOrder.begin(), columnOrder.end());
    bool firstRow = true;
    rows.enumerateIndexesUsingBlock([&](NSUInteger r, bool&) {
        if (r >= rowCount())
            return;
        // The separator goes before each row but the first one used, so skipped indexes leave no
        // stray line feed: rows 1 and 9 of a three-row table give row 1 alone. The tabs below work
        // the same way. A 2 x 2 table reads "a\tb\nc\td".
        if (!firstRow)
            joined.appendAttributedString(NSAttributedString(u"\n"));
        firstRow = false;
        bool firstCell = true;
        for (NSUInteger c : columnOrder) {
            if (c >= columnCount())
                continue;
            if (!firstCell)
                joined.appendAttributedString(NSAttributedString(u"\t"));
            firstCell = false;
            joined.appendAttributedString(
                attributedStringForColumnID(identifierForColumnAtIndex(c), identifierForRowAtIndex(r)));
        }
    });
    return NSAttributedString(joined);
}

NSAttributedString SVTable::joinedAttributedString() const {
    return joinedAttributedStringForColumns(NSIndexSet(NSMakeRange(0, columnCount())),
                                            NSIndexSet(NSMakeRange(0, rowCount())));
}

// ---- Storages -------------------------------------------------------------------------------

std::shared_ptr<SVTableColumnTextStorage>
SVTable::existingTextStorageForColumn(const NSUUID& columnID) const {
    auto it = _storages.find(columnID);
    return it == _storages.end() ? nullptr : it->second;
}

// The storage is filled before it enters _storages, and the delegate hears of it last, when it is
// complete and a lookup finds it. It is given a shared pointer to the table, so the table must
// itself be held by one.
std::shared_ptr<SVTableColumnTextStorage> SVTable::textStorageForColumn(const NSUUID& columnID) {
    if (auto existing = existingTextStorageForColumn(columnID))
        return existing;
    if (!containsColumn(columnID))
        return nullptr;
    auto storage = std::make_shared<SVTableColumnTextStorage>(
        std::static_pointer_cast<SVTable>(shared_from_this()), columnID);
    storage->rebuildFromTable();
    _storages.emplace(columnID, storage);
    if (auto delegate = _delegate.lock())
        delegate->tableDidCreateColumnTextStorage(storage);
    return storage;
}

void SVTable::enumerateTextStoragesForColumnIndexes(
    const NSIndexSet& columns, const NSIndexSet& rows,
    const std::function<void(SVTableColumnTextStorage&, const NSUUID&, NSRange)>& block) {
    // Makes the storage of each column it visits if there is none yet. The returns inside the row
    // block leave only that row, so endEditing still follows beginEditing.
    columns.enumerateIndexesUsingBlock([&](NSUInteger c, bool&) {
        if (c >= columnCount())
            return;
        auto storage = textStorageForColumn(identifierForColumnAtIndex(c));
        if (!storage)
            return;
        storage->beginEditing();
        rows.enumerateIndexesUsingBlock([&](NSUInteger r, bool&) {
            if (r >= rowCount())
                return;
            const NSUUID rowID = identifierForRowAtIndex(r);
            // Asked for row by row, not gathered beforehand: the block may change the length of
            // one cell, which shifts the ranges of those after it.
            const NSRange range = storage->characterRangeForRowID(rowID);
            if (!NSRangeIsNotFound(range))
                block(*storage, rowID, range);
        });
        storage->endEditing();
    });
}

std::shared_ptr<SVTable> SVTable::subtableForSelectionContainingColumnIndices(const NSIndexSet& columns,
                                                                              const NSIndexSet& rows) const {
    // Indexes outside the table are dropped before the size is taken, so they leave no empty
    // columns or rows in the result.
    std::vector<NSUInteger> cs, rs;
    for (NSUInteger c : columns.allIndexes())
        if (c < columnCount())
            cs.push_back(c);
    for (NSUInteger r : rows.allIndexes())
        if (r < rowCount())
            rs.push_back(r);
    auto subtable = makeWithSize(cs.size(), rs.size());
    subtable->_document.setRightToLeft(isRightToLeft());
    // Places in cs and rs become the new table's indexes: columns 2 and 5 become 0 and 1. Only the
    // text is passed on, not the edit records, and cells without text stay unwritten.
    for (size_t i = 0; i < cs.size(); ++i)
        for (size_t j = 0; j < rs.size(); ++j)
            if (const auto* text =
                    _document.cellText(identifierForColumnAtIndex(cs[i]), identifierForRowAtIndex(rs[j])))
                subtable->_document.setCellText(subtable->identifierForColumnAtIndex(i),
                                                subtable->identifierForRowAtIndex(j), *text);
    return subtable;
}

// ---- Replicas and storage callbacks ---------------------------------------------------------

SVTableVersionedDocument::MergeResult SVTable::mergeWithDocument(const SVTableVersionedDocument& other,
                                                                 SVTableCellConflict conflict) {
    // The old lengths have to be read before the merge overwrites them. Only cells the other
    // document carries are measured, which saves going through the whole table.
    std::map<SVTableCellKey, NSInteger> lengthsBefore;
    for (const auto& [key, cell] : other.cells())
        lengthsBefore[key] = static_cast<NSInteger>(stringForColumnID(key.first, key.second).size());
    auto result = _document.merge(other, conflict);
    if (!result.changed())
        return result;
    // Storages of columns that are gone go; the others follow the document.
    for (auto it = _storages.begin(); it != _storages.end();) {
        // The merge has already taken the column out of the document when the delegate is told,
        // but its storage is still in _storages. The erase returns the next iterator, so the loop
        // must not step again.
        if (!containsColumn(it->first)) {
            if (auto delegate = _delegate.lock())
                delegate->tableWillRemoveColumnID(it->first);
            it = _storages.erase(it);
        } else {
            ++it;
        }
    }
    // A change of rows can shift every cell in a storage, so each one is rebuilt whole. Otherwise
    // only the changed cells are set, and just in columns that have a storage.
    if (result.rowsChanged) {
        for (auto& [columnID, storage] : _storages)
            storage->rebuildFromTable();
    } else {
        for (const auto& key : result.changedCells)
            if (auto storage = existingTextStorageForColumn(key.first); storage && containsRow(key.second))
                storage->setCellText(key.second, *_document.cellText(key.first, key.second));
    }
    // Observers are told after all the storages are up to date, so one that reads the table sees
    // the merged state. Changed cells whose column or row is not in the table are passed over.
    for (const auto& key : result.changedCells) {
        if (!containsColumn(key.first) || !containsRow(key.second))
            continue;
        const NSInteger after = static_cast<NSInteger>(stringForColumnID(key.first, key.second).size());
        _notifier.notify(key.first, key.second, after - lengthsBefore[key]);
    }
    return result;
}

void SVTable::columnStorageDidEditCell(SVTableColumnTextStorage& storage, const NSUUID& rowID,
                                       const NSAttributedString& previousText) {
    // The storage shows a cell's tokens and attachments as the text attachments that draw them;
    // the document keeps what they stand for (the model's attachment values), as every other
    // writer of a cell gives it. Taken as shown, an edited cell would lose every token it holds.
    NSAttributedString text = TTModelAttributedString(storage.attributedStringForRowID(rowID));
    // Worked out before the text is moved into the document below. The storage already shows the
    // edit, so this path writes the document directly; setCellText would set the same text in the
    // storage again. No undo is reported here.
    const NSInteger delta =
        static_cast<NSInteger>(text.length()) - static_cast<NSInteger>(previousText.length());
    _document.setCellText(storage.columnID(), rowID, std::move(text));
    _notifier.notify(storage.columnID(), rowID, delta);
}

// Passes the event on with the UUIDs turned into the indexes they have at this moment; they go out
// of date once columns or rows move.
void SVTable::columnStorageDidPopulateCell(SVTableColumnTextStorage& storage, const NSUUID& rowID) {
    if (auto delegate = _delegate.lock())
        delegate->tableDidPopulateCellAtColumnIndex(columnIndexForIdentifier(storage.columnID()),
                                                    rowIndexForIdentifier(rowID));
}
