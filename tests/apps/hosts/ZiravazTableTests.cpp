// Tables in the preview, on the demo store as a user loads it: the note "Tides and ferries" holds
// a table wider than the note and a table far longer than the window. The host shows, for each
// table's view, the tiled column text views, the tiled rows' Ys, the grid lines and the
// horizontal scroller only for the wide one.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using json = NSJSONValue;

class ZiravazTableTest : public HostsTest {
protected:
    static std::string demoStore() {
        const char* source = std::getenv("VELLOE_SOURCE_DIR");
        if (!source)
            return {};
        const auto store = std::filesystem::path(folder->path()) / "demo";
        if (!std::filesystem::exists(store)) {
            EXPECT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "init"}).status, 0);
            auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load",
                                                     std::string(source) + "/fixtures/demo-store.json"});
            EXPECT_EQ(load.status, 0) << load.err;
        }
        return store.string();
    }

    static std::string searchIdentifierOf(const std::string& store, const std::string& title) {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
        auto objects = json::parse(listing.out).value_or(json());
        for (const auto& object : objects) {
            if (object.value("kind", "") == "note" && object.value("title", "") == title)
                return object["searchIdentifier"].string();
        }
        return {};
    }

    // Each table a --json preview shows: its size and its cells' texts, column by column, as its
    // accessibility tree gives them.
    static std::vector<std::string> shownTables(const std::string& out) {
        std::vector<std::string> shown;
        const json result = json::parse(out).value_or(json());
        for (const auto& view : result["attachmentViews"]) {
            if (!view["view"].isObject() || !view["view"].contains("table"))
                continue;
            const json& table = view["view"]["table"];
            std::string text = std::to_string(table["columns"].get<int64_t>()) + "x" +
                               std::to_string(table["rows"].get<int64_t>()) + ":";
            for (const auto& child : table["accessibility"]["children"])
                if (child["role"] == "AXColumn")
                    for (const auto& cell : child["children"])
                        text += cell.value("title", "") + "|";
            shown.push_back(text);
        }
        return shown;
    }
};

} // namespace

TEST_F(ZiravazTableTest, TheWideTableScrollsSidewaysAndTheLongTableTilesOnlyWhatTheNoteShows) {
    const auto store = demoStore();
    ASSERT_FALSE(store.empty()) << "VELLOE_SOURCE_DIR is not set";
    const auto note = searchIdentifierOf(store, "Tides and ferries");
    ASSERT_FALSE(note.empty());

    auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "500x700", "--json", "item", note});
    ASSERT_EQ(shown.status, 0) << shown.err;
    auto result = json::parse(shown.out).value_or(json());
    ASSERT_TRUE(result.isObject()) << shown.out;
    std::vector<json> tables;
    for (const auto& view : result["attachmentViews"]) {
        if (view["view"].isObject() && view["view"].contains("table"))
            tables.push_back(view["view"]["table"]);
    }
    ASSERT_EQ(tables.size(), 2u) << shown.out;
    const json& wide = tables[0]["columns"] == 13 ? tables[0] : tables[1];
    const json& tall = tables[0]["columns"] == 13 ? tables[1] : tables[0];
    ASSERT_EQ(wide["columns"], 13);
    ASSERT_EQ(tall["columns"], 3);
    EXPECT_EQ(tall["rows"], 61);

    // Wider than the note: a scroller, and only the columns that meet the note's width are tiled.
    EXPECT_FALSE(wide["horizontalScroller"].isNull()) << wide.dump();
    EXPECT_GT(wide["gridSize"]["width"].get<double>(), 500.0);
    EXPECT_GE(wide["tiledColumns"].size(), 1u);
    EXPECT_LT(wide["tiledColumns"].size(), 13u) << wide.dump();
    // Long but narrow: no scroller, and far fewer rows tiled than the table holds.
    EXPECT_TRUE(tall["horizontalScroller"].isNull()) << tall.dump();
    EXPECT_GT(tall["gridSize"]["height"].get<double>(), 700.0);
    EXPECT_LT(tall["tiledRows"].size(), 61u) << tall.dump();

    for (const json* table : {&wide, &tall}) {
        SCOPED_TRACE(table->dump());
        // Tiled columns sit side by side, left to right, inside the grid; their lines between them.
        double right = 0;
        for (const auto& column : (*table)["tiledColumns"]) {
            const double x = column["frame"]["x"].get<double>(),
                         width = column["frame"]["width"].get<double>();
            EXPECT_GE(x + 0.5, right);
            EXPECT_LE(x + width, (*table)["gridSize"]["width"].get<double>() + 0.5);
            right = x + width;
        }
        // Tiled rows in table order, their Ys rising; one horizontal line per tiled row at most.
        double y = -1;
        long previous = -1;
        for (const auto& row : (*table)["tiledRows"]) {
            EXPECT_EQ(row["index"].get<long>(), previous < 0 ? row["index"].get<long>() : previous + 1);
            EXPECT_GT(row["y"].get<double>(), y);
            previous = row["index"].get<long>(), y = row["y"].get<double>();
        }
        // Every tiled row has its line at its Y (lines sit on whole pixels).
        for (const auto& row : (*table)["tiledRows"]) {
            const double rowY = row["y"].get<double>();
            EXPECT_TRUE(std::ranges::any_of(
                (*table)["horizontalLines"],
                [&](const json& line) { return std::abs(line.get<double>() - rowY) <= 1; }))
                << "no line at row " << row["index"].dump();
        }
        EXPECT_TRUE(std::ranges::is_sorted((*table)["verticalLines"].arrayValue(), {},
                                           [](const json& line) { return line.get<double>(); }));
    }

    // The readable form names the same lines, and the scroller only once (for the wide table).
    auto text = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "500x700", "item", note});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line :
         {"    table 4 x 13, grid ", "    table 61 x 3, grid ", "    column 1 text view frame (",
          "    row Ys: 1@", "    vertical lines: ", "    horizontal lines: "}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    const auto scroller = text.out.find("    horizontal scroller frame (");
    ASSERT_NE(scroller, std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("    horizontal scroller frame (", scroller + 1), std::string::npos) << text.out;
}

TEST_F(ZiravazTableTest, TablesOutsideATinyViewStillPrintTheirTableLines) {
    const auto store = demoStore();
    ASSERT_FALSE(store.empty()) << "VELLOE_SOURCE_DIR is not set";
    const auto note = searchIdentifierOf(store, "Tides and ferries");
    ASSERT_FALSE(note.empty());
    // At 1x1 neither table's view lies inside the text view; both are still listed in full.
    auto text = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "1x1", "item", note});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("    table 4 x 13, grid "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    table 61 x 3, grid "), std::string::npos) << text.out;
}

TEST_F(ZiravazTableTest, TheJSONCarriesEachTablesAccessibilityTree) {
    const auto store = demoStore();
    ASSERT_FALSE(store.empty()) << "VELLOE_SOURCE_DIR is not set";
    const auto note = searchIdentifierOf(store, "Tides and ferries");
    ASSERT_FALSE(note.empty());
    auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "500x700", "--json", "item", note});
    ASSERT_EQ(shown.status, 0) << shown.err;
    auto result = json::parse(shown.out).value_or(json());
    ASSERT_TRUE(result.isObject()) << shown.out;
    json wide;
    for (const auto& view : result["attachmentViews"])
        if (view["view"].isObject() && view["view"].contains("table") &&
            view["view"]["table"]["columns"] == 13)
            wide = view["view"]["table"]["accessibility"];
    ASSERT_TRUE(wide.isObject()) << shown.out;
    EXPECT_EQ(wide["role"], "AXTable");
    EXPECT_FALSE(wide.contains("label"));
    // Thirteen columns, then four rows; the bold first row names the columns and itself, the
    // other rows go by number.
    const json& children = wide["children"];
    ASSERT_EQ(children.size(), 17u);
    const std::vector<std::string> months = {"Month", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul",   "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(children[i]["role"], "AXColumn") << i;
        EXPECT_EQ(children[i]["label"], months[i]) << i;
        EXPECT_EQ(children[i]["index"], i);
    }
    const std::vector<std::string> rows = {"Month", "row 2", "row 3", "row 4"};
    for (size_t r = 0; r < 4; ++r) {
        const json& row = children[13 + r];
        EXPECT_EQ(row["role"], "AXRow");
        EXPECT_EQ(row["subrole"], "AXTableRow");
        EXPECT_EQ(row["label"], rows[r]);
        EXPECT_EQ(row["index"], r);
        ASSERT_EQ(row["children"].size(), 13u);
    }
    // The cells of the second column: their text, their places and frames stacked top to bottom
    // (screen Y rises upward), the same cells as in the rows.
    const json& january = children[1]["children"];
    ASSERT_EQ(january.size(), 4u);
    const std::vector<std::string> texts = {"Jan", "06:10", "12:20", "4.1"};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(january[r]["role"], "AXCell");
        EXPECT_EQ(january[r]["title"], texts[r]);
        EXPECT_EQ(january[r]["columnIndexRange"], json::array({1, 1}));
        EXPECT_EQ(january[r]["rowIndexRange"], json::array({r, 1}));
        EXPECT_GT(january[r]["frame"]["width"].get<double>(), 0);
        EXPECT_EQ(january[r], children[13 + r]["children"][1]);
        if (r > 0) {
            EXPECT_LT(january[r]["frame"]["y"].get<double>(), january[r - 1]["frame"]["y"].get<double>());
        }
    }
    // The long table's tree holds all its rows, not only the tiled ones.
    for (const auto& view : result["attachmentViews"])
        if (view["view"].isObject() && view["view"].contains("table") &&
            view["view"]["table"]["columns"] == 3) {
            EXPECT_EQ(view["view"]["table"]["accessibility"]["children"].size(), 3u + 61u);
        }
    // The readable output is unchanged: no tree in it.
    auto text = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", "500x700", "item", note});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find("AXTable"), std::string::npos);
}

// The demo note's tables sent in a package show in the package's preview as in the store's: each
// table's columns, rows and every cell's text in its place (a package's table is made for the
// preview straight from its record, not stored and read back).
TEST_F(ZiravazTableTest, APackagesTablesShowTheCellsTheStoresShow) {
    const auto store = demoStore();
    ASSERT_FALSE(store.empty()) << "VELLOE_SOURCE_DIR is not set";
    const auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
    std::string note, searchIdentifier;
    const json objects = json::parse(listing.out).value_or(json());
    for (const auto& object : objects)
        if (object.value("kind", "") == "note" && object.value("title", "") == "Tides and ferries") {
            note = object["identifier"].string();
            searchIdentifier = object["searchIdentifier"].string();
        }
    ASSERT_FALSE(note.empty()) << listing.out;
    const auto root = std::filesystem::path(folder->path()) / "table-package";
    std::filesystem::create_directories(root);
    const std::string package = (root / "tides.velloearchive").string(), fresh = (root / "fresh").string();
    const auto exported = run(VELLOE_ARCHIVE_PATH, {"--store", store, "export", note, "--to", package});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", fresh, "init"}).status, 0);
    const auto fromStore = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--json", "item", searchIdentifier});
    ASSERT_EQ(fromStore.status, 0) << fromStore.err;
    const auto fromPackage = run(
        VELLOE_ZIRAVAZ_PATH, {"--store", fresh, "--json", "file", package},
        [](const std::string& command) { return "VELLOE_SVInternalSettingsVestrelEnabled=1 " + command; });
    ASSERT_EQ(fromPackage.status, 0) << fromPackage.out << fromPackage.err;
    const auto expected = shownTables(fromStore.out);
    ASSERT_EQ(expected.size(), 2u) << fromStore.out;
    EXPECT_NE(expected[0].find("|Jan|06:10|12:20|4.1|"), std::string::npos) << expected[0];
    EXPECT_EQ(shownTables(fromPackage.out), expected);
}

// A package's table whose record holds cells of every kind a record may give: each shows the
// characters its record gives, escapes and all, whether the cell is plain text (read straight from
// the record) or styled (read whole), and an empty row leaves its cells empty.
TEST_F(ZiravazTableTest, APackagesTableShowsEachCellAsItsRecordGivesIt) {
    const auto store = demoStore();
    ASSERT_FALSE(store.empty()) << "VELLOE_SOURCE_DIR is not set";
    const auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
    std::string note;
    for (const auto& object : json::parse(listing.out).value_or(json()))
        if (object.value("kind", "") == "note" && object.value("title", "") == "Tides and ferries")
            note = object["identifier"].string();
    ASSERT_FALSE(note.empty()) << listing.out;
    const auto root = std::filesystem::path(folder->path()) / "cells-package";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto package = root / "cells.velloearchive";
    const std::string fresh = (root / "fresh").string();
    const auto exported =
        run(VELLOE_ARCHIVE_PATH, {"--store", store, "export", note, "--to", package.string()});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", fresh, "init"}).status, 0);

    // The first table's record given rows of three cells, an empty row and a row of two.
    const std::string runs = R"("attributes":[{"range":{"startsAt":0,"length":1}}])";
    const std::string rows =
        R"([[{"text":"r.1",)" + runs + R"(},{"text":"a\/b \"q\" \\",)" + runs +
        R"(},{"text":"caf\u00e9 \ud83d\ude00 \u2603",)" + runs + R"(}],[],)" +
        R"([{"text":"Bold","attributes":[{"range":{"startsAt":0,"length":4},"font":{"isBold":true}}]},)" +
        R"( { "text" : "x" , )" + runs + " } ]]";
    bool rewritten = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(package)) {
        if (rewritten || entry.path().filename() != "info.json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        json record = json::parse(text).value_or(json());
        if (!record.isObject() || !record.contains("rows"))
            continue;
        record["rows"] = json("ROWS");
        std::string written = record.dump();
        written.replace(written.find("\"ROWS\""), 6, rows);
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << written;
        rewritten = true;
    }
    ASSERT_TRUE(rewritten);
    const auto shown = run(
        VELLOE_ZIRAVAZ_PATH, {"--store", fresh, "--json", "file", package.string()},
        [](const std::string& command) { return "VELLOE_SVInternalSettingsVestrelEnabled=1 " + command; });
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    const auto tables = shownTables(shown.out);
    ASSERT_FALSE(tables.empty()) << shown.out;
    EXPECT_EQ(tables[0], "3x3:r.1||Bold|a/b \"q\" \\||x|caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x98\x83|||")
        << shown.out;
}
