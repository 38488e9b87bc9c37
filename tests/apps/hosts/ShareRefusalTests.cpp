// A save the share sheet refuses by its count or length alert ends the request, yet saved
// nothing: the program says so on stdout and stderr and exits 1, in text and JSON, and the store
// holds what it held.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/FixturePath.h"
#include <cstdio>
#include <fstream>

namespace share_refusal {

namespace fs = std::filesystem;
TEST_F(HostsTest, AShareTheCountOrLengthAlertRefusesSavesNothingAndSaysSoWithStatusOne) {
    const fs::path root = fs::path(folder->path()) / "share-refusal";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path store = root / "store";
    fs::copy(modernStore, store, fs::copy_options::recursive);
    const std::string longText = (root / "long.txt").string();
    // One character over a million. The temporary stream is closed at the end of the statement, so
    // the program finds the file complete.
    std::ofstream(longText) << std::string(1'000'001, 'a');
    const std::string small = (root / "small.bin").string();
    std::ofstream(small) << "bytes";
    const std::string picture = "image=@" + fixturePath("media/lighthouse.png").string();

    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::string destination;
        std::string alert;
    };
    // The items of a case repeat one small file, so the count alone brings on the first two
    // alerts. The wording depends on the destination: an existing note is told how many more it
    // can take, a new one how many in all.
    const std::vector<Case> cases = {
        {"101 pictures into a note", std::vector<std::string>(101, picture), "note:" + kControlNoteID,
         "Too many attachments. At most 100 more attachments can be added."},
        {"1,000 files into a new note", std::vector<std::string>(1000, "file=@" + small), "new",
         "Too many attachments. At most 100 attachments can be added."},
        {"a text of 1,000,001 characters", {"text=@" + longText}, "new", "Maximum note length reached."},
    };
    // Taken once, before the first save: the six runs below, three cases in text and in JSON,
    // share this store and are each compared with the same rows.
    const std::string rowsBefore = HostsTest::storedRows(store);
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? " (JSON)" : ""));
            std::vector<std::string> arguments{"--store", store.string()};
            if (json)
                arguments.push_back("--json");
            // Every item needs its own option, so the 1,000 files become 2,000 arguments.
            for (const auto& item : c.items)
                arguments.insert(arguments.end(), {"--item", item});
            arguments.insert(arguments.end(), {"--choose", c.destination, "save"});
            auto result = run(VELLOE_SHARE_PATH, arguments);
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            // The whole of stderr is compared, so the alert has to be the only thing printed
            // there, in JSON mode too.
            EXPECT_EQ(result.err, "velloe-share: the shared items were not saved: " + c.alert + "\n");
            if (json) {
                auto out = NSJSONValue::parse(result.out).value_or(NSJSONValue());
                EXPECT_EQ(out["result"].string(), "not saved") << result.out;
                // No note was made or changed, so the result must not name one; the text form is
                // held to the same below.
                EXPECT_FALSE(out.contains("note")) << result.out;
            } else {
                EXPECT_NE(result.out.find("\nResult: not saved\n"), std::string::npos) << result.out;
                EXPECT_EQ(result.out.find("\nNote "), std::string::npos) << result.out;
            }
            EXPECT_EQ(HostsTest::storedRows(store), rowsBefore) << "a refused save wrote to the store";
        }
    }
    // The same sheet with a share it takes: saved, and told so.
    auto saved = run(VELLOE_SHARE_PATH, {"--store", store.string(), "--item", "text=kept", "--choose",
                                         "note:" + kControlNoteID, "save"});
    // This runs on the store that has just refused six saves, which shows that a refusal does not
    // keep a later share from being stored.
    EXPECT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_NE(saved.out.find("\nResult: completed\n"), std::string::npos) << saved.out;
    EXPECT_TRUE(saved.err.empty()) << saved.err;
    // The words are read back with another program, so the check rests on the store and not on
    // what the share program says of itself.
    auto shown = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "show", kControlNoteID});
    EXPECT_NE(shown.out.find("kept"), std::string::npos) << shown.out;
}

TEST_F(HostsTest, TheDestinationLineNamesWhereTheSaveGoesNotTheHighlightedSearchRow) {
    const fs::path store = fs::path(folder->path()) / "share-destination";
    fs::remove_all(store);
    fs::copy(modernStore, store, fs::copy_options::recursive);
    // A row highlighted by the arrow key but not confirmed: the save still goes where it went.
    auto highlighted = run(VELLOE_SHARE_PATH, {"--store", store.string(), "--item", "text=x", "--search",
                                               "menu", "--key", "down", "show"});
    ASSERT_EQ(highlighted.status, 0) << highlighted.err;
    // Cuts out the text from the given label up to the end of its line, so that a match elsewhere
    // in the output does not count. A label that is not there gives an empty string.
    const auto line = [](const std::string& out, const std::string& start) {
        const size_t at = out.find(start);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    // The highlight has to be on a matching row first, or the check of the destination would not
    // tell the two apart.
    EXPECT_NE(line(highlighted.out, "  highlighted: ").find("menu"), std::string::npos) << highlighted.out;
    EXPECT_EQ(line(highlighted.out, "  destination: ").find("menu"), std::string::npos) << highlighted.out;
    // Confirmed with Return: the save goes there, and the line says so.
    auto confirmed = run(VELLOE_SHARE_PATH, {"--store", store.string(), "--item", "text=x", "--search",
                                             "menu", "--key", "down", "--key", "return", "show"});
    ASSERT_EQ(confirmed.status, 0) << confirmed.err;
    // The arguments differ from the first run only in the Return key, so that key alone moves the
    // destination to the highlighted row.
    EXPECT_NE(line(confirmed.out, "  destination: ").find("menu"), std::string::npos) << confirmed.out;
}

} // namespace share_refusal
