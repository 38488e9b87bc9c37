// Tables in the preview as the user sees them: the note makes room for each table at its measured
// size (nothing cut off, no blank space, nothing after it drawn over it), every row's text is
// drawn inside its own row, and cells look like the note's text. Checked on the demo store and on
// small notes made for the faults: a row missing a cell in a later column, a row below a cell of
// many lines and a row below a cell of 10 KB.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using json = NSJSONValue;

// One line of text the preview drew in a column text view: where, and in which font.
struct DrawnText {
    std::string text;
    double y = 0; // baseline, in the grid (the column text views start at the grid's top)
    std::string font;
};

// What the preview shows of one table.
struct ShownTable {
    std::string attachment;
    NSJSONValue view;                             // the attachment view entry (frame, table)
    double sizeInTextHeight = 0;                  // the height the note gives the table's line
    double scrollViewHeight = 0;                  // the table's scroll view, from the view's top
    std::map<long, std::vector<DrawnText>> drawn; // column index -> lines, top to bottom
};

class ZiravazTableRowsTest : public HostsTest {
protected:
    static std::string storeOf(const std::string& name, const json& fixture) {
        const auto store = std::filesystem::path(folder->path()) / name;
        if (!std::filesystem::exists(store)) {
            const auto file = std::filesystem::path(folder->path()) / (name + ".json");
            std::ofstream(file) << fixture.dump();
            auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", file.string()});
            EXPECT_EQ(load.status, 0) << load.err;
        }
        return store.string();
    }

    static std::string searchIdentifierOf(const std::string& store, const std::string& title) {
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
        for (const auto& object : json::parse(listing.out).value_or(json()))
            if (object.value("kind", "") == "note" && object.value("title", "") == title)
                return object["searchIdentifier"].string();
        return {};
    }

    // The preview's JSON and, per table, the texts its column text views drew.
    static std::vector<ShownTable> preview(const std::string& store, const std::string& note, json& result,
                                           const std::string& size = "640x20000") {
        auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "--size", size, "--json", "item", note});
        EXPECT_EQ(shown.status, 0) << shown.err;
        result = json::parse(shown.out).value_or(json());
        std::vector<ShownTable> tables;
        for (const auto& entry : result["attachmentViews"]) {
            if (!entry["view"].isObject() || !entry["view"].contains("table"))
                continue;
            ShownTable table;
            table.attachment = entry["attachment"].string();
            table.view = entry["view"];
            table.sizeInTextHeight = entry["sizeInText"]["height"].get<double>();
            tables.push_back(std::move(table));
        }
        // The view tree: each column text view line follows its table's attachment view line.
        const std::regex viewLine(R"(SVMacTableAttachmentView \([^)]*\) attachment=([0-9A-F-]+))");
        const std::regex columnLine(R"(SVTableColumnTextView \(([-0-9.]+),)");
        const std::regex scrollLine(R"(SVTableScrollView \([-0-9.]+,[-0-9.]+,[-0-9.]+,([-0-9.]+)\))");
        const std::regex textItem(
            R"re(text "((?:[^"\\]|\\.)*)" at \(([-0-9.]+),([-0-9.]+)\) ([^ ]+ [0-9.]+))re");
        ShownTable* current = nullptr;
        std::istringstream lines(result["viewTree"].string());
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_search(line, match, viewLine)) {
                current = nullptr;
                for (auto& table : tables)
                    if (table.attachment == match[1].str())
                        current = &table;
                continue;
            }
            if (current && std::regex_search(line, match, scrollLine)) {
                current->scrollViewHeight = std::stod(match[1].str());
                continue;
            }
            if (!current || !std::regex_search(line, match, columnLine))
                continue;
            const double x = std::stod(match[1].str());
            long column = -1;
            for (const auto& tiled : current->view["table"]["tiledColumns"])
                if (std::abs(tiled["frame"]["x"].get<double>() - x) < 0.5)
                    column = tiled["index"].get<long>();
            EXPECT_GE(column, 0) << line;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), textItem);
                 it != std::sregex_iterator(); ++it)
                current->drawn[column].push_back({(*it)[1].str(), std::stod((*it)[3].str()), (*it)[4].str()});
        }
        return tables;
    }

    // Each stored cell's text is drawn in its column, first line inside its own row and at the
    // same place in it as every other cell's first line; every line drawn lies inside the row of
    // the cell it belongs to. `rows[r][c]` are the stored cells ("" or missing: nothing drawn).
    static void expectRowsDrawnInTheirRows(const ShownTable& table,
                                           const std::vector<std::vector<std::string>>& rows) {
        SCOPED_TRACE(table.view.dump());
        const json& shown = table.view["table"];
        std::vector<double> rowY;
        for (const auto& row : shown["tiledRows"])
            rowY.push_back(row["y"].get<double>());
        ASSERT_EQ(rowY.size(), rows.size()) << "every row of a table that fits is tiled";
        rowY.push_back(shown["gridSize"]["height"].get<double>());
        std::optional<double> firstLineOffset;
        size_t columns = 0;
        for (const auto& row : rows)
            columns = std::max(columns, row.size());
        for (size_t c = 0; c < columns; ++c) {
            auto drawn = table.drawn.find(long(c));
            std::vector<DrawnText> lines =
                drawn == table.drawn.end() ? std::vector<DrawnText>{} : drawn->second;
            size_t next = 0;
            for (size_t r = 0; r < rows.size(); ++r) {
                const std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
                if (cell.empty())
                    continue;
                ASSERT_LT(next, lines.size()) << "cell " << c << "," << r << " is not drawn";
                const std::string firstWord = cell.substr(0, cell.find_first_of(" \n"));
                EXPECT_EQ(lines[next].text.rfind(firstWord, 0), 0u)
                    << "cell " << c << "," << r << " drawn as " << lines[next].text;
                const double offset = lines[next].y - rowY[r];
                if (!firstLineOffset)
                    firstLineOffset = offset;
                EXPECT_EQ(offset, *firstLineOffset) << "first line of cell " << c << "," << r << " at "
                                                    << lines[next].y << ", its row at " << rowY[r];
                // The cell's lines: those that follow its first one and are pieces of its text.
                size_t last = next + 1;
                while (last < lines.size() && cell.find(lines[last].text) != std::string::npos &&
                       lines[last].y > lines[last - 1].y)
                    ++last;
                for (size_t i = next; i < last; ++i) {
                    EXPECT_GE(lines[i].y, rowY[r]) << lines[i].text;
                    EXPECT_LT(lines[i].y, rowY[r + 1]) << lines[i].text << " of cell " << c << "," << r;
                }
                next = last;
            }
            EXPECT_EQ(next, lines.size())
                << "column " << c
                << " drew more than its cells: " << (next < lines.size() ? lines[next].text : "");
        }
    }

    // The table's view is the grid's height and the note draws its next text below all the table
    // draws, the strip its scroll view reaches below the grid (where its scroller lies) included.
    static void expectTheNoteFollowsTheTable(const ShownTable& table, const json& result,
                                             const std::string& textAfter) {
        SCOPED_TRACE(table.view.dump());
        const double gridHeight = table.view["table"]["gridSize"]["height"].get<double>();
        EXPECT_EQ(table.sizeInTextHeight, gridHeight);
        const double viewTop = table.view["frame"]["y"].get<double>();
        const double viewHeight = table.view["frame"]["height"].get<double>();
        EXPECT_EQ(viewHeight, gridHeight);
        const std::string tree = result["viewTree"].string();
        const std::regex after("text \"" + textAfter + "\" at \\(([-0-9.]+),([-0-9.]+)\\) [^ ]+ ([0-9.]+)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(tree, match, after)) << textAfter;
        const double baseline = std::stod(match[2].str());
        const double lineTop = baseline - std::stod(match[3].str());
        EXPECT_GE(table.scrollViewHeight, viewHeight);
        EXPECT_GE(lineTop, viewTop + table.scrollViewHeight)
            << textAfter << " is drawn over the table's scroll view";
        EXPECT_LT(baseline, viewTop + viewHeight + 40) << "blank space after the table";
    }
};

const std::string kTall = [] {
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
    return text;
}();
const std::string kLong = [] {
    std::string text;
    char word[16];
    for (int i = 0; i < 1100; ++i) {
        std::snprintf(word, sizeof word, "word%04d", i);
        text += (i ? " " : "") + std::string(word);
    }
    return text;
}();

const std::vector<std::vector<std::string>> kMissing = {{"c0r0", "c1r0"}, {"c0r1"}, {"c0r2", "c1r2"}};
const std::vector<std::vector<std::string>> kTallRows = {{"a", "short"}, {"b", kTall}, {"c", "x"}};
const std::vector<std::vector<std::string>> kLongRows = {
    {"row 1", "x"}, {"row 2", kLong}, {"row 3", "y"}, {"row 4", "z"}, {"row 5", "w"}};

json tableParagraph(const std::string& title, const std::vector<std::vector<std::string>>& rows,
                    int headerRows) {
    json cells = json::array();
    for (const auto& row : rows) {
        json line = json::array();
        for (const auto& cell : row)
            line.push_back(cell);
        cells.push_back(std::move(line));
    }
    return {
        {"attachment", {{"type", "table"}, {"title", title}, {"headerRows", headerRows}, {"rows", cells}}}};
}

json shownTablesFixture() {
    json paragraphs =
        json::array({json{{"style", "title"}, {"text", "Shown tables"}}, json{{"text", "Missing cell:"}},
                     tableParagraph("Missing", kMissing, 1), json{{"text", "Tall cell:"}},
                     tableParagraph("Tall", kTallRows, 0), json{{"text", "Long cell:"}},
                     tableParagraph("Long", kLongRows, 0), json{{"text", "After the tables."}}});
    json note = {{"id", "5A0E0000-0001-4000-8000-000000000001"}, {"paragraphs", paragraphs}};
    json folder = {{"default", true}, {"notes", json::array({note})}};
    json account = {{"name", "On My Mac"}, {"type", "local"}, {"folders", json::array({folder})}};
    return {{"accounts", json::array({account})}};
}

} // namespace

TEST_F(ZiravazTableRowsTest, EveryRowIsDrawnInItsRowAndTheNoteMakesRoomForTheWholeTable) {
    const auto store = storeOf("shown-tables", shownTablesFixture());
    const auto note = searchIdentifierOf(store, "Shown tables");
    ASSERT_FALSE(note.empty());
    json result;
    const auto tables = preview(store, note, result);
    ASSERT_EQ(tables.size(), 3u) << result.dump();
    expectRowsDrawnInTheirRows(tables[0], kMissing);
    expectRowsDrawnInTheirRows(tables[1], kTallRows);
    expectRowsDrawnInTheirRows(tables[2], kLongRows);
    expectTheNoteFollowsTheTable(tables[0], result, "Tall cell:");
    expectTheNoteFollowsTheTable(tables[1], result, "Long cell:");
    expectTheNoteFollowsTheTable(tables[2], result, "After the tables.");
}

TEST_F(ZiravazTableRowsTest, RowsPastTheViewAreNotDrawnIntoTheRowsItShows) {
    const auto store = storeOf("shown-tables", shownTablesFixture());
    const auto note = searchIdentifierOf(store, "Shown tables");
    json result;
    // The window ends inside the long cell's row: the rows below it are not tiled, and their text
    // (short in the first column) must not be drawn inside the long row.
    const auto tables = preview(store, note, result, "640x1200");
    ASSERT_EQ(tables.size(), 3u) << result.dump();
    const json& tiled = tables[2].view["table"]["tiledRows"];
    ASSERT_GE(tiled.size(), 2u);
    ASSERT_LT(tiled.size(), kLongRows.size()) << "the window should end inside the long row";
    expectRowsDrawnInTheirRows(tables[2], {kLongRows.begin(), kLongRows.begin() + long(tiled.size())});
}

TEST_F(ZiravazTableRowsTest, CellsAreDrawnInTheNotesFontsWithBoldHeaderRows) {
    const auto store = storeOf("shown-tables", shownTablesFixture());
    const auto note = searchIdentifierOf(store, "Shown tables");
    json result;
    const auto tables = preview(store, note, result);
    ASSERT_EQ(tables.size(), 3u);
    // The note's own text and the table's header row, then its body rows.
    const std::string tree = result["viewTree"].string();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(tree, match,
                                  std::regex(R"re(text "Missing cell:" at \([^)]*\) ([^ ]+) ([0-9.]+))re")));
    const std::string bodyFont = match[1].str(), bodySize = match[2].str();
    const auto& missing = tables[0].drawn;
    ASSERT_TRUE(missing.contains(0));
    ASSERT_GE(missing.at(0).size(), 2u);
    EXPECT_EQ(missing.at(0)[0].font, bodyFont + "-Bold " + bodySize) << "header row c0r0";
    EXPECT_EQ(missing.at(0)[1].font, bodyFont + " " + bodySize) << "body row c0r1";
}
