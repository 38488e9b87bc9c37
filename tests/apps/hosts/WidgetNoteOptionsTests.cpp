// The note widget's picker as the widgets program lists it: on a store of some thousands of notes, a
// search term keeps exactly the notes whose title holds it, whatever its case or length, newest
// first, and leaves out notes in the trash or marked for deletion. The program writes the list out
// as it reads the notes; what it writes is the whole list's text.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <set>

namespace {

using json = NSJSONValue;

constexpr int kFolders = 3;
constexpr int kNotesPerFolder = 800;

struct FixtureNote {
    std::string id;
    std::string title;
    int minute = 0; // minutes after the first note's modification
};

// Most titles are plain; a few hold the searched words in every position and case, and a few
// hold them only apart ("quet zal").
std::string titleOf(int number) {
    switch (number % 400) {
    case 7:
        return fmt::format("Note {} quetzal", number);
    case 111:
        return fmt::format("QUETZAL feathers {}", number);
    case 222:
        return fmt::format("The Quetzalcoatl {}", number);
    case 333:
        return fmt::format("Quet zal {}", number);
    case 44:
        return fmt::format("Été à Genève {}", number);
    default:
        return fmt::format("Note {}", number);
    }
}

std::string identifierOf(int number) {
    return fmt::format("0F000000-0000-4000-8000-{:012}", number);
}

class WidgetNoteOptionsTest : public HostsTest {
protected:
    static void SetUpTestSuite() {
        HostsTest::SetUpTestSuite();
        store = std::filesystem::path(folder->path()) / "many";
        auto folders = json::array();
        for (int f = 0; f < kFolders; ++f) {
            auto notes = json::array();
            for (int i = 0; i < kNotesPerFolder; ++i) {
                // Folders interleave in time, so the newest-first order mixes them.
                const int number = i * kFolders + f;
                FixtureNote note{identifierOf(number), titleOf(number), number};
                const std::string modified = fmt::format("2024-01-{:02}T{:02}:{:02}:00Z", 1 + number / 1440,
                                                         number / 60 % 24, number % 60);
                notes.push_back(json{{"id", note.id},
                                     {"modified", modified},
                                     {"paragraphs", json::array({{{"style", "title"}, {"text", note.title}},
                                                                 {{"text", "A line."}}})}});
                fixture.push_back(std::move(note));
            }
            folders.push_back(json{{"title", fmt::format("Folder {}", f)}, {"notes", notes}});
        }
        const json accounts = {
            {"accounts", json::array({{{"name", "On My Mac"}, {"type", "local"}, {"folders", folders}}})}};
        const auto fixturePath = std::filesystem::path(folder->path()) / "many.json";
        std::ofstream(fixturePath) << accounts.dump();
        ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "init"}).status, 0);
        auto load = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", fixturePath.string()});
        ASSERT_EQ(load.status, 0) << load.err;

        // One note with the word goes to the trash and one is marked for deletion, as the
        // application leaves them.
        auto noteContext = SVNoteContext::make(0, SVNoteContextConfiguration{store.string()});
        ASSERT_FALSE(noteContext->databaseOpenError());
        auto context = noteContext->managedObjectContext();
        auto trashed = SVNote::noteWithIdentifier(identifierOf(407), *context);
        auto deleted = SVNote::noteWithIdentifier(identifierOf(1207), *context);
        ASSERT_TRUE(trashed && deleted);
        trashed->setFolder(trashed->account()->trashFolderCreateIfNeeded());
        deleted->setMarkedForDeletion(true);
        ASSERT_TRUE(noteContext->save());
        hidden = {identifierOf(407), identifierOf(1207)};
        NSRunLoop::main().standin_runUntilIdle();
    }

    // The titles the picker lists for a search term, in its order; fails the test on a wrong shape.
    static std::vector<std::string> listedTitles(const std::vector<std::string>& search) {
        std::vector<std::string> arguments = {"--store", store.string(), "--json",
                                              "options", "--kind",       "SVWidgetKindNote"};
        arguments.insert(arguments.end(), search.begin(), search.end());
        auto result = run(VELLOE_WIDGETS_PATH, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        auto parsed = json::parse(result.out).value_or(json());
        std::vector<std::string> titles;
        for (const auto& section : parsed["sections"]) {
            EXPECT_EQ(section["title"].string(), "On My Mac");
            for (const auto& item : section["items"]) {
                titles.push_back(item["displayString"].string());
                EXPECT_TRUE(item["identifier"].string().starts_with("velloe://showNote?identifier="))
                    << item.dump();
            }
        }
        return titles;
    }

    // The fixture's visible notes whose title `holds`, newest first.
    static std::vector<std::string> expectedTitles(const std::function<bool(const std::string&)>& holds) {
        std::vector<const FixtureNote*> kept;
        for (const auto& note : fixture)
            if (!hidden.contains(note.id) && holds(note.title))
                kept.push_back(&note);
        std::sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->minute > b->minute; });
        std::vector<std::string> titles;
        for (auto* note : kept)
            titles.push_back(note->title);
        return titles;
    }

    static std::filesystem::path store;
    static std::vector<FixtureNote> fixture;
    static std::set<std::string> hidden;
};

std::filesystem::path WidgetNoteOptionsTest::store;
std::vector<FixtureNote> WidgetNoteOptionsTest::fixture;
std::set<std::string> WidgetNoteOptionsTest::hidden;

bool containsAny(const std::string& title, std::initializer_list<const char*> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const char* part) { return title.find(part) != std::string::npos; });
}

TEST_F(WidgetNoteOptionsTest, ASearchListsEveryVisibleNoteWhoseTitleHoldsTheTermNewestFirst) {
    auto quetzal = [](const std::string& title) {
        return containsAny(title, {"quetzal", "QUETZAL", "Quetzal"});
    };
    struct Case {
        std::string term;
        std::function<bool(const std::string&)> holds;
    };
    const Case cases[] = {
        {"quetzal", quetzal},
        {"QuEtZaL", quetzal},
        {"ZALC", [](const std::string& title) { return containsAny(title, {"zalc"}); }},
        // Shorter than the three characters the title index is made of.
        {"tz", quetzal},
        {"z",
         [](const std::string& title) {
             return containsAny(title, {"z", "Z"});
         }},
        {"ÉTÉ À", [](const std::string& title) { return containsAny(title, {"Été à"}); }},
        {"Note 12", [](const std::string& title) { return containsAny(title, {"Note 12"}); }},
        {"no such title", [](const std::string&) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const auto expected = expectedTitles(c.holds);
        EXPECT_EQ(listedTitles({"--search", c.term}), expected);
    }
    // The trashed and deleted notes held the word.
    EXPECT_EQ(expectedTitles(quetzal).size() + 2,
              size_t(std::count_if(fixture.begin(), fixture.end(),
                                   [&](auto& note) { return quetzal(note.title); })));
}

TEST_F(WidgetNoteOptionsTest, WithoutASearchEveryVisibleNoteIsListedNewestFirst) {
    const auto all = expectedTitles([](const std::string&) { return true; });
    EXPECT_EQ(all.size(), size_t(kFolders * kNotesPerFolder - 2));
    EXPECT_EQ(listedTitles({}), all);
    EXPECT_EQ(listedTitles({"--search", ""}), all);
}

// What the readable listing says of the options a JSON listing holds (this store's texts need no
// escaping).
std::string listingText(const std::string& kind, const json& listing) {
    std::string text = "options of " + kind + "\n";
    for (const auto& section : listing["sections"]) {
        text += "section " +
                (section["title"].isNull() ? std::string("(untitled)")
                                           : "\"" + section["title"].string() + "\"") +
                "\n";
        for (const auto& item : section["items"]) {
            text += "  \"" + item["displayString"].string() + "\"";
            if (!item["subtitle"].isNull())
                text += "  " + item["subtitle"].string();
            if (!item["image"].isNull())
                text += "  [" + item["image"].string() + "]";
            text += "\n    " + item["identifier"].string() + "\n";
        }
    }
    return listing["sections"].empty() ? text + "(no options)\n" : text;
}

TEST_F(WidgetNoteOptionsTest, TheListWrittenAsItIsReadIsTheWholeListsTextInJSONAndReadably) {
    struct Case {
        const char* kind;
        std::vector<std::string> search;
        size_t sections;
    };
    const Case cases[] = {
        {"SVWidgetKindNote", {}, 1}, // some 400 kB, written in many pieces
        {"SVWidgetKindNote", {"--search", "Note 12"}, 1},
        {"SVWidgetKindNote", {"--search", "no such title"}, 0},
        {"SVWidgetKindNotesFolder", {}, 2}, // the default folder's section has no title
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.kind, c.search.empty() ? "" : c.search.back()));
        std::vector<std::string> arguments = {"--store", store.string(), "options", "--kind", c.kind};
        arguments.insert(arguments.end(), c.search.begin(), c.search.end());
        auto jsonArguments = arguments;
        jsonArguments.insert(jsonArguments.begin() + 2, "--json");
        const auto written = run(VELLOE_WIDGETS_PATH, jsonArguments);
        ASSERT_EQ(written.status, 0) << written.err;
        const auto listing = json::parse(written.out);
        ASSERT_TRUE(listing) << written.out.substr(0, 2000);
        EXPECT_EQ(written.out, listing->dump(NSJSONWriteOptions{.indent = 2}) + "\n");
        EXPECT_EQ((*listing)["request"], "options");
        EXPECT_EQ((*listing)["kind"], c.kind);
        EXPECT_EQ((*listing)["sections"].size(), c.sections);

        const auto readable = run(VELLOE_WIDGETS_PATH, arguments);
        ASSERT_EQ(readable.status, 0) << readable.err;
        EXPECT_EQ(readable.out, listingText(c.kind, *listing));
    }
}

TEST_F(WidgetNoteOptionsTest, AListingWhoseReaderWentAwayEndsAsAFailure) {
    // Each listing is far longer than a pipe holds.
    const std::vector<std::pair<std::string, std::vector<std::string>>> listings = {
        {VELLOE_WIDGETS_PATH, {"--store", store.string(), "options", "--kind", "SVWidgetKindNote"}},
        {VELLOE_WIDGETS_PATH, {"--store", store.string(), "--json", "options", "--kind", "SVWidgetKindNote"}},
        {VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "list"}},
    };
    for (const auto& [program, arguments] : listings) {
        SCOPED_TRACE(arguments[2]);
        auto result = runIntoClosedPipe(program, arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("the output could not be written"), std::string::npos) << result.err;
    }
}

} // namespace
