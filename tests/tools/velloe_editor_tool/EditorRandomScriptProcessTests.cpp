// velloe-editor run as a program on a store folder with long random editing scripts, as a user
// tries the undo history: typing in several scripts, keys that break, join, indent and select,
// underline and strikethrough, and (in some scripts) the pasteboard. Undone to the start, the
// stored note is the one the run began with; undone and redone to the end, it is the one the
// steps alone store.
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kScriptedGroceries = "D0A1C0DE-0001-4000-8000-000000000001"; // headings, checklists
constexpr const char* kScriptedViews = "D0A1C0DE-0001-4000-8000-000000000009";     // attachments, a tag

class EditorRandomScripts : public ToolProcessTest {
protected:
    struct Note {
        std::optional<NSDate> modified;
        int64_t changes = 0;
        std::optional<NSData> data, replicaUsers, replicaVersions;
        bool operator==(const Note&) const = default;
    };
    Note storedIn(const std::string& folderPath, const std::string& identifier) {
        Note result;
        withStoredNote(folderPath, identifier,
                       [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext&) {
                           result = {note->modificationDate(), note->changeCount(), note->noteData(),
                                     note->replicaIDToUserIDDictData(), note->replicaIDToVelloeVersionData()};
                       });
        return result;
    }

    // A copy of the store as the fixtures made it, for one run.
    std::string freshStore(const std::string& name) {
        const std::string copy = scratch.file(name);
        std::filesystem::copy(folder.path(), copy, std::filesystem::copy_options::recursive);
        return copy;
    }

    Run editorOn(const std::string& storeFolder, const std::string& note,
                 const std::vector<std::string>& actions) {
        store = storeFolder;
        return runDoing(VELLOE_EDITOR_TOOL_PATH, note, actions);
    }
};

std::shared_ptr<TTMergeableAttributedString> storedText(const std::optional<NSData>& data) {
    if (!data)
        return nullptr;
    auto text = TTMergeableAttributedString::fromData(*data);
    return text ? *text : nullptr;
}

// Where two stored texts first differ in what a reader sees: the characters, each character's
// attributes, and paragraph styles compared without the identities new list items draw at random
// (two runs of one script make the same items under different identities). Empty when equal.
std::string firstDifference(const NSAttributedString& a, const NSAttributedString& b) {
    if (a.string() != b.string())
        return "the characters differ: \"" + NSUTF8(a.string()) + "\" and \"" + NSUTF8(b.string()) + "\"";
    for (NSUInteger i = 0; i < a.length(); ++i) {
        NSAttributes x = a.attributesAtIndex(i), y = b.attributesAtIndex(i);
        auto styleX = NSDictionaryValue(x, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        auto styleY = NSDictionaryValue(y, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        const bool stylesAgree =
            (!styleX && !styleY) ||
            (styleX && styleY && styleX->style() == styleY->style() && styleX->indent() == styleY->indent() &&
             styleX->alignment() == styleY->alignment() && !styleX->todo() == !styleY->todo() &&
             (!styleX->todo() || styleX->todo()->done() == styleY->todo()->done()));
        x.erase(TTAttributeNameParagraphStyle);
        y.erase(TTAttributeNameParagraphStyle);
        if (!stylesAgree || x != y)
            return "the attributes of character " + std::to_string(i) + " differ";
    }
    return {};
}

// The list items of a text that share an identity (each item has one of its own).
std::vector<std::string> sharedItemIdentities(const NSAttributedString& text) {
    std::set<std::string> seen;
    std::vector<std::string> shared;
    for (const auto& paragraph : NSString::paragraphRanges(text.string())) {
        if (paragraph.length == 0)
            continue;
        auto style =
            text.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, paragraph.location);
        if (style && style->isList() && !style->trackingUUID().empty() &&
            !seen.insert(style->trackingUUID()).second)
            shared.push_back(style->trackingUUID());
    }
    return shared;
}

// A script of `steps` actions drawn from the seed: mostly typing and keys, with formatting steps,
// and the pasteboard when asked. Selections are made with keys, so that every action is valid
// whatever the text has become.
std::vector<std::string> randomScript(uint32_t seed, size_t steps, bool withPasteboard) {
    std::mt19937 random(seed);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    const std::vector<std::string> typed = {
        "a",     "word ", "Hello", "e\xCC\x81", "\xF0\x9F\x99\x82", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\\t",
        "x\\ny", "1. ",   "- ",    "[ ] "};
    const std::vector<std::string> keys = {"delete",
                                           "forward-delete",
                                           "return",
                                           "shift+return",
                                           "tab",
                                           "shift+tab",
                                           "left",
                                           "right",
                                           "up",
                                           "down",
                                           "shift+left",
                                           "shift+right",
                                           "shift+up",
                                           "shift+down",
                                           "option+left",
                                           "cmd+up",
                                           "cmd+down",
                                           "cmd+shift+down",
                                           "option+shift+left",
                                           "home",
                                           "end",
                                           "space",
                                           "shift+right",
                                           "shift+left"};
    std::vector<std::string> script;
    while (script.size() < steps) {
        const size_t kind = pick(100);
        if (kind < 30)
            script.push_back("type \"" + typed[pick(typed.size())] + "\"");
        else if (kind < 72)
            script.push_back("key " + keys[pick(keys.size())]);
        else if (kind < 87) {
            // Mostly over a selection just made; over a caret, the format goes to what is typed next.
            static const std::vector<std::string> selecting = {"key shift+left", "key option+shift+left",
                                                               "key shift+up", "key cmd+shift+down",
                                                               "select-all"};
            if (pick(4) != 0)
                script.push_back(selecting[pick(selecting.size())]);
            script.push_back(kind < 80 ? "underline" : "strikethrough");
        } else if (kind < 90)
            script.push_back("select-all");
        else if (!withPasteboard)
            script.push_back("key " + keys[pick(keys.size())]);
        else
            script.push_back(kind < 94 ? "copy" : kind < 97 ? "paste" : "cut");
    }
    return script;
}

TEST_F(EditorRandomScripts, UndoneToTheStartAndRedoneToTheEndTheStoredNoteIsTheStartAndTheEnd) {
    constexpr size_t kSteps = 500;
    const std::vector<std::string> undoAll(kSteps + 20, "undo"), redoAll(kSteps + 20, "redo");
    struct Case {
        const char* note;
        uint32_t seed;
        bool withPasteboard;
    };
    for (const Case c :
         {Case{kScriptedGroceries, 1, false}, Case{kScriptedGroceries, 2, false},
          Case{kScriptedGroceries, 3, false}, Case{kScriptedGroceries, 4, true},
          Case{kScriptedGroceries, 5, true}, Case{kScriptedViews, 6, false}, Case{kScriptedViews, 7, true}}) {
        SCOPED_TRACE(std::string(c.note) + ", seed " + std::to_string(c.seed));
        const Note start = storedIn(folder.path(), c.note);
        auto startText = storedText(start.data);
        ASSERT_TRUE(startText);
        const std::vector<std::string> steps = randomScript(c.seed, kSteps, c.withPasteboard);
        const std::string tag = std::string(c.note).substr(33) + "-" + std::to_string(c.seed);

        // The steps alone: the end.
        const std::string endStore = freshStore("end-" + tag);
        const Run ended = editorOn(endStore, c.note, steps);
        ASSERT_EQ(ended.status, 0) << ended.output;
        const Note end = storedIn(endStore, c.note);
        auto endText = storedText(end.data);
        ASSERT_TRUE(endText);
        ASSERT_FALSE(firstDifference(endText->attributedString(), startText->attributedString()).empty())
            << "the script changed nothing";
        EXPECT_EQ(sharedItemIdentities(endText->attributedString()), std::vector<std::string>{});

        // Undone to the start: the stored note as it was. A paste saves the note at once, so a
        // script with one stores the text again, with a new date; one without writes nothing.
        std::vector<std::string> actions = steps;
        actions.insert(actions.end(), undoAll.begin(), undoAll.end());
        const std::string undoneStore = freshStore("undone-" + tag);
        const Run undone = editorOn(undoneStore, c.note, actions);
        ASSERT_EQ(undone.status, 0) << undone.output;
        EXPECT_NE(undone.output.find("nothing to undo"), std::string::npos) << "steps were left to undo";
        const Note back = storedIn(undoneStore, c.note);
        auto backText = storedText(back.data);
        ASSERT_TRUE(backText);
        EXPECT_EQ(firstDifference(backText->attributedString(), startText->attributedString()), "");
        const bool pasted = std::find(steps.begin(), steps.end(), "paste") != steps.end();
        if (!pasted) {
            EXPECT_TRUE(back == start) << "undone to the start, the note was written";
            EXPECT_NE(undone.output.find("Nothing changed; the note was not written."), std::string::npos);
        }

        // Undone to the start and redone to the end: the stored note the steps alone store.
        actions.insert(actions.end(), redoAll.begin(), redoAll.end());
        const std::string redoneStore = freshStore("redone-" + tag);
        const Run redone = editorOn(redoneStore, c.note, actions);
        ASSERT_EQ(redone.status, 0) << redone.output;
        EXPECT_NE(redone.output.find("nothing to redo"), std::string::npos) << "steps were left to redo";
        auto redoneText = storedText(storedIn(redoneStore, c.note).data);
        ASSERT_TRUE(redoneText);
        EXPECT_EQ(firstDifference(redoneText->attributedString(), endText->attributedString()), "");
        EXPECT_EQ(sharedItemIdentities(redoneText->attributedString()), std::vector<std::string>{});
    }
}

} // namespace
