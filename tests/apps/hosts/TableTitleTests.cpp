// A note that starts with a table is named by the table's first row and described by its second
// in every program that saves or shows it: text shared into it, the widget showing it, and the
// note exported and imported again.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include <fstream>

namespace {

using json = NSJSONValue;

constexpr const char* kTimetable = "7AB1E000-0001-4000-8000-000000000001";

std::string shownTitle(const std::string& store, const std::string& note) {
    const auto shown = HostsTest::run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "show", note});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return json::parse(shown.out).value_or(json())["title"].string();
}

} // namespace

TEST_F(HostsTest, ANoteStartingWithATableIsNamedByItInEveryProgram) {
    const auto root = std::filesystem::path(folder->path()) / "table-titles";
    std::filesystem::create_directories(root);
    const std::string store = (root / "store").string(), imported = (root / "imported").string();
    const std::string package = (root / "package").string();
    std::ofstream(root / "fixture.json") << R"({"accounts": [{"name": "On My Mac", "type": "local",
      "folders": [{"title": "Notes", "default": true, "notes": [{"id": ")"
                                         << kTimetable << R"(", "paragraphs": [
        {"attachment": {"type": "table", "title": "Timetable",
                        "rows": [["Timetable", "Mon"], ["Ferry", "08:00"]]}}]}]}]}]})";
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}).status, 0);
    const auto loaded =
        run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", (root / "fixture.json").string()});
    ASSERT_EQ(loaded.status, 0) << loaded.err;

    // Text shared into the note goes below the table: the table still names the note.
    const auto shared = run(VELLOE_SHARE_PATH, {"--store", store, "--item", "text=Bring a coat", "--choose",
                                                std::string("note:") + kTimetable, "save"});
    ASSERT_EQ(shared.status, 0) << shared.out << shared.err;
    EXPECT_EQ(shownTitle(store, kTimetable), "Timetable Mon");

    // The widget shows the first row as the title and the second as what the note holds.
    const auto widget =
        run(VELLOE_WIDGETS_PATH, {"--store", store, "--json", "--now", "2024-03-05T14:00:00Z", "timeline",
                                  "--kind", "SVWidgetKindNote", "--family", "systemSmall", "--parameter",
                                  std::string("velloe://showNote?identifier=") + kTimetable});
    ASSERT_EQ(widget.status, 0) << widget.err;
    const auto shown = json::parse(widget.out).value_or(json())["entries"][0]["note"];
    EXPECT_EQ(shown["title"].string(), "Timetable Mon") << widget.out;
    EXPECT_EQ(shown["contentInfo"].string(), "Ferry 08:00") << widget.out;

    // Exported and imported into another store, the note is named the same.
    const auto exported = run(VELLOE_ARCHIVE_PATH, {"--store", store, "export", kTimetable, "--to", package});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", imported, "init"}).status, 0);
    const auto imports = run(VELLOE_ARCHIVE_PATH, {"--store", imported, "import", package});
    ASSERT_EQ(imports.status, 0) << imports.out << imports.err;
    const auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", imported, "--json", "list"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> titles;
    for (const auto& object : json::parse(listing.out).value_or(json()))
        if (object["kind"] == "note")
            titles.push_back(object["title"].string());
    EXPECT_EQ(titles, std::vector<std::string>{"Timetable Mon"}) << listing.out;
}
