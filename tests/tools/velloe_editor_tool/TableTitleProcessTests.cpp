// velloe-editor and velloe-store run as programs on a store of notes whose first lines hold
// tables: a table's text counts for the note's title and snippet where the table stands, typing in
// a cell the title or snippet is read from gives them anew, and a table further down leaves them
// as they are stored.
#include "foundation/NSJSONValue.h"
#include "support/ToolProcessTest.h"
#include <fstream>
#include <string>
#include <vector>

namespace {

using json = NSJSONValue;

constexpr const char* kBudget = "7AB1E000-0000-4000-8000-000000000001";    // a table, then a line
constexpr const char* kGroceries = "7AB1E000-0000-4000-8000-000000000002"; // a line, then a table
constexpr const char* kPacking = "7AB1E000-0000-4000-8000-000000000003";   // two lines, then a table
constexpr const char* kOnlyTable = "7AB1E000-0000-4000-8000-000000000004"; // nothing but a table
constexpr const char* kTwoTables = "7AB1E000-0000-4000-8000-000000000005"; // a table, lines, a table
constexpr const char* kLongCells = "7AB1E000-0000-4000-8000-000000000006"; // a cell past the limit

class TableTitleProcess : public ToolProcessTest {
protected:
    void SetUp() override {
        ToolProcessTest::SetUp();
        const std::string fixture = scratch.file("tables.json");
        const std::string longCell(200, 'w');
        std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
          {"title": "Notes", "default": true, "notes": [
            {"id": ")" << kBudget
                               << R"(", "paragraphs": [
              {"attachment": {"type": "table", "title": "Budget", "rows": [["Budget", "2025"], ["Rent", "900"]]}},
              {"text": "Paid on the first"}]},
            {"id": ")" << kGroceries
                               << R"(", "paragraphs": [
              {"style": "title", "text": "Groceries"},
              {"attachment": {"type": "table", "title": "List", "rows": [["Milk", "2"], ["Bread", "1"]]}}]},
            {"id": ")" << kPacking
                               << R"(", "paragraphs": [
              {"style": "title", "text": "Packing"}, {"text": "for the weekend"},
              {"attachment": {"type": "table", "title": "Who", "rows": [["Tent", "Ana"]]}}]},
            {"id": ")" << kOnlyTable
                               << R"(", "paragraphs": [
              {"attachment": {"type": "table", "title": "Only", "rows": [["  Only a table  "]]}}]},
            {"id": ")" << kTwoTables
                               << R"(", "paragraphs": [
              {"attachment": {"type": "table", "title": "Weeks", "rows": [["Week 1"]]}},
              {"text": "Plan for the month"}, {"text": "Second line"},
              {"attachment": {"type": "table", "title": "Days", "rows": [["Monday"]]}}]},
            {"id": ")" << kLongCells
                               << R"(", "paragraphs": [
              {"attachment": {"type": "table", "title": "Long", "rows": [["", "", ""], [")"
                               << longCell << R"("]]}}]}]}]}]})";
        store = scratch.file("table-store");
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"init"}).status, 0);
        const Run loaded = run(VELLOE_STORE_TOOL_PATH, {"load", fixture});
        ASSERT_EQ(loaded.status, 0) << loaded.output;
    }

    // The title velloe-store shows for the note.
    std::string shownTitle(const std::string& note) {
        const Run shown = run(VELLOE_STORE_TOOL_PATH, {"--json", "show", note});
        EXPECT_EQ(shown.status, 0) << shown.output;
        return json::parse(shown.output).value_or(json())["title"].string();
    }
    // The snippet stored for the note, read by a program of its own.
    std::string storedSnippet(const std::string& note) {
        std::string snippet = "<none>";
        withStoredNote(note, [&](const std::shared_ptr<SVNote>& stored, NSManagedObjectContext&) {
            snippet = stored->snippet();
        });
        return snippet;
    }
    // Types the text at the end of a cell of the note's table `table`, as a user clicks and types.
    void typeInCell(const std::string& note, int table, const std::string& cell, const std::string& text) {
        const Run edited =
            runDoing(VELLOE_EDITOR_TOOL_PATH, note,
                     {"click-table " + std::to_string(table) + " --cell " + cell, "type \"" + text + "\""});
        ASSERT_EQ(edited.status, 0) << edited.output;
        EXPECT_NE(edited.output.find("The note was saved."), std::string::npos) << edited.output;
    }
};

TEST_F(TableTitleProcess, ATableInTheFirstLinesGivesTheTitleAndSnippetAsTheStoreIsLoaded) {
    struct Case {
        const char* note;
        std::string title, snippet;
    };
    const std::vector<Case> cases = {
        // Rows are lines, cells are words.
        {kBudget, "Budget 2025", "Rent 900"},
        {kGroceries, "Groceries", "Milk 2"},
        {kPacking, "Packing", "for the weekend"},
        // A note of only a table is named by it, trimmed, rather than shown as a new note.
        {kOnlyTable, "Only a table", ""},
        {kTwoTables, "Week 1", "Plan for the month"},
        // A row of empty cells is no line; a cell longer than a title is cut to one.
        {kLongCells, std::string(128, 'w'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(shownTitle(c.note), c.title);
        EXPECT_EQ(storedSnippet(c.note), c.snippet);
    }
    // Lists name the note by its table too.
    const Run listed = run(VELLOE_STORE_TOOL_PATH, {"--json", "list"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    bool found = false;
    for (const auto& object : json::parse(listed.output).value_or(json()))
        found = found || (object["identifier"] == kOnlyTable && object["title"] == "Only a table");
    EXPECT_TRUE(found) << listed.output;
}

TEST_F(TableTitleProcess, TypingInACellGivesANewTitleOrSnippetOnlyWhereTheyAreReadFrom) {
    struct Case {
        const char* note;
        int table;
        const char* cell;
        const char* typed;
        std::string title, snippet; // stored after the edit
    };
    const std::vector<Case> cases = {
        {kBudget, 0, "0,0", " plan", "Budget plan 2025", "Rent 900"},
        {kBudget, 0, "1,1", "0", "Budget plan 2025", "Rent 9000"},
        {kGroceries, 0, "0,0", " (oat)", "Groceries", "Milk (oat) 2"},
        {kPacking, 0, "0,0", "s", "Packing", "for the weekend"},
        // Typed after the cell's trailing blanks, which are then inside the line.
        {kOnlyTable, 0, "0,0", "!", "Only a table  !", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.note) + " " + c.cell + " +" + c.typed);
        typeInCell(c.note, c.table, c.cell, c.typed);
        EXPECT_EQ(shownTitle(c.note), c.title);
        EXPECT_EQ(storedSnippet(c.note), c.snippet);
    }
}

TEST_F(TableTitleProcess, AStoredTitleStaysUntilTheTableItIsReadFromChanges) {
    // As a note saved before tables counted for titles: named by the line after its first table.
    withStoredNote(kTwoTables, [](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
        note->setTitle("Plan for the month");
        note->setSnippet("Second line");
        ASSERT_TRUE(context.save().has_value());
    });
    // The table below the lines the title and snippet come from changes neither.
    typeInCell(kTwoTables, 1, "0,0", " off");
    EXPECT_EQ(shownTitle(kTwoTables), "Plan for the month");
    EXPECT_EQ(storedSnippet(kTwoTables), "Second line");
    // The table at the top gives both anew.
    typeInCell(kTwoTables, 0, "0,0", "!");
    EXPECT_EQ(shownTitle(kTwoTables), "Week 1!");
    EXPECT_EQ(storedSnippet(kTwoTables), "Plan for the month");
}

TEST_F(TableTitleProcess, TextAndCellEditedInOneSessionAreBothSavedAndBothCount) {
    // The first line typed over, then a cell of the table below it: the cell's save writes the
    // snippet, and the note's own save after it is not refused as a save over another's.
    const Run edited = runDoing(VELLOE_EDITOR_TOOL_PATH, kGroceries,
                                {"select 0 0", "type \"My \"", "click-table 0 --cell 0,0", "type \" x\""});
    ASSERT_EQ(edited.status, 0) << edited.output;
    EXPECT_NE(edited.output.find("The note was saved."), std::string::npos) << edited.output;
    EXPECT_EQ(shownTitle(kGroceries), "My Groceries");
    EXPECT_EQ(storedSnippet(kGroceries), "Milk x 2");
}

} // namespace
