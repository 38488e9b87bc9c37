// What a program says is what it did: a save cut short after a paste says what is stored, a
// dropped image is named by what its bytes are, and the widgets leave out what lies in an
// account whose row is gone, as the listing does.
#include "HostsFixture.h"
#include "foundation/NSJSONValue.h"
#include "support/FixturePath.h"
#include <fmt/format.h>
#include <fstream>

namespace said_is_done {

namespace fs = std::filesystem;

// Which message a run ought to print is decided from what the store tool reads back afterwards, so
// the test needs no fixed figure for the limit at which each outcome begins.
TEST_F(HostsTest, ASaveTheSizeLimitStopsAfterAPasteSaysThePasteIsStoredAndTheRestNot) {
    const fs::path root = fs::path(folder->path()) / "paste-then-limit";
    fs::remove_all(root);
    fs::create_directories(root);
    // A note of 300,000 characters that do not compress much.
    std::string text;
    // The seed is fixed, so each run of the test builds the same text and meets the same limits.
    uint32_t seed = 11;
    for (int i = 0; i < 300000; ++i) {
        // The product wraps at 32 bits, as unsigned arithmetic does. The top byte picks one of
        // nine characters: the first step gives 1032213998, whose top byte is 61, and 61 % 9 = 7
        // picks 'g'.
        seed = seed * 1664525u + 1013904223u;
        text += "ab cdefgh"[(seed >> 24) % 9];
    }
    const std::string id = "B0000000-0000-4000-8000-000000000001";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the load below reads it. Doubled braces are literal braces to fmt.
    std::ofstream(root / "big.json") << fmt::format(
        R"({{"accounts": [{{"name": "On My Mac", "type": "local", "folders": [{{"default": true, "notes": [
        {{"id": "{}", "paragraphs": [{{"style": "title", "text": "Big"}}, {{"text": "{}"}}]}}]}}]}}]}})",
        id, text);
    const fs::path store = root / "store";
    ASSERT_EQ(
        run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", (root / "big.json").string()}).status,
        0);
    // A paste at the end saves the long note at once; the typing after it is saved at the end. Under
    // a file size limit (in blocks of 1 KB) that grows step by step, the store first takes
    // nothing, then the paste only, then everything: each run says what its store then holds.
    bool pasteOnlySeen = false;
    // At most 39 limits are tried, and the loop ends at the first one that lets both the paste and
    // the typing through.
    for (int limit = 300; limit <= 6000; limit += 150) {
        SCOPED_TRACE("ulimit -f " + std::to_string(limit));
        const fs::path copy = root / ("limit-" + std::to_string(limit));
        // Each limit starts from its own copy, since a run that stored only the paste would
        // otherwise change what the next one finds.
        fs::copy(store, copy, fs::copy_options::recursive);
        // This read runs without the file size limit, so it shows the store's content whatever the
        // limited run could write.
        auto stored = [&] {
            return run(VELLOE_STORE_TOOL_PATH, {"--store", copy.string(), "--json", "show", id}).out;
        };
        const std::string before = stored();
        // The copy takes 12 characters from the start. The paste goes at the end of the note, at
        // offset 300004: three characters of "Big", one paragraph break and the 300,000 of the
        // text.
        auto result = run(VELLOE_EDITOR_PATH,
                          {"--store", copy.string(), id, "--do", "select 0 12", "--do", "menu copy:", "--do",
                           "select " + std::to_string(text.size() + 4) + " 0", "--do", "menu paste:", "--do",
                           "type QQ"},
                          [&](const std::string& command) {
                              // The limit is set in the shell that then starts the editor, which
                              // inherits it; the test process and its other runs keep theirs.
                              return "ulimit -f " + std::to_string(limit) + "; " + command;
                          });
        const std::string after = stored();
        // The threshold lies between the two typed characters and the twelve pasted ones, so
        // typing without the paste is not taken for a paste.
        const bool pasted = after.size() >= before.size() + 10;
        // The generated text has only lower case letters and spaces, so a "QQ" can come only from
        // the typing.
        const bool typed = after.find("QQ") != std::string::npos;
        if (pasted && typed) {
            EXPECT_EQ(result.status, 0) << result.out << result.err;
            EXPECT_NE(result.out.find("The note was saved.\n"), std::string::npos) << result.out;
            break;
        }
        // A run that stored the paste but lost the typing must fail just as one that stored
        // nothing does.
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        // This is the system's text for EFBIG. The default action of SIGXFSZ would end the process
        // at the limit, so the message also shows that the editor lived on to report the failed
        // write.
        EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        if (pasted) {
            pasteOnlySeen = true;
            EXPECT_NE(result.out.find("The note was saved as it was after the last paste or drop; the edits "
                                      "after it were not saved: "),
                      std::string::npos)
                << result.out;
            EXPECT_NE(
                result.err.find("velloe-editor: the edits after the last paste or drop were not saved: "),
                std::string::npos)
                << result.err;
        } else {
            // Typing without the paste would be a save out of order, as the typing came later.
            EXPECT_FALSE(typed);
            EXPECT_NE(result.out.find("The note was not saved: "), std::string::npos)
                << result.out << result.err;
        }
    }
    // Without this check the test could pass when no step of 150 blocks fell between the size the
    // paste needs and the size the final save needs.
    EXPECT_TRUE(pasteOnlySeen) << "no limit let the paste be stored and stopped the save after it";
}

TEST_F(HostsTest, ADroppedImageIsNamedByTheTypeOfItsBytes) {
    const fs::path store = fs::path(folder->path()) / "drop-image";
    fs::remove_all(store);
    // The drops change the note, so they go to a copy and leave the store shared by the tests as
    // it was.
    fs::copy(modernStore, store, fs::copy_options::recursive);
    // Both drops go into the same note of one store, so the second run finds the first image
    // already there; each pass looks for its own name.
    for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
             {"media/lighthouse.png", "Image.png"}, {"media/harbour.jpg", "Image.jpeg"}}) {
        SCOPED_TRACE(file);
        auto result = run(VELLOE_EDITOR_PATH, {"--store", store.string(), kControlNoteID, "--do",
                                               "drop-image " + fixturePath(file).string()});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        auto shown = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "show", kControlNoteID});
        EXPECT_NE(shown.out.find("[image: " + name + "]"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("Image.tiff"), std::string::npos) << shown.out;
    }
}

TEST_F(HostsTest, TheWidgetsLeaveOutANoteAndAFolderWhoseAccountRowIsGoneAsTheListingDoes) {
    const fs::path store = fs::path(folder->path()) / "account-gone";
    fs::remove_all(store);
    for (const char* fixture : {"demo-store.json", "activity-store.json"})
        ASSERT_EQ(
            run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "load", fixturePath(fixture).string()})
                .status,
            0);
    const std::string seedOrder = "AC71B1D0-0002-4000-8000-000000000001"; // a note of the cloud account
    // The time is given as an argument, so the timeline does not depend on the day the test runs.
    auto timeline = [&](const std::string& kind, const std::string& parameter) {
        return run(VELLOE_WIDGETS_PATH,
                   {"--store", store.string(), "--now", "2024-03-05T14:00:00Z", "timeline", "--family",
                    "systemSmall", "--kind", kind, "--parameter", parameter});
    };
    const std::string note = "velloe://showNote?identifier=" + seedOrder;
    // The note has to show while its account is there; otherwise its absence after the deletion
    // would prove nothing.
    ASSERT_NE(timeline("SVWidgetKindNote", note).out.find("note \"Seed order\""), std::string::npos);
    // The folder "Garden club" of that account, as the widget's options link it.
    std::string folderLink;
    {
        const std::string offered = run(VELLOE_WIDGETS_PATH, {"--store", store.string(), "options", "--kind",
                                                              "SVWidgetKindNotesFolder"})
                                        .out;
        const size_t title = offered.find("\"Garden club\"");
        ASSERT_NE(title, std::string::npos) << offered;
        // The first link after the title is taken, up to the end of its line. It has to be read
        // now, while the options still offer the folder.
        const size_t link = offered.find("velloe://", title);
        folderLink = offered.substr(link, offered.find('\n', link) - link);
    }
    // The account's row only, as a damaged copy may lose it.
    ASSERT_EQ(
        std::system(
            ("sqlite3 " + shellQuoted((store / "NoteStore.sqlite").string()) +
             " \"DELETE FROM e_SVCloudSyncingObject WHERE entity = 'SVAccount' AND a_name = 'Skyvault'\"")
                .c_str()),
        0);
    auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "list"});
    EXPECT_EQ(listing.out.find("Seed order"), std::string::npos) << listing.out;
    auto options =
        run(VELLOE_WIDGETS_PATH, {"--store", store.string(), "options", "--kind", "SVWidgetKindNote"});
    EXPECT_EQ(options.out.find("Seed order"), std::string::npos) << options.out;
    for (const auto& [kind, parameter, title] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"SVWidgetKindNote", note, "Seed order"},
             {"SVWidgetKindNotesFolder", folderLink, "Garden club"}}) {
        SCOPED_TRACE(kind);
        auto shown = timeline(kind, parameter);
        // A link whose target is gone is an ordinary state for a widget: the program succeeds and
        // the entry reads as deleted.
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out.find(title), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(": deleted"), std::string::npos) << shown.out;
    }
}

} // namespace said_is_done

namespace said_is_done {

TEST_F(HostsTest, DirectionIsolatesTakeNoRoomInThePreview) {
    const fs::path root = fs::path(folder->path()) / "isolates";
    fs::remove_all(root);
    fs::create_directories(root);
    // A title of ten thousand isolate controls around one word, and the same word alone.
    std::string isolates;
    // The backslashes are doubled so that the JSON file holds the escapes and the load turns them
    // into U+2066 to U+2069. This makes 10,000 controls, and the title below has them on both
    // sides of the word, 20,000 in all.
    for (int i = 0; i < 2500; ++i)
        isolates += "\\u2066\\u2067\\u2068\\u2069";
    const std::string id = "C0000000-0000-4000-8000-000000000001";
    // Loads a one-note store of its own for each name, so both titles can use the same note id,
    // and returns the height of the preview's text view, or -1 if the output has none.
    auto heightOfTextView = [&](const std::string& title, const std::string& name) {
        const fs::path store = root / name;
        std::ofstream(root / (name + ".json")) << fmt::format(
            R"({{"accounts": [{{"name": "On My Mac", "type": "local", "folders": [{{"default": true,
            "notes": [{{"id": "{}", "paragraphs": [{{"style": "title", "text": "{}"}}]}}]}}]}}]}})",
            id, title);
        // An ASSERT here would not compile, because it returns without a value and this lambda
        // returns a double.
        EXPECT_EQ(run(VELLOE_STORE_TOOL_PATH,
                      {"--store", store.string(), "load", (root / (name + ".json")).string()})
                      .status,
                  0);
        auto listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store.string(), "--json", "list"});
        std::string item;
        // The preview program is given the listing's search identifier, so the note's own id has
        // to be mapped to it first.
        for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue()))
            if (object["identifier"] == id)
                item = object["searchIdentifier"].string();
        auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--store", store.string(), "item", item});
        EXPECT_EQ(shown.status, 0) << shown.err;
        // "SVMacBaseTextView (x,y,width,height)"
        const size_t at = shown.out.find("SVMacBaseTextView (");
        if (at == std::string::npos)
            return -1.0;
        const size_t close = shown.out.find(')', at);
        const std::string frame = shown.out.substr(at, close - at);
        // The height is the number after the last comma: "(0,0,300,42" gives 42.
        return std::stod(frame.substr(frame.rfind(',') + 1));
    };
    const double plain = heightOfTextView("Tides", "plain");
    // This also rules out the -1 of a missing text view, which two failed lookups would otherwise
    // share as equal heights.
    ASSERT_GT(plain, 0);
    EXPECT_EQ(heightOfTextView(isolates + "Tides" + isolates, "isolated"), plain);
}

} // namespace said_is_done
