/*
 * Holds one column of a table as a single text: the cells of its populated rows, joined by one
 * separator character. _rows and _lengths run in parallel, _index maps a row to its place in them,
 * and _offsets caches cell starts worked out on demand; all must change together with the text.
 * Changes made for the table run under InternalEdit and go straight to the text. Direct edits are
 * split by cell first, then reported to the table and the undo helper with the text each cell had
 * before.
 */
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableConstants.h"
#include <algorithm>

// Marks edits the storage makes for the table: they are not reported back.
struct SVTableColumnTextStorage::InternalEdit {
    // A count and not a flag, because these nest: a direct edit of an empty column holds one while
    // insertCell takes another.
    explicit InternalEdit(SVTableColumnTextStorage& s) : storage(s) { ++storage._internal; }
    ~InternalEdit() { --storage._internal; }
    SVTableColumnTextStorage& storage;
};

namespace {
std::u16string cellCharacters(std::u16string_view text) {
    std::u16string out(text);
    // A separator inside a cell would read as the start of another cell. The swap is one character
    // for one, so lengths and attribute ranges still fit the text.
    std::replace(out.begin(), out.end(), SVTableCellSeparator, u'\n');
    return out;
}
} // namespace

SVTableColumnTextStorage::SVTableColumnTextStorage(const std::shared_ptr<SVTable>& table, NSUUID columnID)
    : _table(table), _columnID(columnID) {
}

// Must follow every insertion into or removal from _rows, before a row is looked up again:
// positions shift, and the cached offsets are all dropped.
void SVTableColumnTextStorage::reindex() {
    _index.clear();
    _index.reserve(_rows.size());
    for (size_t i = 0; i < _rows.size(); ++i)
        _index.emplace(_rows[i], i);
    _offsetsValid = 0;
}

// Extends the valid front part of the cache just as far as `position`, which must be below
// _rows.size(). Each start is the previous start plus that cell's length plus 1 for the separator:
// lengths 3, 0 and 5 give 0, 4 and 5.
NSUInteger SVTableColumnTextStorage::offsetOfCell(size_t position) const {
    if (_offsets.size() < _rows.size())
        _offsets.resize(_rows.size());
    if (_offsetsValid == 0 && !_rows.empty()) {
        _offsets[0] = 0;
        _offsetsValid = 1;
    }
    while (_offsetsValid <= position) {
        _offsets[_offsetsValid] = _offsets[_offsetsValid - 1] + _lengths[_offsetsValid - 1] + 1;
        ++_offsetsValid;
    }
    return _offsets[position];
}

size_t SVTableColumnTextStorage::positionForIndex(NSUInteger index) const {
    if (_rows.empty())
        return 0;
    offsetOfCell(_rows.size() - 1);
    // The cell is the last one starting at or before the index. With starts 0, 4 and 5, index 3
    // (the first separator) belongs to cell 0 and index 4 to the empty cell 1. The search ends at
    // _rows.size() because the cache is not shrunk when rows go and may hold stale entries behind.
    auto it = std::upper_bound(_offsets.begin(), _offsets.begin() + static_cast<std::ptrdiff_t>(_rows.size()),
                               index);
    return static_cast<size_t>(std::max<std::ptrdiff_t>(0, (it - _offsets.begin()) - 1));
}

NSRange SVTableColumnTextStorage::existingCharacterRangeForRowID(const NSUUID& rowID) const {
    auto it = _index.find(rowID);
    if (it == _index.end())
        return NSNotFoundRange;
    return NSMakeRange(offsetOfCell(it->second), _lengths[it->second]);
}

// Unlike the existing… form, this may change the text: a row of the table not yet populated is
// inserted first.
NSRange SVTableColumnTextStorage::characterRangeForRowID(const NSUUID& rowID) {
    NSRange range = existingCharacterRangeForRowID(rowID);
    if (!NSRangeIsNotFound(range))
        return range;
    auto table = _table.lock();
    if (!table || !table->containsRow(rowID))
        return NSNotFoundRange;
    // A row with text is populated already, unless the table is only shown: its storage holds
    // the rows asked for (those shown), each with its text.
    insertCell(rowID, table->attributedStringForColumnID(_columnID, rowID));
    table->columnStorageDidPopulateCell(*this, rowID);
    return existingCharacterRangeForRowID(rowID);
}

NSUUID SVTableColumnTextStorage::rowAtIndex(NSUInteger index, NSRange* rowRange) const {
    if (_rows.empty()) {
        if (rowRange)
            *rowRange = NSNotFoundRange;
        return NSUUID::nullUUID();
    }
    // An index past the end is clamped to the length and so gives the last row.
    const size_t position = positionForIndex(std::min<NSUInteger>(index, length()));
    if (rowRange)
        *rowRange = NSMakeRange(offsetOfCell(position), _lengths[position]);
    return _rows[position];
}

NSAttributedString SVTableColumnTextStorage::attributedStringForRowID(const NSUUID& rowID) const {
    NSRange range = existingCharacterRangeForRowID(rowID);
    if (NSRangeIsNotFound(range))
        return NSAttributedString();
    return attributedSubstringFromRange(range);
}

void SVTableColumnTextStorage::baseReplace(NSRange range, std::u16string_view text) {
    // The qualified call passes by this class's override, which would split the edit by cell;
    // callers keep _lengths and the offsets right themselves.
    TTTextStorage::replaceCharactersInRange(range, text);
}

void SVTableColumnTextStorage::applyAttributesOf(const NSAttributedString& text, NSUInteger at) {
    // The runs are counted from the start of `text`, so each is shifted by `at`, where that text
    // already stands in the storage.
    text.enumerateAttributesInRange(NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
                                    [&](const NSAttributes& attributes, NSRange run, bool&) {
                                        TTTextStorage::setAttributes(
                                            attributes, NSMakeRange(at + run.location, run.length));
                                    });
}

void SVTableColumnTextStorage::insertCell(const NSUUID& rowID, const NSAttributedString& text) {
    auto table = _table.lock();
    if (!table)
        return;
    const NSUInteger tableIndex = table->rowIndexForIdentifier(rowID);
    // The first populated row that comes after this one in the table.
    size_t position = _rows.size();
    // Populated rows may be only some of the table's, so the place is found by comparing table
    // indexes. With rows 0 and 7 populated, row 3 goes in at position 1.
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (table->rowIndexForIdentifier(_rows[i]) > tableIndex) {
            position = i;
            break;
        }
    }
    // Declared ahead of the batch so that it still counts when endEditing runs.
    InternalEdit internal(*this);
    const std::u16string characters = cellCharacters(text.string());
    beginEditing();
    if (_rows.empty()) {
        baseReplace(NSMakeRange(0, 0), characters);
    } else if (position == _rows.size()) {
        // A cell added at the end brings its separator in front, one added earlier brings it
        // behind, so n cells have n - 1 separators.
        std::u16string inserted(1, SVTableCellSeparator);
        inserted += characters;
        baseReplace(NSMakeRange(length(), 0), inserted);
    } else {
        std::u16string inserted = characters;
        inserted.push_back(SVTableCellSeparator);
        baseReplace(NSMakeRange(offsetOfCell(position), 0), inserted);
    }
    _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(position), rowID);
    _lengths.insert(_lengths.begin() + static_cast<std::ptrdiff_t>(position), characters.size());
    reindex();
    // Attributes wait for reindex, since the row cannot be looked up before it.
    if (text.length() > 0)
        applyAttributesOf(text, existingCharacterRangeForRowID(rowID).location);
    endEditing();
}

void SVTableColumnTextStorage::removeRow(const NSUUID& rowID) {
    auto it = _index.find(rowID);
    if (it == _index.end())
        return;
    // Copied out, as reindex clears the map the iterator points into.
    const size_t position = it->second;
    NSRange range = existingCharacterRangeForRowID(rowID);
    // Take the separator before the cell, or after it for the first cell.
    if (position > 0) {
        // With cells "aa", "b" and "c", removing the last takes the separator at 4 and the "c" at
        // 5. Removing the first takes 0 to 2, its own separator included. A lone cell has none to
        // take.
        range = NSMakeRange(range.location - 1, range.length + 1);
    } else if (_rows.size() > 1) {
        range.length += 1;
    }
    InternalEdit internal(*this);
    baseReplace(range, u"");
    _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(position));
    _lengths.erase(_lengths.begin() + static_cast<std::ptrdiff_t>(position));
    reindex();
}

void SVTableColumnTextStorage::setCellText(const NSUUID& rowID, const NSAttributedString& text) {
    auto it = _index.find(rowID);
    if (it == _index.end()) {
        insertCell(rowID, text);
        return;
    }
    const size_t position = it->second;
    const NSRange range = existingCharacterRangeForRowID(rowID);
    InternalEdit internal(*this);
    beginEditing();
    const std::u16string characters = cellCharacters(text.string());
    baseReplace(range, characters);
    _lengths[position] = characters.size();
    // The cell's own start does not move, only those after it: a change to cell 2 leaves at most
    // the first 3 offsets valid.
    _offsetsValid = std::min(_offsetsValid, position + 1);
    applyAttributesOf(text, range.location);
    endEditing();
}

void SVTableColumnTextStorage::updateStorageForMovedRow(const NSUUID& rowID) {
    auto table = _table.lock();
    auto it = _index.find(rowID);
    if (!table || it == _index.end())
        return;
    const size_t position = it->second;
    const NSUInteger tableIndex = table->rowIndexForIdentifier(rowID);
    // Only the populated neighbours matter. If rows 0, 3 and 7 are populated and row 3 moves to 5,
    // the text is already in order and nothing is edited.
    const bool afterPrevious =
        position == 0 || table->rowIndexForIdentifier(_rows[position - 1]) < tableIndex;
    const bool beforeNext =
        position + 1 == _rows.size() || table->rowIndexForIdentifier(_rows[position + 1]) > tableIndex;
    if (afterPrevious && beforeNext)
        return;
    // Read before removeRow, which takes the text and its attributes away. The outer batch joins
    // the removal and the insertion into one edit.
    const NSAttributedString text = attributedStringForRowID(rowID);
    beginEditing();
    removeRow(rowID);
    insertCell(rowID, text);
    endEditing();
}

void SVTableColumnTextStorage::rebuildFromTable(bool everyCellWithText) {
    auto table = _table.lock();
    if (!table)
        return;
    std::vector<NSUUID> rows;
    NSMutableAttributedString text;
    std::vector<NSUInteger> lengths;
    // Keep every row populated so far that is still in the table, and add the rows with text;
    // a table only shown adds none: its rows come in as they are shown.
    const bool onlyShown = table->document().isShownOnly() && !everyCellWithText;
    const std::vector<NSUUID> populated = onlyShown ? _rows : std::vector<NSUUID>();
    for (const auto& rowID : onlyShown ? populated : table->rowIdentifiers()) {
        const bool written = !onlyShown && table->document().hasCellText(_columnID, rowID);
        // When only shown, a row is dropped if it left the table. Otherwise a row is skipped if it
        // has no text and was not populated before, so a populated empty cell keeps its place.
        if (onlyShown ? !table->containsRow(rowID) : !written && !_index.contains(rowID))
            continue;
        if (!rows.empty())
            text.appendAttributedString(NSAttributedString(std::u16string(1, SVTableCellSeparator)));
        NSMutableAttributedString value(table->attributedStringForColumnID(_columnID, rowID));
        const std::u16string characters = cellCharacters(value.string());
        if (characters != value.string())
            value.replaceCharactersInRange(NSMakeRange(0, value.length()), characters);
        text.appendAttributedString(value);
        rows.push_back(rowID);
        lengths.push_back(characters.size());
    }
    // The storage is first changed here, after the loop, which still needed _index to tell which
    // rows were populated.
    InternalEdit internal(*this);
    beginEditing();
    baseReplace(NSMakeRange(0, length()), text.string());
    applyAttributesOf(text, 0);
    _rows = std::move(rows);
    _lengths = std::move(lengths);
    reindex();
    endEditing();
}

void SVTableColumnTextStorage::applyUndoWithBlock(const std::function<void()>& block) {
    // The former value is put back at the end, so an undo applied inside another does not switch
    // reporting to the undo helper back on too early.
    const bool was = _applyingUndo;
    _applyingUndo = true;
    beginEditing();
    if (block)
        block();
    endEditing();
    _applyingUndo = was;
}

void SVTableColumnTextStorage::replaceInsideCell(
    size_t position, NSRange range, std::u16string_view text,
    std::vector<std::pair<NSUUID, NSAttributedString>>& changed) {
    const NSUUID rowID = _rows[position];
    // The old text must be taken before the replacement, as it is what the table and the undo
    // helper are given.
    changed.emplace_back(rowID, attributedStringForRowID(rowID));
    baseReplace(range, text);
    // `range` counts from the start of the column and must lie within this cell, which keeps the
    // subtraction from going below zero: length 5, less 2 replaced, plus 4 inserted, is 7.
    _lengths[position] = _lengths[position] - range.length + text.size();
    _offsetsValid = std::min(_offsetsValid, position + 1);
}

void SVTableColumnTextStorage::replaceCharactersInRange(NSRange range, std::u16string_view text) {
    if (_internal > 0 || isStyling()) {
        TTTextStorage::replaceCharactersInRange(range, text);
        return;
    }
    range = NSClampRange(range, length());
    const std::u16string characters = cellCharacters(text);
    std::vector<std::pair<NSUUID, NSAttributedString>> changed;
    {
        InternalEdit internal(*this);
        beginEditing();
        if (_rows.empty()) {
            // The first text of an empty column needs a row to belong to.
            auto table = _table.lock();
            if (table && table->rowCount() > 0) {
                // The new cell is empty and starts at 0, so the text goes in at 0 and the row's
                // previous text is reported as empty. Without a table or a row the text is
                // dropped.
                insertCell(table->identifierForRowAtIndex(0), NSAttributedString());
                replaceInsideCell(0, NSMakeRange(0, 0), characters, changed);
            }
        } else {
            const size_t first = positionForIndex(range.location);
            // Separators survive an edit across cells, so no row is lost. In "abc", "de", "fgh"
            // (starts 0, 4, 7), replacing 8 characters from 1 with "X" cuts "fg" from the last
            // cell, empties the middle one and turns the first into "aX", leaving "h" in the last.
            const size_t last = positionForIndex(NSMaxRange(range));
            if (first == last) {
                replaceInsideCell(first, range, characters, changed);
            } else {
                // Cut the start of the last cell, empty the ones between, then replace the end of
                // the first one: from the back, so earlier offsets stay valid.
                const NSUInteger lastStart = offsetOfCell(last);
                replaceInsideCell(last, NSMakeRange(lastStart, NSMaxRange(range) - lastStart), u"", changed);
                for (size_t p = last - 1; p > first; --p)
                    replaceInsideCell(p, NSMakeRange(offsetOfCell(p), _lengths[p]), u"", changed);
                const NSUInteger firstEnd = offsetOfCell(first) + _lengths[first];
                replaceInsideCell(first, NSMakeRange(range.location, firstEnd - range.location), characters,
                                  changed);
            }
        }
        endEditing();
    }
    // Reported after the batch has closed, when text and lengths agree again, so whoever reads the
    // storage in answer finds the finished edit.
    reportChanges(changed);
}

void SVTableColumnTextStorage::setAttributeRuns(const AttributeRuns& runs) {
    // Direct edits are reported to the table range by range, through setAttributes.
    if (_internal > 0 || isStyling())
        TTTextStorage::setAttributeRuns(runs);
    else
        NSMutableAttributedString::setAttributeRuns(runs);
}

void SVTableColumnTextStorage::setAttributes(const NSAttributes& attributes, NSRange range) {
    if (_internal > 0 || isStyling()) {
        TTTextStorage::setAttributes(attributes, range);
        return;
    }
    std::vector<std::pair<NSUUID, NSAttributedString>> changed;
    range = NSClampRange(range, length());
    if (!_rows.empty() && range.length > 0) {
        const size_t first = positionForIndex(range.location);
        // The last character counts here, not the end of the range: with starts 0 and 4, a range
        // of 4 from 0 ends on the separator and touches cell 0 alone. The check for a non-empty
        // range keeps the subtraction valid.
        const size_t last = positionForIndex(NSMaxRange(range) - 1);
        for (size_t p = first; p <= last; ++p)
            changed.emplace_back(_rows[p], attributedStringForRowID(_rows[p]));
    }
    {
        InternalEdit internal(*this);
        TTTextStorage::setAttributes(attributes, range);
    }
    // Separators keep no attributes of their own that matter; cell texts are what is reported.
    reportChanges(changed);
}

void SVTableColumnTextStorage::reportChanges(
    const std::vector<std::pair<NSUUID, NSAttributedString>>& changed) {
    auto table = _table.lock();
    // While an undo is applied the helper hears nothing, so the undo does not record itself as a
    // new edit; the table is still told.
    auto helper = _applyingUndo ? nullptr : _undoHelper.lock();
    for (const auto& [rowID, previous] : changed) {
        if (table)
            table->columnStorageDidEditCell(*this, rowID, previous);
        if (helper)
            helper->columnTextStorageDidEditCell(_columnID, rowID, previous);
    }
}

// Opens one editing batch on each column storage that exists now and keeps those storages, so the
// destructor closes exactly the batches begun here. A storage made later is not part of it.
SVTableColumnsEditing::SVTableColumnsEditing(SVTable& table) {
    for (const auto& columnID : table.columnIdentifiers())
        if (auto storage = table.existingTextStorageForColumn(columnID)) {
            storage->beginEditing();
            _storages.push_back(std::move(storage));
        }
}

SVTableColumnsEditing::~SVTableColumnsEditing() {
    // A column removed meanwhile ends its batch too: its storage is simply no longer shown.
    for (const auto& storage : _storages)
        storage->endEditing();
}
