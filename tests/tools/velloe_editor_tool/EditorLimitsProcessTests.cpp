// velloe-editor run as a program on what a session may cost and hold: the memory its undo steps
// keep, the store's limit on a note's text (a paste, drop or typing past it is refused whole; a
// note already past it opens read-only) and the pages a short note prints in any window. Each is
// checked in what the store holds afterwards, read afresh, or in what the program printed.
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kNineLineNote = "D0A1C0DE-0001-4000-8000-000000000001"; // 9 short lines
constexpr const char* kRecipeNote = "D0A1C0DE-0001-4000-8000-000000000004";   // a recipe

class EditorLimitsProcess : public ToolProcessTest {
protected:
    // A note of the store: a title, then body lines of 79 characters and a break each up to
    // `length` characters in all (the last line shorter, without a break). Its identifier.
    std::string storeNoteOfLength(size_t length) {
        std::u16string text = u"Long note\n";
        while (text.size() < length) {
            std::u16string line = std::u16string(79, u'a' + static_cast<char16_t>(text.size() % 26)) + u'\n';
            text += line.substr(0, length - text.size());
        }
        return storeNoteWithText(NSAttributedString(text));
    }

    struct Stored {
        std::u16string text;
        std::optional<NSDate> modified;
    };
    Stored stored(const std::string& identifier) {
        Stored result;
        withStoredNote(identifier, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            result.text = note->attributedString().string();
            result.modified = note->modificationDate();
        });
        return result;
    }

    Run editorOn(const std::string& note, const std::vector<std::string>& actions,
                 std::vector<std::string> options = {}) {
        std::vector<std::string> arguments = std::move(options);
        arguments.push_back(note);
        for (const auto& action : actions) {
            arguments.push_back("--do");
            arguments.push_back(action);
        }
        return run(VELLOE_EDITOR_TOOL_PATH, std::move(arguments));
    }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// The memory a run holds at its peak: N separate keystroke steps in a note with a paragraph of
// 200,000 characters cost about what 2 do (each step keeps what it changed, not copies of the
// note). The sanitizer
// keeps freed memory aside for a while; the runs measured here ask it to keep none.
TEST_F(EditorLimitsProcess, UndoStepsHoldWhatTheyChangedNotTheNote) {
    // A paragraph of 200,000 characters pasted at the end of a note, as a user makes one.
    const std::string note = kRecipeNote;
    std::string words;
    while (words.size() < 200000)
        words += "lorem ipsum dolor sit amet ";
    const std::string pasted = writeFile("words.txt", words.substr(0, 200000));
    ASSERT_EQ(editorOn(note, {"key cmd+down", "load-pasteboard " + pasted, "paste"}).status, 0);
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string kept = previous ? previous : "";
    ::setenv("ASAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    // Measured by time(1): it forks the program, so the figure is the program's own.
    if (::access("/usr/bin/time", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/time to measure a program's peak memory";
    auto peakOf = [&](int steps) {
        const std::string measured = scratch.file("peak.txt");
        std::vector<std::string> arguments = {"-f", "%M", "-o", measured, VELLOE_EDITOR_TOOL_PATH};
        for (const auto& argument : withStore({note, "--do", "select 5000 0"}))
            arguments.push_back(argument);
        for (int i = 0; i < steps; ++i) {
            arguments.push_back("--do");
            arguments.push_back("type x");
        }
        ChildProcess process("/usr/bin/time", arguments, scratch.file("steps.out"));
        EXPECT_TRUE(process.spawned());
        EXPECT_EQ(process.wait(), 0) << process.output();
        long kilobytes = -1;
        std::ifstream(measured) >> kilobytes;
        return kilobytes;
    };
    const long few = peakOf(2);
    const long many = peakOf(42);
    if (previous)
        ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    // Copies of the note for 40 more steps held some 70 MB more.
    ASSERT_GT(few, 0);
    EXPECT_LT(many - few, 16 * 1024) << "2 steps: " << few << " KB, 42 steps: " << many << " KB";
    EXPECT_TRUE(stored(note).text.substr(5000, 42) == std::u16string(42, u'x'));
}

// A paste, a drop or typing that would take the note to the store's limit of 1,000,000 characters
// is refused whole, said with the limit, and the note stays as it was; what keeps within the
// limit goes in.
TEST_F(EditorLimitsProcess, AChangePastTheTextLimitIsRefusedWhole) {
    const NSUInteger limit = SVCloudConfiguration::kDefaultMaxNoteTextLength;
    const std::string big = writeFile("big.txt", std::string(limit, 'p'));
    const std::string small = writeFile("small.txt", "twelve chars");
    struct Case {
        const char* name;
        size_t length; // of the note
        std::vector<std::string> actions;
        bool refused;
        // A link is stored as an attachment of the note as soon as it is dragged over it (and
        // taken away again when it is not dropped), which dates the note.
        bool dated = false;
    };
    const std::vector<Case> cases = {
        {"a paste into a short note", 1000, {"key cmd+down", "load-pasteboard " + big, "paste"}, true, false},
        {"a short paste into a note at the limit",
         limit - 5,
         {"key cmd+down", "load-pasteboard " + small, "paste"},
         true,
         false},
        {"typing into a full note", limit - 1, {"key cmd+down", "type x"}, true, false},
        {"a drop into a full note",
         limit - 1,
         {"key cmd+down", "drop-url https://example.com/a"},
         true,
         true},
        {"a short paste that fits",
         limit - 13,
         {"key cmd+down", "load-pasteboard " + small, "paste"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string note = storeNoteOfLength(c.length);
        const Stored before = stored(note);
        auto result = editorOn(note, c.actions);
        const Stored after = stored(note);
        if (c.refused) {
            EXPECT_NE(result.output.find("a note holds fewer than 1000000; nothing was changed"),
                      std::string::npos)
                << result.output.substr(0, 2000);
            EXPECT_TRUE(after.text == before.text) << after.text.size() << " characters stored";
            if (!c.dated) {
                EXPECT_EQ(after.modified, before.modified);
            }
        } else {
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_TRUE(after.text == before.text + u"twelve chars")
                << after.text.size() << " characters stored";
        }
    }
}

// A note already longer than the limit (written before it held everywhere) opens read-only, with a
// word; what it holds is shown, and an edit is not made.
TEST_F(EditorLimitsProcess, ANotePastTheLimitOpensReadOnly) {
    const std::string note = storeNoteOfLength(SVCloudConfiguration::kDefaultMaxNoteTextLength + 20);
    const Stored before = stored(note);
    auto shown = editorOn(note, {"dump"});
    EXPECT_EQ(shown.status, 0) << shown.output.substr(0, 400);
    EXPECT_NE(
        shown.output.find("Note: the note is 1000020 characters long, and a note holds fewer than 1000000: "
                          "it is opened read-only"),
        std::string::npos)
        << shown.output.substr(0, 400);
    auto typed = editorOn(note, {"key cmd+down", "type x"});
    EXPECT_EQ(typed.status, 1) << typed.output.substr(0, 400);
    EXPECT_NE(typed.output.find("the note is open read-only"), std::string::npos)
        << typed.output.substr(0, 400);
    const Stored after = stored(note);
    EXPECT_TRUE(after.text == before.text) << after.text.size() << " characters stored";
    EXPECT_EQ(after.modified, before.modified);
}

// A short note prints one page whatever the window's height; a long one the same pages in a short
// window as in a tall one.
TEST_F(EditorLimitsProcess, PrintingCoversTheTextInAnyWindow) {
    auto pages = [&](const std::string& note, const std::string& size) {
        auto result = editorOn(note, {"print"}, {"--size", size});
        EXPECT_EQ(result.status, 0) << result.output;
        std::smatch match;
        static const std::regex count("; ([0-9]+) pages?\n");
        return std::regex_search(result.output, match, count) ? std::stoi(match[1]) : -1;
    };
    for (const char* size : {"600x300", "600x800", "600x5000"})
        EXPECT_EQ(pages(kNineLineNote, size), 1) << size;
    const std::string longNote = storeNoteOfLength(20000);
    const int inShortWindow = pages(longNote, "600x300");
    EXPECT_GT(inShortWindow, 1);
    EXPECT_EQ(pages(longNote, "600x5000"), inShortWindow);
    EXPECT_EQ(pages(longNote, "600x20000"), inShortWindow);
}

} // namespace
