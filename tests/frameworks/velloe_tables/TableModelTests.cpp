/*
 * Drives a table through structure edits, cell edits and typing, then checks that the grid, the
 * column text storages and the reported changes agree. Most tests start from the same 4 by 3 grid
 * and hang a recording delegate or observer on the table before they edit it. Edits arrive from
 * two sides: calls on the table, which the storages must follow, and character replacements in a
 * storage, which the table must follow. A storage holds the texts of one column joined by U+2029,
 * and an empty cell takes no part in it until its row is populated.
 */
#include "TableTestSupport.h"
#include "foundation/NSIndexSet.h"
#include "velloe_shared/TTMergeableAttributedString.h"

namespace {
// Read as kStart[row][column], while the table calls below take the column before the row. Columns
// 0 and 2 are empty in row 2 and column 1 in row 1, so each column has one cell that starts out
// unpopulated.
const Grid kStart = {{"a1", "b1", "c1"}, {"a2", "", "c2"}, {"", "b3", ""}, {"a4", "b4", "c4"}};

// The expected grid is compared twice, after the edit and again after undo and redo.
struct EditCase {
    const char* name;
    std::function<void(SVTable&)> edit;
    Grid expected;
};

// Storage-level edit of a cell as typing would make it.
void typeInto(SVTable& table, NSUInteger column, NSUInteger row, NSUInteger at, const std::u16string& text) {
    auto storage = table.textStorageForColumn(table.identifierForColumnAtIndex(column));
    // Asking for this range also populates an empty row that the storage had left out; the
    // existing-range lookup would return not found there and leave no place to type.
    const NSRange range = storage->characterRangeForRowID(table.identifierForRowAtIndex(row));
    // The zero length makes this a pure insertion. The offset counts from the start of the cell
    // and must not exceed its length, or the text would land beyond the cell's separator.
    storage->replaceCharactersInRange(NSMakeRange(range.location + at, 0), text);
}
} // namespace

// Every kind of edit keeps the column storages in step with the table, is undone by the inverse
// commands it reported, and is redone by the commands the undo reported in turn.
TEST(SVTable, EveryEditKeepsStoragesInStepAndUndoes) {
    // Bulk inserts take the count first and the index second: insertColumns(2, 3) adds two columns
    // at index 3. A move's target is the index the row or column ends up with, so
    // moveRowAtIndex(0, 2) leaves a1 at index 2, behind a2 and the row of b3.
    const std::vector<EditCase> cases = {
        {"insert row at top",
         [](SVTable& t) { t.insertRowAtIndex(0); },
         {{"", "", ""}, {"a1", "b1", "c1"}, {"a2", "", "c2"}, {"", "b3", ""}, {"a4", "b4", "c4"}}},
        {"insert rows in the middle",
         [](SVTable& t) { t.insertRows(2, 2); },
         {{"a1", "b1", "c1"},
          {"a2", "", "c2"},
          {"", "", ""},
          {"", "", ""},
          {"", "b3", ""},
          {"a4", "b4", "c4"}}},
        {"remove first row",
         [](SVTable& t) { t.removeRowAtIndex(0); },
         {{"a2", "", "c2"}, {"", "b3", ""}, {"a4", "b4", "c4"}}},
        {"remove last row",
         [](SVTable& t) { t.removeRowAtIndex(3); },
         {{"a1", "b1", "c1"}, {"a2", "", "c2"}, {"", "b3", ""}}},
        {"move row down",
         [](SVTable& t) { t.moveRowAtIndex(0, 2); },
         {{"a2", "", "c2"}, {"", "b3", ""}, {"a1", "b1", "c1"}, {"a4", "b4", "c4"}}},
        {"move row up to the top",
         [](SVTable& t) { t.moveRowAtIndex(3, 0); },
         {{"a4", "b4", "c4"}, {"a1", "b1", "c1"}, {"a2", "", "c2"}, {"", "b3", ""}}},
        {"insert column",
         [](SVTable& t) { t.insertColumnAtIndex(1); },
         {{"a1", "", "b1", "c1"}, {"a2", "", "", "c2"}, {"", "", "b3", ""}, {"a4", "", "b4", "c4"}}},
        {"insert columns at end",
         [](SVTable& t) { t.insertColumns(2, 3); },
         {{"a1", "b1", "c1", "", ""},
          {"a2", "", "c2", "", ""},
          {"", "b3", "", "", ""},
          {"a4", "b4", "c4", "", ""}}},
        {"remove column",
         [](SVTable& t) { t.removeColumnAtIndex(0); },
         {{"b1", "c1"}, {"", "c2"}, {"b3", ""}, {"b4", "c4"}}},
        {"move column",
         [](SVTable& t) { t.moveColumnAtIndex(2, 0); },
         {{"c1", "a1", "b1"}, {"c2", "a2", ""}, {"", "", "b3"}, {"c4", "a4", "b4"}}},
        {"set cell text",
         [](SVTable& t) { t.setAttributedString(NSAttributedString("new"), 1, 1); },
         {{"a1", "b1", "c1"}, {"a2", "new", "c2"}, {"", "b3", ""}, {"a4", "b4", "c4"}}},
        {"clear cell text",
         [](SVTable& t) { t.setAttributedString(NSAttributedString(), 0, 3); },
         {{"a1", "b1", "c1"}, {"a2", "", "c2"}, {"", "b3", ""}, {"", "b4", "c4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = tableWithGrid(kStart);
        // Requests the storages before the edit, so that the edit has to update storages already
        // handed out and not ones first asked for afterwards.
        for (const auto& columnID : table->columnIdentifiers())
            table->textStorageForColumn(columnID);
        auto delegate = std::make_shared<RecordingUndoDelegate>();
        // Set once the grid is filled, so the recorded commands come from the edit and not from
        // the setup.
        table->setDelegate(delegate);

        c.edit(*table);
        EXPECT_EQ(gridOf(*table), c.expected);
        expectStoragesInStep(*table);

        // Undoing reports commands of its own, and these are kept as the redo list.
        auto redo = delegate->undoAll(*table);
        EXPECT_EQ(gridOf(*table), kStart);
        expectStoragesInStep(*table);

        // Runs the list backwards, because the command reported last reverses the undo step that
        // ran last and so has to go first.
        for (auto it = redo.rbegin(); it != redo.rend(); ++it)
            (*it)(*table);
        EXPECT_EQ(gridOf(*table), c.expected);
        expectStoragesInStep(*table);
    }
}

TEST(SVTable, UndoneRemovalBringsBackTheSameIdentifiers) {
    auto table = tableWithGrid(kStart);
    auto delegate = std::make_shared<RecordingUndoDelegate>();
    table->setDelegate(delegate);
    // Taken before the removals, since afterwards the same indexes name other columns and rows or
    // none.
    const NSUUID column = table->identifierForColumnAtIndex(1), row = table->identifierForRowAtIndex(2);
    table->removeColumnAtIndex(1);
    table->removeRowAtIndex(2);
    EXPECT_FALSE(table->containsColumn(column));
    EXPECT_FALSE(table->containsRow(row));
    // The removed list holds column identifiers; taking out the row adds nothing to it.
    EXPECT_EQ(delegate->removed, std::vector<NSUUID>{column});
    delegate->undoAll(*table);
    // Checks the old position as well as the old identifier: a column put back at the end would
    // still be contained in the table.
    EXPECT_EQ(table->columnIndexForIdentifier(column), 1u);
    EXPECT_EQ(table->rowIndexForIdentifier(row), 2u);
    EXPECT_EQ(delegate->inserted, std::vector<NSUUID>{column});
}

TEST(SVTable, OutOfRangeStructureEditsChangeNothing) {
    auto table = tableWithGrid(kStart);
    auto delegate = std::make_shared<RecordingUndoDelegate>();
    table->setDelegate(delegate);
    // With four rows and three columns, 4 and 3 are the first indexes past the end.
    table->removeRowAtIndex(4);
    table->removeColumnAtIndex(3);
    table->moveRowAtIndex(0, 4);
    // Both indexes are valid here, but the move leads nowhere and must not leave an undo command
    // behind.
    table->moveColumnAtIndex(1, 1);
    table->setAttributedString(NSAttributedString("x"), 3, 0);
    EXPECT_EQ(gridOf(*table), kStart);
    EXPECT_TRUE(delegate->commands.empty());
    // Failed lookups answer with a marker: the null identifier for an index, NSNotFound for an
    // identifier. A default-constructed NSUUID serves as an identifier that no row has.
    EXPECT_EQ(table->identifierForRowAtIndex(9), NSUUID::nullUUID());
    EXPECT_EQ(table->rowIndexForIdentifier(NSUUID()), NSNotFound);
}

// Typing goes straight into a column storage; the table's document and observers follow.
class DeltaRecorder : public SVTableCellChangeObserving {
public:
    void tableValueDidChangeAtColumnID(const NSUUID& c, const NSUUID& r, NSInteger delta) override {
        changes.push_back({c, r, delta});
    }
    struct Change {
        NSUUID column, row;
        // Change in the length of the cell's text, so typing three characters gives 3.
        NSInteger delta;
        // Lets a whole vector of changes be compared with the expected one, order included.
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
};

TEST(SVTableColumnTextStorage, TypingIntoACellUpdatesTheTableAndReportsTheDelta) {
    auto table = tableWithGrid(kStart);
    auto recorder = std::make_shared<DeltaRecorder>();
    table->cellChangeNotifier().addObserver(recorder);
    table->cellChangeNotifier().addObserver(recorder); // once only
    typeInto(*table, 0, 1, 2, u"xyz");
    typeInto(*table, 1, 1, 0, u"new"); // an empty, unpopulated cell
    EXPECT_EQ(gridOf(*table)[1], (std::vector<std::string>{"a2xyz", "new", "c2"}));
    expectStoragesInStep(*table);
    const NSUUID c0 = table->identifierForColumnAtIndex(0), c1 = table->identifierForColumnAtIndex(1),
                 r1 = table->identifierForRowAtIndex(1);
    // Two entries for two edits: an observer registered twice would have recorded four, and
    // populating the empty cell is not itself reported as a change.
    EXPECT_EQ(recorder->changes, (std::vector<DeltaRecorder::Change>{{c0, r1, 3}, {c1, r1, 3}}));
}

TEST(SVTableColumnTextStorage, EditsAcrossSeparatorsStayInsideCells) {
    struct Case {
        const char* name;
        // Half-open: from 1 to 4 covers "1", the separator and the "a" of a2. Equal values insert
        // without deleting.
        NSUInteger from, to; // character offsets in column 0 ("a1|a2|a4" after populating)
        std::u16string text;
        // One text per table row, with the unpopulated row 2 included as an empty string.
        std::vector<std::string> column;
    };
    // Column 0 holds a1, a2, a4 (row 2 is empty and unpopulated): "a1\u2029a2\u2029a4".
    const Case cases[] = {
        {"delete across one separator", 1, 4, u"", {"a", "2", "", "a4"}},
        {"replace across all cells", 1, 7, u"Z", {"aZ", "", "", "4"}},
        {"insert a separator character", 1, 1, u"x\u2029y", {"ax\ny1", "a2", "", "a4"}},
        {"delete a separator only", 2, 3, u"", {"a1", "a2", "", "a4"}},
    };
    // Separators survive a deletion that covers them, so each remaining piece stays in its own
    // row: 1 to 7 leaves "aZ", "" and "4". A separator in the inserted text becomes a line break
    // within the cell, as it would otherwise start a row the table does not have.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = tableWithGrid(kStart);
        auto storage = table->textStorageForColumn(table->identifierForColumnAtIndex(0));
        // The offsets of the cases hold for exactly this text, so the case stops if it differs.
        ASSERT_EQ(NSUTF8(storage->string()), "a1\u2029a2\u2029a4");
        storage->replaceCharactersInRange(NSMakeRange(c.from, c.to - c.from), c.text);
        std::vector<std::string> column;
        for (const auto& row : gridOf(*table))
            column.push_back(row[0]);
        EXPECT_EQ(column, c.column);
        expectStoragesInStep(*table);
        // Still three rows, even where a cell was emptied: emptying does not unpopulate it.
        EXPECT_EQ(storage->populatedRows().size(), 3u);
    }
}

TEST(SVTableColumnTextStorage, RowsArePopulatedOnRequestInTableOrder) {
    auto table = tableWithGrid(kStart);
    auto delegate = std::make_shared<RecordingUndoDelegate>();
    table->setDelegate(delegate);
    auto storage = table->textStorageForColumn(table->identifierForColumnAtIndex(1));
    // Column 1 holds b1, b3, b4; row 1 is empty.
    EXPECT_EQ(storage->populatedRows().size(), 3u);
    const NSUUID row1 = table->identifierForRowAtIndex(1);
    // This lookup must come before the next one, which populates the row.
    EXPECT_TRUE(NSRangeIsNotFound(storage->existingCharacterRangeForRowID(row1)));
    // "b1" and its separator take up offsets 0 to 2, so the empty row begins at 3.
    EXPECT_EQ(storage->characterRangeForRowID(row1), NSMakeRange(3, 0));
    EXPECT_EQ(NSUTF8(storage->string()), "b1\u2029\u2029b3\u2029b4");
    EXPECT_EQ(delegate->populated, (std::vector<std::pair<NSUInteger, NSUInteger>>{{1, 1}}));
    EXPECT_TRUE(NSRangeIsNotFound(storage->characterRangeForRowID(NSUUID())));
    NSRange rowRange;
    // The index one past the last character, 9 here, still belongs to the last row, whose "b4"
    // starts at 7.
    EXPECT_EQ(storage->rowAtIndex(storage->length(), &rowRange), table->identifierForRowAtIndex(3));
    EXPECT_EQ(rowRange, NSMakeRange(7, 2));
    expectStoragesInStep(*table);
}

TEST(SVTable, JoinedTextFollowsTheWritingDirection) {
    auto table = tableWithGrid({{"a", "b"}, {"c", "d"}});
    EXPECT_EQ(NSUTF8(table->joinedAttributedString().string()), "a\tb\nc\td");
    // Turns round the order in which columns are joined, not their indexes: column 1 of row 1 is
    // still "d" and column 0 of row 0 still "a" below.
    table->reverseColumnDirection();
    EXPECT_TRUE(table->isRightToLeft());
    EXPECT_EQ(NSUTF8(table->joinedAttributedString().string()), "b\ta\nd\tc");
    EXPECT_EQ(NSUTF8(table->joinedAttributedStringForColumns(NSIndexSet{1}, NSIndexSet{1}).string()), "d");
    EXPECT_EQ(table
                  ->mergeableStringForColumnID(table->identifierForColumnAtIndex(0),
                                               table->identifierForRowAtIndex(0))
                  ->attributedString()
                  .string(),
              u"a");
}

TEST(SVTable, TextAndSubtables) {
    auto table = SVTable::makeWithText(u"h1\th2\r\nx\t\ty\nlast\n");
    // Short lines are padded to the widest, three columns here. Two tabs in a row give an empty
    // cell, "\r\n" counts as one break, and the final newline adds no row.
    EXPECT_EQ(gridOf(*table), (Grid{{"h1", "h2", ""}, {"x", "", "y"}, {"last", "", ""}}));
    // Row 7 does not exist and is passed over. The copied columns get new identifiers.
    auto sub = table->subtableForSelectionContainingColumnIndices(NSIndexSet{0, 2}, NSIndexSet{1, 2, 7});
    EXPECT_EQ(gridOf(*sub), (Grid{{"x", "y"}, {"last", ""}}));
    EXPECT_NE(sub->identifierForColumnAtIndex(0), table->identifierForColumnAtIndex(0));
    // Empty text still gives a table of one empty cell, not one without rows.
    EXPECT_EQ(gridOf(*SVTable::makeWithText(u"")), (Grid{{""}}));
}

TEST(SVTable, EnumeratedStorageEditsAreReportedPerCell) {
    auto table = tableWithGrid(kStart);
    auto recorder = std::make_shared<DeltaRecorder>();
    table->cellChangeNotifier().addObserver(recorder);
    table->enumerateTextStoragesForColumnIndexes(
        NSIndexSet(NSMakeRange(0, 2)), NSIndexSet{1, 2},
        [](SVTableColumnTextStorage& storage, const NSUUID&, NSRange range) {
            // Each insertion lengthens the storage by one, so the ranges passed in have to allow
            // for those made earlier in the same column. The two empty cells of the selection are
            // visited too.
            storage.replaceCharactersInRange(NSMakeRange(range.location, 0), u"*");
        });
    EXPECT_EQ(gridOf(*table),
              (Grid{{"a1", "b1", "c1"}, {"*a2", "*", "c2"}, {"*", "*b3", ""}, {"a4", "b4", "c4"}}));
    EXPECT_EQ(recorder->changes.size(), 4u);
    expectStoragesInStep(*table);
}
