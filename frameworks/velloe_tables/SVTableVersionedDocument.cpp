#include "velloe_tables/SVTableVersionedDocument.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBinaryCoding.h"
#include "foundation/NSJSONValue.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_tables/SVTableCellLimit.h"
#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <sys/random.h>

namespace {
constexpr uint16_t kDocumentVersion = 1;
// Sanity bounds for bytes from outside: a key longer than this or a replica name longer than
// the str limit is no document of ours.
constexpr size_t kMaxPositionKeyLength = 4096;
constexpr size_t kMaxReplicaLength = 256;
// The replica a cell's text is made or read with: only its text and edit records are kept, and a
// fresh replica for each cell would cost a random UUID per cell.
constexpr const char* kCellTextReplica = "table-cell";

NSError malformed(const std::string& why) {
    return NSError(SVTableDocumentErrorDomain, SVTableDocumentErrorMalformed,
                   {{NSLocalizedDescriptionKey, NSAny("Malformed table document: " + why)}});
}

// Where a change of a text from `before` to `after` left characters as they were: the common
// start keeps its place, the common end moves with the length. Ranges are in `before`.
struct KeptAcrossChange {
    NSUInteger head = 0, tail = 0, beforeLength = 0, afterLength = 0;
    KeptAcrossChange(const std::u16string& before, const std::u16string& after)
        : beforeLength(before.size()), afterLength(after.size()) {
        const size_t shorter = std::min(before.size(), after.size());
        while (head < shorter && before[head] == after[head])
            ++head;
        while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
    }
    // The parts of `range` (in `before`) that were kept, in `after`'s places: at most two.
    template <typename Visit> void visitKept(NSRange range, Visit&& visit) const {
        const NSRange start = NSIntersectionRange(range, NSMakeRange(0, head));
        if (start.length > 0)
            visit(start);
        const NSUInteger tailStart = beforeLength - tail;
        const NSRange end = NSIntersectionRange(range, NSMakeRange(tailStart, tail));
        if (end.length > 0)
            visit(NSMakeRange(end.location - tailStart + (afterLength - tail), end.length));
    }
};

// The records of the characters that a change of the text from `before` to `after` left as they
// were.
std::vector<TTTextEdit> editsKeptAcrossChange(const std::vector<TTTextEdit>& edits,
                                              const std::u16string& before, const std::u16string& after) {
    const KeptAcrossChange change(before, after);
    std::vector<TTTextEdit> kept, moved;
    for (const auto& edit : edits) {
        change.visitKept(edit.range, [&](NSRange range) {
            // The common start comes first, the common end after it, as the records are ordered.
            (range.location < change.head ? kept : moved)
                .push_back(TTTextEdit{edit.replicaID, edit.timestamp, range});
        });
    }
    kept.insert(kept.end(), moved.begin(), moved.end());
    return kept;
}

// The members of a cell's text document that this version reads; any other was written by a
// newer one.
bool isKnownCellMember(const std::string& name) {
    return name == "format" || name == "version" || name == "text" || name == "utf16" || name == "runs" ||
           name == "edits";
}
} // namespace

// What a cell's stored bytes held that this version does not read: document members, and
// attributes over runs of the text the cell held then.
struct SVTableCellUnknownFields {
    NSJSONValue members = NSJSONValue::object();
    std::u16string baseText;
    struct Run {
        NSRange range;
        NSJSONValue attributes;
    };
    std::vector<Run> runs;
};

// What a document read to be shown keeps of its cells: the characters of every live cell one
// after another, and the few cells whose text carries attributes or edit records as they read.
struct SVTableShownCells {
    NSUInteger rows = 0;
    std::u16string characters;
    struct Cell {
        uint64_t start = 0;
        uint32_t length = 0;
        // kUnwritten, kPlain (the characters alone), or the index of the cell in `rich`.
        int32_t kind = kUnwritten;
    };
    static constexpr int32_t kUnwritten = -2, kPlain = -1;
    // Column index x rows + row index, in the live orders.
    std::vector<Cell> cells;
    // By column index: whether any of the column's cells was written.
    std::vector<bool> columnsWritten;
    struct Rich {
        NSAttributedString text;
        std::vector<TTTextEdit> edits;
    };
    std::vector<Rich> rich;

    const Cell* find(const SVTableAxis& columns, const SVTableAxis& rowAxis, const NSUUID& column,
                     const NSUUID& row) const {
        const NSUInteger c = columns.indexOf(column), r = rowAxis.indexOf(row);
        if (c == NSNotFound || r == NSNotFound)
            return nullptr;
        const Cell& cell = cells[c * rows + r];
        return cell.kind == kUnwritten ? nullptr : &cell;
    }
    std::u16string string(const Cell& cell) const {
        return cell.kind >= 0 ? rich[size_t(cell.kind)].text.string()
                              : characters.substr(cell.start, cell.length);
    }
    NSAttributedString text(const Cell& cell) const {
        return cell.kind >= 0 ? rich[size_t(cell.kind)].text
                              : NSAttributedString(characters.substr(cell.start, cell.length));
    }
};

// ---- Axis -----------------------------------------------------------------------------------

namespace {
// The keys of `count` items put between two keys together. A key between the neighbours is never
// a prefix of the one above, so every key that starts with it lies between them too; a counter of
// fixed length in the bytes 1...255 keeps the keys in order and never ends one in a zero byte. So
// the keys of n items grow with log n, not with n.
class SeveralKeys {
public:
    SeveralKeys(const std::string& below, const std::string& above, size_t count) {
        const std::string prefix = SVTableAxis::keyBetween(below, above);
        _prefixLength = prefix.size();
        size_t digits = 1;
        for (size_t room = 255; room < count; room *= 255)
            ++digits;
        _key = prefix + std::string(digits, '\x01');
    }
    // The length of every key given.
    size_t keyLength() const { return _key.size(); }
    // The next key in order (the first on the first call).
    std::string next() {
        std::string key = _key;
        for (size_t i = _key.size(); i-- > _prefixLength;) {
            if (static_cast<uint8_t>(_key[i]) < 255) {
                _key[i] = static_cast<char>(static_cast<uint8_t>(_key[i]) + 1);
                break;
            }
            _key[i] = '\x01';
        }
        return key;
    }

private:
    size_t _prefixLength = 0;
    std::string _key;
};
} // namespace

std::string SVTableAxis::keyBetween(const std::string& below, const std::string& above) {
    // Keys are byte strings compared lexicographically; "" above means "no upper bound". The
    // answer never ends in a zero byte, so there is always room below and above it.
    bool unbounded = above.empty() || above <= below;
    std::string out;
    for (size_t i = 0;; ++i) {
        const int lo = i < below.size() ? static_cast<uint8_t>(below[i]) : 0;
        const int hi = unbounded ? 256 : (i < above.size() ? static_cast<uint8_t>(above[i]) : 0);
        if (unbounded && lo < 255) {
            out.push_back(static_cast<char>(lo + 1));
            return out;
        }
        if (hi - lo > 1) {
            out.push_back(static_cast<char>((lo + hi) / 2));
            return out;
        }
        out.push_back(static_cast<char>(lo));
        if (hi > lo)
            unbounded = true; // the rest only has to stay above `below`
    }
}

const std::vector<NSUUID>& SVTableAxis::order() const {
    if (!_orderValid) {
        // Sorted with each item's position at hand: looking both up for every comparison made
        // the order of a tall table cost a hash lookup per comparison.
        std::vector<std::pair<const std::string*, const NSUUID*>> live;
        live.reserve(_items.size());
        for (const auto& [identifier, item] : _items)
            if (item.alive)
                live.emplace_back(&item.position, &identifier);
        std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
            return *a.first != *b.first ? *a.first < *b.first : *a.second < *b.second;
        });
        _order.clear();
        _order.reserve(live.size());
        for (const auto& [position, identifier] : live)
            _order.push_back(*identifier);
        _orderValid = true;
        _indexes.clear();
        _indexedBelow = 0;
    }
    return _order;
}

NSUInteger SVTableAxis::indexOf(const NSUUID& identifier) const {
    const auto& live = order();
    auto it = _indexes.find(identifier);
    if (it != _indexes.end() && it->second < _indexedBelow)
        return it->second;
    if (_indexedBelow < live.size()) {
        _indexes.reserve(live.size());
        for (NSUInteger i = _indexedBelow; i < live.size(); ++i)
            _indexes[live[i]] = i;
        _indexedBelow = live.size();
        it = _indexes.find(identifier);
    }
    if (it == _indexes.end() || it->second >= live.size() || live[it->second] != identifier)
        return NSNotFound;
    return it->second;
}

const SVTableAxis::Item* SVTableAxis::item(const NSUUID& identifier) const {
    auto it = _items.find(identifier);
    return it == _items.end() ? nullptr : &it->second;
}

std::string SVTableAxis::keyForIndex(NSUInteger index, const NSUUID* skipping) const {
    const auto& live = order();
    // The item being placed does not count where it stands now.
    NSUInteger skipped = NSNotFound;
    if (skipping)
        if (const Item* it = item(*skipping); it && it->alive)
            skipped = indexOf(*skipping);
    const NSUInteger count = live.size() - (skipped == NSNotFound ? 0 : 1);
    index = std::min<NSUInteger>(index, count);
    const auto liveAt = [&](NSUInteger i) -> const NSUUID& {
        return live[skipped != NSNotFound && i >= skipped ? i + 1 : i];
    };
    const std::string below = index > 0 ? _items.at(liveAt(index - 1)).position : std::string();
    const std::string above = index < count ? _items.at(liveAt(index)).position : std::string();
    return keyBetween(below, above);
}

std::string SVTableAxis::keyForPlaceAt(NSUInteger index, const NSUUID* skipping, const SVTableStamp& stamp,
                                       bool& rekeyed) {
    rekeyed = false;
    const auto& live = order();
    NSUInteger skipped = NSNotFound;
    if (skipping)
        if (const Item* it = item(*skipping); it && it->alive)
            skipped = indexOf(*skipping);
    const NSUInteger count = live.size() - (skipped == NSNotFound ? 0 : 1);
    index = std::min<NSUInteger>(index, count);
    const auto liveAt = [&](NSUInteger i) -> const NSUUID& {
        return live[skipped != NSNotFound && i >= skipped ? i + 1 : i];
    };
    if (index == 0 || index >= count)
        return keyForIndex(index, skipping);
    const std::string below = _items.at(liveAt(index - 1)).position;
    if (_items.at(liveAt(index)).position != below)
        return keyForIndex(index, skipping);
    // Items with equal keys are ordered by identifier, the same way by every reader; a place
    // between two of them can only be made by giving the ones above it keys of their own.
    NSUInteger end = index;
    while (end < count && _items.at(liveAt(end)).position == below)
        ++end;
    const std::string next = end < count ? _items.at(liveAt(end)).position : std::string();
    std::vector<NSUUID> tied;
    tied.reserve(end - index);
    for (NSUInteger i = index; i < end; ++i)
        tied.push_back(liveAt(i));
    SeveralKeys keys(below, next, tied.size() + 1);
    std::string key = keys.next();
    for (const auto& identifier : tied) {
        Item& tiedItem = _items.at(identifier);
        tiedItem.position = keys.next();
        tiedItem.positionStamp = stamp;
    }
    rekeyed = true;
    invalidate();
    return key;
}

bool SVTableAxis::fitsAt(const std::string& key, NSUInteger index) const {
    return (index == 0 || _items.at(_order[index - 1]).position < key) &&
           (index == _order.size() || key < _items.at(_order[index]).position);
}

void SVTableAxis::placeAt(const NSUUID& identifier, NSUInteger index) {
    // At the end no other item's place changes (a table grows there).
    if (index == _order.size() && _indexedBelow == _order.size()) {
        _indexes[identifier] = index;
        ++_indexedBelow;
    } else {
        _indexedBelow = std::min(_indexedBelow, index);
    }
    _order.insert(_order.begin() + static_cast<std::ptrdiff_t>(index), identifier);
}

void SVTableAxis::insert(const NSUUID& identifier, NSUInteger index, const SVTableStamp& stamp) {
    const Item* existing = item(identifier);
    const bool wasLive = existing && existing->alive;
    bool rekeyed = false;
    std::string key = keyForPlaceAt(index, &identifier, stamp, rekeyed);
    // A new item whose key falls strictly between its neighbours takes its place in the kept
    // order directly: inserting n rows one by one then costs n small moves, not n sorts.
    bool placed = false;
    if (!wasLive && !rekeyed && _orderValid) {
        index = std::min<NSUInteger>(index, _order.size());
        if (fitsAt(key, index)) {
            placeAt(identifier, index);
            placed = true;
        }
    }
    Item& item = _items[identifier];
    item.position = std::move(key);
    item.positionStamp = stamp;
    item.alive = true;
    item.aliveStamp = stamp;
    if (!placed)
        invalidate();
}

void SVTableAxis::insertSeveral(const std::vector<NSUUID>& identifiers, NSUInteger index,
                                const std::function<SVTableStamp()>& stamp) {
    const bool allNew = std::ranges::none_of(identifiers, [this](const NSUUID& id) { return item(id); });
    const auto& current = order();
    const NSUInteger at = std::min<NSUInteger>(index, current.size());
    // Between two tied keys the first item breaks the tie (keyForPlaceAt) and the others follow it.
    const bool tied = at > 0 && at < current.size() &&
                      _items.at(current[at - 1]).position == _items.at(current[at]).position;
    if (identifiers.size() < 2 || !allNew || tied) {
        for (const auto& identifier : identifiers)
            insert(identifier, index++, stamp());
        return;
    }
    const auto& live = order();
    index = std::min<NSUInteger>(index, live.size());
    const std::string below = index > 0 ? _items.at(live[index - 1]).position : std::string();
    const std::string above = index < live.size() ? _items.at(live[index]).position : std::string();
    SeveralKeys keys(below, above, identifiers.size());
    for (const auto& identifier : identifiers) {
        Item& item = _items[identifier];
        item.position = keys.next();
        item.positionStamp = stamp();
        item.alive = true;
        item.aliveStamp = item.positionStamp;
    }
    if (_indexedBelow == _order.size() && index == _order.size()) {
        for (size_t i = 0; i < identifiers.size(); ++i)
            _indexes[identifiers[i]] = index + i;
        _indexedBelow += identifiers.size();
    } else {
        _indexedBelow = std::min(_indexedBelow, index);
    }
    _order.insert(_order.begin() + static_cast<std::ptrdiff_t>(index), identifiers.begin(),
                  identifiers.end());
}

void SVTableAxis::remove(const NSUUID& identifier, const SVTableStamp& stamp) {
    auto it = _items.find(identifier);
    if (it == _items.end() || !it->second.alive)
        return;
    // The item leaves the kept order where it stands; only the places after it shift. Undoing a
    // growth removes one item after another from the end of what was added, each without a sort
    // or a new index of the items before it.
    const NSUInteger at = _orderValid ? indexOf(identifier) : NSNotFound;
    it->second.alive = false;
    it->second.aliveStamp = stamp;
    if (at == NSNotFound) {
        invalidate();
        return;
    }
    _order.erase(_order.begin() + static_cast<std::ptrdiff_t>(at));
    _indexes.erase(identifier);
    _indexedBelow = std::min(_indexedBelow, at);
}

void SVTableAxis::move(const NSUUID& identifier, NSUInteger toIndex, const SVTableStamp& stamp) {
    auto it = _items.find(identifier);
    if (it == _items.end() || !it->second.alive)
        return;
    bool rekeyed = false;
    std::string key = keyForPlaceAt(toIndex, &identifier, stamp, rekeyed);
    const NSUInteger from = _orderValid ? indexOf(identifier) : NSNotFound;
    it->second.position = std::move(key);
    it->second.positionStamp = stamp;
    _unsavedMoves[identifier] = stamp;
    if (rekeyed || from == NSNotFound) {
        invalidate();
        return;
    }
    _order.erase(_order.begin() + static_cast<std::ptrdiff_t>(from));
    _indexedBelow = std::min(_indexedBelow, from);
    toIndex = std::min<NSUInteger>(toIndex, _order.size());
    if (fitsAt(it->second.position, toIndex))
        placeAt(identifier, toIndex);
    else
        invalidate();
}

bool SVTableAxis::merge(const SVTableAxis& other, MergeLosses* lost) {
    const std::vector<NSUUID> before = order();
    for (const auto& [identifier, theirs] : other._items) {
        auto it = _items.find(identifier);
        if (it == _items.end()) {
            _items.emplace(identifier, theirs);
            invalidate();
            continue;
        }
        Item& mine = it->second;
        if (auto unsaved = _unsavedMoves.find(identifier); unsaved != _unsavedMoves.end()) {
            // The other side holds this move (it was saved), or a later one that undoes it.
            if (theirs.positionStamp > mine.positionStamp && lost && mine.alive && theirs.alive &&
                theirs.position != mine.position)
                lost->undoneMoves.push_back(identifier);
            if (theirs.positionStamp >= unsaved->second)
                _unsavedMoves.erase(unsaved);
        }
        if (lost && !mine.alive && theirs.alive && mine.aliveStamp > theirs.aliveStamp)
            lost->removedHereNotThere.push_back(identifier);
        if (mine.alive && !theirs.alive && theirs.aliveStamp > mine.aliveStamp) {
            // A move of this replica's not seen there goes with the item.
            const auto unsaved = _unsavedMoves.find(identifier);
            if (lost) {
                lost->removedByOther.push_back(identifier);
                if (unsaved != _unsavedMoves.end())
                    lost->movedAndRemovedByOther.push_back(identifier);
            }
            if (unsaved != _unsavedMoves.end())
                _unsavedMoves.erase(unsaved);
        }
        if (theirs.positionStamp > mine.positionStamp) {
            mine.position = theirs.position;
            mine.positionStamp = theirs.positionStamp;
            invalidate();
        }
        if (theirs.aliveStamp > mine.aliveStamp) {
            mine.alive = theirs.alive;
            mine.aliveStamp = theirs.aliveStamp;
            invalidate();
        }
    }
    return order() != before;
}

void SVTableAxis::takeInOwnSave(uint64_t clock) {
    // A saved version holds every item with its latest stamp up to its clock: merged back, it
    // would see each such move.
    std::erase_if(_unsavedMoves, [&](const auto& unsaved) { return unsaved.second.clock <= clock; });
}

void SVTableAxis::restore(const NSUUID& identifier, const SVTableStamp& stamp) {
    auto it = _items.find(identifier);
    if (it == _items.end() || it->second.alive)
        return;
    it->second.alive = true;
    it->second.aliveStamp = stamp;
    invalidate();
}

void SVTableAxis::setItem(const NSUUID& identifier, Item item) {
    _items[identifier] = std::move(item);
    invalidate();
}

void SVTableAxis::setShownOrder(std::vector<NSUUID> order, std::unordered_map<NSUUID, NSUInteger> places) {
    _items.clear();
    _order = std::move(order);
    _orderValid = true;
    _indexes = std::move(places);
    _indexedBelow = _order.size();
}

std::vector<NSUUID> SVTableMovedIdentifiers(const std::vector<NSUUID>& before,
                                            const std::vector<NSUUID>& after) {
    std::unordered_map<NSUUID, size_t> placeBefore;
    placeBefore.reserve(before.size());
    for (size_t i = 0; i < before.size(); ++i)
        placeBefore.emplace(before[i], i);
    // The common items in their new order, each with its place before.
    std::vector<NSUUID> common;
    std::vector<size_t> places;
    for (const auto& item : after)
        if (auto it = placeBefore.find(item); it != placeBefore.end()) {
            common.push_back(item);
            places.push_back(it->second);
        }
    // A longest increasing run of the places (patience sorting): `tails[k]` is the index into
    // `common` of the smallest last place of a run of length k + 1; `previous` links each item to
    // the one before it in its run.
    std::vector<size_t> tails;
    std::vector<size_t> previous(common.size(), SIZE_MAX);
    for (size_t i = 0; i < common.size(); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), places[i],
                                   [&](size_t tail, size_t place) { return places[tail] < place; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(common.size(), false);
    for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i])
        kept[i] = true;
    std::vector<NSUUID> moved;
    for (size_t i = 0; i < common.size(); ++i)
        if (!kept[i])
            moved.push_back(common[i]);
    return moved;
}

// ---- Document -------------------------------------------------------------------------------

namespace {
// Each identifier's index in the order.
std::unordered_map<NSUUID, NSUInteger> placesIn(const std::vector<NSUUID>& order) {
    std::unordered_map<NSUUID, NSUInteger> places;
    places.reserve(order.size());
    for (NSUInteger i = 0; i < order.size(); ++i)
        places.emplace(order[i], i);
    return places;
}
NSUInteger placeIn(const std::unordered_map<NSUUID, NSUInteger>& places, const NSUUID& identifier) {
    auto it = places.find(identifier);
    return it == places.end() ? NSNotFound : it->second;
}
} // namespace

SVTableVersionedDocument::SVTableVersionedDocument(std::string replicaID)
    : _replicaID(replicaID.empty() ? NSUUID().UUIDString() : std::move(replicaID)) {
}

SVTableStamp SVTableVersionedDocument::nextStamp() {
    return SVTableStamp{++_clock, _replicaID};
}

void SVTableVersionedDocument::setRightToLeft(bool rightToLeft) {
    _rightToLeft = rightToLeft;
    _directionStamp = nextStamp();
}

const NSAttributedString* SVTableVersionedDocument::cellText(const NSUUID& column, const NSUUID& row) const {
    auto it = _cells.find({column, row});
    if (it != _cells.end() || !_shown)
        return it == _cells.end() ? nullptr : &it->second.text;
    const auto* cell = _shown->find(_columns, _rows, column, row);
    if (!cell)
        return nullptr;
    auto handed = _shownHandedOut.find({column, row});
    if (handed == _shownHandedOut.end())
        handed = _shownHandedOut.emplace(SVTableCellKey{column, row}, _shown->text(*cell)).first;
    return &handed->second;
}

NSAttributedString SVTableVersionedDocument::cellAttributedString(const NSUUID& column,
                                                                  const NSUUID& row) const {
    if (_shown && !_cells.contains({column, row})) {
        const auto* cell = _shown->find(_columns, _rows, column, row);
        return cell ? _shown->text(*cell) : NSAttributedString();
    }
    const auto* text = cellText(column, row);
    return text ? *text : NSAttributedString();
}

std::u16string SVTableVersionedDocument::cellString(const NSUUID& column, const NSUUID& row) const {
    if (_shown && !_cells.contains({column, row})) {
        const auto* cell = _shown->find(_columns, _rows, column, row);
        return cell ? _shown->string(*cell) : std::u16string();
    }
    const auto* text = cellText(column, row);
    return text ? text->string() : std::u16string();
}

bool SVTableVersionedDocument::hasCellText(const NSUUID& column, const NSUUID& row) const {
    return _cells.contains({column, row}) || (_shown && _shown->find(_columns, _rows, column, row));
}

bool SVTableVersionedDocument::columnHasCellText(const NSUUID& column) const {
    // Cells are kept by column, then row: the column's first cell follows the null row.
    const auto first = _cells.lower_bound({column, NSUUID::nullUUID()});
    if (first != _cells.end() && first->first.first == column)
        return true;
    const NSUInteger index = _shown ? _columns.indexOf(column) : NSNotFound;
    return index != NSNotFound && _shown->columnsWritten[index];
}

NSAttributedString SVTableVersionedDocument::takeCellText(const NSUUID& column, const NSUUID& row) {
    auto it = _cells.find({column, row});
    if (it == _cells.end())
        return cellAttributedString(column, row);
    NSAttributedString text = std::move(it->second.text);
    _cells.erase(it);
    return text;
}

void SVTableVersionedDocument::setCellText(const NSUUID& column, const NSUUID& row, NSAttributedString text) {
    Cell& cell = _cells[{column, row}];
    if (!cell.editedFrom)
        cell.editedFrom = cell.stamp;
    noteWrittenHere(cell, text);
    keepUnknownFieldsOfStoredBytes(cell);
    if (!cell.edits.empty())
        cell.edits = editsKeptAcrossChange(cell.edits, cell.text.string(), text.string());
    cell.text = std::move(text);
    cell.stamp = nextStamp();
}

const std::vector<TTTextEdit>& SVTableVersionedDocument::cellEdits(const NSUUID& column,
                                                                   const NSUUID& row) const {
    static const std::vector<TTTextEdit> none;
    auto it = _cells.find({column, row});
    if (it == _cells.end() && _shown)
        if (const auto* cell = _shown->find(_columns, _rows, column, row); cell && cell->kind >= 0)
            return _shown->rich[size_t(cell->kind)].edits;
    return it == _cells.end() ? none : it->second.edits;
}

void SVTableVersionedDocument::setCellText(const NSUUID& column, const NSUUID& row, NSAttributedString text,
                                           std::vector<TTTextEdit> edits) {
    Cell& cell = _cells[{column, row}];
    if (!cell.editedFrom)
        cell.editedFrom = cell.stamp;
    noteWrittenHere(cell, text);
    keepUnknownFieldsOfStoredBytes(cell);
    cell.edits.clear();
    if (!edits.empty()) {
        // The text model resolves the records against the text once, as it stores them.
        TTMergeableAttributedString resolved(kCellTextReplica);
        resolved.setAttributedString(text);
        resolved.setEdits(std::move(edits));
        cell.edits = resolved.edits();
    }
    cell.text = std::move(text);
    cell.stamp = nextStamp();
}

void SVTableVersionedDocument::noteWrittenHere(Cell& cell, const NSAttributedString& text) {
    // The text itself is the cell's from now on: only a flag says it was written here, so that a
    // cell typed or pasted here holds its text once.
    cell.textWrittenHere = text.length() > 0;
    if (!cell.writtenHere)
        return;
    // An earlier text replaced by another replica's write is carried on unless the new text
    // still holds it (typed on after it, say).
    auto written = std::make_shared<Cell::WrittenHere>();
    const std::u16string& now = text.string();
    for (const auto& replaced : cell.writtenHere->replaced)
        if (now.find(replaced.string()) == std::u16string::npos)
            written->replaced.push_back(replaced);
    cell.writtenHere = written->replaced.empty() ? nullptr : std::move(written);
}

SVTableVersionedDocument::MergeResult SVTableVersionedDocument::merge(const SVTableVersionedDocument& other,
                                                                      SVTableCellConflict conflict) {
    MergeResult result;
    _clock = std::max(_clock, other._clock);
    // The places before the merge, for naming what it left out (copied only when it did).
    SVTableAxis::MergeLosses columnLosses, rowLosses;
    std::optional<std::vector<NSUUID>> columnsBefore, rowsBefore;
    if (!_replicaID.empty()) {
        columnsBefore = _columns.order();
        rowsBefore = _rows.order();
    }
    result.columnsChanged = _columns.merge(other._columns, &columnLosses);
    result.rowsChanged = _rows.merge(other._rows, &rowLosses);
    if (other._directionStamp > _directionStamp) {
        result.directionChanged = other._rightToLeft != _rightToLeft;
        _rightToLeft = other._rightToLeft;
        _directionStamp = other._directionStamp;
    }
    // The places of the cells told replaced, from the orders before the merge (indexed once, when
    // the first is told).
    std::optional<std::pair<std::unordered_map<NSUUID, NSUInteger>, std::unordered_map<NSUUID, NSUInteger>>>
        placesBefore;
    const auto placeBefore = [&](const SVTableCellKey& key) -> std::pair<NSUInteger, NSUInteger> {
        if (!columnsBefore)
            return {NSNotFound, NSNotFound};
        if (!placesBefore)
            placesBefore.emplace(placesIn(*columnsBefore), placesIn(*rowsBefore));
        return {placeIn(placesBefore->first, key.first), placeIn(placesBefore->second, key.second)};
    };
    // Merging the saved version, a removal made here and not yet saved gives way when the other
    // side saved text in that column or row meanwhile, as an edit of a cell does: its writer was
    // told it was saved.
    std::unordered_set<NSUUID> removedHereColumns, removedHereRows;
    if (conflict == SVTableCellConflict::savedVersionWins) {
        const auto mineOf = [&](const SVTableAxis& axis, const std::vector<NSUUID>& removed,
                                std::unordered_set<NSUUID>& into) {
            for (const auto& identifier : removed)
                if (const auto* item = axis.item(identifier); item && item->aliveStamp.replica == _replicaID)
                    into.insert(identifier);
        };
        mineOf(_columns, columnLosses.removedHereNotThere, removedHereColumns);
        mineOf(_rows, rowLosses.removedHereNotThere, removedHereRows);
    }
    std::vector<NSUUID> restoredColumns, restoredRows;
    const auto restoreFor = [&](const SVTableCellKey& key, const Cell& theirs, const Cell* mine) {
        if (theirs.stamp.replica == _replicaID || theirs.text.length() == 0)
            return;
        const bool seenHere =
            mine && (mine->editedFrom ? theirs.stamp == *mine->editedFrom || theirs.stamp == mine->stamp
                                      : !(theirs.stamp > mine->stamp));
        if (seenHere)
            return;
        if (removedHereColumns.erase(key.first))
            restoredColumns.push_back(key.first);
        if (removedHereRows.erase(key.second))
            restoredRows.push_back(key.second);
    };
    for (const auto& [key, theirs] : other._cells) {
        auto it = _cells.find(key);
        if ((!removedHereColumns.empty() || !removedHereRows.empty()) &&
            (removedHereColumns.contains(key.first) || removedHereRows.contains(key.second)))
            restoreFor(key, theirs, it == _cells.end() ? nullptr : &it->second);
        bool takeTheirs = it == _cells.end() || theirs.stamp > it->second.stamp;
        if (conflict == SVTableCellConflict::savedVersionWins && it != _cells.end() &&
            it->second.editedFrom) {
            Cell& mine = it->second;
            if (theirs.stamp == mine.stamp) {
                mine.editedFrom.reset(); // what was typed here is what the store holds
                continue;
            }
            // Another replica saved the cell after this one's edit began: the edit loses, whatever
            // the stamps say. An older write of this replica's own is no such edit.
            if (theirs.stamp.replica != _replicaID && theirs.stamp != *mine.editedFrom)
                takeTheirs = true;
        }
        if (takeTheirs) {
            const bool differs = it == _cells.end() ? true : !(it->second.text == theirs.text);
            // Only a text of this replica's not yet saved is lost: one the store held is not.
            const bool told = differs && it != _cells.end() && !_replicaID.empty() &&
                              it->second.stamp.replica == _replicaID &&
                              (conflict == SVTableCellConflict::laterStampWins || it->second.editedFrom);
            if (told) {
                const auto [column, row] = placeBefore(key);
                result.replacedOwnCells.push_back({key, it->second.text, theirs.text, column, row});
            }
            // What was written here goes on with the cell; a text told lost now is not told again,
            // and the last one written here, replaced untold, waits with the earlier ones.
            std::shared_ptr<const Cell::WrittenHere> written =
                it == _cells.end() ? nullptr : std::move(it->second.writtenHere);
            if (it != _cells.end() && it->second.textWrittenHere && !told) {
                auto moved = written ? std::make_shared<Cell::WrittenHere>(*written)
                                     : std::make_shared<Cell::WrittenHere>();
                moved->replaced.push_back(it->second.text);
                written = std::move(moved);
            }
            Cell& cell = _cells[key] = theirs;
            cell.editedFrom.reset();
            cell.writtenHere = std::move(written);
            cell.textWrittenHere = false;
            if (differs)
                result.changedCells.push_back(key);
        }
    }
    using Lost = MergeResult::LostEdit;
    for (const auto& column : restoredColumns) {
        _columns.restore(column, nextStamp());
        result.columnsChanged = true;
        result.lostOwnEdits.push_back({Lost::Kind::columnRemoval,
                                       {column, NSUUID::nullUUID()},
                                       _columns.indexOf(column),
                                       NSNotFound,
                                       {}});
    }
    for (const auto& row : restoredRows) {
        _rows.restore(row, nextStamp());
        result.rowsChanged = true;
        result.lostOwnEdits.push_back(
            {Lost::Kind::rowRemoval, {NSUUID::nullUUID(), row}, NSNotFound, _rows.indexOf(row), {}});
    }
    if (columnsBefore)
        collectLostEdits(result, columnLosses, rowLosses, *columnsBefore, *rowsBefore);
    return result;
}

void SVTableVersionedDocument::takeInOwnSave(uint64_t clock) {
    _columns.takeInOwnSave(clock);
    _rows.takeInOwnSave(clock);
    // Whether the column or row was live when the save was made: its liveness stamped after the
    // save was the other way then (a removal or its undo flips it).
    const auto liveAtSave = [&](const SVTableAxis& axis, const NSUUID& identifier) {
        const auto* item = axis.item(identifier);
        return item && (item->aliveStamp.clock <= clock ? item->alive : !item->alive);
    };
    for (auto& [key, cell] : _cells) {
        // A cell stamped here at or before the save's clock held that very text in the save (a
        // later write of it would have a later stamp), and the save wrote it where its column and
        // row were live, as merging the stored version back would see it.
        if (!cell.editedFrom || cell.stamp.replica != _replicaID || cell.stamp.clock > clock)
            continue;
        if (liveAtSave(_columns, key.first) && liveAtSave(_rows, key.second))
            cell.editedFrom.reset();
    }
}

void SVTableVersionedDocument::collectLostEdits(MergeResult& result,
                                                const SVTableAxis::MergeLosses& columnLosses,
                                                const SVTableAxis::MergeLosses& rowLosses,
                                                const std::vector<NSUUID>& columnsBefore,
                                                const std::vector<NSUUID>& rowsBefore) const {
    if (columnLosses.undoneMoves.empty() && columnLosses.removedByOther.empty() &&
        rowLosses.undoneMoves.empty() && rowLosses.removedByOther.empty())
        return;
    const auto columnPlaces = placesIn(columnsBefore), rowPlaces = placesIn(rowsBefore);
    using Lost = MergeResult::LostEdit;
    // Text written here is lost with its column or row, saved before or not, and so is an earlier
    // text of this replica's that another replaced untold: its writer was told it was kept. A cell
    // left empty here loses nothing worth telling.
    const auto lostCell = [&](const SVTableCellKey& key, const Cell& cell, Lost::Kind kind) {
        if (!cell.writtenHere && !cell.textWrittenHere)
            return;
        const auto tell = [&](const NSAttributedString& text) {
            result.lostOwnEdits.push_back(
                {kind, key, placeIn(columnPlaces, key.first), placeIn(rowPlaces, key.second), text});
        };
        if (cell.writtenHere)
            for (const auto& replaced : cell.writtenHere->replaced)
                tell(replaced);
        if (cell.textWrittenHere)
            tell(cell.text);
    };
    std::unordered_set<NSUUID> removedColumns(columnLosses.removedByOther.begin(),
                                              columnLosses.removedByOther.end());
    for (const auto& column : columnLosses.removedByOther)
        for (auto it = _cells.lower_bound({column, NSUUID::nullUUID()});
             it != _cells.end() && it->first.first == column; ++it)
            lostCell(it->first, it->second, Lost::Kind::cellOfRemovedColumn);
    for (const auto& row : rowLosses.removedByOther)
        for (const auto& [column, item] : _columns.items())
            if (!removedColumns.contains(column))
                if (auto it = _cells.find({column, row}); it != _cells.end())
                    lostCell(it->first, it->second, Lost::Kind::cellOfRemovedRow);
    for (const auto& column : columnLosses.undoneMoves)
        result.lostOwnEdits.push_back({Lost::Kind::columnMove,
                                       {column, NSUUID::nullUUID()},
                                       placeIn(columnPlaces, column),
                                       NSNotFound,
                                       {}});
    for (const auto& row : rowLosses.undoneMoves)
        result.lostOwnEdits.push_back(
            {Lost::Kind::rowMove, {NSUUID::nullUUID(), row}, NSNotFound, placeIn(rowPlaces, row), {}});
    for (const auto& column : columnLosses.movedAndRemovedByOther)
        result.lostOwnEdits.push_back({Lost::Kind::columnMoveOfRemoved,
                                       {column, NSUUID::nullUUID()},
                                       placeIn(columnPlaces, column),
                                       NSNotFound,
                                       {}});
    for (const auto& row : rowLosses.movedAndRemovedByOther)
        result.lostOwnEdits.push_back({Lost::Kind::rowMoveOfRemoved,
                                       {NSUUID::nullUUID(), row},
                                       NSNotFound,
                                       placeIn(rowPlaces, row),
                                       {}});
}

bool SVTableVersionedDocument::operator==(const SVTableVersionedDocument& other) const {
    if (!(_columns == other._columns) || !(_rows == other._rows) || _rightToLeft != other._rightToLeft ||
        _directionStamp != other._directionStamp || _cells.size() != other._cells.size())
        return false;
    for (const auto& [key, cell] : _cells) {
        auto it = other._cells.find(key);
        if (it == other._cells.end() || it->second.stamp != cell.stamp || !(it->second.text == cell.text) ||
            it->second.edits != cell.edits)
            return false;
    }
    return true;
}

namespace {
void writeStamp(NSBinaryWriter& w, const SVTableStamp& stamp) {
    w.u64(stamp.clock);
    w.str(stamp.replica);
}
SVTableStamp readStamp(NSBinaryReader& r) {
    SVTableStamp stamp;
    stamp.clock = r.u64();
    stamp.replica = r.str();
    if (stamp.replica.size() > kMaxReplicaLength)
        r.fail();
    return stamp;
}
void writeUUID(NSBinaryWriter& w, const NSUUID& uuid) {
    w.raw(std::span<const uint8_t>(uuid.bytes.data(), uuid.bytes.size()));
}
NSUUID readUUID(NSBinaryReader& r) {
    std::array<uint8_t, 16> raw{};
    if (const uint8_t* bytes = r.take(16))
        std::copy(bytes, bytes + 16, raw.begin());
    return NSUUID(raw);
}
void writeAxis(NSBinaryWriter& w, const SVTableAxis& axis) {
    // Sorted by UUID so that equal documents give equal bytes.
    std::vector<NSUUID> ids;
    for (const auto& [identifier, item] : axis.items())
        ids.push_back(identifier);
    std::sort(ids.begin(), ids.end());
    w.u32(static_cast<uint32_t>(ids.size()));
    for (const auto& identifier : ids) {
        const auto& item = *axis.item(identifier);
        writeUUID(w, identifier);
        w.u32(static_cast<uint32_t>(item.position.size()));
        w.raw(std::string_view(item.position));
        writeStamp(w, item.positionStamp);
        w.u8(item.alive ? 1 : 0);
        writeStamp(w, item.aliveStamp);
    }
}
// Reads an axis's items, handing each to `take`, which answers false for an identifier met twice.
template <typename Take> bool readAxis(NSBinaryReader& r, uint64_t& maxClock, Take&& take) {
    const uint32_t n = r.count(16 + 4 + 12 + 1 + 12);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        NSUUID identifier = readUUID(r);
        SVTableAxis::Item item;
        NSData key = r.blob(NSBinaryLengthWidth::Bits32);
        if (key.bytes.size() > kMaxPositionKeyLength)
            return false;
        item.position.assign(key.bytes.begin(), key.bytes.end());
        item.positionStamp = readStamp(r);
        item.alive = r.flag();
        item.aliveStamp = readStamp(r);
        if (!r.ok())
            return false;
        maxClock = std::max({maxClock, item.positionStamp.clock, item.aliveStamp.clock});
        if (!take(identifier, std::move(item)))
            return false;
    }
    return r.ok();
}

// A cell's text as stored (a note text document), checked.
std::optional<std::shared_ptr<TTMergeableAttributedString>> readCellText(const NSData& bytes) {
    auto text = TTMergeableAttributedString::fromData(bytes, kCellTextReplica);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// The one reader of the stored form: it checks the layout and hands each part, in the order
// stored, to `into`, which keeps what it needs of it (the whole document to edit and merge, or
// what a view shows) and may refuse it:
//   into.header(rightToLeft, directionStamp)
//   into.column(identifier, item), into.row(identifier, item): false for an identifier met twice
//   into.axesRead(): an error to refuse the table before any cell is read
//   into.cell(key, stamp, bytes): an error to refuse the table
//   into.finish(clock): the latest clock of every stamp read
template <typename Into> std::optional<NSError> readStoredForm(const NSData& data, Into& into) {
    NSBinaryReader r(data);
    if (!r.expect("SVTD"))
        return malformed("missing signature");
    const uint16_t version = r.u16();
    if (!r.ok())
        return malformed("truncated header");
    if (version != kDocumentVersion)
        return NSError(SVTableDocumentErrorDomain, SVTableDocumentErrorUnsupportedVersion,
                       {{NSLocalizedDescriptionKey, NSAny("Unsupported table document version")}});
    uint64_t maxClock = r.u64();
    const bool rightToLeft = r.flag();
    SVTableStamp direction = readStamp(r);
    maxClock = std::max(maxClock, direction.clock);
    if (!r.ok())
        return malformed("truncated header");
    into.header(rightToLeft, std::move(direction));
    if (!readAxis(r, maxClock,
                  [&](const NSUUID& id, SVTableAxis::Item item) { return into.column(id, std::move(item)); }))
        return malformed("bad columns");
    if (!readAxis(r, maxClock,
                  [&](const NSUUID& id, SVTableAxis::Item item) { return into.row(id, std::move(item)); }))
        return malformed("bad rows");
    if (auto refused = into.axesRead())
        return refused;
    const uint32_t cells = r.count(16 + 16 + 12 + 4);
    for (uint32_t i = 0; i < cells && r.ok(); ++i) {
        SVTableCellKey key{readUUID(r), readUUID(r)};
        SVTableStamp stamp = readStamp(r);
        NSData textData = r.blob(NSBinaryLengthWidth::Bits32);
        if (!r.ok())
            break;
        maxClock = std::max(maxClock, stamp.clock);
        if (auto refused = into.cell(key, std::move(stamp), std::move(textData)))
            return refused;
    }
    if (!r.ok())
        return malformed("truncated");
    if (!r.atEnd())
        return malformed("trailing bytes");
    into.finish(maxClock);
    return std::nullopt;
}
} // namespace

NSData SVTableVersionedDocument::archivedData() const {
    auto written = [&](const SVTableCellKey& key) {
        const auto* column = _columns.item(key.first);
        const auto* row = _rows.item(key.second);
        return column && row && column->alive && row->alive;
    };
    // The bytes are counted first and the buffer taken once at its full size: growing it by
    // doubling would hold the old and the new buffer at once and leave up to half of it unused
    // in the stored value. Counting serialises each cell's text once more, which costs time but
    // never more than one cell's text of memory.
    auto stampSize = [](const SVTableStamp& stamp) { return size_t{8 + 4} + stamp.replica.size(); };
    auto axisSize = [&](const SVTableAxis& axis) {
        size_t size = 4;
        for (const auto& [identifier, item] : axis.items())
            size += 16 + 4 + item.position.size() + stampSize(item.positionStamp) + 1 +
                    stampSize(item.aliveStamp);
        return size;
    };
    size_t total = 4 + 2 + 8 + 1 + stampSize(_directionStamp) + axisSize(_columns) + axisSize(_rows) + 4;
    for (const auto& [key, cell] : _cells)
        if (written(key))
            total += 16 + 16 + stampSize(cell.stamp) + 4 +
                     (cell.storedBytes ? cell.storedBytes->length() : cellBytes(cell).length());

    NSBinaryWriter w;
    w.reserve(total);
    w.raw(std::string_view("SVTD"));
    w.u16(kDocumentVersion);
    w.u64(_clock);
    w.u8(_rightToLeft ? 1 : 0);
    writeStamp(w, _directionStamp);
    writeAxis(w, _columns);
    writeAxis(w, _rows);
    const size_t countAt = w.reserveU32();
    uint32_t count = 0;
    for (const auto& [key, cell] : _cells) {
        if (!written(key))
            continue;
        writeUUID(w, key.first);
        writeUUID(w, key.second);
        writeStamp(w, cell.stamp);
        if (cell.storedBytes)
            w.blob(*cell.storedBytes, NSBinaryLengthWidth::Bits32);
        else
            w.blob(cellBytes(cell), NSBinaryLengthWidth::Bits32);
        ++count;
    }
    w.patchU32(countAt, count);
    return std::move(w).data();
}

void SVTableVersionedDocument::keepUnknownFieldsOfStoredBytes(Cell& cell) {
    auto bytes = std::exchange(cell.storedBytes, nullptr);
    if (!bytes)
        return;
    // The bytes were read as a cell's text once: what parsed then parses now.
    auto parsed =
        NSJSONValue::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->length()));
    if (!parsed || !parsed->isObject())
        return;
    auto unknown = std::make_shared<SVTableCellUnknownFields>();
    for (const auto& [name, value] : parsed->items())
        if (!isKnownCellMember(name))
            unknown->members[name] = value;
    NSUInteger location = 0;
    if (const auto* runs = parsed->find("runs"); runs && runs->isArray())
        for (const auto& run : runs->arrayValue()) {
            const NSUInteger length = run.value<uint64_t>("length", 0);
            NSJSONValue attributes = NSJSONValue::object();
            if (const auto* stored = run.find("attributes"); stored && stored->isObject())
                for (const auto& [name, value] : stored->items())
                    if (!TTIsStoredAttributeName(name))
                        attributes[name] = value;
            if (!attributes.empty() && length > 0)
                unknown->runs.push_back({NSMakeRange(location, length), std::move(attributes)});
            location += length;
        }
    if (unknown->members.empty() && unknown->runs.empty())
        return;
    unknown->baseText = cell.text.string();
    cell.unknownFields = std::move(unknown);
}

NSData SVTableVersionedDocument::cellBytes(const Cell& cell) const {
    if (cell.storedBytes)
        return *cell.storedBytes;
    // Cell texts carry only the edit records the cell keeps (none for typed cells; their stamps
    // are the cells' own), so that equal documents give equal bytes.
    auto text = TTMergeableAttributedString::make(kCellTextReplica);
    text->setAttributedString(cell.text);
    text->setEdits(cell.edits);
    NSData fresh = text->serializedData();
    if (!cell.unknownFields)
        return fresh;
    const SVTableCellUnknownFields& unknown = *cell.unknownFields;
    auto document =
        NSJSONValue::parse(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.length()));
    if (!document || !document->isObject())
        return fresh;
    for (const auto& [name, value] : unknown.members.items())
        if (!document->contains(name))
            (*document)[name] = value;
    // The unknown attributes stay on the characters that kept their place through the edits.
    std::vector<SVTableCellUnknownFields::Run> kept;
    const KeptAcrossChange change(unknown.baseText, cell.text.string());
    for (const auto& run : unknown.runs)
        change.visitKept(run.range, [&](NSRange range) { kept.push_back({range, run.attributes}); });
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.range.location < b.range.location; });
    if (!kept.empty()) {
        NSJSONValue runs = NSJSONValue::array();
        const auto append = [&](NSUInteger length, NSJSONValue attributes) {
            if (length == 0)
                return;
            if (!runs.empty() && runs.back()["attributes"] == attributes) {
                runs.back()["length"] = runs.back()["length"].get<uint64_t>() + length;
                return;
            }
            runs.push_back(NSJSONValue{{"length", length}, {"attributes", std::move(attributes)}});
        };
        NSUInteger at = 0;
        auto next = kept.begin();
        for (const auto& run : (*document)["runs"].arrayValue()) {
            const NSUInteger end = at + run.value<uint64_t>("length", 0);
            // Split the run where a kept part starts or ends inside it.
            while (at < end) {
                while (next != kept.end() && NSMaxRange(next->range) <= at)
                    ++next;
                NSJSONValue attributes = run["attributes"];
                NSUInteger stop = end;
                if (next != kept.end() && next->range.location <= at) {
                    for (const auto& [name, value] : next->attributes.items())
                        if (!attributes.contains(name))
                            attributes[name] = value;
                    stop = std::min(end, NSMaxRange(next->range));
                } else if (next != kept.end()) {
                    stop = std::min(end, next->range.location);
                }
                append(stop - at, std::move(attributes));
                at = stop;
            }
        }
        (*document)["runs"] = std::move(runs);
    }
    return NSData::fromString(document->dump(NSJSONWriteOptions{.sortedKeys = true}));
}

std::expected<SVTableVersionedDocument, NSError> SVTableVersionedDocument::fromData(const NSData& data,
                                                                                    std::string replicaID) {
    return read(data, std::move(replicaID), nullptr, false);
}

std::expected<SVTableVersionedDocument, NSError>
SVTableVersionedDocument::fromDataWithinCellLimit(const NSData& data, std::string replicaID,
                                                  const std::string& noteTitle, bool wouldHave,
                                                  const SVTableShapeCheck& check) {
    return read(data, std::move(replicaID), &noteTitle, wouldHave, check ? &check : nullptr);
}

std::expected<SVTableVersionedDocument, NSError>
SVTableVersionedDocument::read(const NSData& data, std::string replicaID, const std::string* limitNoteTitle,
                               bool wouldHave, const SVTableShapeCheck* check) {
    struct Reading {
        SVTableVersionedDocument document;
        const std::string* limitNoteTitle;
        bool wouldHave;
        const SVTableShapeCheck* check = nullptr;

        void header(bool rightToLeft, SVTableStamp direction) {
            document._rightToLeft = rightToLeft;
            document._directionStamp = std::move(direction);
        }
        static bool take(SVTableAxis& axis, const NSUUID& identifier, SVTableAxis::Item item) {
            if (axis.item(identifier))
                return false;
            axis.setItem(identifier, std::move(item));
            return true;
        }
        bool column(const NSUUID& identifier, SVTableAxis::Item item) {
            return take(document._columns, identifier, std::move(item));
        }
        bool row(const NSUUID& identifier, SVTableAxis::Item item) {
            return take(document._rows, identifier, std::move(item));
        }
        std::optional<NSError> axesRead() const {
            const size_t columns = document._columns.count(), rows = document._rows.count();
            if (limitNoteTitle && SVTableExceedsCellLimit(columns, rows))
                return SVTableCellLimitError(SVTableCellCount(columns, rows), *limitNoteTitle, wouldHave);
            if (check && *check)
                return (*check)(columns, rows);
            return std::nullopt;
        }
        std::optional<NSError> cell(const SVTableCellKey& key, SVTableStamp stamp, NSData bytes) {
            if (!document._columns.item(key.first) || !document._rows.item(key.second))
                return malformed("cell of an unknown column or row");
            if (document._cells.contains(key))
                return malformed("duplicate cell");
            auto text = readCellText(bytes);
            if (!text)
                return malformed("bad cell text");
            Cell cell;
            cell.stamp = std::move(stamp);
            cell.text = (*text)->attributedString();
            cell.edits = (*text)->edits();
            cell.storedBytes = std::make_shared<const NSData>(std::move(bytes));
            document._cells.emplace(key, std::move(cell));
            return std::nullopt;
        }
        void finish(uint64_t clock) { document._clock = clock; }
    } reading{SVTableVersionedDocument(std::move(replicaID)), limitNoteTitle, wouldHave, check};
    if (auto refused = readStoredForm(data, reading))
        return std::unexpected(std::move(*refused));
    return std::move(reading.document);
}

std::expected<SVTableVersionedDocument, NSError>
SVTableVersionedDocument::fromDataForShowing(const NSData& data, const std::string& noteTitle) {
    // The axes keep their live order and each identifier's place in it; the cells their
    // characters in one buffer. Nothing of the stamps, keys or stored bytes is kept.
    struct Reading {
        explicit Reading(const std::string& title) : noteTitle(title) {}
        const std::string& noteTitle;
        bool rightToLeft = false;
        struct Item {
            std::string position;
            NSUUID identifier;
        };
        struct Axis {
            std::vector<Item> live;
            std::unordered_map<NSUUID, NSUInteger> places; // every identifier read
            std::vector<NSUUID> order;

            bool take(const NSUUID& identifier, SVTableAxis::Item item) {
                if (!places.emplace(identifier, NSNotFound).second)
                    return false;
                if (item.alive)
                    live.push_back({std::move(item.position), identifier});
                return true;
            }
            // The order SVTableAxis::order() gives: by key, then by identifier.
            void placeLive() {
                std::sort(live.begin(), live.end(), [](const Item& a, const Item& b) {
                    return a.position != b.position ? a.position < b.position : a.identifier < b.identifier;
                });
                order.reserve(live.size());
                for (const auto& item : live) {
                    places[item.identifier] = order.size();
                    order.push_back(item.identifier);
                }
                std::vector<Item>().swap(live);
            }
        } columns, rows;
        std::shared_ptr<SVTableShownCells> shown = std::make_shared<SVTableShownCells>();
        // The cells of removed columns or rows, kept only to find one stored twice.
        std::set<SVTableCellKey> notLive;
        std::u16string scratch; // the text of a cell of a removed column or row, checked

        void header(bool rtl, SVTableStamp) { rightToLeft = rtl; }
        bool column(const NSUUID& identifier, SVTableAxis::Item item) {
            return columns.take(identifier, std::move(item));
        }
        bool row(const NSUUID& identifier, SVTableAxis::Item item) {
            return rows.take(identifier, std::move(item));
        }
        std::optional<NSError> axesRead() {
            columns.placeLive();
            rows.placeLive();
            const size_t c = columns.order.size(), r = rows.order.size();
            if (SVTableExceedsCellLimit(c, r))
                return SVTableCellLimitError(SVTableCellCount(c, r), noteTitle, false);
            shown->rows = r;
            shown->cells.resize(c * r);
            shown->columnsWritten.resize(c);
            return std::nullopt;
        }
        std::optional<NSError> cell(const SVTableCellKey& key, SVTableStamp, NSData bytes) {
            const auto column = columns.places.find(key.first);
            const auto row = rows.places.find(key.second);
            if (column == columns.places.end() || row == rows.places.end())
                return malformed("cell of an unknown column or row");
            const bool live = column->second != NSNotFound && row->second != NSNotFound;
            SVTableShownCells::Cell* slot =
                live ? &shown->cells[column->second * shown->rows + row->second] : nullptr;
            if (live ? slot->kind != SVTableShownCells::kUnwritten : !notLive.insert(key).second)
                return malformed("duplicate cell");
            // A cell of plain text, as nearly every cell is, is checked and its characters taken
            // in one pass over its bytes; any other is read whole, as the editor reads it.
            std::u16string& into = live ? shown->characters : scratch;
            const size_t start = into.size();
            if (TTMergeableAttributedString::appendPlainTextOfData(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()), into)) {
                if (!live) {
                    scratch.clear();
                    return std::nullopt;
                }
                shown->columnsWritten[column->second] = true;
                slot->start = start;
                slot->length = static_cast<uint32_t>(into.size() - start);
                slot->kind = SVTableShownCells::kPlain;
                return std::nullopt;
            }
            auto text = readCellText(bytes);
            if (!text)
                return malformed("bad cell text");
            if (!live)
                return std::nullopt;
            shown->columnsWritten[column->second] = true;
            const NSAttributedString& read = (*text)->attributedString();
            bool plain = (*text)->edits().empty();
            if (plain)
                read.enumerateAttributesInRange(NSMakeRange(0, read.length()),
                                                NSAttributedStringEnumerationOptions{},
                                                [&](const NSAttributes& attributes, NSRange, bool& stop) {
                                                    plain = attributes.empty();
                                                    stop = !plain;
                                                });
            if (plain) {
                const std::u16string& characters = read.string();
                slot->start = shown->characters.size();
                slot->length = static_cast<uint32_t>(characters.size());
                slot->kind = SVTableShownCells::kPlain;
                shown->characters += characters;
            } else {
                slot->kind = static_cast<int32_t>(shown->rich.size());
                shown->rich.push_back({read, (*text)->edits()});
            }
            return std::nullopt;
        }
        void finish(uint64_t) {}
    } reading(noteTitle);
    if (auto refused = readStoredForm(data, reading))
        return std::unexpected(std::move(*refused));
    SVTableVersionedDocument document;
    document._rightToLeft = reading.rightToLeft;
    document._columns.setShownOrder(std::move(reading.columns.order), std::move(reading.columns.places));
    document._rows.setShownOrder(std::move(reading.rows.order), std::move(reading.rows.places));
    reading.shown->characters.shrink_to_fit();
    document._shown = std::move(reading.shown);
    return document;
}

// ---- Writing a new table's stored form ------------------------------------------------------

namespace {
// Random (version 4) identifiers, their bytes drawn from the system in large reads: made one
// at a time, a table at the cell limit spent most of a second on a million separate draws.
std::vector<NSUUID> newTableIdentifiers(NSUInteger count) {
    std::vector<NSUUID> made;
    made.reserve(count);
    std::array<uint8_t, 4096> pool;
    size_t taken = pool.size();
    for (NSUInteger i = 0; i < count; ++i) {
        if (taken == pool.size()) {
            size_t filled = 0;
            while (filled < pool.size()) {
                const ssize_t got = ::getrandom(pool.data() + filled, pool.size() - filled, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                filled += static_cast<size_t>(got);
            }
            if (filled < pool.size()) {
                // No system draw: each identifier as any other is made.
                for (; i < count; ++i)
                    made.emplace_back();
                break;
            }
            taken = 0;
        }
        std::array<uint8_t, 16> raw;
        std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(taken), raw.size(), raw.begin());
        taken += raw.size();
        raw[6] = static_cast<uint8_t>((raw[6] & 0x0F) | 0x40);
        raw[8] = static_cast<uint8_t>((raw[8] & 0x3F) | 0x80);
        made.emplace_back(raw);
    }
    std::sort(made.begin(), made.end());
    return made;
}
} // namespace

SVTableStoredFormWriter::SVTableStoredFormWriter(NSUInteger columns, NSUInteger rows, std::string replicaID)
    : _replicaID(replicaID.empty() ? NSUUID().UUIDString() : std::move(replicaID)) {
    // Each axis's identifiers are given in the order of their places, which their keys follow:
    // the stored form lists an axis by identifier, so it is then listed in its order, and no map of
    // the items is needed to write it.
    _rows = newTableIdentifiers(rows);
    _columns = newTableIdentifiers(columns);
    // Stamped as a table grows: its rows, then its columns, then each cell as it is written.
    _clock = _rows.size() + _columns.size();
}

void SVTableStoredFormWriter::setCell(NSUInteger column, NSUInteger row, const NSAttributedString& text,
                                      std::vector<TTTextEdit> edits) {
    if (column >= _columns.size() || row >= _rows.size())
        return;
    auto mergeable = TTMergeableAttributedString::make(kCellTextReplica);
    mergeable->setAttributedString(text);
    mergeable->setEdits(std::move(edits));
    const NSData bytes = mergeable->serializedData();
    NSBinaryWriter w;
    writeUUID(w, _columns[column]);
    writeUUID(w, _rows[row]);
    writeStamp(w, SVTableStamp{++_clock, _replicaID});
    w.blob(bytes, NSBinaryLengthWidth::Bits32);
    // Kept in blocks, not one buffer grown by doubling, which would at times hold its old and its
    // new copy at once. A block is larger than the most the allocator keeps in its own heap (32 MB),
    // so each is mapped for itself and handed back to the system as soon as finish() has copied
    // it: blocks from the heap stayed held by the process beside the buffer they went into. Pages
    // of a block not yet written are not held.
    constexpr size_t kBlockBytes = 33u << 20;
    const auto& entry = w.bytes();
    if (_cells.empty() || _cells.back().size() + entry.size() > kBlockBytes) {
        _cells.emplace_back();
        _cells.back().reserve(std::max(kBlockBytes, entry.size()));
    }
    _cells.back().insert(_cells.back().end(), entry.begin(), entry.end());
    ++_cellCount;
}

NSData SVTableStoredFormWriter::finish(bool rightToLeft) && {
    SVTableStamp direction;
    if (rightToLeft)
        direction = SVTableStamp{++_clock, _replicaID};
    NSBinaryWriter w;
    SeveralKeys columnKeys({}, {}, _columns.size()), rowKeys({}, {}, _rows.size());
    auto writeItems = [&](const std::vector<NSUUID>& identifiers, SeveralKeys& keys, uint64_t firstClock) {
        w.u32(static_cast<uint32_t>(identifiers.size()));
        for (size_t i = 0; i < identifiers.size(); ++i) {
            const std::string key = keys.next();
            const SVTableStamp stamp{firstClock + i, _replicaID};
            writeUUID(w, identifiers[i]);
            w.u32(static_cast<uint32_t>(key.size()));
            w.raw(std::string_view(key));
            writeStamp(w, stamp);
            w.u8(1);
            writeStamp(w, stamp);
        }
    };
    size_t cellBytes = 0;
    for (const auto& block : _cells)
        cellBytes += block.size();
    // The buffer is taken once at its size, as archivedData takes it.
    const size_t stampBytes = 8 + 4 + _replicaID.size();
    auto axisBytes = [&](size_t count, const SeveralKeys& keys) {
        return 4 + count * (16 + 4 + keys.keyLength() + 2 * stampBytes + 1);
    };
    w.reserve(4 + 2 + 8 + 1 + (rightToLeft ? stampBytes : 8 + 4) + axisBytes(_columns.size(), columnKeys) +
              axisBytes(_rows.size(), rowKeys) + 4 + cellBytes);
    w.raw(std::string_view("SVTD"));
    w.u16(kDocumentVersion);
    w.u64(_clock);
    w.u8(rightToLeft ? 1 : 0);
    writeStamp(w, direction);
    writeItems(_columns, columnKeys, _rows.size() + 1);
    writeItems(_rows, rowKeys, 1);
    w.u32(_cellCount);
    for (auto& block : _cells) {
        w.raw(std::span<const uint8_t>(block.data(), block.size()));
        std::vector<uint8_t>().swap(block);
    }
    _cells.clear();
    return std::move(w).data();
}

// ---- Making a new table to be shown ---------------------------------------------------------

SVTableShownFormBuilder::SVTableShownFormBuilder(NSUInteger columns, NSUInteger rows, bool rightToLeft)
    : _columns(newTableIdentifiers(columns)), _rows(newTableIdentifiers(rows)), _rightToLeft(rightToLeft),
      _shown(std::make_shared<SVTableShownCells>()) {
    _shown->rows = _rows.size();
    _shown->cells.resize(_columns.size() * _rows.size());
    _shown->columnsWritten.resize(_columns.size());
}

SVTableShownFormBuilder::~SVTableShownFormBuilder() = default;

void SVTableShownFormBuilder::setCell(NSUInteger column, NSUInteger row, const NSAttributedString& text,
                                      std::vector<TTTextEdit> edits) {
    if (column >= _columns.size() || row >= _rows.size())
        return;
    SVTableShownCells::Cell& slot = _shown->cells[column * _shown->rows + row];
    if (slot.kind != SVTableShownCells::kUnwritten)
        return;
    _shown->columnsWritten[column] = true;
    auto plainText = [](const NSAttributedString& string, const std::vector<TTTextEdit>& records) {
        bool plain = records.empty();
        if (plain)
            string.enumerateAttributesInRange(NSMakeRange(0, string.length()),
                                              NSAttributedStringEnumerationOptions{},
                                              [&](const NSAttributes& attributes, NSRange, bool& stop) {
                                                  plain = attributes.empty();
                                                  stop = !plain;
                                              });
        return plain;
    };
    if (!plainText(text, edits)) {
        // Taken through the cell's text model as a stored cell would be, so that its attributes and
        // edit records read as the stored form's would; it may turn out plain.
        auto mergeable = TTMergeableAttributedString::make(kCellTextReplica);
        mergeable->setAttributedString(text);
        mergeable->setEdits(std::move(edits));
        const NSAttributedString& read = mergeable->attributedString();
        if (!plainText(read, mergeable->edits())) {
            slot.kind = static_cast<int32_t>(_shown->rich.size());
            _shown->rich.push_back({read, mergeable->edits()});
            return;
        }
        slot.start = _shown->characters.size();
        slot.length = static_cast<uint32_t>(read.length());
        slot.kind = SVTableShownCells::kPlain;
        _shown->characters += read.string();
        return;
    }
    slot.start = _shown->characters.size();
    slot.length = static_cast<uint32_t>(text.length());
    slot.kind = SVTableShownCells::kPlain;
    _shown->characters += text.string();
}

SVTableVersionedDocument SVTableShownFormBuilder::finish() && {
    auto places = [](const std::vector<NSUUID>& order) {
        std::unordered_map<NSUUID, NSUInteger> made;
        made.reserve(order.size());
        for (NSUInteger i = 0; i < order.size(); ++i)
            made.emplace(order[i], i);
        return made;
    };
    SVTableVersionedDocument document;
    document._rightToLeft = _rightToLeft;
    auto columnPlaces = places(_columns);
    document._columns.setShownOrder(std::move(_columns), std::move(columnPlaces));
    auto rowPlaces = places(_rows);
    document._rows.setShownOrder(std::move(_rows), std::move(rowPlaces));
    _shown->characters.shrink_to_fit();
    document._shown = std::move(_shown);
    return document;
}

// The constants SVTableVersionedDocument.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain SVTableDocumentErrorDomain = "com.corvane.velloe.table-document";
