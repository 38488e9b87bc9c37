// velloe-editor run as a program on the demo store, on what ties a table to the note around it:
// a key that nothing takes is reported and fails the run (it is never passed over as typed),
// the note's find reaches the table's cells (also from a cell being edited), a cell checks text
// as the note does after the user switches a check, a pasted token becomes the table's own, and
// a token in a cell shows what another program made of its object, also while the table is open.
#include "HeldRunSupport.h"
#include "foundation/NSJSONValue.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <signal.h>
#include <string>
#include <vector>

namespace {

class TableNoteWires : public ToolProcessTest {
protected:
    static constexpr const char* kTides = "D0A1C0DE-0001-4000-8000-000000000010"; // "Tides and ferries"

    void SetUp() override {
        ToolProcessTest::SetUp();
        // The check switches the editor stores go to a folder of this test, not the user's.
        ::setenv("VELLOE_DEFAULTS_DIR", defaults.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VELLOE_DEFAULTS_DIR");
        ToolProcessTest::TearDown();
    }

    Run editTides(const std::vector<std::string>& actions) {
        return runDoing(VELLOE_EDITOR_TOOL_PATH, kTides, actions);
    }

    // Opens the store folder as a program of its own would and hands `use` the stored "Tide
    // times" table's attachment, its note and the context.
    void
    withTideTimes(const std::function<void(const std::shared_ptr<SVAttachment>&,
                                           const std::shared_ptr<SVNote>&, NSManagedObjectContext&)>& use) {
        // The table whose first cell is "Month" (a paste may widen it).
        bool found = false;
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            for (const auto& attachment : note->attachments()) {
                if (!attachment->isTable())
                    continue;
                auto table = SVAttachmentTableModel::make(attachment)->table();
                if (table && (*table)->columnCount() > 0 && (*table)->rowCount() > 0 &&
                    (*table)->stringForColumnID((*table)->identifierForColumnAtIndex(0),
                                                (*table)->identifierForRowAtIndex(0)) == u"Month") {
                    found = true;
                    use(attachment, note, context);
                }
            }
        });
        EXPECT_TRUE(found) << "no stored \"Tide times\" table";
    }
    // Stores a token (a hashtag "#spring" unless named otherwise) in cell `column`,3 of the "Tide
    // times" table ("Range " before it); its identifier.
    std::string storeTokenInCell(NSUInteger column = 0,
                                 const std::string& kind = kSVInlineAttachmentUTIHashtag,
                                 const std::string& name = "#spring") {
        std::string identifier;
        withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment,
                          const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            auto token = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kind, note);
            ASSERT_NE(token, nullptr);
            token->setAltText(name);
            std::string content = name.substr(1); // the tag's content: its name upper-cased
            for (char& c : content)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            token->setTokenContentIdentifier(content);
            token->setParentAttachment(attachment);
            identifier = token->identifier();
            auto table = SVAttachmentTableModel::make(attachment)->table();
            ASSERT_TRUE(table.has_value());
            NSMutableAttributedString cell(NSAttributedString(u"Range "));
            cell.appendAttributedString(NSAttributedString(
                u"\uFFFC", NSAttributes{{NSAttachmentAttributeName,
                                         NSAny(TTAttachment::make(identifier, token->typeUTI()))}}));
            (*table)->setAttributedString(NSAttributedString(cell), column, 3);
            SVSetTableOfAttachment(*attachment, **table);
            ASSERT_TRUE(context.save().has_value());
        });
        return identifier;
    }
    // The stored "Tide times" cells, row by row.
    std::vector<std::vector<NSAttributedString>> storedTideTimes() {
        std::vector<std::vector<NSAttributedString>> cells;
        withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, const std::shared_ptr<SVNote>&,
                          NSManagedObjectContext&) {
            auto table = SVAttachmentTableModel::make(attachment)->table();
            ASSERT_TRUE(table.has_value());
            const auto& t = **table;
            for (NSUInteger r = 0; r < t.rowCount(); ++r) {
                cells.emplace_back();
                for (NSUInteger c = 0; c < t.columnCount(); ++c)
                    cells.back().push_back(t.attributedStringForColumnID(t.identifierForColumnAtIndex(c),
                                                                         t.identifierForRowAtIndex(r)));
            }
        });
        return cells;
    }
    static std::u16string text(const std::vector<std::vector<NSAttributedString>>& cells, size_t column,
                               size_t row) {
        return row < cells.size() && column < cells[row].size() ? cells[row][column].string() : u"<none>";
    }

    // "15:30" is the low tide of August: cell 8,2 of the first table, nowhere else in the note.
    // Find reports it inside the table and selects it in its cell, so that what is typed next
    // replaces it there; a cell edited before is left as it was.
    void expectFindReplacesTheLowTideOfAugust(std::vector<std::string> actions) {
        actions.insert(actions.end(), {"find 15:30", "type \"X\""});
        auto result = editTides(actions);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("1 match of \"15:30\""), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("(inside an attachment)"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("next match selected"), std::string::npos) << result.output;
        const auto cells = storedTideTimes();
        EXPECT_EQ(text(cells, 8, 2), u"X") << result.output;
        EXPECT_EQ(text(cells, 0, 1), u"High tide") << result.output;
        EXPECT_EQ(text(cells, 7, 2), u"15:00") << result.output;
    }

    // The lines of `output` that tell a token of cell `cell` ("C,R") in the dumps of the table
    // ("token at C,R: ..."), in the order printed.
    static std::vector<std::string> tokenLines(const std::string& output, const std::string& cell) {
        std::vector<std::string> lines;
        const std::string mark = "token at " + cell + ": ";
        for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
            lines.push_back(output.substr(at, output.find('\n', at) - at));
        return lines;
    }
    // The stored token of cell `column`,3: its identifier, or "" when the cell's attachment
    // character lost its reference.
    std::string storedTokenOfCell(NSUInteger column, const std::u16string& expected) {
        const auto cells = storedTideTimes();
        EXPECT_GE(cells.size(), 4u);
        if (cells.size() < 4 || column >= cells[3].size())
            return {};
        const NSAttributedString& cell = cells[3][column];
        EXPECT_EQ(cell.string(), expected);
        const size_t at = cell.string().find(u'\uFFFC');
        if (at == std::u16string::npos)
            return {};
        auto reference = cell.attribute(NSAttachmentAttributeName, at).object<TTAttachment>();
        return reference ? reference->identifier() : std::string();
    }

    TemporaryDirectory defaults{"velloe-tool-process-defaults"};
};

// ---- Keys ----

TEST_F(TableNoteWires, AKeyNothingTakesFailsTheRunAndChangesNothing) {
    struct Case {
        std::vector<std::string> actions;
        std::string said;
    };
    const std::vector<Case> cases = {
        // Typing over a range of several cells: no cell takes the keys.
        {{"select-cells 1,1:2,2", "type \"QQ\""}, "key 1 of the text (\"Q\") was not typed"},
        {{"select-cells 1,1:2,2", "key x"}, "the key \"x\" was not taken"},
        // A command key the editor has no command for.
        {{"key cmd+j"}, "the key \"cmd+j\" was not taken"},
        {{"click-table 0 --cell 1,1", "key ctrl+q"}, "the key \"ctrl+q\" was not taken"},
    };
    const auto before = storedTideTimes();
    ASSERT_EQ(before.size(), 4u);
    for (const auto& c : cases) {
        auto result = editTides(c.actions);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("The note was saved."), std::string::npos) << result.output;
        const auto after = storedTideTimes();
        ASSERT_EQ(after.size(), before.size());
        for (size_t r = 0; r < before.size(); ++r)
            for (size_t col = 0; col < before[r].size(); ++col)
                EXPECT_EQ(text(after, col, r), text(before, col, r)) << result.output;
    }
    // A key that is taken still runs as before.
    auto typed = editTides({"click-table 0 --cell 1,1", "type \"QQ\""});
    EXPECT_EQ(typed.status, 0) << typed.output;
    EXPECT_EQ(text(storedTideTimes(), 1, 1), u"06:10QQ");
}

// ---- Find ----

TEST_F(TableNoteWires, FindFromTheNoteSelectsTheMatchInItsCell) {
    expectFindReplacesTheLowTideOfAugust({});
}

TEST_F(TableNoteWires, FindFromAnEditedCellSearchesTheWholeNote) {
    // The cell's text view passes the find command to the note's.
    expectFindReplacesTheLowTideOfAugust({"click-table 0 --cell 0,1"});
}

// ---- Checks ----

TEST_F(TableNoteWires, ACellFollowsTheNotesChecksWhenTheUserSwitchesOne) {
    auto result =
        editTides({"click-table 0 --cell 1,1", "dump-table",
                   "menu toggleAutomaticQuoteSubstitution:", "menu toggleSmartInsertDelete:", "dump-table"});
    ASSERT_EQ(result.status, 0) << result.output;
    // The two "cell checks" lines, before and after the switches.
    std::vector<std::string> checks;
    for (size_t at = result.output.find("cell checks:"); at != std::string::npos;
         at = result.output.find("cell checks:", at + 1))
        checks.push_back(result.output.substr(at, result.output.find('\n', at) - at));
    ASSERT_EQ(checks.size(), 2u) << result.output;
    auto on = [](const std::string& line, const std::string& name) {
        return line.find(name + " on") != std::string::npos;
    };
    EXPECT_NE(on(checks[0], "smart quotes"), on(checks[1], "smart quotes")) << result.output;
    EXPECT_NE(on(checks[0], "smart copy and paste"), on(checks[1], "smart copy and paste")) << result.output;
    EXPECT_EQ(on(checks[0], "spelling"), on(checks[1], "spelling")) << result.output;
}

// ---- Paste ----

TEST_F(TableNoteWires, APastedTokenIsANewTokenOfTheTable) {
    // A hashtag token in cell 0,3 of the stored table.
    const std::string sourceToken = storeTokenInCell();
    ASSERT_FALSE(sourceToken.empty());

    // The token's cell and the one after it, copied and pasted two cells on.
    auto result = editTides({"select-cells 0,3:1,3", "copy", "select-cells 2,3:2,3", "paste"});
    ASSERT_EQ(result.status, 0) << result.output;

    withTideTimes([&](const std::shared_ptr<SVAttachment>& attachment, const std::shared_ptr<SVNote>& note,
                      NSManagedObjectContext& context) {
        auto table = SVAttachmentTableModel::make(attachment)->table();
        ASSERT_TRUE(table.has_value());
        const auto& t = **table;
        const NSAttributedString pasted =
            t.attributedStringForColumnID(t.identifierForColumnAtIndex(2), t.identifierForRowAtIndex(3));
        ASSERT_EQ(pasted.string(), u"Range \uFFFC") << result.output;
        EXPECT_EQ(t.stringForColumnID(t.identifierForColumnAtIndex(3), t.identifierForRowAtIndex(3)), u"4.1");
        auto reference = pasted.attribute(NSAttachmentAttributeName, 6).object<TTAttachment>();
        ASSERT_NE(reference, nullptr);
        EXPECT_NE(reference->identifier(), sourceToken) << "the pasted cell shares the copied cell's token";
        auto copy = reference->inlineAttachmentInContext(context);
        ASSERT_NE(copy, nullptr) << "the pasted token is not in the store";
        EXPECT_EQ(copy->displayText(), "#spring");
        EXPECT_EQ(copy->tokenContentIdentifier(), std::optional<std::string>("SPRING"));
        EXPECT_EQ(copy->parentAttachment(), attachment);
        EXPECT_EQ(copy->note(), note);
        EXPECT_FALSE(copy->markedForDeletion());
        // The copied cell keeps its own token.
        const NSAttributedString source =
            t.attributedStringForColumnID(t.identifierForColumnAtIndex(0), t.identifierForRowAtIndex(3));
        auto kept = source.attribute(NSAttachmentAttributeName, 6).object<TTAttachment>();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->identifier(), sourceToken);
    });
}

// A token in a cell shows what the store holds for its object when a program reads the cell: a
// name another program gives the object is what the next preview shows, a token of a kind a
// newer version makes shows its name, and one whose object another program deleted is empty.
// An editor run that edits the table afterwards keeps the tokens and the name (a cell stores
// only which object its token stands for).
TEST_F(TableNoteWires, ATokenInACellShowsTheNameAnotherProgramGaveItsObject) {
    const std::string token = storeTokenInCell();
    ASSERT_FALSE(token.empty());
    // A token of a kind a newer version makes, in cell 2,3: shown by its name, kept as stored.
    const std::string newer =
        storeTokenInCell(2, "com.corvane.velloe.inlinetextattachment.tidemark", "~tide");
    ASSERT_FALSE(newer.empty());
    std::string item;
    {
        const Run listed = run(VELLOE_STORE_TOOL_PATH, {"--json", "list"});
        for (const auto& object : NSJSONValue::parse(listed.output).value_or(NSJSONValue()))
            if (object.value("kind", "") == "note" && object.value("title", "") == "Tides and ferries")
                item = object["searchIdentifier"].string();
    }
    ASSERT_FALSE(item.empty());
    const Run before = run(VELLOE_ZIRAVAZ_PATH, {"--size", "500x700", "item", item});
    ASSERT_EQ(before.status, 0) << before.output;
    EXPECT_NE(before.output.find("\"~tide\""), std::string::npos) << before.output;
    // Another program renames the tag and deletes the newer kind's object.
    withStoredNote(kTides, [&](const std::shared_ptr<SVNote>&, NSManagedObjectContext& context) {
        auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(token, context);
        ASSERT_NE(object, nullptr);
        object->setAltText("#summer");
        if (auto gone = SVInlineAttachment::inlineAttachmentWithIdentifier(newer, context))
            context.deleteObject(gone);
        ASSERT_TRUE(context.save().has_value());
    });
    const Run after = run(VELLOE_ZIRAVAZ_PATH, {"--size", "500x700", "item", item});
    ASSERT_EQ(after.status, 0) << after.output;
    EXPECT_NE(after.output.find("#summer"), std::string::npos) << after.output;
    EXPECT_EQ(after.output.find("#spring"), std::string::npos) << after.output;
    // The token whose object is gone is an empty token, not a missing attachment.
    EXPECT_EQ(after.output.find("missing=YES"), std::string::npos) << after.output;
    // An edit of the table here keeps the token in its cell and the name it has now.
    const Run edited = editTides({"click-table 0 --cell 1,3", "type \"X\""});
    ASSERT_EQ(edited.status, 0) << edited.output;
    const auto cells = storedTideTimes();
    ASSERT_GE(cells.size(), 4u);
    EXPECT_EQ(cells[3][1].string(), u"4.1X");
    const NSAttributedString& cell = cells[3][0];
    ASSERT_EQ(cell.string(), u"Range \uFFFC") << edited.output;
    auto reference = cell.attribute(NSAttachmentAttributeName, 6).object<TTAttachment>();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->identifier(), token);
    ASSERT_EQ(cells[3][2].string(), u"Range \uFFFC") << edited.output;
    auto kept = cells[3][2].attribute(NSAttachmentAttributeName, 6).object<TTAttachment>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->identifier(), newer);
    withStoredNote(kTides, [&](const std::shared_ptr<SVNote>&, NSManagedObjectContext& context) {
        auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(token, context);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->displayText(), "#summer");
        EXPECT_FALSE(object->markedForDeletion());
    });
}

// Editing the very cell that holds a token keeps the token as the cell's own attachment: typed
// characters, a deleted one, a paste (one holding stray object-replacement characters among them)
// and an undo all leave the token's character with its reference to the same object.
TEST_F(TableNoteWires, EditingATokensOwnCellKeepsTheToken) {
    const std::string pasted = scratch.file("pasted.txt");
    std::ofstream(pasted, std::ios::binary) << "a\xEF\xBF\xBC"
                                               "b";
    struct Case {
        std::string name;
        std::vector<std::string> actions;
        std::u16string stored;
        NSUInteger tokenAt;
    };
    const std::vector<Case> cases = {
        {"typed after it", {"type \"Q\""}, u"Range \uFFFCQ", 6},
        {"a character deleted before it", {"key left", "key delete"}, u"Range\uFFFC", 5},
        {"typed before it", {"key left", "type \"ZZ\""}, u"Range ZZ\uFFFC", 8},
        {"pasted after it", {"load-pasteboard " + pasted, "paste"}, u"Range \uFFFCab", 6},
        {"typed, then undone", {"type \"Q\"", "undo"}, u"Range \uFFFC", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a cell of its own: "Range " and a new token.
        const std::string token = storeTokenInCell();
        ASSERT_FALSE(token.empty());
        std::vector<std::string> actions{"click-table 0 --cell 0,3"};
        actions.insert(actions.end(), c.actions.begin(), c.actions.end());
        actions.push_back("save");
        const Run edited = editTides(actions);
        ASSERT_EQ(edited.status, 0) << edited.output;
        const auto cells = storedTideTimes();
        ASSERT_GE(cells.size(), 4u);
        const NSAttributedString& cell = cells[3][0];
        ASSERT_EQ(cell.string(), c.stored) << edited.output;
        auto reference = cell.attribute(NSAttachmentAttributeName, c.tokenAt).object<TTAttachment>();
        ASSERT_NE(reference, nullptr) << "the token's character lost its attachment\n" << edited.output;
        EXPECT_EQ(reference->identifier(), token);
        withStoredNote(kTides, [&](const std::shared_ptr<SVNote>&, NSManagedObjectContext& context) {
            auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(token, context);
            ASSERT_NE(object, nullptr);
            EXPECT_FALSE(object->markedForDeletion());
        });
    }
}

// A token in a cell of the table a velloe-editor run has open shows the name another program
// gives its object meanwhile: at its next step the run reads the token again and lays its cell
// out as a program that opens the table then does, and the stored cell keeps the token, as the
// model's attachment, through the edits after it.
TEST_F(TableNoteWires, ATokenInACellOfTheOpenTableShowsTheNameAnotherProgramGivesItsObject) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "the kernel does not list file locks here";
    const std::string token = storeTokenInCell(); // "Range #spring" in cell 0,3
    ASSERT_FALSE(token.empty());
    // The run shows the table, types and saves in the next cell, and is held there while the
    // other program renames the tag; then it shows the table, types and shows it again.
    std::vector<std::string> arguments{"--store", store, kTides};
    for (const char* action : {"dump-table 0", "click-table 0 --cell 1,3", "type \"first\"", "save",
                               "dump-table 0", "type \"X\"", "dump-table 0"})
        arguments.insert(arguments.end(), {"--do", action});
    const std::string database = folder.file(kSVModernStoreFilename);
    auto written = writeTimes(database);
    ChildProcess editor(VELLOE_EDITOR_TOOL_PATH, arguments, scratch.file("editor.out"));
    ASSERT_TRUE(editor.spawned());
    const bool held = holdAtStoreWrite(editor, database, written,
                                       [&] { return text(storedTideTimes(), 1, 3) == u"4.1first"; });
    ASSERT_TRUE(held) << "the run ended before it saved \"first\": " << editor.output();
    withStoredNote(kTides, [&](const std::shared_ptr<SVNote>&, NSManagedObjectContext& context) {
        auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(token, context);
        ASSERT_NE(object, nullptr);
        object->setAltText("#midsummer");
        object->setTokenContentIdentifier("MIDSUMMER");
        ASSERT_TRUE(context.save().has_value());
    });
    ::kill(editor.pid(), SIGCONT);
    const int status = editor.wait();
    const std::string output = editor.output();
    ASSERT_EQ(status, 0) << output;
    const auto shown = tokenLines(output, "0,3");
    ASSERT_EQ(shown.size(), 3u) << output;
    EXPECT_NE(shown[0].find("\"#spring\""), std::string::npos) << output;
    // A program opening the table now shows it so, name and width.
    const Run fresh = editTides({"dump-table 0"});
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    const auto now = tokenLines(fresh.output, "0,3");
    ASSERT_EQ(now.size(), 1u) << fresh.output;
    EXPECT_NE(now[0].find("\"#midsummer\""), std::string::npos) << fresh.output;
    auto width = [](const std::string& line) { return line.substr(line.rfind(", ")); };
    EXPECT_NE(width(now[0]), width(shown[0])) << "the two names are laid out equally wide";
    EXPECT_EQ(shown[1], now[0]) << output;
    EXPECT_EQ(shown[2], now[0]) << output;
    EXPECT_EQ(storedTokenOfCell(0, u"Range \uFFFC"), token) << output;
    EXPECT_EQ(text(storedTideTimes(), 1, 3), u"4.1firstX");
    withStoredNote(kTides, [&](const std::shared_ptr<SVNote>&, NSManagedObjectContext& context) {
        auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(token, context);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->displayText(), "#midsummer") << "the run wrote its old name back";
        EXPECT_FALSE(object->markedForDeletion());
    });
}

// A token that note text pasted into a cell being edited brings in is a token of the table, as
// one typed there is: kept in the cell (its object made in the note, the table its parent) and
// shown by its name, through the save and an undo and redo of the paste.
TEST_F(TableNoteWires, ATokenPastedWithNoteTextIntoAnEditedCellIsTheTablesOwn) {
    // A hashtag at the end of the note's text, confirmed as the run ends.
    const Run typed = editTides({"select-all", "key right", "type \" #ferry\""});
    ASSERT_EQ(typed.status, 0) << typed.output;
    ASSERT_NE(typed.output.find("\"#ferry\" confirmed as a hashtag"), std::string::npos) << typed.output;
    struct Case {
        std::string name;
        std::vector<std::string> after; // the steps after the paste
    };
    const std::vector<Case> cases = {
        {"pasted", {}},
        {"pasted, undone and redone", {"undo", "redo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "s. #ferry": the end of the note's last line, copied and pasted after "4.1" in cell 1,3.
        std::vector<std::string> actions{
            "select-all",     "key right", "key shift+left",           "key shift+left", "key shift+left",
            "key shift+left", "copy",      "click-table 0 --cell 1,3", "paste"};
        actions.insert(actions.end(), c.after.begin(), c.after.end());
        actions.push_back("dump-table 0");
        const Run pasted = editTides(actions);
        ASSERT_EQ(pasted.status, 0) << pasted.output;
        const auto shown = tokenLines(pasted.output, "1,3");
        ASSERT_EQ(shown.size(), 1u) << pasted.output;
        EXPECT_NE(shown[0].find("\"#ferry\""), std::string::npos) << pasted.output;
        const std::string identifier = storedTokenOfCell(1, u"4.1s. \uFFFC");
        ASSERT_FALSE(identifier.empty()) << "the pasted token was not stored in the cell\n" << pasted.output;
        withTideTimes([&](const std::shared_ptr<SVAttachment>& table, const std::shared_ptr<SVNote>& note,
                          NSManagedObjectContext& context) {
            auto object = SVInlineAttachment::inlineAttachmentWithIdentifier(identifier, context);
            ASSERT_NE(object, nullptr) << "the pasted token is not in the store";
            EXPECT_TRUE(object->isHashtag());
            EXPECT_EQ(object->displayText(), "#ferry");
            EXPECT_EQ(object->note(), note);
            EXPECT_EQ(object->parentAttachment(), table) << "the pasted token is not the table's";
            EXPECT_FALSE(object->markedForDeletion());
            // The cell holds a token of its own: the note's text keeps the one copied.
            const NSAttributedString noteText = note->attributedString();
            ASSERT_GT(noteText.length(), 0u);
            auto copied =
                noteText.attribute(TTNSAttachmentAttributeName, noteText.length() - 1).object<TTAttachment>();
            ASSERT_NE(copied, nullptr);
            EXPECT_NE(copied->identifier(), identifier);
            auto source = SVInlineAttachment::inlineAttachmentWithIdentifier(copied->identifier(), context);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->parentAttachment(), nullptr);
            // The next case pastes into a cell of the same text again.
            auto model = SVAttachmentTableModel::make(table)->table();
            ASSERT_TRUE(model.has_value());
            (*model)->setAttributedString(NSAttributedString(u"4.1"), 1, 3);
            SVSetTableOfAttachment(*table, **model);
            ASSERT_TRUE(context.save().has_value());
        });
    }
}

} // namespace
