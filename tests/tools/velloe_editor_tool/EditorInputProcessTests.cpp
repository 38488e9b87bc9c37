// velloe-editor run as a program on a store folder, on what comes into a note from outside the
// typing: a checklist item dropped at the end of a list, markup and unreadable data on the
// pasteboard, list levels deeper than the editor keeps, older markup nested too deep, a store this
// user cannot write, the Share menu of the selection and a double click on a drawing. Each is checked in what
// the store holds afterwards, read afresh.
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPackingNote = "D0A1C0DE-0009-4000-8000-000000000002"; // Packing list: Tent [x], Maps
constexpr const char* kSoupNote = "D0A1C0DE-0001-4000-8000-000000000004";    // Leek and potato soup
constexpr const char* kDrawingNote = "D0A1C0DE-0001-4000-8000-000000000012"; // Path to the lighthouse

class EditorInputProcess : public ToolProcessTest {
protected:
    Run editorOn(const std::string& note, const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, note, actions);
    }

    // What the store holds of a note, read through a context of this process.
    struct Stored {
        std::u16string text;
        std::optional<NSDate> modified;
        std::vector<std::pair<int32_t, NSUInteger>> styles; // style and indent of each paragraph
        std::string title;
    };
    Stored stored(const std::string& identifier) {
        Stored result;
        withStoredNote(identifier, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
            const NSAttributedString text = note->attributedString();
            result.text = text.string();
            result.modified = note->modificationDate();
            result.title = note->title();
            for (NSUInteger at = 0; at < result.text.size();) {
                const NSRange line = NSString::paragraphRangeForRange(result.text, NSMakeRange(at, 0));
                auto style = text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, at);
                result.styles.emplace_back(style ? style->style() : TTParagraphStyleBody,
                                           style ? style->indent() : 0);
                at = NSMaxRange(line);
            }
        });
        return result;
    }

    // A new note of the store: a title and list items at the given levels. Its identifier.
    std::string storeListNote(const std::vector<NSUInteger>& levels) {
        NSMutableAttributedString text;
        auto title = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleTitle);
        text.appendAttributedString(NSAttributedString(
            u"Levels\n", NSAttributes{{TTAttributeNameParagraphStyle, NSAny(title->copy())}}));
        for (size_t i = 0; i < levels.size(); ++i) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleDashedList);
            style->setIndent(levels[i]);
            const std::u16string line =
                u"level " + NSUTF16(std::to_string(levels[i])) + (i + 1 < levels.size() ? u"\n" : u"");
            text.appendAttributedString(NSAttributedString(
                line, NSAttributes{{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        return storeNoteWithText(NSAttributedString(text));
    }

    // Takes away a picture the editor opened and its folder, which holds nothing else: the file
    // and the folder one by one, never a tree (a picture written out of place must not lead to
    // removing the folder it landed in).
    static void removeOpenedPicture(const std::filesystem::path& picture) {
        std::error_code ignored;
        std::filesystem::remove(picture, ignored);
        if (picture.parent_path().filename().string().starts_with("SVMacTextView-drawings-"))
            std::filesystem::remove(picture.parent_path(), ignored);
    }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Below the last item of a list the item is the note's last paragraph: no newline is left after
// it, so no empty (and, for a done item, checked) item appears below it. The dump lists the empty
// line that a final newline leaves, so such an item would be seen.
TEST_F(EditorInputProcess, AnItemDroppedBelowTheLastItemAddsNoParagraph) {
    auto dropped = editorOn(kPackingNote, {"drag-checklist 2 --to 3 --below", "dump"});
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    EXPECT_EQ(dropped.output.find("    4 "), std::string::npos) << dropped.output;
    const Stored after = stored(kPackingNote);
    EXPECT_EQ(after.text, u"Packing list\nMaps\nTent");
    ASSERT_EQ(after.styles.size(), 3u);
    EXPECT_EQ(after.styles[2].first, TTParagraphStyleChecklist);

    // A return at the end of the last item makes the empty item the dump then shows.
    auto typed = editorOn(kPackingNote, {"key cmd+down", "key return", "dump"});
    ASSERT_EQ(typed.status, 0) << typed.output;
    EXPECT_NE(typed.output.find("    4 checklist [x]: \"\""), std::string::npos) << typed.output;
}

// Markup on the pasteboard pastes as the text it holds, in lines, read as an older note's markup
// is: nothing in it runs and nothing it names is fetched.
TEST_F(EditorInputProcess, MarkupOnThePasteboardPastesAsItsText) {
    const std::string page =
        writeFile("page.html",
                  "<html><head><title>Page</title><style>p{color:red}</style><script>document.write('run')"
                  "</script></head><body><h1>Camp</h1><p>Pack <b>light</b>.</p><ul><li>Tent</li><li>Maps</li>"
                  "</ul><img src=\"http://127.0.0.1:9/x.png\"></body></html>");
    const Stored before = stored(kSoupNote);
    auto result = editorOn(
        kSoupNote, {"key cmd+down", "key return", "load-pasteboard " + page + " public.html", "paste"});
    ASSERT_EQ(result.status, 0) << result.output;
    const Stored after = stored(kSoupNote);
    EXPECT_EQ(after.text, before.text + u"\nCamp\nPack light.\n\u2022 Tent\n\u2022 Maps");
    EXPECT_NE(after.modified, before.modified);
}

// A type the editor cannot read is said, and the note stays as it was; bytes another program
// calls rich text but that are not this system's are such a type.
TEST_F(EditorInputProcess, APasteboardTheEditorCannotReadIsSaid) {
    const std::string rtf = writeFile("letter.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0 Times;}\\f0 Dear reader}");
    const std::string odd = writeFile("data.bin", "\x01\x02\x03");
    for (const auto& load :
         {"load-pasteboard " + rtf + " public.rtf", "load-pasteboard " + odd + " com.example.unknown"}) {
        const Stored before = stored(kSoupNote);
        auto result = editorOn(kSoupNote, {"key cmd+down", load, "paste"});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("warning: the pasteboard holds nothing the editor can read"),
                  std::string::npos)
            << result.output;
        const Stored after = stored(kSoupNote);
        EXPECT_EQ(after.text, before.text) << load;
        EXPECT_EQ(after.modified, before.modified) << load;
    }
}

// Text of several lines pasted into an emptied note comes in as body text, whichever break its
// lines end with; a single line takes the style the note was typing in (its title's).
TEST_F(EditorInputProcess, SeveralLinesPastedIntoAnEmptyNoteAreBodyText) {
    struct Case {
        const char* name;
        std::string text;
        size_t paragraphs;
        int32_t style;
    };
    const std::vector<Case> cases = {
        {"newline", "Alpha\nBeta\nGamma", 3, TTParagraphStyleBody},
        {"return", "Alpha\rBeta\rGamma", 3, TTParagraphStyleBody},
        {"return newline", "Alpha\r\nBeta", 2, TTParagraphStyleBody},
        {"paragraph separator", "Alpha\u2029Beta", 2, TTParagraphStyleBody},
        {"line separator", "Alpha\u2028Beta", 1, TTParagraphStyleBody},
        {"one line", "Alpha", 1, TTParagraphStyleTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pasted = writeFile("pasted.txt", c.text);
        const std::string note = storeListNote({}); // a title alone
        ASSERT_FALSE(note.empty());
        auto result =
            editorOn(note, {"select-all", "key delete", "load-pasteboard " + pasted, "paste", "dump"});
        ASSERT_EQ(result.status, 0) << result.output;
        // The dump shows each paragraph without its break.
        if (c.paragraphs > 1) {
            EXPECT_NE(result.output.find("  1 body: \"Alpha\"\n"), std::string::npos) << result.output;
        }
        const Stored after = stored(note);
        EXPECT_EQ(NSUTF8(after.text), c.text);
        ASSERT_EQ(after.styles.size(), c.paragraphs) << result.output;
        for (const auto& [style, indent] : after.styles)
            EXPECT_EQ(style, c.style) << result.output;
    }
}

// A note whose list nests deeper than the editor's ten levels (written by another program) is
// shown with those paragraphs at the tenth level, and an edit stores them there.
TEST_F(EditorInputProcess, ListLevelsPastTheLimitAreHeldToItWhenRead) {
    const std::string deep = storeListNote({0, 9, 10, 11, 40});
    ASSERT_FALSE(deep.empty());
    auto result = editorOn(deep, {"dump", "key cmd+down", "type !"});
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* line : {"dash indent 9: \"level 9\"", "dash indent 10: \"level 10\"",
                             "dash indent 10: \"level 11\"", "dash indent 10: \"level 40\""})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    const Stored after = stored(deep);
    ASSERT_EQ(after.styles.size(), 6u);
    EXPECT_EQ(after.styles[5].second, 10u);
    EXPECT_EQ(after.text.substr(after.text.size() - 9), u"level 40!");
}

// A package written elsewhere with a list nested 40 deep: its levels are held to the editor's
// ten as the package is read, so the deep item is shown where an item of level 10 is, in one
// piece, instead of running off the view's side one character at a time.
TEST_F(EditorInputProcess, APackageWithListsPastTheLimitIsShownAtTheDeepestLevel) {
    const std::filesystem::path package = scratch.file("Levels.velloearchive");
    std::filesystem::create_directories(package / "Levels.note");
    std::ofstream(package / "info.json") << R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1})";
    auto item = [](int at, int length, int indent) {
        return R"({"range":{"startsAt":)" + std::to_string(at) + R"(,"length":)" + std::to_string(length) +
               R"(},"paragraphStyle":{"name":"DASHED_LIST","alignment":"NATURAL","indent":)" +
               std::to_string(indent) + "}}";
    };
    std::ofstream(package / "Levels.note" / "info.json")
        << R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"LEVELS",)"
        << R"("createdAt":"2024-01-01T00:00:00Z","modifiedAt":"2024-01-01T00:00:00Z","isPinned":false,)"
        << R"("content":{"text":"Levels\nlevel 10\nlevel 40","attributes":[)"
        << R"({"range":{"startsAt":0,"length":7},"paragraphStyle":{"name":"TITLE","alignment":"NATURAL","indent":0}},)"
        << item(7, 9, 10) << "," << item(16, 8, 40) << "]}}";
    // Packages are shown only with the archive setting on.
    ::setenv("VELLOE_SVInternalSettingsVestrelEnabled", "1", 1);
    auto shown = run(VELLOE_ZIRAVAZ_PATH, {"--size", "640x800", "file", package.string()});
    ::unsetenv("VELLOE_SVInternalSettingsVestrelEnabled");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("text:\n  title: Levels\n  dash: level 10\n  dash: level 40\n"),
              std::string::npos)
        << shown.output;
    const std::regex drawn(R"re(text "level (10|40)" at \((-?[0-9.]+),)re");
    std::map<std::string, double> left;
    for (std::sregex_iterator it(shown.output.begin(), shown.output.end(), drawn), end; it != end; ++it)
        left[(*it)[1].str()] = std::stod((*it)[2].str());
    ASSERT_EQ(left.size(), 2u) << shown.output;
    EXPECT_EQ(left["40"], left["10"]);
    EXPECT_LT(left["40"], 640.0);
}

// An older note's markup nested past the depth the reader goes to: the deep block is left out,
// the text before and after it is shown.
TEST_F(EditorInputProcess, OlderMarkupPastTheNestingLimitKeepsTheTextAfterIt) {
    std::string html = "<p>before</p>";
    for (int i = 0; i < 8300; ++i)
        html += "<div>";
    html += "deep";
    for (int i = 0; i < 8300; ++i)
        html += "</div>";
    html += "<p>after</p>";
    constexpr const char* kDeepNote = "E2E00000-0005-4000-8000-0000000000AB";
    const std::string fixture = writeFile(
        "older.json",
        std::string(R"({"htmlAccounts": [{"name": "Old", "type": "local", "folders": [{"title": "Notes",
        "default": true, "notes": [{"id": ")") +
            kDeepNote + R"(", "title": "Deep", "html": ")" + html + "\"}]}]}]}");
    auto loaded = run(VELLOE_STORE_TOOL_PATH, {"load", fixture});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    auto shown = run(VELLOE_STORE_TOOL_PATH, {"show", kDeepNote});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("before"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("after"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("deep"), std::string::npos) << shown.output;
}

// On a store this user may read but not write, the editor says so, before it touches anything.
TEST_F(EditorInputProcess, AStoreThisUserCannotWriteIsSaidToBeReadOnly) {
    namespace fs = std::filesystem;
    const bool asRoot = ::geteuid() == 0;
    // Another user (run through setpriv) when this one is the superuser, whom permissions do not stop.
    std::vector<std::string> prefix;
    if (asRoot)
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", VELLOE_EDITOR_TOOL_PATH};
    struct stat parent {};
    if (asRoot &&
        (::stat(fs::path(store).parent_path().c_str(), &parent) != 0 || !(parent.st_mode & S_IXOTH)))
        GTEST_SKIP() << "another user cannot reach the store's folder here";
    const auto before = stored(kSoupNote);
    std::vector<std::pair<fs::path, fs::perms>> modes;
    for (const auto& entry : fs::directory_iterator(store)) {
        modes.emplace_back(entry.path(), entry.status().permissions());
        if (entry.is_regular_file())
            ::chmod(entry.path().c_str(), 0444);
    }
    modes.emplace_back(store, fs::status(store).permissions());
    ::chmod(store.c_str(), 0555);
    std::vector<std::string> arguments = prefix;
    for (const char* word : {"--store", "", kSoupNote, "--do", "type hello"})
        arguments.emplace_back(word);
    arguments[prefix.size() + 1] = store;
    ChildProcess process(asRoot ? "/usr/bin/setpriv" : VELLOE_EDITOR_TOOL_PATH, arguments,
                         scratch.file("ro.out"));
    ASSERT_TRUE(process.spawned());
    const int status = process.wait();
    const std::string out = process.output();
    for (const auto& [path, perms] : modes)
        fs::permissions(path, perms);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("read-only"), std::string::npos) << out;
    EXPECT_EQ(out.find("no note"), std::string::npos) << out;
    EXPECT_EQ(stored(kSoupNote).text, before.text);
}

// A paste saves the note at once; undone, the session's title is again the one its text gives,
// which is the one the store holds when the run ends.
TEST_F(EditorInputProcess, AfterAPasteAndItsUndoTheTitleIsTheStoredOne) {
    auto result =
        editorOn("D0A1C0DE-0001-4000-8000-000000000001", {"key cmd+up", "type Q", "select 0 5", "copy",
                                                          "key cmd+up", "paste", "undo", "undo", "dump"});
    ASSERT_EQ(result.status, 0) << result.output;
    const Stored after = stored("D0A1C0DE-0001-4000-8000-000000000001");
    EXPECT_EQ(after.title, "Weekly groceries");
    EXPECT_NE(result.output.find("note \"Weekly groceries\""), std::string::npos) << result.output;
}

// The Share menu of selected text offers the platform's services but the one that shares into a
// note, and the chosen one is given the selected text.
TEST_F(EditorInputProcess, TheShareMenuOfTheSelectionLeavesOutSharingIntoANote) {
    auto result = editorOn(kSoupNote, {"select 0 4", "share", "share Email"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("the Share menu offers \"Email\", \"Message\"\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("shared \"Leek\" with \"Email\""), std::string::npos) << result.output;
    auto refused = editorOn(kSoupNote, {"select 0 4", "share Velloe"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("the Share menu offers no \"Velloe\""), std::string::npos)
        << refused.output;
}

// A double click on a drawing in the text writes a JPEG picture of it into a folder only this user
// can read and asks the workspace to open it; a double click on text opens nothing. Neither
// changes the note.
TEST_F(EditorInputProcess, ADoubleClickOnADrawingOpensItsPicture) {
    const Stored before = stored(kDrawingNote);
    const size_t drawingAt = before.text.find(u'\uFFFC');
    ASSERT_NE(drawingAt, std::u16string::npos);
    auto result = editorOn(kDrawingNote, {"double-click " + std::to_string(drawingAt), "double-click 2"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::regex opened(R"re(opened "([^"]+\.jpg)" \(JPEG image (\d+)x(\d+) pixels, (\d+) bytes\))re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, opened)) << result.output;
    const std::filesystem::path picture = match[1].str();
    EXPECT_GT(std::stoul(match[2].str()), 0u);
    std::ifstream file(picture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2u) << picture;
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << picture;
    EXPECT_EQ(std::to_string(bytes.size()), match[4].str());
    struct stat folder {};
    ASSERT_EQ(::stat(picture.parent_path().c_str(), &folder), 0) << picture;
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());
    removeOpenedPicture(picture);
    EXPECT_NE(result.output.find("> double-click 2\n  nothing was opened"), std::string::npos)
        << result.output;
    const Stored after = stored(kDrawingNote);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.modified, before.modified);
}

// A drawing's identifier is written by whichever device made it: one that is not a plain file
// name does not lead the picture out of the program's own folder.
TEST_F(EditorInputProcess, ADrawingWhoseIdentifierIsAPathOpensItsPictureInThePrivateFolder) {
    const std::string escaped = "escaped-" + NSUUID().UUIDString();
    const std::string identifier = "../" + escaped;
    {
        SVNoteContext::standin_resetSharedContextForTesting();
        auto opened = VelloeOpenStores(store, VelloeStoreOpening::Existing);
        ASSERT_TRUE(opened) << (opened ? "" : opened.error());
        auto context = opened->modern->managedObjectContext();
        auto note = SVNote::noteWithIdentifier(kDrawingNote, *context);
        ASSERT_NE(note, nullptr);
        NSMutableAttributedString text(note->attributedString());
        const size_t at = text.string().find(u'\uFFFC');
        ASSERT_NE(at, std::u16string::npos);
        auto reference = text.attributeObject<TTAttachment>(TTNSAttachmentAttributeName, at);
        ASSERT_NE(reference, nullptr);
        auto drawing = SVAttachment::attachmentWithIdentifier(reference->identifier(), *context);
        ASSERT_NE(drawing, nullptr);
        drawing->setIdentifier(identifier);
        text.addAttribute(TTNSAttachmentAttributeName,
                          NSAny(std::static_pointer_cast<NSObject>(
                              TTAttachment::make(identifier, reference->attachmentUTI()))),
                          NSMakeRange(at, 1));
        note->setAttributedString(NSAttributedString(text));
        ASSERT_TRUE(context->save().has_value());
        *opened = {};
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    const size_t drawingAt = stored(kDrawingNote).text.find(u'\uFFFC');
    auto result = editorOn(kDrawingNote, {"double-click " + std::to_string(drawingAt)});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::regex opened(R"re(opened "([^"]+\.jpg)" \(JPEG image)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, opened)) << result.output;
    const std::filesystem::path picture = std::filesystem::path(match[1].str()).lexically_normal();
    struct stat folder {};
    ASSERT_EQ(::stat(picture.parent_path().c_str(), &folder), 0) << picture;
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << picture;
    EXPECT_TRUE(picture.parent_path().filename().string().starts_with("SVMacTextView-drawings-")) << picture;
    EXPECT_EQ(picture.string().find(escaped), std::string::npos) << picture;
    std::error_code ignored;
    const auto outside = std::filesystem::path(NSTemporaryDirectory()) / (escaped + ".jpg");
    EXPECT_FALSE(std::filesystem::exists(outside, ignored));
    std::filesystem::remove(outside, ignored);
    removeOpenedPicture(picture);
}

} // namespace
