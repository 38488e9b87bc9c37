#include "TableTestSupport.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <random>

namespace {
std::shared_ptr<SVTable> replicaOf(const SVTable& table, const std::string& replica) {
    auto data = table.document().archivedData();
    auto document = SVTableVersionedDocument::fromData(data, replica);
    EXPECT_TRUE(document.has_value());
    return SVTable::makeWithDocument(std::move(*document));
}
} // namespace

TEST(SVTableVersionedDocument, KeysBetweenAreStrictlyBetween) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"", "\x01"},   {"\x01", "\x02"}, {"\x80", ""}, {"\xff", ""},
        {"\xff\xff", ""}, {"a", "a\x01"}, {"a\x01", "b"},   {"a", "a"}};
    for (const auto& [below, above] : cases) {
        const std::string key = SVTableAxis::keyBetween(below, above);
        EXPECT_LT(below, key);
        if (!above.empty() && below < above) {
            EXPECT_LT(key, above);
        }
        EXPECT_NE(key.back(), '\0');
    }
    // Appending many items keeps keys short.
    std::string key;
    for (int i = 0; i < 1000; ++i)
        key = SVTableAxis::keyBetween(key, "");
    EXPECT_LE(key.size(), 5u);
}

// Two replicas that each add a row (a column) at the end at once give their items one key. Every
// move or insertion at any place among and around the tied pair lands exactly where it was
// asked, the others keep their order, and a replica that merges the result reads the same order.
TEST(SVTableVersionedDocument, PlacesBetweenTiedKeysAreKept) {
    for (const bool columns : {false, true}) {
        SCOPED_TRACE(columns ? "columns" : "rows");
        auto base = tableWithGrid({{"a0", "b0", "c0"}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}}, "base");
        auto left = replicaOf(*base, "left");
        auto right = replicaOf(*base, "right");
        for (auto* t : {&left, &right})
            columns ? (void)(*t)->insertColumnAtIndex(3) : (void)(*t)->insertRowAtIndex(3);
        left->mergeWithDocument(right->document());
        const auto& axis = columns ? left->document().columns() : left->document().rows();
        ASSERT_EQ(axis.count(), 4u + 1);
        ASSERT_EQ(axis.item(axis.order()[3])->position, axis.item(axis.order()[4])->position)
            << "the two added items do not tie";
        const std::vector<NSUUID> start = axis.order();
        for (NSUInteger from = 0; from < start.size(); ++from)
            for (NSUInteger to = 0; to < start.size(); ++to) {
                SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
                auto moved = replicaOf(*left, "mover");
                columns ? moved->moveColumnAtIndex(from, to) : moved->moveRowAtIndex(from, to);
                std::vector<NSUUID> expected = start;
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from));
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(to), start[from]);
                EXPECT_EQ(columns ? moved->columnIdentifiers() : moved->rowIdentifiers(), expected);
                auto reader = replicaOf(*left, "reader");
                reader->mergeWithDocument(moved->document());
                EXPECT_EQ(columns ? reader->columnIdentifiers() : reader->rowIdentifiers(), expected);
                EXPECT_EQ(replicaOf(*moved, "later")->document().archivedData(),
                          moved->document().archivedData());
            }
        // A new item put between the tied pair stays there; two put there together too.
        for (NSUInteger count : {1u, 2u}) {
            auto grown = replicaOf(*left, "grower");
            const auto made = columns ? grown->insertColumns(count, 4) : grown->insertRows(count, 4);
            const auto& order = columns ? grown->columnIdentifiers() : grown->rowIdentifiers();
            ASSERT_EQ(order.size(), start.size() + count);
            for (NSUInteger i = 0; i < count; ++i)
                EXPECT_EQ(order[4 + i], made[i]);
            EXPECT_EQ(order[3], start[3]);
            EXPECT_EQ(order.back(), start[4]);
        }
    }
}

TEST(SVTableVersionedDocument, SerialisesAndReadsBack) {
    auto table = tableWithGrid({{"name", "qty"}, {"eggs", "12"}, {"ünïcode ✓", ""}});
    table->reverseColumnDirection();
    table->moveRowAtIndex(2, 0);
    table->removeColumnAtIndex(1);
    auto copy = replicaOf(*table, "other");
    EXPECT_EQ(gridOf(*copy), gridOf(*table));
    EXPECT_EQ(copy->columnIdentifiers(), table->columnIdentifiers());
    EXPECT_EQ(copy->rowIdentifiers(), table->rowIdentifiers());
    EXPECT_TRUE(copy->isRightToLeft());
    EXPECT_EQ(copy->document().archivedData(), table->document().archivedData());
    EXPECT_EQ(copy->replicaID(), "other");
    // New edits of the copy come after everything it read.
    EXPECT_GT(copy->document().clock(), 0u);
}

// The stored form is counted before it is written and its buffer taken once: a miscount would
// grow the buffer (holding the old one beside it) and leave room unused in the stored value.
TEST(SVTableVersionedDocument, StoredFormTakesExactlyItsBytes) {
    auto removed = tableWithGrid({{"name", "qty", "note"}, {"eggs", "12", ""}, {"ünïcode ✓", "", "😀 x"}});
    removed->removeRowAtIndex(1);
    removed->removeColumnAtIndex(2);
    auto moved = tableWithGrid({{"a", "b"}, {"c", "d"}});
    moved->moveRowAtIndex(1, 0);
    moved->reverseColumnDirection();
    const std::vector<std::shared_ptr<SVTable>> tables = {
        SVTable::makeWithSize(0, 0), SVTable::makeWithSize(1, 1), removed, moved,
        replicaOf(*removed, "a-replica-with-a-longer-name")};
    for (size_t i = 0; i < tables.size(); ++i) {
        const NSData data = tables[i]->document().archivedData();
        EXPECT_EQ(data.bytes.capacity(), data.bytes.size()) << i;
        auto read = SVTableVersionedDocument::fromData(data);
        ASSERT_TRUE(read.has_value()) << i;
        EXPECT_EQ(read->archivedData(), data) << i;
    }
}

// A new table's stored form written cell by cell (as an import writes it) reads as the table
// made by inserting its rows and columns and writing its cells, and takes its edits as that one.
TEST(SVTableVersionedDocument, AStoredFormWrittenCellByCellReadsAsTheTableMadeCellByCell) {
    const std::vector<TTTextEdit> edits{
        {"11111111-1111-1111-1111-111111111111", NSDate::fromUnixTime(1600000000), NSMakeRange(0, 2)}};
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft);
        // Three columns, four rows; the last row has no cells, the first one cell.
        auto made = SVTable::makeWithSize(3, 4, "importer");
        SVTableStoredFormWriter writer(3, 4, "importer");
        const Grid grid{{"ab", "", ""}, {"c", "", "ünï ✓"}, {"", "d", ""}, {"", "", ""}};
        const std::vector<std::pair<size_t, size_t>> written{{0, 0}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
        for (const auto& [r, c] : written) {
            made->setAttributedString(NSAttributedString(grid[r][c]),
                                      r == 0 ? edits : std::vector<TTTextEdit>{}, c, r);
            writer.setCell(c, r, NSAttributedString(grid[r][c]), r == 0 ? edits : std::vector<TTTextEdit>{});
        }
        if (rightToLeft)
            made->reverseColumnDirection();
        const NSData data = std::move(writer).finish(rightToLeft);
        EXPECT_EQ(data.bytes.capacity(), data.bytes.size());
        auto read = SVTableVersionedDocument::fromData(data, "reader");
        ASSERT_TRUE(read.has_value()) << read.error().localizedDescription();
        EXPECT_EQ(read->clock(), made->document().clock());
        EXPECT_EQ(read->cells().size(), made->document().cells().size());
        auto table = SVTable::makeWithDocument(std::move(*read));
        EXPECT_EQ(gridOf(*table), grid);
        EXPECT_EQ(table->isRightToLeft(), rightToLeft);
        EXPECT_EQ(table->joinedAttributedString().string(), made->joinedAttributedString().string());
        EXPECT_EQ(table->document().cellEdits(table->identifierForColumnAtIndex(0),
                                              table->identifierForRowAtIndex(0)),
                  edits);
        // Its rows and columns take inserts between them, and its bytes read back unchanged.
        (void)table->insertRowAtIndex(1);
        (void)table->insertColumnAtIndex(1);
        EXPECT_EQ(gridOf(*table), (Grid{{"ab", "", "", ""},
                                        {"", "", "", ""},
                                        {"c", "", "", "ünï ✓"},
                                        {"", "", "d", ""},
                                        {"", "", "", ""}}));
        auto again = SVTableVersionedDocument::fromData(data);
        ASSERT_TRUE(again.has_value());
    }
}

// A table made to be shown cell by cell (a package's preview) shows what the stored form the
// writer makes of the same cells shows once read to be shown: the same cells, attributes, edit
// records and direction, in the same places.
TEST(SVTableVersionedDocument, ATableMadeToBeShownShowsWhatItsStoredFormShows) {
    const std::vector<TTTextEdit> edits{
        {"11111111-1111-1111-1111-111111111111", NSDate::fromUnixTime(1600000000), NSMakeRange(0, 2)}};
    NSMutableAttributedString bold(NSAttributedString(u"bold"));
    bold.addAttribute(TTAttributeNameFontHints, NSAny(int64_t(1)), NSMakeRange(0, 2));
    struct Written {
        size_t column, row;
        NSAttributedString text;
        std::vector<TTTextEdit> edits;
    };
    // Three columns, four rows: plain cells, an empty one, one with edit records, one with an
    // attribute; the third column and the last row have no cells.
    const std::vector<Written> written{{0, 0, NSAttributedString(u"ab"), edits},
                                       {1, 0, NSAttributedString(u""), {}},
                                       {0, 1, NSAttributedString(bold), {}},
                                       {1, 2, NSAttributedString(u"ünï ✓"), {}},
                                       {0, 2, NSAttributedString(u"d"), {}}};
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft);
        SVTableStoredFormWriter writer(3, 4, "importer");
        SVTableShownFormBuilder builder(3, 4, rightToLeft);
        for (const auto& cell : written) {
            writer.setCell(cell.column, cell.row, cell.text, cell.edits);
            builder.setCell(cell.column, cell.row, cell.text, cell.edits);
        }
        auto stored =
            SVTableVersionedDocument::fromDataForShowing(std::move(writer).finish(rightToLeft), "note");
        ASSERT_TRUE(stored.has_value());
        const SVTableVersionedDocument made = std::move(builder).finish();
        ASSERT_TRUE(made.isShownOnly());
        EXPECT_EQ(made.isRightToLeft(), rightToLeft);
        ASSERT_EQ(made.columns().order().size(), 3u);
        ASSERT_EQ(made.rows().order().size(), 4u);
        for (size_t c = 0; c < 3; ++c) {
            const NSUUID &storedColumn = stored->columns().order()[c],
                         &madeColumn = made.columns().order()[c];
            EXPECT_EQ(made.columnHasCellText(madeColumn), stored->columnHasCellText(storedColumn)) << c;
            for (size_t r = 0; r < 4; ++r) {
                SCOPED_TRACE(std::to_string(c) + "," + std::to_string(r));
                const NSUUID &storedRow = stored->rows().order()[r], &madeRow = made.rows().order()[r];
                EXPECT_EQ(made.hasCellText(madeColumn, madeRow),
                          stored->hasCellText(storedColumn, storedRow));
                EXPECT_EQ(made.cellString(madeColumn, madeRow), stored->cellString(storedColumn, storedRow));
                EXPECT_TRUE(made.cellAttributedString(madeColumn, madeRow) ==
                            stored->cellAttributedString(storedColumn, storedRow));
                EXPECT_EQ(made.cellEdits(madeColumn, madeRow), stored->cellEdits(storedColumn, storedRow));
            }
        }
        EXPECT_EQ(made.cellString(made.columns().order()[1], made.rows().order()[2]), u"ünï ✓");
    }
}

TEST(SVTableVersionedDocument, MalformedBytesFailWithoutAPartialTable) {
    auto table = tableWithGrid({{"a", "b"}, {"c", "d"}});
    const NSData good = table->document().archivedData();
    // Every truncation fails.
    for (size_t n = 0; n < good.bytes.size(); ++n) {
        NSData cut(
            std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_FALSE(SVTableVersionedDocument::fromData(cut).has_value()) << n;
    }
    NSData trailing = good;
    trailing.bytes.push_back(0);
    EXPECT_FALSE(SVTableVersionedDocument::fromData(trailing).has_value());
    NSData newer = good;
    newer.bytes[4] = 9;
    auto result = SVTableVersionedDocument::fromData(newer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), SVTableDocumentErrorUnsupportedVersion);
    // A forged cell count far beyond the bytes fails at once.
    auto empty = SVTable::makeWithSize(1, 1)->document().archivedData();
    for (int i = 0; i < 4; ++i)
        empty.bytes[empty.bytes.size() - 4 + i] = 0xff;
    EXPECT_FALSE(SVTableVersionedDocument::fromData(empty).has_value());
}

// Two replicas edited apart converge, in whichever order they merge.
TEST(SVTableVersionedDocument, ReplicasMergeToTheSameTableInEitherOrder) {
    auto base = tableWithGrid({{"a1", "b1"}, {"a2", "b2"}, {"a3", "b3"}}, "base");
    auto left = replicaOf(*base, "left");
    auto right = replicaOf(*base, "right");
    for (auto& t : {left, right})
        for (const auto& columnID : t->columnIdentifiers())
            t->textStorageForColumn(columnID);

    left->insertRowAtIndex(1);
    left->setAttributedString(NSAttributedString("L"), 0, 1);
    left->setAttributedString(NSAttributedString("left wins?"), 1, 0);
    left->moveRowAtIndex(3, 0); // a3 to the top
    right->insertRowAtIndex(1);
    right->setAttributedString(NSAttributedString("R"), 1, 1);
    right->removeRowAtIndex(2); // a2
    right->insertColumnAtIndex(2);
    right->setAttributedString(NSAttributedString("right wins"), 1, 0);

    auto leftThenRight = replicaOf(*left, "x");
    auto rightThenLeft = replicaOf(*right, "y");
    for (const auto& columnID : leftThenRight->columnIdentifiers())
        leftThenRight->textStorageForColumn(columnID);
    leftThenRight->mergeWithDocument(right->document());
    rightThenLeft->mergeWithDocument(left->document());
    EXPECT_EQ(leftThenRight->document().archivedData(), rightThenLeft->document().archivedData());
    EXPECT_EQ(gridOf(*leftThenRight), gridOf(*rightThenLeft));
    expectStoragesInStep(*leftThenRight);

    const Grid grid = gridOf(*leftThenRight);
    ASSERT_EQ(grid.size(), 4u); // 3 rows + 2 inserted - 1 removed
    EXPECT_EQ(grid[0][0], "a3");
    EXPECT_EQ(grid[1][1], "right wins"); // the later write of b1
    EXPECT_EQ(grid[0].size(), 3u);
    // Both inserted rows survive, with their own cells.
    int inserted = 0;
    for (const auto& row : grid)
        inserted += (row[0] == "L" || row[1] == "R") ? 1 : 0;
    EXPECT_EQ(inserted, 2);
    // Merging again changes nothing.
    EXPECT_FALSE(leftThenRight->mergeWithDocument(right->document()).changed());
    EXPECT_FALSE(leftThenRight->mergeWithDocument(left->document()).changed());
}

TEST(SVTableVersionedDocument, MergeUpdatesPopulatedStoragesAndTellsObservers) {
    auto mine = tableWithGrid({{"a", "b"}, {"c", "d"}}, "mine");
    auto theirs = replicaOf(*mine, "theirs");
    auto storage = mine->textStorageForColumn(mine->identifierForColumnAtIndex(1));
    theirs->setAttributedString(NSAttributedString("longer"), 1, 0);
    theirs->removeColumnAtIndex(0);

    class Recorder : public SVTableCellChangeObserving {
    public:
        void tableValueDidChangeAtColumnID(const NSUUID&, const NSUUID&, NSInteger delta) override {
            deltas.push_back(delta);
        }
        std::vector<NSInteger> deltas;
    };
    auto recorder = std::make_shared<Recorder>();
    mine->cellChangeNotifier().addObserver(recorder);
    auto result = mine->mergeWithDocument(theirs->document());
    EXPECT_TRUE(result.columnsChanged);
    EXPECT_FALSE(result.rowsChanged);
    EXPECT_EQ(gridOf(*mine), (Grid{{"longer"}, {"d"}}));
    EXPECT_EQ(NSUTF8(storage->string()), "longer\u2029d");
    EXPECT_EQ(recorder->deltas, std::vector<NSInteger>{5});
    expectStoragesInStep(*mine);
}

// Long runs of random edits on two replicas that merge now and then: after every edit the column
// storages say what the table says, and after each exchange both replicas hold the same table.
TEST(SVTableVersionedDocument, RandomEditsKeepStoragesInStepAndReplicasConverge) {
    for (unsigned seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](NSUInteger n) { return n == 0 ? 0 : static_cast<NSUInteger>(random() % n); };
        auto base = tableWithGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}}, "base");
        std::shared_ptr<SVTable> replicas[2] = {replicaOf(*base, "one"), replicaOf(*base, "two")};
        for (int step = 0; step < 300; ++step) {
            SVTable& table = *replicas[pick(2)];
            for (const auto& columnID : table.columnIdentifiers())
                table.textStorageForColumn(columnID);
            const NSUInteger columns = table.columnCount(), rows = table.rowCount();
            switch (pick(9)) {
            case 0:
                table.insertRowAtIndex(pick(rows + 1));
                break;
            case 1:
                if (rows > 1)
                    table.removeRowAtIndex(pick(rows));
                break;
            case 2:
                table.moveRowAtIndex(pick(rows), pick(rows));
                break;
            case 3:
                table.insertColumnAtIndex(pick(columns + 1));
                break;
            case 4:
                if (columns > 1)
                    table.removeColumnAtIndex(pick(columns));
                break;
            case 5:
                table.moveColumnAtIndex(pick(columns), pick(columns));
                break;
            case 6:
                table.setAttributedString(NSAttributedString("s" + std::to_string(step)), pick(columns),
                                          pick(rows));
                break;
            case 7: {
                // Typing, or deleting across cells, straight into a column storage.
                auto storage = table.textStorageForColumn(table.identifierForColumnAtIndex(pick(columns)));
                const NSUInteger length = storage->length();
                const NSUInteger from = pick(length + 1);
                const NSUInteger count = pick(std::min<NSUInteger>(length - from, 6) + 1);
                storage->replaceCharactersInRange(NSMakeRange(from, count),
                                                  pick(2) ? u"t" + NSUTF16(std::to_string(step)) : u"");
                break;
            }
            default: {
                auto& other = replicas[0].get() == &table ? replicas[1] : replicas[0];
                table.mergeWithDocument(other->document());
                other->mergeWithDocument(table.document());
                ASSERT_EQ(gridOf(table), gridOf(*other)) << "step " << step;
                break;
            }
            }
            ASSERT_NO_FATAL_FAILURE(expectStoragesInStep(table)) << "step " << step;
        }
        replicas[0]->mergeWithDocument(replicas[1]->document());
        replicas[1]->mergeWithDocument(replicas[0]->document());
        EXPECT_EQ(replicas[0]->document().archivedData(), replicas[1]->document().archivedData());
    }
}

TEST(SVTableVersionedDocument, ACellKeepsWhoWroteItThroughEditsBytesAndMerges) {
    auto table = SVTable::makeWithSize(1, 1, "local");
    const NSDate early = NSDate::fromUnixTime(1600000000), late = NSDate::fromUnixTime(1700000000);
    const std::string ana = "11111111-1111-1111-1111-111111111111",
                      ben = "22222222-2222-2222-2222-222222222222";
    table->setAttributedString(NSAttributedString("hello world"),
                               {{ana, early, NSMakeRange(0, 6)}, {ben, late, NSMakeRange(6, 5)}}, 0, 0);
    const NSUUID column = table->identifierForColumnAtIndex(0), row = table->identifierForRowAtIndex(0);
    auto edits = [&](const SVTable& t) { return t.document().cellEdits(column, row); };
    const std::vector<TTTextEdit> written{{ana, early, NSMakeRange(0, 6)}, {ben, late, NSMakeRange(6, 5)}};
    EXPECT_EQ(edits(*table), written);
    auto string = table->mergeableStringForColumnID(column, row);
    ASSERT_TRUE(string);
    EXPECT_EQ(string->edits(), written);

    // The bytes and a merged replica carry them.
    auto other = replicaOf(*table, "other");
    EXPECT_EQ(edits(*other), written);
    EXPECT_EQ(other->document(), table->document());

    // A change keeps the records of what it left alone: "hello world" -> "hello big world".
    struct Case {
        const char* text;
        std::vector<TTTextEdit> kept;
    };
    const Case cases[] = {
        {"hello world", written},
        {"hello big world", {{ana, early, NSMakeRange(0, 6)}, {ben, late, NSMakeRange(10, 5)}}},
        {"hello", {{ana, early, NSMakeRange(0, 5)}}},
        {"Xello world", {{ana, early, NSMakeRange(1, 5)}, {ben, late, NSMakeRange(6, 5)}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto copy = replicaOf(*table, "copy");
        copy->setAttributedString(NSAttributedString(c.text), 0, 0);
        EXPECT_EQ(edits(*copy), c.kept) << c.text;
    }

    // Undo gives back the text with its writers.
    auto undone = replicaOf(*table, "undo");
    struct Undo : SVTableDelegate {
        std::vector<std::function<void(SVTable&)>> blocks;
        void addUndoCommandsForObject(const std::shared_ptr<NSObject>&,
                                      std::function<void(SVTable&)> block) override {
            blocks.push_back(std::move(block));
        }
    };
    auto undo = std::make_shared<Undo>();
    undone->setDelegate(undo);
    undone->setAttributedString(NSAttributedString("replaced!"), 0, 0);
    EXPECT_TRUE(edits(*undone).empty());
    ASSERT_EQ(undo->blocks.size(), 1u);
    undo->blocks.front()(*undone);
    EXPECT_EQ(edits(*undone), written);

    // Records past the text are clipped; typed cells have none.
    table->setAttributedString(NSAttributedString("abc"), {{ana, early, NSMakeRange(1, 40)}}, 0, 0);
    EXPECT_EQ(edits(*table), (std::vector<TTTextEdit>{{ana, early, NSMakeRange(1, 2)}}));
    auto typed = SVTable::makeWithText(u"a\tb");
    EXPECT_TRUE(typed
                    ->mergeableStringForColumnID(typed->identifierForColumnAtIndex(0),
                                                 typed->identifierForRowAtIndex(0))
                    ->edits()
                    .empty());
}

// Inserting keeps the axis's order without sorting it again: after any mix of inserts (new and
// removed items), removals and moves the kept order is the order a fresh sort of the same items
// gives, and every index answers its item.
TEST(SVTableAxis, TheKeptOrderIsTheSortedOrderThroughEveryEdit) {
    std::mt19937 random(5);
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : static_cast<size_t>(random() % n); };
    SVTableAxis axis;
    std::vector<NSUUID> model, removed;
    uint64_t clock = 0;
    for (int step = 0; step < 1500; ++step) {
        const SVTableStamp stamp{++clock, "replica"};
        switch (pick(step < 300 ? 2 : 6)) {
        case 0:
        case 1: { // many rows at once, as importing makes them
            const size_t at = pick(model.size() + 1);
            const NSUUID item;
            axis.insert(item, at, stamp);
            model.insert(model.begin() + long(at), item);
            break;
        }
        case 2:
            if (!model.empty()) {
                const size_t at = pick(model.size());
                axis.remove(model[at], stamp);
                removed.push_back(model[at]);
                model.erase(model.begin() + long(at));
            }
            break;
        case 3:
            if (!model.empty()) {
                const size_t from = pick(model.size()), to = pick(model.size());
                const NSUUID item = model[from];
                axis.move(item, to, stamp);
                model.erase(model.begin() + long(from));
                model.insert(model.begin() + long(std::min(to, model.size())), item);
            }
            break;
        case 4:
            if (!removed.empty()) { // an undone removal brings the same item back
                const size_t at = pick(model.size() + 1);
                axis.insert(removed.back(), at, stamp);
                model.insert(model.begin() + long(at), removed.back());
                removed.pop_back();
            }
            break;
        case 5: { // a block at once, as a paste that widens the table makes it
            const size_t at = pick(model.size() + 1);
            const std::vector<NSUUID> block(1 + pick(20));
            axis.insertSeveral(block, at, [&] { return SVTableStamp{++clock, "replica"}; });
            model.insert(model.begin() + long(at), block.begin(), block.end());
            break;
        }
        }
        ASSERT_EQ(axis.order(), model) << "step " << step;
        if (!model.empty()) { // one look-up between edits, as the table makes them
            const size_t at = pick(model.size());
            ASSERT_EQ(axis.indexOf(model[at]), at) << "step " << step;
        }
        if (!removed.empty()) {
            ASSERT_EQ(axis.indexOf(removed.back()), NSNotFound) << "step " << step;
        }
        if (step % 100 == 0) {
            SVTableAxis sorted;
            for (const auto& [identifier, item] : axis.items())
                sorted.setItem(identifier, item);
            ASSERT_EQ(sorted.order(), axis.order()) << "step " << step;
            for (size_t i = 0; i < model.size(); ++i)
                ASSERT_EQ(axis.indexOf(model[i]), i);
        }
    }
}

// The items reported moved between two orders are as few as can be: the others keep their
// relative order, and they are as many as the longest common run of the two orders (checked
// against a plain quadratic count on small random orders); items only in one order are neither.
TEST(SVTableAxis, MovedItemsAreTheFewestThatExplainTheNewOrder) {
    const std::vector<NSUUID> ids(8);
    auto of = [&](std::initializer_list<int> places) {
        std::vector<NSUUID> out;
        for (int p : places)
            out.push_back(ids[static_cast<size_t>(p)]);
        return out;
    };
    struct Case {
        std::vector<NSUUID> before, after;
        size_t moved;
    };
    const std::vector<Case> cases{
        {of({0, 1, 2, 3}), of({0, 1, 2, 3}), 0},       // unchanged
        {of({0, 1, 2, 3}), of({1, 2, 3, 0}), 1},       // the first dragged to the end
        {of({0, 1, 2, 3}), of({3, 0, 1, 2}), 1},       // the last dragged to the start
        {of({0, 1, 2, 3}), of({0, 4, 1, 5, 2, 3}), 0}, // only insertions
        {of({0, 1, 2, 3}), of({0, 2}), 0},             // only removals
        {of({0, 1, 2, 3}), of({3, 2, 1, 0}), 3},       // reversed
        {of({0, 1, 2, 3}), of({4, 2, 5, 0}), 1},       // removals, insertions and a move
        {{}, of({0, 1}), 0},
    };
    for (const auto& test : cases) {
        const auto moved = SVTableMovedIdentifiers(test.before, test.after);
        EXPECT_EQ(moved.size(), test.moved);
        // What stays keeps its order.
        std::vector<NSUUID> keptAfter, keptBefore;
        for (const auto& id : test.after)
            if (std::ranges::count(test.before, id) && !std::ranges::count(moved, id))
                keptAfter.push_back(id);
        for (const auto& id : test.before)
            if (std::ranges::count(keptAfter, id))
                keptBefore.push_back(id);
        EXPECT_EQ(keptAfter, keptBefore);
    }
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<NSUUID> before(1 + random() % 30);
        std::vector<NSUUID> after = before;
        std::shuffle(after.begin(), after.end(), random);
        after.resize(random() % (after.size() + 1));
        after.insert(after.begin() + long(random() % (after.size() + 1)), NSUUID());
        const auto moved = SVTableMovedIdentifiers(before, after);
        std::vector<std::vector<size_t>> lcs(before.size() + 1, std::vector<size_t>(after.size() + 1, 0));
        for (size_t i = before.size(); i-- > 0;)
            for (size_t j = after.size(); j-- > 0;)
                lcs[i][j] =
                    before[i] == after[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        const size_t common = after.size() - 1; // all but the new one
        ASSERT_EQ(common - moved.size(), lcs[0][0]) << "round " << round;
        std::vector<size_t> places;
        for (const auto& id : after)
            if (auto at = std::ranges::find(before, id); at != before.end() && !std::ranges::count(moved, id))
                places.push_back(static_cast<size_t>(at - before.begin()));
        ASSERT_TRUE(std::ranges::is_sorted(places)) << "round " << round;
    }
}

namespace {
// The table as another copy reads it once saved.
SVTableVersionedDocument savedForm(const SVTable& table) {
    auto document = SVTableVersionedDocument::fromData(table.document().archivedData(), "store");
    EXPECT_TRUE(document.has_value());
    return std::move(*document);
}
} // namespace

// A working copy merging the stored version learns which of its unsaved edits the merge left
// out: a move that another replica's later move undid, and cells it wrote whose column or row
// the other removed. What it had saved already, or what it removed itself, is no loss.
TEST(SVTableVersionedDocument, AMergeNamesTheUnsavedEditsItLeftOut) {
    auto stored = tableWithGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
    using Kind = SVTableVersionedDocument::MergeResult::LostEdit::Kind;
    {
        // Both move column 0; the other's move is the later.
        auto mine = replicaOf(*stored, "mine"), theirs = replicaOf(*stored, "theirs");
        const NSUUID moved = stored->identifierForColumnAtIndex(0);
        mine->moveColumnAtIndex(0, 2);
        theirs->moveColumnAtIndex(0, 2);
        theirs->moveColumnAtIndex(2, 1);
        const auto result =
            mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins);
        ASSERT_EQ(result.lostOwnEdits.size(), 1u);
        EXPECT_EQ(result.lostOwnEdits[0].kind, Kind::columnMove);
        EXPECT_EQ(result.lostOwnEdits[0].key.first, moved);
        EXPECT_EQ(result.lostOwnEdits[0].columnIndex, 2u);
        EXPECT_EQ(mine->columnIndexForIdentifier(moved), 1u);
        // Merged again (as the live table is after the save), it is not named twice; and a
        // move of this copy's that the store holds is no loss.
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins)
                        .lostOwnEdits.empty());
        auto again = replicaOf(*stored, "mine");
        again->moveColumnAtIndex(0, 2);
        EXPECT_TRUE(again->mergeWithDocument(savedForm(*again), SVTableCellConflict::savedVersionWins)
                        .lostOwnEdits.empty());
    }
    {
        // This copy typed into cells of column 1 and row 2; the other removed both. A cell it
        // emptied and one of a column it removed itself are no loss.
        auto mine = replicaOf(*stored, "mine"), theirs = replicaOf(*stored, "theirs");
        mine->setAttributedString(NSAttributedString(u"typed"), 1, 0);
        mine->setAttributedString(NSAttributedString(u"more"), 0, 2);
        mine->setAttributedString(NSAttributedString(u""), 2, 2);
        theirs->removeColumnAtIndex(1);
        theirs->removeRowAtIndex(2);
        const auto result =
            mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins);
        ASSERT_EQ(result.lostOwnEdits.size(), 2u);
        EXPECT_EQ(result.lostOwnEdits[0].kind, Kind::cellOfRemovedColumn);
        EXPECT_EQ(result.lostOwnEdits[0].lost.string(), u"typed");
        EXPECT_EQ(result.lostOwnEdits[0].columnIndex, 1u);
        EXPECT_EQ(result.lostOwnEdits[0].rowIndex, 0u);
        EXPECT_EQ(result.lostOwnEdits[1].kind, Kind::cellOfRemovedRow);
        EXPECT_EQ(result.lostOwnEdits[1].lost.string(), u"more");
        EXPECT_EQ(result.lostOwnEdits[1].rowIndex, 2u);
    }
}

// Text this copy saved, which the other copy (having seen it) cleared and this copy took in, is
// still told when the other then removes its column or row; so is a move not yet saved of a
// column or row that the other removed. Each once.
TEST(SVTableVersionedDocument, TextClearedThenRemovedAndAMovedItemRemovedAreNamed) {
    auto stored = tableWithGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
    using Kind = SVTableVersionedDocument::MergeResult::LostEdit::Kind;
    constexpr auto conflict = SVTableCellConflict::savedVersionWins;
    for (const bool column : {false, true}) {
        SCOPED_TRACE(column ? "column" : "row");
        auto mine = replicaOf(*stored, "mine");
        mine->setAttributedString(NSAttributedString(u"typed"), 1, 1);
        mine->setAttributedString(NSAttributedString(u"kept"), 0, 0);
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*mine), conflict).replacedOwnCells.empty());
        auto theirs = replicaOf(*mine, "theirs");
        if (column)
            for (NSUInteger row = 0; row < 3; ++row)
                theirs->setAttributedString(NSAttributedString(u""), 1, row);
        else
            for (NSUInteger each = 0; each < 3; ++each)
                theirs->setAttributedString(NSAttributedString(u""), each, 1);
        auto cleared = mine->mergeWithDocument(savedForm(*theirs), conflict);
        EXPECT_TRUE(cleared.replacedOwnCells.empty() && cleared.lostOwnEdits.empty())
            << "a saved text the other changed after seeing it is no loss yet";
        ASSERT_EQ(
            mine->stringForColumnID(mine->identifierForColumnAtIndex(1), mine->identifierForRowAtIndex(1)),
            u"");
        if (column)
            theirs->removeColumnAtIndex(1);
        else
            theirs->removeRowAtIndex(1);
        const auto result = mine->mergeWithDocument(savedForm(*theirs), conflict);
        ASSERT_EQ(result.lostOwnEdits.size(), 1u);
        EXPECT_EQ(result.lostOwnEdits[0].kind, column ? Kind::cellOfRemovedColumn : Kind::cellOfRemovedRow);
        EXPECT_EQ(result.lostOwnEdits[0].lost.string(), u"typed");
        EXPECT_EQ(result.lostOwnEdits[0].columnIndex, 1u);
        EXPECT_EQ(result.lostOwnEdits[0].rowIndex, 1u);
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*theirs), conflict).lostOwnEdits.empty());
    }
    {
        // Typed again after the clear: both texts are told, and one the new text holds is not.
        auto mine = replicaOf(*stored, "mine");
        mine->setAttributedString(NSAttributedString(u"one"), 2, 2);
        (void)mine->mergeWithDocument(savedForm(*mine), conflict);
        auto theirs = replicaOf(*mine, "theirs");
        theirs->setAttributedString(NSAttributedString(u""), 2, 2);
        (void)mine->mergeWithDocument(savedForm(*theirs), conflict);
        mine->setAttributedString(NSAttributedString(u"two"), 2, 2);
        mine->setAttributedString(NSAttributedString(u"x"), 0, 2);
        (void)mine->mergeWithDocument(savedForm(*mine), conflict);
        (void)theirs->mergeWithDocument(savedForm(*mine), conflict);
        theirs->setAttributedString(NSAttributedString(u"xy"), 0, 2);
        (void)mine->mergeWithDocument(savedForm(*theirs), conflict);
        mine->setAttributedString(NSAttributedString(u"xyz"), 0, 2);
        theirs->removeRowAtIndex(2);
        const auto result = mine->mergeWithDocument(savedForm(*theirs), conflict);
        std::vector<std::u16string> lost;
        for (const auto& edit : result.lostOwnEdits)
            lost.push_back(edit.lost.string());
        std::sort(lost.begin(), lost.end());
        EXPECT_EQ(lost, (std::vector<std::u16string>{u"one", u"two", u"xyz"}));
    }
    for (const bool column : {false, true}) {
        SCOPED_TRACE(column ? "moved column" : "moved row");
        auto mine = replicaOf(*stored, "mine"), theirs = replicaOf(*stored, "theirs");
        const NSUUID moved =
            column ? stored->identifierForColumnAtIndex(0) : stored->identifierForRowAtIndex(0);
        if (column) {
            mine->moveColumnAtIndex(0, 2);
            theirs->removeColumnAtIndex(0);
        } else {
            mine->moveRowAtIndex(0, 2);
            theirs->removeRowAtIndex(0);
        }
        const auto result = mine->mergeWithDocument(savedForm(*theirs), conflict);
        ASSERT_EQ(result.lostOwnEdits.size(), 1u);
        EXPECT_EQ(result.lostOwnEdits[0].kind, column ? Kind::columnMoveOfRemoved : Kind::rowMoveOfRemoved);
        EXPECT_EQ(column ? result.lostOwnEdits[0].key.first : result.lostOwnEdits[0].key.second, moved);
        EXPECT_EQ(column ? result.lostOwnEdits[0].columnIndex : result.lostOwnEdits[0].rowIndex, 2u);
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*theirs), conflict).lostOwnEdits.empty());
    }
}

// A removal not yet saved of a column or row in which the other copy saved text meanwhile gives
// way to that text, as an edit of the cell would, and is named; one that had seen the text, or
// merging as equals, stands.
TEST(SVTableVersionedDocument, ARemovalGivesWayToTextSavedMeanwhileInIt) {
    auto stored = tableWithGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
    using Kind = SVTableVersionedDocument::MergeResult::LostEdit::Kind;
    for (const bool column : {false, true}) {
        SCOPED_TRACE(column ? "column" : "row");
        auto mine = replicaOf(*stored, "mine"), theirs = replicaOf(*stored, "theirs");
        const NSUUID removed =
            column ? stored->identifierForColumnAtIndex(1) : stored->identifierForRowAtIndex(1);
        if (column)
            mine->removeColumnAtIndex(1);
        else
            mine->removeRowAtIndex(1);
        theirs->setAttributedString(NSAttributedString(u"theirs"), 1, 1);
        auto equals = replicaOf(*mine, "mine");
        EXPECT_TRUE(equals->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::laterStampWins)
                        .lostOwnEdits.empty());
        EXPECT_EQ(column ? equals->columnCount() : equals->rowCount(), 2u);
        const auto result =
            mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins);
        ASSERT_EQ(result.lostOwnEdits.size(), 1u);
        EXPECT_EQ(result.lostOwnEdits[0].kind, column ? Kind::columnRemoval : Kind::rowRemoval);
        EXPECT_EQ(column ? result.lostOwnEdits[0].key.first : result.lostOwnEdits[0].key.second, removed);
        EXPECT_EQ(column ? result.lostOwnEdits[0].columnIndex : result.lostOwnEdits[0].rowIndex, 1u);
        ASSERT_EQ(column ? mine->columnCount() : mine->rowCount(), 3u);
        EXPECT_EQ(
            mine->stringForColumnID(mine->identifierForColumnAtIndex(1), mine->identifierForRowAtIndex(1)),
            u"theirs");
        // What this copy saves now keeps the column or row; the other copy takes it as it is.
        EXPECT_TRUE(theirs->mergeWithDocument(savedForm(*mine), SVTableCellConflict::laterStampWins)
                        .lostOwnEdits.empty());
        EXPECT_EQ(column ? theirs->columnCount() : theirs->rowCount(), 3u);
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins)
                        .lostOwnEdits.empty());
        // Removed again, having seen the text: it stands.
        if (column)
            mine->removeColumnAtIndex(1);
        else
            mine->removeRowAtIndex(1);
        EXPECT_TRUE(mine->mergeWithDocument(savedForm(*theirs), SVTableCellConflict::savedVersionWins)
                        .lostOwnEdits.empty());
        EXPECT_EQ(column ? mine->columnCount() : mine->rowCount(), 2u);
    }
}

namespace {
// The stored form of a table of one column of three rows whose middle cell is stored as `cell`,
// byte for byte; with `removed`, that cell's row is stored as removed (as another writer may
// leave a cell of a row it removed).
NSData tableWithStoredCell(const std::string& cell, bool removed) {
    const std::string marker = "the middle cell";
    auto table = tableWithGrid({{"first"}, {marker}, {"last"}});
    NSData data = table->document().archivedData();
    auto u32At = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data.bytes[at + static_cast<size_t>(i)];
        return value;
    };
    // The cell's stored text: the document around the marker that its length in front counts.
    const std::string quoted = "\"" + marker + "\"";
    const auto found = std::search(data.bytes.begin(), data.bytes.end(), quoted.begin(), quoted.end());
    EXPECT_NE(found, data.bytes.end());
    size_t at = static_cast<size_t>(found - data.bytes.begin());
    while (at >= 4 && !(data.bytes[at] == '{' && at + u32At(at - 4) <= data.bytes.size() &&
                        at + u32At(at - 4) > static_cast<size_t>(found - data.bytes.begin())))
        --at;
    EXPECT_GE(at, 4u);
    const NSData stored(
        std::vector<uint8_t>(data.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             data.bytes.begin() + static_cast<std::ptrdiff_t>(at + u32At(at - 4))));
    std::vector<uint8_t> bytes(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(at - 4));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(cell.size() >> (8 * i)));
    bytes.insert(bytes.end(), cell.begin(), cell.end());
    bytes.insert(bytes.end(), data.bytes.begin() + static_cast<std::ptrdiff_t>(at + stored.length()),
                 data.bytes.end());
    data.bytes = std::move(bytes);
    if (removed) {
        // The row's item in the rows' axis (its first place in the bytes): identifier, position
        // key, position stamp (clock, replica), then whether it is alive.
        const auto& identifier = table->identifierForRowAtIndex(1).bytes;
        const auto item =
            std::search(data.bytes.begin(), data.bytes.end(), identifier.begin(), identifier.end());
        size_t place = static_cast<size_t>(item - data.bytes.begin()) + 16;
        place += 4 + u32At(place) + 8;
        place += 4 + u32At(place);
        EXPECT_EQ(data.bytes[place], 1);
        data.bytes[place] = 0;
    }
    return data;
}
} // namespace

// A table read only to be shown checks each cell's stored text as the editor reads it, so the same
// bytes give the same answer: readable or not, and the same text, attributes and edit records of
// every cell shown. A cell of plain text is checked in one pass, any other read whole.
TEST(SVTableVersionedDocument, ATableReadToBeShownReadsEveryCellAsTheEditorDoes) {
    auto document = [](const std::string& members) {
        return "{\"edits\":[],\"format\":\"velloe-text\"," + members + ",\"version\":1}";
    };
    auto plain = [&](const std::string& text, size_t length) {
        return document("\"runs\":[{\"attributes\":{},\"length\":" + std::to_string(length) +
                        "}],\"text\":\"" + text + "\"");
    };
    std::string heading;
    {
        auto text = TTMergeableAttributedString::make();
        text->setAttributedString(NSAttributedString(
            u"Heading",
            NSAttributes{
                {TTAttributeNameParagraphStyle,
                 NSAny(TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleHeading)->copy())}}));
        const NSData data = text->serializedData();
        heading = std::string(data.bytes.begin(), data.bytes.end());
    }
    const std::string whole = plain("plain text", 10);
    struct Case {
        const char* name;
        std::string cell;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"plain text", whole, true},
        {"empty", document("\"runs\":[],\"text\":\"\""), true},
        {"several runs short of the text",
         document("\"runs\":[{\"attributes\":{},\"length\":3},{\"attributes\":{},\"length\":0},"
                  "{\"length\":4,\"attributes\":{}}],\"text\":\"abc defg\""),
         false},
        {"runs of the whole text",
         document("\"runs\":[{\"attributes\":{},\"length\":3},{\"attributes\":{},"
                  "\"length\":4}],\"text\":\"abcdefg\""),
         true},
        {"members in another order, spaces",
         " {\"version\" : 1, \"text\" : \"ab\" ,\"runs\" : [ { \"length\" : 2 , "
         "\"attributes\" : { } } ], \"format\" : \"velloe-text\" } \n",
         true},
        {"no edit records",
         "{\"format\":\"velloe-text\",\"runs\":[{\"attributes\":{},\"length\":1}],\"text\":\"a\","
         "\"version\":1}",
         true},
        {"escapes", plain(R"(a\"b\\c\nd\/e\tf)", 11), true},
        {"escaped characters", plain(R"(\u00e9t\u00e9 \ud83d\ude00)", 6), true},
        {"characters past ASCII", plain("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xd8\xb3", 8), true},
        {"truncated", whole.substr(0, whole.size() / 2), false},
        {"truncated in the text", whole.substr(0, whole.find("text\"") + 9), false},
        {"nothing", "", false},
        {"not JSON", "plain text", false},
        {"a run longer than the text", plain("plain text", 11), false},
        {"runs shorter than the text", plain("plain text", 9), false},
        {"a run of no number",
         document("\"runs\":[{\"attributes\":{},\"length\":\"10\"}],\"text\":\"plain text\""), false},
        {"a negative run", plain("plain text", 0).replace(whole.find("\"length\":") + 9, 1, "-10"), false},
        {"a fractional run",
         document("\"runs\":[{\"attributes\":{},\"length\":10.0}],\"text\":\"plain text\""), false},
        {"a run past 64 bits",
         document("\"runs\":[{\"attributes\":{},\"length\":184467440737095516160}],"
                  "\"text\":\"plain text\""),
         false},
        {"a leading zero", document("\"runs\":[{\"attributes\":{},\"length\":010}],\"text\":\"plain text\""),
         false},
        {"a run without attributes", document("\"runs\":[{\"length\":10}],\"text\":\"plain text\""), false},
        {"no runs", document("\"text\":\"plain text\""), false},
        {"no text", document("\"runs\":[]"), false},
        {"text of no string", document("\"runs\":[],\"text\":7"), false},
        {"bytes that are not UTF-8", plain("bad \xff\xfe bytes", 12), true},
        {"a lone surrogate", plain(R"(a\ud800b)", 3), true},
        {"a raw control character", plain("a\x01z", 3), true},
        {"an escape of NUL", plain(R"(a\u0000z)", 3), true},
        {"a bad escape", plain(R"(a\qz)", 3), true},
        {"another format",
         whole.substr(0, whole.find("velloe-text")) + "other-text" +
             whole.substr(whole.find("velloe-text") + 11),
         false},
        {"a newer version", whole.substr(0, whole.size() - 2) + "2}", false},
        {"an older version", whole.substr(0, whole.size() - 2) + "0}", true},
        {"a negative version", whole.substr(0, whole.size() - 2) + "-1}", true},
        {"a fractional version", whole.substr(0, whole.size() - 2) + "1.0}", false},
        {"unknown members of a newer writer",
         "{\"future\":{\"x\":[1,{\"y\":null}]},\"edits\":[],\"format\":\"velloe-text\",\"runs\":[{"
         "\"SVFuture\":1,"
         "\"attributes\":{\"SVFutureAttribute\":7},\"length\":4}],\"text\":\"keep\",\"version\":1}",
         true},
        {"a member given twice",
         document("\"runs\":[{\"attributes\":{},\"length\":1}],\"text\":\"a\",\"text\":\"b\""), true},
        {"trailing bytes", whole + "x", false},
        {"nested past any of ours",
         document("\"deep\":" + std::string(80, '[') + std::string(80, ']') + ",\"runs\":[],\"text\":\"\""),
         false},
        {"text as UTF-16", document("\"runs\":[{\"attributes\":{},\"length\":2}],\"utf16\":\"YQBiAA==\""),
         true},
        {"a stored attribute", heading, true},
        {"edit records",
         document("\"runs\":[{\"attributes\":{},\"length\":4}],\"text\":\"abcd\"")
             .replace(9, 2, "[{\"replica\":\"R\",\"time\":12.5,\"location\":1,\"length\":2}]"),
         true},
        {"an edit record that cannot be used",
         document("\"runs\":[{\"attributes\":{},\"length\":4}],\"text\":\"abcd\"")
             .replace(9, 2, "[{\"replica\":\"R\",\"time\":12.5,\"location\":3,\"length\":9}]"),
         true},
        {"edit records of no list",
         document("\"runs\":[{\"attributes\":{},\"length\":4}],\"text\":\"abcd\"").replace(9, 2, "{}"), true},
    };
    for (const auto& c : cases) {
        for (const bool removed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (removed ? ", in a removed row" : ""));
            const NSData data = tableWithStoredCell(c.cell, removed);
            auto full = SVTableVersionedDocument::fromData(data);
            auto shown = SVTableVersionedDocument::fromDataForShowing(data, "note");
            EXPECT_EQ(full.has_value(), c.readable) << (full ? "" : full.error().localizedDescription());
            ASSERT_EQ(shown.has_value(), full.has_value());
            if (!full) {
                EXPECT_EQ(shown.error().localizedDescription(), full.error().localizedDescription());
                continue;
            }
            ASSERT_TRUE(shown->isShownOnly());
            ASSERT_EQ(shown->rows().order(), full->rows().order());
            ASSERT_EQ(shown->columns().order(), full->columns().order());
            const NSUUID& column = full->columns().order().at(0);
            for (const auto& row : full->rows().order()) {
                EXPECT_EQ(shown->hasCellText(column, row), full->hasCellText(column, row));
                EXPECT_EQ(shown->cellString(column, row), full->cellString(column, row));
                EXPECT_TRUE(shown->cellAttributedString(column, row) ==
                            full->cellAttributedString(column, row));
                EXPECT_EQ(shown->cellEdits(column, row), full->cellEdits(column, row));
            }
            EXPECT_EQ(full->rows().order().size(), removed ? 2u : 3u);
        }
    }
}

// A save of this copy's own table that the store took as it was is taken in by the table's clock
// when it was saved: what merging that stored version back does, with nothing read. Cells and
// moves saved count as saved; what came after, or was left out of the save, does not.
TEST(SVTableVersionedDocument, AnOwnSaveTakenInByItsClockIsThatSaveMergedBack) {
    auto stored = tableWithGrid(
        {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}, {"i", "j", "k", "l"}, {"m", "n", "o", "p"}});
    auto mine = replicaOf(*stored, "mine");
    const NSUUID c0 = mine->identifierForColumnAtIndex(0), c1 = mine->identifierForColumnAtIndex(1),
                 c2 = mine->identifierForColumnAtIndex(2);
    const NSUUID r0 = mine->identifierForRowAtIndex(0), r1 = mine->identifierForRowAtIndex(1),
                 r2 = mine->identifierForRowAtIndex(2), r3 = mine->identifierForRowAtIndex(3);
    const auto type = [&](const NSUUID& column, const NSUUID& row, const char16_t* text) {
        mine->setAttributedString(NSAttributedString(text), mine->columnIndexForIdentifier(column),
                                  mine->rowIndexForIdentifier(row));
    };
    // Before the save: cells typed, a column moved, and a typed cell's row removed (left out).
    type(c0, r0, u"one");
    type(c1, r1, u"two");
    type(c2, r2, u"three");
    type(c0, r3, u"gone");
    mine->moveColumnAtIndex(2, 0);
    mine->removeRowAtIndex(3);
    const NSData saved = mine->document().archivedData();
    const uint64_t clock = mine->document().clock();
    // After it: a saved cell typed again, a new cell typed, a row moved, a saved cell's row removed.
    type(c0, r0, u"one more");
    type(c1, r2, u"new");
    mine->moveRowAtIndex(2, 0);
    mine->removeRowAtIndex(mine->rowIndexForIdentifier(r1));

    auto merged = SVTable::makeWithDocument(SVTableVersionedDocument(mine->document()));
    auto stored2 = SVTableVersionedDocument::fromData(saved, "store");
    ASSERT_TRUE(stored2.has_value());
    (void)merged->mergeWithDocument(*stored2, SVTableCellConflict::savedVersionWins);
    auto byClock = SVTableVersionedDocument(mine->document());
    byClock.takeInOwnSave(clock);

    // The same cells and moves count as saved either way.
    ASSERT_EQ(byClock.cells().size(), merged->document().cells().size());
    for (const auto& [key, cell] : merged->document().cells())
        EXPECT_EQ(byClock.cells().at(key).editedFrom, cell.editedFrom) << NSUTF8(cell.text.string());
    for (const bool columns : {true, false}) {
        const auto& axis = columns ? byClock.columns() : byClock.rows();
        const auto& mergedAxis = columns ? merged->document().columns() : merged->document().rows();
        for (const auto& [identifier, item] : axis.items())
            EXPECT_EQ(axis.hasUnsavedMove(identifier), mergedAxis.hasUnsavedMove(identifier));
    }
    const auto savedCell = [&](const NSUUID& column, const NSUUID& row) {
        return !byClock.cells().at({column, row}).editedFrom.has_value();
    };
    EXPECT_TRUE(savedCell(c1, r1));
    EXPECT_TRUE(savedCell(c2, r2));
    EXPECT_FALSE(savedCell(c0, r0)) << "typed again after the save";
    EXPECT_FALSE(savedCell(c1, r2)) << "typed after the save";
    EXPECT_FALSE(savedCell(c0, r3)) << "its row was removed before the save: the save left it out";
    EXPECT_FALSE(byClock.columns().hasUnsavedMove(c2));
    EXPECT_TRUE(byClock.rows().hasUnsavedMove(r2));

    // Another copy that read the save then writes two of its cells: only the text typed here
    // after the save is named lost, either way.
    auto theirs = SVTable::makeWithDocument(std::move(*SVTableVersionedDocument::fromData(saved, "theirs")));
    theirs->setAttributedString(NSAttributedString(u"theirs 1"), theirs->columnIndexForIdentifier(c0),
                                theirs->rowIndexForIdentifier(r0));
    theirs->setAttributedString(NSAttributedString(u"theirs 3"), theirs->columnIndexForIdentifier(c2),
                                theirs->rowIndexForIdentifier(r2));
    const auto theirsSaved = savedForm(*theirs);
    const auto lostByMerge = merged->mergeWithDocument(theirsSaved, SVTableCellConflict::savedVersionWins);
    const auto lostByClock = byClock.merge(theirsSaved, SVTableCellConflict::savedVersionWins);
    for (const auto* lost : {&lostByMerge, &lostByClock}) {
        ASSERT_EQ(lost->replacedOwnCells.size(), 1u);
        EXPECT_EQ(lost->replacedOwnCells[0].lost.string(), u"one more");
    }
    EXPECT_TRUE(byClock == merged->document());
}

// Cells set together (a paste) report one undo, which gives each cell back what it held, text
// and writers, and empties those that held nothing; its redo sets them again.
TEST(SVTable, CellsSetTogetherUndoAsOneStepAndGetBackWhatEachHeld) {
    auto table = tableWithGrid({{"a", ""}, {"", "d"}, {"keep", "keep"}});
    const NSDate early = NSDate::fromUnixTime(1600000000);
    const std::string ana = "11111111-1111-1111-1111-111111111111";
    const std::vector<TTTextEdit> written{{ana, early, NSMakeRange(0, 1)}};
    table->setAttributedString(NSAttributedString("b"), written, 1, 0);
    auto undo = std::make_shared<RecordingUndoDelegate>();
    table->setDelegate(undo);
    const std::vector<NSUUID> columns{table->identifierForColumnAtIndex(0),
                                      table->identifierForColumnAtIndex(1)};
    const std::vector<NSUUID> rows{table->identifierForRowAtIndex(0), table->identifierForRowAtIndex(1)};
    table->setAttributedStrings(columns, rows, [](NSUInteger c, NSUInteger r) {
        return NSAttributedString(std::u16string(u"p") + char16_t(u'0' + c) + char16_t(u'0' + r));
    });
    EXPECT_EQ(gridOf(*table), (Grid{{"p00", "p10"}, {"p01", "p11"}, {"keep", "keep"}}));
    ASSERT_EQ(undo->commands.size(), 1u);
    auto redo = undo->undoAll(*table);
    EXPECT_EQ(gridOf(*table), (Grid{{"a", "b"}, {"", "d"}, {"keep", "keep"}}));
    EXPECT_EQ(table->document().cellEdits(columns[1], rows[0]), written);
    EXPECT_TRUE(table->document().cellEdits(columns[0], rows[0]).empty());
    undo->commands = std::move(redo);
    (void)undo->undoAll(*table);
    EXPECT_EQ(gridOf(*table), (Grid{{"p00", "p10"}, {"p01", "p11"}, {"keep", "keep"}}));
}

// A table read once and let go (a paste's source) gives up its cells' texts: each taken cell is
// gone from it, as if never written. A cell a column storage shows is copied instead, so that
// the storage and the table stay in step.
TEST(SVTable, ATakenCellIsGoneUnlessAStorageShowsIt) {
    auto table = tableWithGrid({{"a", "b"}, {"c", "d"}});
    const NSUUID c0 = table->identifierForColumnAtIndex(0), c1 = table->identifierForColumnAtIndex(1);
    const NSUUID r0 = table->identifierForRowAtIndex(0), r1 = table->identifierForRowAtIndex(1);
    EXPECT_EQ(table->takeAttributedStringForColumnID(c0, r1).string(), u"c");
    EXPECT_FALSE(table->document().hasCellText(c0, r1));
    EXPECT_EQ(table->takeAttributedStringForColumnID(c0, r1).string(), u"") << "taken once";
    (void)table->textStorageForColumn(c1);
    EXPECT_EQ(table->takeAttributedStringForColumnID(c1, r0).string(), u"b");
    EXPECT_EQ(gridOf(*table), (Grid{{"a", "b"}, {"", "d"}}));
    expectStoragesInStep(*table);
}
