// velloe-ziravaz run as a process on a tall table (3,000 rows of one column, as another program
// stored it): its first screen shows the rows at the top as stored, characters past ASCII, quotes
// and a cell read whole alike; a cell far below the window whose stored text is damaged shows the
// whole table as one that cannot be read, and the stored table is left as it was.
#include "foundation/NSJSONValue.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kNote = "D0A1C0DE-0001-4000-8000-000000000007"; // "Weekend at the coast"
constexpr NSUInteger kRows = 3000;

class TallTablePreviewProcess : public ToolProcessTest {
protected:
    // The note's table replaced by one column of kRows rows ("c0r<row>", row 1 and row 2 as given)
    // whose stored form `damage` may change; the stored form.
    std::string storeTallTable(const std::function<void(std::string&)>& damage) {
        SVTableStoredFormWriter writer(1, kRows, "another program");
        for (NSUInteger r = 0; r < kRows; ++r) {
            std::string text = "c0r" + std::to_string(r);
            if (r == 1)
                text = "caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
            else if (r == 2)
                text = "say \"hi\"";
            else if (r == kRows - 1)
                text = "LAST-CELL";
            writer.setCell(0, r, NSAttributedString(text));
        }
        const NSData data = std::move(writer).finish(false);
        std::string bytes(data.bytes.begin(), data.bytes.end());
        damage(bytes);
        withStoredNote(kNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments())
                if (attachment->isTable())
                    SVSetTableDataOfAttachment(*attachment, NSData::fromString(bytes), "");
            EXPECT_TRUE(context.save());
        });
        return bytes;
    }
    std::string storedTable() {
        std::string bytes;
        withStoredNote(kNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            for (const auto& attachment : note->attachments())
                if (const auto data = attachment->isTable() ? attachment->mergeableData() : std::nullopt)
                    bytes.assign(data->bytes.begin(), data->bytes.end());
        });
        return bytes;
    }
    Run preview() {
        std::string identifier;
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--json", "list"});
        for (const auto& object : NSJSONValue::parse(listing.output).value_or(NSJSONValue()))
            if (object.value("kind", "") == "note" && object.value("title", "") == "Weekend at the coast")
                identifier = object["searchIdentifier"].string();
        EXPECT_FALSE(identifier.empty()) << listing.output;
        return run(VELLOE_ZIRAVAZ_PATH, {"item", identifier});
    }
};

// Replaces the first `from` after `after` in the bytes with `to`, of the same length.
void replaceAfter(std::string& bytes, const std::string& after, const std::string& from,
                  const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const size_t anchor = bytes.find(after);
    ASSERT_NE(anchor, std::string::npos) << after;
    const size_t at = bytes.find(from, anchor);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
}

} // namespace

TEST_F(TallTablePreviewProcess, TheFirstScreenShowsTheTopRowsAsStored) {
    storeTallTable([](std::string&) {});
    auto shown = preview();
    ASSERT_EQ(shown.status, 0) << shown.output.substr(0, 3000);
    EXPECT_NE(shown.output.find("    table " + std::to_string(kRows) + " x 1, grid "), std::string::npos)
        << shown.output.substr(0, 3000);
    for (const std::string drawn :
         {"text \"c0r0\" at (8,15.75)", "text \"caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\" at (8,40.75)",
          "text \"say \\\"hi\\\"\" at (8,65.75)", "text \"c0r3\" at (8,90.75)"})
        EXPECT_NE(shown.output.find(drawn), std::string::npos) << drawn << "\n"
                                                               << shown.output.substr(0, 3000);
    EXPECT_EQ(shown.output.find("LAST-CELL"), std::string::npos) << "a row far below the window is shown";
    EXPECT_EQ(shown.output.find("cannot be read"), std::string::npos);
}

TEST_F(TallTablePreviewProcess, ADamagedCellFarBelowTheWindowShowsTheTableAsUnreadableAndLeavesItAsStored) {
    // Each damage is to the last row's stored text, keeping its length.
    const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
        {"a run shorter than its text",
         [](std::string& b) {
             replaceAfter(b, "\"runs\":[{\"attributes\":{},\"length\":9}],\"text\":\"LAST-CELL\"",
                          "\"length\":9", "\"length\":8");
         }},
        {"a run of no number",
         [](std::string& b) {
             replaceAfter(b, "\"runs\":[{\"attributes\":{},\"length\":9}],\"text\":\"LAST-CELL\"",
                          "\"length\":9", "\"length\":x");
         }},
        {"a newer version",
         [](std::string& b) { replaceAfter(b, "\"LAST-CELL\"", "\"version\":1", "\"version\":7"); }},
        {"text cut off",
         [](std::string& b) { replaceAfter(b, "\"LAST-CELL\"", "\"LAST-CELL\",", "\"LAST-CELL\"}"); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const std::string stored = storeTallTable(damage);
        auto shown = preview();
        EXPECT_EQ(shown.status, 0) << shown.output.substr(0, 3000);
        EXPECT_NE(
            shown.output.find("    table cannot be read: Malformed table document: bad cell text; shown "
                              "read-only, left as stored\n"),
            std::string::npos)
            << shown.output.substr(0, 3000);
        EXPECT_EQ(shown.output.find("text \"c0r0\""), std::string::npos) << shown.output.substr(0, 3000);
        EXPECT_TRUE(storedTable() == stored);
    }
}

// A right-to-left table starts showing its right end, where it begins: the viewport's right edge
// is the grid's, and the first column is shown whole, however much wider than the estimate the
// first columns are (the demo's width, twenty columns, two thousand).
TEST_F(TallTablePreviewProcess, ARightToLeftTableOpensAtItsRightEnd) {
    struct Case {
        std::string name;
        NSUInteger columns;
        NSUInteger wide;      // the first `wide` columns hold a long text
        std::string longText; // their text
    };
    const std::vector<Case> cases = {
        {"a first column a little wider than the estimate", 13, 1, "Range (m)"},
        {"ten wide first columns of twenty", 20, 10, "wide cell text here"},
        {"ten wide first columns of two thousand", 2000, 10, "wide cell text here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SVTableStoredFormWriter writer(c.columns, 2, "another program");
        for (NSUInteger column = 0; column < c.columns; ++column)
            for (NSUInteger row = 0; row < 2; ++row)
                writer.setCell(column, row,
                               NSAttributedString(column < c.wide ? c.longText : std::string("x")));
        const NSData data = std::move(writer).finish(true);
        withStoredNote(kNote, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments())
                if (attachment->isTable())
                    SVSetTableDataOfAttachment(*attachment, data, "");
            EXPECT_TRUE(context.save());
        });
        auto shown = preview();
        ASSERT_EQ(shown.status, 0) << shown.output.substr(0, 4000);
        double x = 0, width = 0, grid = 0, first = 0, firstWidth = 0;
        const size_t scroll = shown.output.find("SVTableScrollView (");
        ASSERT_NE(scroll, std::string::npos) << shown.output.substr(0, 4000);
        const size_t visible = shown.output.find("visible=(", scroll);
        ASSERT_NE(visible, std::string::npos);
        ASSERT_EQ(std::sscanf(shown.output.c_str() + visible, "visible=(%lf,%*lf,%lf", &x, &width), 2);
        const size_t sized = shown.output.find(", grid ");
        ASSERT_NE(sized, std::string::npos);
        ASSERT_EQ(std::sscanf(shown.output.c_str() + sized, ", grid %lfx", &grid), 1);
        const size_t column = shown.output.find("column 1 text view frame (");
        ASSERT_NE(column, std::string::npos) << "the first column is not shown\n"
                                             << shown.output.substr(0, 4000);
        ASSERT_EQ(std::sscanf(shown.output.c_str() + column, "column 1 text view frame (%lf,%*lf,%lf", &first,
                              &firstWidth),
                  2);
        EXPECT_NEAR(x + width, grid, 0.5) << shown.output.substr(0, 4000);
        EXPECT_GE(first, x - 0.5);
        EXPECT_LE(first + firstWidth, x + width + 0.5);
        EXPECT_NEAR(first + firstWidth, grid, 0.5);
    }
}
