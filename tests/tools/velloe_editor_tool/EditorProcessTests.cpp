// velloe-editor run as a program of its own on a store folder, as a user runs it: edits whose net
// effect is nothing (typing or deleting, then undo) leave the stored note as it was, its text with
// who wrote each character included, and a real edit is written with a new date and change count.
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kSoup = "D0A1C0DE-0001-4000-8000-000000000004"; // "Leek and potato soup"

class EditorProcess : public ToolProcessTest {
protected:
    Run editor(const std::vector<std::string>& actions) { return editorOn(kSoup, actions); }
    Run editorOn(const std::string& note, const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, note, actions);
    }

    // What the store holds of the note, read afresh from the store folder.
    struct StoredNote {
        std::optional<NSDate> modified;
        int64_t changes = 0;
        std::optional<NSData> text, replicaUsers, replicaVersions;
        bool operator==(const StoredNote&) const = default;
    };
    StoredNote stored() {
        StoredNote result;
        withStoredNote(kSoup, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            result = {note->modificationDate(), note->changeCount(), note->noteData(),
                      note->replicaIDToUserIDDictData(), note->replicaIDToVelloeVersionData()};
        });
        return result;
    }
};

TEST_F(EditorProcess, EditsThatCancelOutLeaveTheStoredNoteAsItWas) {
    const std::vector<std::vector<std::string>> runs = {
        {"key cmd+down", "type \" (again)\"", "undo"},
        {"key cmd+down", "type xyz", "key backspace", "key backspace", "key backspace"},
        {"select 0 0", "type Soup", "undo", "redo", "undo"},
        // Characters deleted and put back keep who wrote them.
        {"select 0 4", "key backspace", "undo"},
        {"key cmd+down", "type xyz", "key return", "select 0 4", "key backspace", "undo", "undo", "undo"},
        // Changes of attributes only are steps of their own.
        {"select 0 4", "underline", "undo"},
        {"select 0 4", "strikethrough", "select 2 6", "underline", "undo", "undo"},
        {"key cmd+down", "type X", "select 0 7", "underline", "undo", "undo"},
    };
    for (const auto& actions : runs) {
        const StoredNote before = stored();
        auto result = editor(actions);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("Nothing changed; the note was not written."), std::string::npos)
            << actions[1] << "\n"
            << result.output;
        const StoredNote after = stored();
        EXPECT_EQ(after.modified, before.modified) << actions[1];
        EXPECT_EQ(after.changes, before.changes) << actions[1];
        EXPECT_TRUE(after.replicaUsers == before.replicaUsers &&
                    after.replicaVersions == before.replicaVersions)
            << actions[1] << ": the editor's replica was recorded for an edit that is not there";
        EXPECT_TRUE(after == before) << actions[1];
    }
}

TEST_F(EditorProcess, ARealEditIsWrittenWithANewDateAndChangeCount) {
    const StoredNote before = stored();
    auto result = editor({"key cmd+down", "type xyz", "type abc", "undo"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("The note was saved."), std::string::npos) << result.output;
    const StoredNote after = stored();
    EXPECT_NE(after.text, before.text);
    EXPECT_NE(after.modified, before.modified);
    EXPECT_GT(after.changes, before.changes);
}

// Each formatting command is a step of its own, undone and redone by name, and undoing a step
// puts back only what that step changed: typing after an underline and undoing the typing keeps
// the underline, and undoing everything then redoing it all stores what the steps made.
TEST_F(EditorProcess, FormattingStepsUndoAndRedoOnTheirOwn) {
    auto underlined = [](const NSData& data, NSRange range) {
        auto text = TTMergeableAttributedString::fromData(data);
        if (!text)
            return false;
        NSRange run{};
        const NSAttributes& attributes = (*text)->attributedString().attributesAtIndex(range.location, &run);
        return attributes.contains(TTAttributeNameUnderline) && NSMaxRange(run) >= NSMaxRange(range);
    };
    auto textOf = [](const NSData& data) {
        auto text = TTMergeableAttributedString::fromData(data);
        return text ? NSUTF8((*text)->string()) : std::string();
    };

    auto result = editor({"select 0 4", "underline", "key cmd+down", "type X", "undo"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("changed the format of {0, 4}"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("undid \"type\""), std::string::npos) << result.output;
    StoredNote after = stored();
    ASSERT_TRUE(after.text);
    EXPECT_TRUE(underlined(*after.text, NSMakeRange(0, 4))) << "undoing the typing lost the underline";
    EXPECT_EQ(textOf(*after.text).back(), '.');

    result = editor({"key cmd+down", "type X", "select 0 4", "strikethrough", "undo", "undo", "redo", "redo",
                     "select 5 3", "underline", "undo"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("undid \"strikethrough\""), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("redid \"strikethrough\""), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("undid \"underline\""), std::string::npos) << result.output;
    after = stored();
    ASSERT_TRUE(after.text);
    auto text = TTMergeableAttributedString::fromData(*after.text);
    ASSERT_TRUE(text);
    NSRange run{};
    EXPECT_TRUE(
        (*text)->attributedString().attributesAtIndex(0, &run).contains(TTAttributeNameStrikethrough));
    EXPECT_EQ(run.length, 4u);
    EXPECT_FALSE(underlined(*after.text, NSMakeRange(5, 3)));
    EXPECT_EQ(textOf(*after.text).substr(textOf(*after.text).size() - 2), ".X");
}

// Typing writes one edit record for a run of keystrokes, so the stored note grows with the text
// typed, not with the keys pressed; the records other writers left (one per character, as older
// versions stored typing) are read and kept as they were.
TEST_F(EditorProcess, TypingStoresOneRecordForARunOfKeystrokes) {
    const StoredNote original = stored();
    ASSERT_TRUE(original.text);
    auto text = TTMergeableAttributedString::fromData(*original.text);
    ASSERT_TRUE(text);
    const NSUInteger length = (*text)->length();
    ASSERT_GT(length, 8u);
    // The first eight characters as an older version stored what was typed: one record each.
    std::vector<TTTextEdit> older;
    for (NSUInteger i = 0; i < 8; ++i)
        older.push_back({"0LDER000-0000-4000-8000-000000000000", NSDate(700000000.0 + i), NSMakeRange(i, 1)});
    std::vector<TTTextEdit> edits = older;
    edits.push_back(
        {"0LDER000-0000-4000-8000-000000000000", NSDate(700000100.0), NSMakeRange(8, length - 8)});
    (*text)->setEdits(edits);
    {
        SVNoteContext::standin_resetSharedContextForTesting();
        auto opened = VelloeOpenStores(store, VelloeStoreOpening::Existing);
        ASSERT_TRUE(opened) << (opened ? "" : opened.error());
        auto context = opened->modern->managedObjectContext();
        auto note = SVNote::noteWithIdentifier(kSoup, *context);
        ASSERT_NE(note, nullptr);
        note->setNoteData((*text)->serializedData());
        ASSERT_TRUE(context->save());
        *opened = {};
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
    }

    const std::string line(99, 'k');
    std::vector<std::string> actions{"key cmd+down"};
    for (int i = 0; i < 10; ++i)
        actions.push_back("type \"" + line + (i % 2 ? "\\n" : " ") + "\"");
    actions.push_back("key backspace");
    actions.push_back("type \"done\"");
    auto result = editor(actions);
    ASSERT_EQ(result.status, 0) << result.output;
    const StoredNote after = stored();
    ASSERT_TRUE(after.text);
    auto typed = TTMergeableAttributedString::fromData(*after.text);
    ASSERT_TRUE(typed);
    const NSUInteger typedLength = 1000 - 1 + 4;
    ASSERT_EQ((*typed)->length(), length + typedLength);
    const auto& records = (*typed)->edits();
    ASSERT_GE(records.size(), older.size() + 1);
    EXPECT_TRUE(std::equal(older.begin(), older.end(), records.begin())) << "the older records were not kept";
    EXPECT_EQ(records.back().range, NSMakeRange(length, typedLength)) << records.size() << " records";
    EXPECT_NE(records.back().replicaID, older.front().replicaID);

    // About what the same text costs when it is put in at once.
    auto atOnce = TTMergeableAttributedString::make();
    atOnce->setAttributedString((*typed)->attributedString());
    EXPECT_LT(after.text->length(), 3 * atOnce->serializedData().length());
}

// A file whose name holds a line break is echoed with the break escaped: each action and each of
// its result lines stays one line of the output, and the file is still dropped into the note.
TEST_F(EditorProcess, ANameWithALineBreakIsEchoedOnOneLine) {
    const std::string path = scratch.file("evil\nname.txt");
    std::ofstream(path) << "packing list\n";
    auto result = editor({"key cmd+down", "drop-file \"" + path + "\""});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("> drop-file \"" + scratch.file("evil\\nname.txt")), std::string::npos)
        << result.output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("name.txt")) << result.output;
    SVNoteContext::standin_resetSharedContextForTesting();
    auto opened = VelloeOpenStores(store, VelloeStoreOpening::Existing);
    ASSERT_TRUE(opened) << (opened ? "" : opened.error());
    auto note = SVNote::noteWithIdentifier(kSoup, *opened->modern->managedObjectContext());
    ASSERT_NE(note, nullptr);
    std::vector<std::string> names;
    for (const auto& attachment : note->attachments())
        names.push_back(attachment->title().value_or(""));
    EXPECT_NE(std::ranges::find(names, "evil\nname.txt"), names.end()) << result.output;
    *opened = {};
    NSRunLoop::main().standin_runUntilIdle();
}

// A find whose match lies in what a tag shows selects the tag, and the highlight the program
// reports is drawn over that tag's character, not where an earlier search left it.
TEST_F(EditorProcess, AFindInsideATagSelectsTheTagAndReportsItsHighlight) {
    constexpr const char* kViews = "D0A1C0DE-0001-4000-8000-000000000009"; // ends with the tag #harbour
    auto result = editorOn(kViews, {"find PDF", "find #harb"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    // Each find prints its match in search and text coordinates; the second is in the tag.
    const std::regex inTag(R"(search \{\d+, 5\} -> text \{(\d+), 1\} \(inside an attachment\))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, inTag)) << out;
    const std::string tag = "{" + match[1].str() + ", 1}";
    const size_t second = out.find("\"#harb\"");
    ASSERT_NE(second, std::string::npos) << out;
    const std::string afterSecond = out.substr(second);
    EXPECT_NE(afterSecond.find("highlight drawn over text " + tag + "\n"), std::string::npos) << out;
    EXPECT_NE(afterSecond.find("selection " + tag + "\n"), std::string::npos) << out;
    // The first find drew a highlight of its own, the one a stale report would repeat.
    EXPECT_LT(out.find("highlight drawn over text "), second) << out;
    EXPECT_NE(out.find("Nothing changed; the note was not written."), std::string::npos) << out;
}

// Drawings whose stored bounds are of absurd shape (bounds come from the store, which synced data
// fills) print on as many pages as their bounded size takes, never thousands: the drawing is laid
// out at most 100,000 points tall, and a Letter page with the default margins holds 648 points,
// of which a page break may give up a fifth rather than cut a line.
TEST_F(EditorProcess, ADrawingOfAbsurdBoundsPrintsOnABoundedNumberOfPages) {
    constexpr const char* kEndless = "D0A1C0DE-0009-4000-8000-000000000001";
    constexpr const char* kHairline = "D0A1C0DE-0009-4000-8000-000000000002";
    const std::string fixture = scratch.file("drawings.json");
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
        {"title": "Sketches", "default": true, "notes": [
          {"id": ")" << kEndless
                           << R"(", "paragraphs": [{"style": "title", "text": "Endless"},
            {"attachment": {"type": "drawing", "title": "Endless", "bounds": [0, 0, 1e-300, 1e300],
                            "fullBounds": [0, 0, 0, 0], "strokes": [[[0, 0], [1, 1]]]}}]},
          {"id": ")" << kHairline
                           << R"(", "paragraphs": [{"style": "title", "text": "Hairline"},
            {"attachment": {"type": "drawing", "title": "Hairline", "bounds": [0, 0, 1e9, 10],
                            "fullBounds": [0, 0, 1e9, 10], "strokes": [[[0, 0], [1, 1]]]}}]}]}]}]})";
    store = scratch.file("drawing-store");
    ASSERT_EQ(run(VELLOE_STORE_TOOL_PATH, {"init"}).status, 0);
    const Run loaded = run(VELLOE_STORE_TOOL_PATH, {"load", fixture});
    ASSERT_EQ(loaded.status, 0) << loaded.output;

    struct Case {
        const char* note;
        size_t mostPages;
    };
    // The title line and 100,000 points of drawing: 100,100 / (0.8 x 648) pages at most. A
    // hairline drawing fits on the title's page, and the editor's view is as tall as its window
    // (800 points), which makes a second page.
    for (const Case c : {Case{kEndless, 194}, Case{kHairline, 2}}) {
        SCOPED_TRACE(c.note);
        const Run printed = editorOn(c.note, {"print"});
        ASSERT_EQ(printed.status, 0) << printed.output;
        static const std::regex counted(R"(paper 612x792, text \d+ points wide; (\d+) pages?)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(printed.output, match, counted)) << printed.output;
        const size_t pages = std::stoul(match[1].str());
        EXPECT_GE(pages, 1u) << printed.output;
        EXPECT_LE(pages, c.mostPages) << printed.output;
        // Each page is listed, the last one ending where the text does.
        EXPECT_NE(printed.output.find("page " + std::to_string(pages) + ": "), std::string::npos)
            << printed.output;
        EXPECT_EQ(printed.output.find("page " + std::to_string(pages + 1) + ": "), std::string::npos)
            << printed.output;
        // Printing changes nothing of the note.
        EXPECT_NE(printed.output.find("Nothing changed; the note was not written."), std::string::npos)
            << printed.output;
    }
}

} // namespace
