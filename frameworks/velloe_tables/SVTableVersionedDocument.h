#pragma once
// The replicated form of a table: its columns and rows as ordered sets of UUIDs and its cells'
// texts, built so that two replicas edited apart merge into the same table whatever the order of
// merging (commutative, associative, idempotent).
//
// Every value is a register stamped with (clock, replica): a merge keeps the higher stamp.
//  - A column or row has a position key (bytes; order by key, then UUID) and a liveness flag. An
//    insert gives a key between its neighbours, a move a new key, a removal clears the flag and
//    an undone removal sets it again; so concurrent inserts both survive and a moved row keeps
//    its identity.
//  - A cell holds its whole text (last writer wins).
//  - The writing direction is one register.
//
// Byte form (archivedData, little endian, checked on reading):
//   "SVTD" u16 version(1) u64 clock  u8 rightToLeft  stamp
//   u32 column count, columns; u32 row count, rows      (item: 16-byte UUID, blob32 key, stamp,
//                                                         u8 alive, stamp)
//   u32 cell count, cells  (column UUID, row UUID, stamp, blob32 note text document with the
//                           cell's edit records)
//   stamp = u64 clock, str replica
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/TTTextEdit.h"
#include "velloe_tables/SVTableCellLimit.h"
#include "velloe_tables/SVTableLostEditKind.h"
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

extern const NSErrorDomain SVTableDocumentErrorDomain;
enum : int64_t {
    SVTableDocumentErrorMalformed = 1,
    SVTableDocumentErrorUnsupportedVersion = 2,
    // A table of more cells than a table may have (SVTableCellLimit.h).
    SVTableDocumentErrorTooManyCells = 3,
};

struct SVTableStamp {
    uint64_t clock = 0;
    std::string replica;
    auto operator<=>(const SVTableStamp&) const = default;
};

using SVTableCellKey = std::pair<NSUUID, NSUUID>; // column, row

// Whose text a cell keeps when both sides of a merge wrote it.
enum class SVTableCellConflict {
    // Replicas merging as equals: the later stamp.
    laterStampWins,
    // A working copy merging the version in the store: a cell edited here since it was read
    // gives way to a text another replica saved meanwhile, since that one was saved (and its
    // writer told so) first.
    savedVersionWins,
};

// One ordered axis (the columns or the rows).
class SVTableAxis {
public:
    struct Item {
        std::string position;
        SVTableStamp positionStamp;
        bool alive = true;
        SVTableStamp aliveStamp;
        bool operator==(const Item&) const = default;
    };

    // The live identifiers in order.
    const std::vector<NSUUID>& order() const;
    NSUInteger count() const { return order().size(); }
    // NSNotFound for an identifier that is not live.
    NSUInteger indexOf(const NSUUID& identifier) const;
    bool contains(const NSUUID& identifier) const { return indexOf(identifier) != NSNotFound; }
    const Item* item(const NSUUID& identifier) const;
    const std::unordered_map<NSUUID, Item>& items() const { return _items; }

    // Puts the identifier (new or removed) live at `index` of the live order.
    void insert(const NSUUID& identifier, NSUInteger index, const SVTableStamp& stamp);
    // Puts new identifiers live from `index` on, in order, each with the stamp `stamp` answers.
    // Their keys share one prefix and differ in a counter as long as the count needs, so the
    // keys of n items inserted together grow with log n, not with n.
    void insertSeveral(const std::vector<NSUUID>& identifiers, NSUInteger index,
                       const std::function<SVTableStamp()>& stamp);
    void remove(const NSUUID& identifier, const SVTableStamp& stamp);
    // Puts a removed identifier live again where its key places it.
    void restore(const NSUUID& identifier, const SVTableStamp& stamp);
    // Moves a live identifier so that it ends at `toIndex` of the live order.
    void move(const NSUUID& identifier, NSUInteger toIndex, const SVTableStamp& stamp);
    // Answers whether anything changed. `lost`, when given, receives the identifiers whose move
    // by this replica not yet seen in `other` gave way to a later move there, those that `other`
    // removed, of those the ones this replica had moved without the move being seen there, and
    // those removed here whose removal `other` has not seen (still live there).
    struct MergeLosses {
        std::vector<NSUUID> undoneMoves;
        std::vector<NSUUID> removedByOther;
        std::vector<NSUUID> movedAndRemovedByOther;
        std::vector<NSUUID> removedHereNotThere;
    };
    [[nodiscard]] bool merge(const SVTableAxis& other, MergeLosses* lost = nullptr);
    // Adds an item read from bytes (the caller checks uniqueness).
    void setItem(const NSUUID& identifier, Item item);
    // The live order of an axis read only to be shown, with the place of each identifier read
    // (NSNotFound for one not live): no item is kept, so the axis is not to be edited or merged.
    void setShownOrder(std::vector<NSUUID> order, std::unordered_map<NSUUID, NSUInteger> places);
    // Whether the item's place was set by a move of this replica that no merge has yet seen
    // saved (kept in memory only).
    bool hasUnsavedMove(const NSUUID& identifier) const { return _unsavedMoves.contains(identifier); }
    // The moves of this replica stamped at `clock` or before are saved (see
    // SVTableVersionedDocument::takeInOwnSave).
    void takeInOwnSave(uint64_t clock);

    bool operator==(const SVTableAxis& other) const { return _items == other._items; }

    // A key strictly between two keys ("" below as the start, and above as the end).
    static std::string keyBetween(const std::string& below, const std::string& above);

private:
    void invalidate() { _orderValid = false; }
    std::string keyForIndex(NSUInteger index, const NSUUID* skipping) const;
    // The key for a place at `index`, as keyForIndex, except between two neighbours whose keys
    // tie (two replicas that added an item at one place at once): no key fits strictly between
    // equal keys, so the tied items from `index` on are given new keys, in their order, above the
    // answer and below the next different key (stamped `stamp`). `rekeyed` tells whether any was.
    std::string keyForPlaceAt(NSUInteger index, const NSUUID* skipping, const SVTableStamp& stamp,
                              bool& rekeyed);
    // Whether `key` sorts strictly between the kept order's items at `index - 1` and `index`.
    bool fitsAt(const std::string& key, NSUInteger index) const;
    // Puts the identifier into the kept order at `index` (its key fits there).
    void placeAt(const NSUUID& identifier, NSUInteger index);

    std::unordered_map<NSUUID, Item> _items;
    // The live identifiers sorted by (key, UUID), kept in step by each edit where it can be (an
    // insert, removal or move then costs a shift of the list, not a sort), sorted afresh when not.
    mutable std::vector<NSUUID> _order;
    mutable bool _orderValid = true;
    // The place of each identifier in `_order`; the entries of the places below `_indexedBelow` are
    // right, the others are brought up to date on the next look-up that needs them. So a run of
    // edits at one place (a block of columns undone from its end, say) re-indexes nothing before
    // that place.
    mutable std::unordered_map<NSUUID, NSUInteger> _indexes;
    mutable NSUInteger _indexedBelow = 0;
    // The position stamps of this replica's moves not yet seen in a merged version.
    std::unordered_map<NSUUID, SVTableStamp> _unsavedMoves;
};

// The identifiers in both orders whose place among the others changed: those of `after` outside
// one longest run that keeps its relative order from `before`. O(n log n), so a paste of
// thousands of columns undone or redone costs about what it added.
std::vector<NSUUID> SVTableMovedIdentifiers(const std::vector<NSUUID>& before,
                                            const std::vector<NSUUID>& after);

class SVTableVersionedDocument {
public:
    explicit SVTableVersionedDocument(std::string replicaID = {});

    const std::string& replicaID() const { return _replicaID; }
    void setReplicaID(std::string replicaID) { _replicaID = std::move(replicaID); }
    uint64_t clock() const { return _clock; }
    // A new stamp of this replica, later than every stamp seen so far.
    SVTableStamp nextStamp();

    SVTableAxis& columns() { return _columns; }
    const SVTableAxis& columns() const { return _columns; }
    SVTableAxis& rows() { return _rows; }
    const SVTableAxis& rows() const { return _rows; }

    bool isRightToLeft() const { return _rightToLeft; }
    void setRightToLeft(bool rightToLeft);

    // The cell's text; nullptr when the cell was never written.
    const NSAttributedString* cellText(const NSUUID& column, const NSUUID& row) const;
    // The same as a value (empty when never written), and its characters: a document read to be
    // shown makes them from its compact form without keeping them.
    NSAttributedString cellAttributedString(const NSUUID& column, const NSUUID& row) const;
    std::u16string cellString(const NSUUID& column, const NSUUID& row) const;
    bool hasCellText(const NSUUID& column, const NSUUID& row) const;
    // Whether any cell of the column was written.
    bool columnHasCellText(const NSUUID& column) const;
    // Gives up the cell's text: the cell goes, as if never written. For a document read once and
    // then let go (a paste's source), so that what it gives up is held once.
    NSAttributedString takeCellText(const NSUUID& column, const NSUUID& row);
    // A new text keeps the edit records of the characters before and after the part that changed;
    // the changed part has none.
    void setCellText(const NSUUID& column, const NSUUID& row, NSAttributedString text);
    // Who wrote which characters of the cell, and when (as a note's text records it); empty when
    // nobody is known, as for cells typed into a table.
    const std::vector<TTTextEdit>& cellEdits(const NSUUID& column, const NSUUID& row) const;
    // The text with the records of who wrote it (clipped to the text; overlaps go to the later).
    void setCellText(const NSUUID& column, const NSUUID& row, NSAttributedString text,
                     std::vector<TTTextEdit> edits);
    // Every written cell (live or not).
    struct Cell {
        NSAttributedString text;
        SVTableStamp stamp;
        std::vector<TTTextEdit> edits;
        // The stamp the cell had when this replica's first edit of it not yet seen in the store
        // began (kept in memory only); none while the cell holds what was read or saved.
        std::optional<SVTableStamp> editedFrom;
        // What this replica wrote in the cell and was not told it lost (kept in memory only,
        // through saves and merges): its last text here (the cell's text, while the cell holds
        // it: textWrittenHere), and earlier texts of its own that a later write of another
        // replica's replaced (one that had seen them: a clear of the row before deleting it,
        // say). Each is told when the cell's column or row is removed by the other side, saved
        // before or not, since its writer was told it was kept.
        struct WrittenHere {
            std::vector<NSAttributedString> replaced;
        };
        std::shared_ptr<const WrittenHere> writtenHere;
        bool textWrittenHere = false;
        // The cell's bytes as read, while its text is unchanged: written back as they are, so
        // that what a newer writer put in a cell this version does not know survives, and so
        // does the cell's stamp.
        std::shared_ptr<const NSData> storedBytes;
        // What the cell held that this version does not read (document members and attributes),
        // carried into the cell's new bytes once it is edited.
        std::shared_ptr<const struct SVTableCellUnknownFields> unknownFields;
    };
    const std::map<SVTableCellKey, Cell>& cells() const { return _cells; }

    // What a merge changed, for the table to follow.
    struct MergeResult {
        bool columnsChanged = false;
        bool rowsChanged = false;
        bool directionChanged = false;
        std::vector<SVTableCellKey> changedCells;
        // Cells whose text this replica wrote and the other side's later write replaced, with
        // the text that was lost.
        struct ReplacedCell {
            SVTableCellKey key;
            NSAttributedString lost, kept;
            // Where the cell was in this replica's table before the merge.
            NSUInteger columnIndex = NSNotFound, rowIndex = NSNotFound;
        };
        std::vector<ReplacedCell> replacedOwnCells;
        // Edits of this replica's that the merge left out: a cell text it wrote whose column or
        // row the other side removed, a column or row it moved, not yet saved, that the other
        // side moved later or removed, and (merging the saved version) a removal not yet saved of
        // a column or row in which the other side saved text meanwhile. Indexes are this
        // replica's from before the merge; a removal's, after it.
        struct LostEdit {
            using Kind = SVTableLostEditKind;
            Kind kind;
            SVTableCellKey key; // the cell, or the moved column or row in the matching half
            NSUInteger columnIndex = NSNotFound, rowIndex = NSNotFound;
            NSAttributedString lost; // the cell's text
        };
        std::vector<LostEdit> lostOwnEdits;
        bool changed() const {
            return columnsChanged || rowsChanged || directionChanged || !changedCells.empty();
        }
    };
    MergeResult merge(const SVTableVersionedDocument& other,
                      SVTableCellConflict conflict = SVTableCellConflict::laterStampWins);
    // Takes in a save of this replica's own document as it was when its clock read `clock`, that
    // the store took as it was (nothing of another replica's merged into it): what merging that
    // stored version back would do, without reading it. The cells it held unchanged since, and
    // the moves it held, are saved; nothing else changes.
    void takeInOwnSave(uint64_t clock);

    // The serialized document (cells of removed columns or rows are left out).
    NSData archivedData() const;
    [[nodiscard]] static std::expected<SVTableVersionedDocument, NSError>
    fromData(const NSData& data, std::string replicaID = {});
    // The same, refusing a table past the cell limit once its columns and rows are read, before
    // any cell is (SVTableDocumentErrorTooManyCells, naming the note `noteTitle`; `wouldHave` where
    // the table read is to go into that note's table).
    [[nodiscard]] static std::expected<SVTableVersionedDocument, NSError>
    fromDataWithinCellLimit(const NSData& data, std::string replicaID, const std::string& noteTitle,
                            bool wouldHave = false, const SVTableShapeCheck& check = {});

    // The table as a view shows it, read in one pass without a document of every cell: the live
    // order of its columns and rows and each live cell's text in one buffer (cells with attributes
    // or edit records kept aside). It reads and refuses what fromDataWithinCellLimit reads and
    // refuses. Such a document is never edited, merged or stored: its cells() is empty and it
    // keeps no stamps; isShownOnly() says so.
    [[nodiscard]] static std::expected<SVTableVersionedDocument, NSError>
    fromDataForShowing(const NSData& data, const std::string& noteTitle);
    bool isShownOnly() const { return _shown != nullptr; }

    // Same table content and the same stamps (replica identity aside).
    bool operator==(const SVTableVersionedDocument& other) const;

private:
    static std::expected<SVTableVersionedDocument, NSError> read(const NSData& data, std::string replicaID,
                                                                 const std::string* limitNoteTitle,
                                                                 bool wouldHave,
                                                                 const SVTableShapeCheck* check = nullptr);
    void observe(const SVTableStamp& stamp) { _clock = std::max(_clock, stamp.clock); }
    // The cell's bytes for the stored form.
    NSData cellBytes(const Cell& cell) const;
    // Before a cell read from bytes changes: keeps aside what its bytes hold that this version
    // does not read, and lets the bytes go.
    static void keepUnknownFieldsOfStoredBytes(Cell& cell);
    // Before a cell takes a text written here: remembers it (an empty text is nothing to lose).
    static void noteWrittenHere(Cell& cell, const NSAttributedString& text);
    void collectLostEdits(MergeResult& result, const SVTableAxis::MergeLosses& columnLosses,
                          const SVTableAxis::MergeLosses& rowLosses, const std::vector<NSUUID>& columnsBefore,
                          const std::vector<NSUUID>& rowsBefore) const;

    std::string _replicaID;
    uint64_t _clock = 0;
    SVTableAxis _columns;
    SVTableAxis _rows;
    bool _rightToLeft = false;
    SVTableStamp _directionStamp;
    std::map<SVTableCellKey, Cell> _cells;
    // The cells of a document read to be shown, and those of them handed out by cellText().
    std::shared_ptr<const struct SVTableShownCells> _shown;
    mutable std::map<SVTableCellKey, NSAttributedString> _shownHandedOut;
    friend class SVTableShownFormBuilder;
};

// Writes the stored form of a new table of one replica cell by cell, as the cells come (an
// import reading them from a record), without a document of every cell: what it holds is the
// stored form itself. The bytes read as the table SVTableVersionedDocument would store after
// inserting the rows, then the columns, then writing the cells in the order given.
class SVTableStoredFormWriter {
public:
    SVTableStoredFormWriter(NSUInteger columns, NSUInteger rows, std::string replicaID = {});
    // Each cell at most once; one outside the table is ignored.
    void setCell(NSUInteger column, NSUInteger row, const NSAttributedString& text,
                 std::vector<TTTextEdit> edits = {});
    // The stored form (archivedData's layout), the writer's cells given up to it.
    [[nodiscard]] NSData finish(bool rightToLeft) &&;

private:
    std::string _replicaID;
    uint64_t _clock = 0;
    std::vector<NSUUID> _columns, _rows;
    std::vector<std::vector<uint8_t>> _cells;
    uint32_t _cellCount = 0;
};

// Makes a new table to be shown only (isShownOnly()) cell by cell, as the cells come (a preview
// reading them from a record), with no stored form made and read back: the same table
// fromDataForShowing gives of what SVTableStoredFormWriter would write of those cells.
class SVTableShownFormBuilder {
public:
    SVTableShownFormBuilder(NSUInteger columns, NSUInteger rows, bool rightToLeft);
    ~SVTableShownFormBuilder();
    // Each cell at most once (a later text of the same cell is ignored); one outside the table too.
    void setCell(NSUInteger column, NSUInteger row, const NSAttributedString& text,
                 std::vector<TTTextEdit> edits = {});
    [[nodiscard]] SVTableVersionedDocument finish() &&;

private:
    std::vector<NSUUID> _columns, _rows;
    bool _rightToLeft = false;
    std::shared_ptr<struct SVTableShownCells> _shown;
};

// The TT-compatible name under which other components know the document.
using CRTTCompatibleDocument = SVTableVersionedDocument;
