/*
 * Checks what surrounds the table model: cell selections, cached row and column dimensions, column
 * widths, and the provider that shares an attachment's table and saves it. The first tests need no
 * note store. The later ones build on a fixture that stores a 2 by 2 table in an in-memory note,
 * and a second fixture saves it so that two writers can compete for it. There, edits go from the
 * provider's table through a queued save into the store, and edits saved by others come back
 * through a merge.
 */
#include "TableTestSupport.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVDimensionCaches.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableAttachmentSelection.h"
#include "velloe_tables/SVTableColumnWidthManager.h"

TEST(SVTableAttachmentSelection, TypesAndRemoval) {
    // Default construction yields a distinct identifier each time, so these four differ.
    const NSUUID c1, c2, r1, r2;
    SVTableAttachmentSelection selection;
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::None);
    selection.selectCellAtColumn(c1, r1);
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::Cell);
    EXPECT_FALSE(selection.isRangeOrSpanningSelection());
    selection.selectCellRangeAtColumns({c1, c2}, {r1, r2});
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::CellRange);
    selection.removeColumns({c2}, {});
    EXPECT_EQ(selection.columns(), std::vector<NSUUID>{c1});
    // One column is left, but the selection remains a cell range and does not turn into a column
    // selection.
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::CellRange);
    // Columns come first and rows second. Column c1 is still listed, but a range without rows
    // covers no cell, so the type falls back to none.
    selection.removeColumns({}, {r1, r2});
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::None);
    selection.selectRows({r1, r2});
    EXPECT_TRUE(selection.columns().empty());
    selection.removeColumns({c1}, {}); // columns do not touch a row selection
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::Rows);
    // Selecting an empty list clears the row selection instead of leaving a column selection with
    // nothing in it.
    selection.selectColumns({});
    EXPECT_EQ(selection.type(), SVTableAttachmentSelectionType::None);
    auto copy = selection.copy();
    copy->selectColumns({c1});
    // The original still selects nothing, so the change to the copy did not reach it.
    EXPECT_FALSE(*copy == selection);
}

TEST(SVDimensionCaches, SumFollowsEstimatesAndMeasurements) {
    const NSUUID a, b, c;
    // Unmeasured keys count with the estimate: two keys at 100 make 200.
    SVDimensionSumCache widths({a, b}, 100);
    EXPECT_EQ(widths.sum(), 200);
    widths.setDimension(40, a);
    EXPECT_EQ(widths.sum(), 140);
    EXPECT_TRUE(widths.isMeasured(a));
    widths.setDimension(10, c); // a new key, measured at once
    EXPECT_EQ(widths.sum(), 150);
    // The key stays and returns to its estimate: 100 for a, 100 for b and 10 for c make 210.
    widths.invalidateKey(a);
    EXPECT_EQ(widths.sum(), 210);
    widths.removeKey(b);
    // The second removal must not subtract again: 210 less one estimate of 100 is 110.
    widths.removeKey(b);
    EXPECT_EQ(widths.sum(), 110);
    EXPECT_EQ(widths.dimensionForKey(b), std::nullopt);

    // The keys off the estimate are exactly those whose dimension differs from it: a run of keys
    // is summed from them alone.
    const NSUUID d, e;
    SVDimensionSumCache rows({a, b, c, d, e}, 30);
    using Keys = std::unordered_set<NSUUID>;
    EXPECT_EQ(rows.keysOffEstimate(), Keys{});
    rows.setDimension(44, a);
    rows.setDimension(30, b); // measured at the estimate
    rows.setDimension(12, c);
    EXPECT_EQ(rows.keysOffEstimate(), (Keys{a, c}));
    // A key leaves the set when it is measured at the estimate again, invalidated or removed,
    // which happens here to a, c and e in turn.
    rows.setDimension(30, a);
    rows.invalidateKey(c);
    rows.setDimension(50, d);
    rows.setDimension(60, e);
    rows.removeKey(e);
    EXPECT_EQ(rows.keysOffEstimate(), Keys{d});
    // Four keys remain, and d alone differs from the estimate: 120 plus 20 makes 140.
    EXPECT_EQ(rows.sum(), 4 * 30 + (50 - 30));

    SVDimensionMaxCache heights;
    EXPECT_EQ(heights.max(), 0);
    heights.setDimension(30, a);
    heights.setDimension(50, b);
    heights.setDimension(50, c);
    EXPECT_EQ(heights.max(), 50);
    // b and c tie at 50, so the maximum has to outlive the removal of one of them.
    heights.removeKey(b);
    EXPECT_EQ(heights.max(), 50);
    // Lowering the key that held the maximum must bring up the next largest, the 30 of a.
    heights.setDimension(20, c);
    EXPECT_EQ(heights.max(), 30);
    // The function says whether x ranks below y, so turning it round makes max() return the
    // smallest dimension.
    SVDimensionMaxCache smallest([](CGFloat x, CGFloat y) { return x > y; });
    smallest.setDimension(30, a);
    smallest.setDimension(5, b);
    EXPECT_EQ(smallest.max(), 5);
}

namespace {
class FixedWidth : public SVAvailableTableWidthProviding {
public:
    // Public and changeable, so a test can narrow the space while a width manager is in use.
    CGFloat width = 500;
    CGFloat availableWidth() const override { return width; }
};
} // namespace

TEST(SVTableColumnWidthManager, WidthsComeFromTheTextWithinLimits) {
    // Body font: 13 pt, 6.5 points per character; side paddings 2 x 8.
    auto table =
        tableWithGrid({{"ab", std::string(20, 'x'), std::string(100, 'y')}, {"line\nlonger line", "", ""}});
    auto provider = std::make_shared<FixedWidth>();
    SVTableColumnWidthManager widths(table, provider);
    const NSUUID c0 = table->identifierForColumnAtIndex(0), c1 = table->identifierForColumnAtIndex(1),
                 c2 = table->identifierForColumnAtIndex(2);
    // "longer line" has 11 characters: 71.5 plus 16 is 87.5, rounded up to 88. The lines of a cell
    // are measured singly, not added up.
    EXPECT_EQ(widths.widthOfColumn(c0), std::ceil(11 * 6.5 + 16)); // the widest line
    EXPECT_EQ(widths.widthOfColumn(c1), 20 * 6.5 + 16);
    // The hundred characters would need 666 points, so the upper limit applies.
    EXPECT_EQ(widths.widthOfColumn(c2), SVTABLE_MAX_COLUMN_WIDTH);
    provider->width = 100;
    EXPECT_EQ(widths.widthOfColumn(c2), SVTABLE_MAX_COLUMN_WIDTH); // cached
    // Drops what was worked out from the old space. With 100 points available, the 146 of c1 and
    // the width of c2 are cut to 100, while the 88 of c0 still fits.
    widths.invalidateAvailableWidth();
    EXPECT_EQ(widths.widthOfColumn(c2), 100);
    EXPECT_EQ(widths.widthOfColumn(c1), 100);
    EXPECT_EQ(widths.widthOfColumn(c0), std::ceil(11 * 6.5 + 16));
    table->setAttributedString(NSAttributedString("z"), 0, 0);
    // Both cells have to shrink, because the widest line was in row 1.
    table->setAttributedString(NSAttributedString("z"), 0, 1);
    // Returns the columns whose width really changed: c1 is measured again but is still held at
    // 100. One "z" needs 22.5 points, so c0 rises to the lower limit.
    EXPECT_EQ(widths.invalidateWidthForColumns({c1, c0}), std::vector<NSUUID>{c0});
    EXPECT_EQ(widths.widthOfColumn(c0), SVTABLE_MIN_COLUMN_WIDTH);
    auto single = tableWithGrid({{"a"}});
    SVTableColumnWidthManager singleWidths(single, provider);
    // The only column of a table takes the whole available width, although "a" alone would need
    // 22.5 points.
    EXPECT_EQ(singleWidths.widthOfColumn(single->identifierForColumnAtIndex(0)), 100);
    EXPECT_EQ(singleWidths.singleColumnTableWidth(), 100);
}

class TableStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in the helper ends just the helper, so this wrapper is what stops the
        // setup from going on with a store that did not start.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        // Note objects are used on their context's queue, and waiting makes sure they exist before
        // the test body runs.
        store.context->performBlockAndWait([&] {
            note = SVNote::newEmptyNoteInFolder(store.folder);
            attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
            SVSetTableOfAttachment(*attachment, *tableWithGrid({{"a", "b"}, {"c", "d"}}, "stored"));
        });
    }
    // Declared first and so destroyed last: the attachment and the note are released while the
    // store still exists.
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
    std::shared_ptr<SVAttachment> attachment;
};

namespace {
class MergeDelegate : public SVTableAttachmentProviderDelegate {
public:
    void tableAttachmentWillMerge() override { events.push_back("will"); }
    void tableAttachmentDidMerge() override { events.push_back("did"); }
    void tableAttachmentSaveOnMainThread() override { events.push_back("save"); }
    // One list for the three calls, so a comparison checks their order too.
    std::vector<std::string> events;
};
} // namespace

TEST_F(TableStoreTest, OneProviderPerAttachmentFollowsTheStoredTable) {
    auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
    ASSERT_TRUE(provider);
    // While one holder keeps the provider, further requests return the same object and thus the
    // same table.
    EXPECT_EQ(SVTableAttachmentProvider::sharedProviderForAttachment(attachment), provider);
    EXPECT_EQ(gridOf(*provider->table()), (Grid{{"a", "b"}, {"c", "d"}}));
    auto delegate = std::make_shared<MergeDelegate>();
    provider->setDelegate(delegate);

    // Another device's replica changes a cell; its save is merged into the stored table.
    auto model = SVAttachmentTableModel::make(attachment);
    // A separate table with its own replica name: editing it does not touch the provider's table
    // until its data is merged and the provider updates.
    auto other = model->table("device-2");
    ASSERT_TRUE(other.has_value());
    (*other)->setAttributedString(NSAttributedString("from elsewhere"), 1, 1);
    store.context->performBlockAndWait([&] {
        ASSERT_TRUE(
            model->updateAttachmentByMergingWithTableData((*other)->document().archivedData()).has_value());
    });
    provider->updateTableFromMOC();
    EXPECT_EQ(gridOf(*provider->table()), (Grid{{"a", "b"}, {"c", "from elsewhere"}}));
    // One pair of calls encloses the merge, and taking in stored changes does not ask for a save.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will", "did"}));
    provider->updateTableFromMOC(); // nothing new
    EXPECT_EQ(delegate->events.size(), 2u);

    // Malformed data changes nothing.
    EXPECT_FALSE(provider->mergeTableData(NSData::fromString("not a table")).has_value());
    EXPECT_FALSE(model->updateAttachmentByMergingWithTableData(NSData::fromString("SVTD")).has_value());
    model->regenerateTextContentInNote();
    // The refused data left the stored table as it was, so the summary is built from the merged
    // cells, with tabs between columns and newlines between rows.
    EXPECT_EQ(attachment->summary(), "a\tb\nc\tfrom elsewhere");
}

TEST_F(TableStoreTest, ProvidersGoWithTheirLastHolder) {
    std::weak_ptr<SVTableAttachmentProvider> weak;
    {
        auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
        weak = provider;
        // This edit lives in the provider's table alone and goes away with it, which is why the
        // fresh provider reads "a" again.
        provider->table()->setAttributedString(NSAttributedString("unsaved"), 0, 0);
    }
    // Holds as long as the sharing keeps no owning reference; with one, the unsaved text would
    // turn up again in the next request.
    EXPECT_TRUE(weak.expired());
    auto fresh = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
    EXPECT_EQ(gridOf(*fresh->table())[0][0], "a");
    EXPECT_EQ(SVTableAttachmentProvider::sharedProviderForAttachment(nullptr), nullptr);
}

// The stored table saved, so that the provider's queued saves write it on the worker context, as
// the programs do; another program's saves go through the attachment's own context.
class TableSaveTest : public TableStoreTest {
protected:
    void SetUp() override {
        TableStoreTest::SetUp();
        store.context->performBlockAndWait([&] { ASSERT_TRUE(store.context->save().has_value()); });
    }
    // Another program reads the table as stored now, changes it and saves it.
    void anotherProgramSaves(const std::function<void(SVTable&)>& change) {
        store.context->performBlockAndWait([&] {
            // Discards the values in memory without merging them, so the model reads what was last
            // saved and not what this context read earlier.
            store.context->refreshObject(attachment, false);
            auto model = SVAttachmentTableModel::make(attachment);
            auto theirs = model->table("another program");
            ASSERT_TRUE(theirs.has_value());
            change(**theirs);
            // The edited table is merged as a whole document, so cells the other program did not
            // touch keep what the store has.
            ASSERT_TRUE(model->updateAttachmentByMergingWithTableData((*theirs)->document().archivedData()));
            ASSERT_TRUE(store.context->save().has_value());
        });
    }
    Grid storedGrid() {
        Grid grid;
        // ASSERT_TRUE needs a function returning void, which the block is and storedGrid is not.
        // If it fails, the grid comes back empty and the caller's comparison fails as well.
        store.context->performBlockAndWait([&] {
            store.context->refreshObject(attachment, false);
            auto stored = SVAttachmentTableModel::make(attachment)->table("reader");
            ASSERT_TRUE(stored.has_value());
            grid = gridOf(**stored);
        });
        return grid;
    }
    static bool cellIsSaved(const SVTable& table, NSUInteger column, NSUInteger row) {
        const auto& cells = table.document().cells();
        auto it = cells.find({table.identifierForColumnAtIndex(column), table.identifierForRowAtIndex(row)});
        // A cell counts as saved once it no longer carries the state it was edited from. One
        // missing from the document is not counted as saved.
        return it != cells.end() && !it->second.editedFrom;
    }
};

// Each case: what this program types (column, row, text), what another program saves after this
// one read the table and before its first save, and the stored table after this program's save
// and a later one of another cell; the texts this program is told it lost, and whether its first
// save left the store holding its table as it was.
TEST_F(TableSaveTest, AQueuedSaveStoresTheTableAsItIsOrMergesWhatAnotherProgramSavedMeanwhile) {
    struct Typed {
        NSUInteger column, row;
        const char16_t* text;
    };
    struct Case {
        const char* name;
        std::vector<Typed> ours;
        std::vector<Typed> theirsFirst; // saved before this program's first save
        std::vector<Typed> theirsThen;  // saved after it, having read it
        Grid stored;
        // Texts of this program that gave way to another's. An overwrite made after reading this
        // program's save does not count, as in the last case.
        std::vector<std::u16string> lost;
    };
    // In the third case both programs edit column 0, row 0 from the same stored "a". "theirs"
    // reached the store first and stays, "mine" is reported as lost, and "mine too" in row 1 is
    // stored because nobody else touched that cell.
    const std::vector<Case> cases{
        {"nobody else saved", {{0, 0, u"mine"}}, {}, {}, {{"mine", "b"}, {"c", "later"}}, {}},
        {"another program saved other cells first",
         {{0, 0, u"mine"}},
         {{1, 0, u"theirs"}},
         {},
         {{"mine", "theirs"}, {"c", "later"}},
         {}},
        {"another program saved the same cell first: its text was saved first and stays",
         {{0, 0, u"mine"}, {0, 1, u"mine too"}},
         {{0, 0, u"theirs"}},
         {},
         {{"theirs", "b"}, {"mine too", "later"}},
         {u"mine"}},
        {"another program changed the cell after reading this program's save: nothing lost",
         {{0, 0, u"mine"}},
         {},
         {{0, 0, u"mine, then theirs"}},
         {{"mine, then theirs", "b"}, {"c", "later"}},
         {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        store.context->performBlockAndWait([&] {
            // Drops what the previous case left in memory before the starting table is stored
            // anew.
            store.context->refreshObject(attachment, false);
            SVSetTableOfAttachment(*attachment, *tableWithGrid({{"a", "b"}, {"c", "d"}}, "stored"));
            ASSERT_TRUE(store.context->save().has_value());
        });
        auto provider = SVTableAttachmentProvider::sharedProviderForAttachment(attachment);
        ASSERT_TRUE(provider);
        // Has to be read before the other program saves, or the two edits would not start from the
        // same stored table.
        auto table = provider->table();
        for (const auto& typed : each.ours)
            table->setAttributedString(NSAttributedString(typed.text), typed.column, typed.row);
        const auto typeTheirs = [&](const std::vector<Typed>& typed) {
            // With nothing to type there is no save at all, so the store stays exactly as this
            // program knows it.
            if (!typed.empty())
                anotherProgramSaves([&](SVTable& theirs) {
                    for (const auto& cell : typed)
                        theirs.setAttributedString(NSAttributedString(cell.text), cell.column, cell.row);
                });
        };
        typeTheirs(each.theirsFirst);
        // The list of replaced edits is shared by all providers and keeps the entries of earlier
        // cases, so just those past this count belong to this one.
        const size_t lostBefore = SVTableAttachmentProvider::replacedCellEdits().size();
        provider->save(true);
        // The save is queued, so the store is read after flush has waited for it and reported the
        // result.
        ASSERT_TRUE(provider->flush().has_value());
        if (each.theirsFirst.empty()) {
            // Nothing else was stored: the store holds the table as it is, and its cells count as
            // saved without the store being read back.
            Grid ours = gridOf(*table);
            EXPECT_EQ(storedGrid(), ours);
            for (const auto& typed : each.ours)
                EXPECT_TRUE(cellIsSaved(*table, typed.column, typed.row));
        }
        typeTheirs(each.theirsThen);
        // An edit to a cell the others leave alone gives the second save something to write and
        // makes it meet whatever was stored since the first.
        table->setAttributedString(NSAttributedString(u"later"), 1, 1);
        provider->save(true);
        ASSERT_TRUE(provider->flush().has_value());
        EXPECT_EQ(storedGrid(), each.stored);
        EXPECT_EQ(gridOf(*table), each.stored) << "the table shows what was stored";
        std::vector<std::u16string> lost;
        const auto replaced = SVTableAttachmentProvider::replacedCellEdits();
        for (size_t index = lostBefore; index < replaced.size(); ++index)
            lost.push_back(replaced[index].lostText);
        EXPECT_EQ(lost, each.lost);
        // Lets go of the provider, so the next case gets a new one that reads the newly stored
        // table.
        provider.reset();
    }
}
