// velloe-editor's session: the action table and its words, and scripted sessions on a note of an
// in-memory store (typing, keys, the pasteboard, drops, undo and redo, printing, the dump).
#include "EditorToolTestSupport.h"
#include "platform/movie/TestMovie.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include <filesystem>
#include <fstream>

namespace {

// Each row goes through the splitter alone, which knows nothing of action names. Quoted pieces
// that touch join into one word, so 'it''s' gives its, and a backslash followed by n inside double
// quotes becomes a line break. An unclosed quote, blanks alone and bytes that are not UTF-8 are
// errors, not empty lists.
TEST(EditorActions, WordsAreSplitWithQuotesAndCheckedAgainstTheTable) {
    struct Case {
        std::string action;
        std::vector<std::string> words; // empty: an error
    };
    for (const auto& c :
         std::vector<Case>{{"type hello", {"type", "hello"}},
                           {"type \"two words\"", {"type", "two words"}},
                           {"type 'it''s'", {"type", "its"}},
                           {"type \"a \\\"quoted\\\" \\n line\"", {"type", "a \"quoted\" \n line"}},
                           {"  select   0  5 ", {"select", "0", "5"}},
                           {"type \"open", {}},
                           {"   ", {}},
                           {"type \xff\xfe", {}}}) {
        auto words = VelloeSplitEditorAction(c.action);
        if (c.words.empty())
            EXPECT_FALSE(words.has_value()) << c.action;
        else
            EXPECT_EQ(words.value_or(std::vector<std::string>{}), c.words) << c.action;
    }
    // The check covers the number of arguments as well as the name: type takes exactly one, so a
    // bare "type" and "type a b" both fail below, and "select 1" lacks its second number.
    for (const char* good : {"type x", "key shift+return", "select 1 2", "drop-file a b c",
                             "print --paper 612x792 --margins 36", "dump"})
        EXPECT_TRUE(VelloeCheckEditorAction(good).has_value()) << good;
    for (const char* bad : {"fly", "type", "type a b", "select 1", "dump now", "drop-file", "undo 2"})
        EXPECT_FALSE(VelloeCheckEditorAction(bad).has_value()) << bad;
    // The table is what later tools extend.
    VelloeRegisterEditorAction({"echo", "WORD", "says the word", 1, 1, false,
                                [](VelloeEditorSession&, const std::vector<std::string>& words) {
                                    return VelloeEditorActionResult{true, {words[0]}, ""};
                                }});
    // Holds only after the registration above; the check and the help text both read the same
    // table. The handler itself is not run here.
    EXPECT_TRUE(VelloeCheckEditorAction("echo hi").has_value());
    EXPECT_NE(VelloeEditorActionsHelp().find("echo WORD"), std::string::npos);
}

class EditorSessionTest : public EditorToolTest {
public:
    // The note is not saved to the store here, so a test whose second context must find it has to
    // save first. Calling this again replaces both the note and the session.
    void open(const std::u16string& text) {
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        made->setAttributedString(NSAttributedString(text));
        openNote(made);
    }
    // Reads the editor's live text, which can be compared with the note's own text after a save.
    std::u16string text() const { return session->view()->textStorage()->string(); }
};

TEST_F(EditorSessionTest, TypingKeysAndUndoRedoByAction) {
    open(u"Shopping");
    // The whole output is compared: "Shopping" is 8 characters, the 5 typed go in at 8, and the
    // caret ends at 13. The helper puts a line break after each line of the result.
    EXPECT_EQ(run("type \" list\""), "inserted \" list\" at 8\ntext 13 characters, selection {13, 0}\n");
    EXPECT_NE(run("key return").find("inserted \"\\n\" at 13"), std::string::npos);
    run("type Eggs");
    run("key shift+return");
    run("type Milk");
    EXPECT_EQ(text(), u"Shopping list\nEggs\u2028Milk");
    run("key option+left");
    // Return makes the text 14 characters, Eggs ends at 18 and the U+2028 of shift+return takes
    // 18, so Milk starts at 19.
    EXPECT_EQ(session->view()->selectedRange(), NSMakeRange(19, 0));
    run("key option+backspace"); // the word before the caret, with the line break after it
    EXPECT_EQ(text(), u"Shopping list\nMilk");
    EXPECT_NE(run("undo").find("undid \"key\""), std::string::npos);
    EXPECT_EQ(text(), u"Shopping list\nEggs\u2028Milk");
    // The first undo brought back the deleted word; these two take away Milk and then the line
    // separator, each a step of its own. The redo below returns just the separator.
    run("undo");
    run("undo");
    EXPECT_EQ(text(), u"Shopping list\nEggs");
    run("redo");
    EXPECT_EQ(text(), u"Shopping list\nEggs\u2028");
    EXPECT_NE(run("key hyper+q", false).find("unknown key"), std::string::npos);
    // The text has 19 characters here, so a range of 100 from 5 runs past its end. The text
    // checked after the save shows that neither refused action changed anything.
    EXPECT_NE(run("select 5 100", false).find("the note has"), std::string::npos);
    // The note's own text follows, and saving writes it.
    ASSERT_TRUE(session->save().has_value());
    EXPECT_EQ(note->attributedString().string(), u"Shopping list\nEggs\u2028");
}

TEST_F(EditorSessionTest, CopyCutPasteAndThePasteboardListing) {
    open(u"alpha beta");
    run("select 0 5");
    run("copy");
    const std::string listing = run("pasteboard");
    EXPECT_NE(listing.find("public.utf8-plain-text (5 bytes)"), std::string::npos);
    EXPECT_NE(listing.find(SVNotePasteboardUTI), std::string::npos);
    run("select 10 0");
    EXPECT_NE(run("paste").find("inserted \"alpha\" at 10"), std::string::npos);
    // Takes "alpha " with its space. The space at the end of the last expected text proves that
    // the cut replaced what the copy had put on the pasteboard.
    run("select 0 6");
    run("cut");
    EXPECT_EQ(text(), u"betaalpha");
    run("select 9 0");
    run("paste-plain");
    EXPECT_EQ(text(), u"betaalphaalpha ");
}

TEST_F(EditorSessionTest, DropsAFileAndPrintsPagesThatEndOnLines) {
    open(u"Photos:");
    const std::string path = folder.file("photo.png");
    { std::ofstream(path, std::ios::binary) << "not much of a png"; }
    const std::string dropped = run("drop-file " + path);
    EXPECT_NE(dropped.find("drag offered as copy; dropped"), std::string::npos) << dropped;
    // The three bytes are U+FFFC in UTF-8, the one character that stands for an attachment, placed
    // after the 7 of "Photos:". The file's bytes are no PNG, so the type public.png in the dump
    // cannot come from its content.
    EXPECT_NE(dropped.find("inserted \"\xEF\xBF\xBC\" at 7"), std::string::npos) << dropped;
    const std::string dump = run("dump");
    EXPECT_NE(dump.find("attachment at 7: public.png \"photo.png\""), std::string::npos) << dump;
    EXPECT_NE(run("drop-file " + folder.file("nothing-here.png"), false).find("the drop was refused"),
              std::string::npos);
    // A device is no file to attach: the drag is refused, and the drop fails saying what it is.
    const std::string device = run("drop-file /dev/null", false);
    EXPECT_NE(device.find("the editor refused the drag"), std::string::npos) << device;
    EXPECT_NE(device.find("\"/dev/null\" was not dropped: a character device"), std::string::npos) << device;
    ASSERT_TRUE(session->save().has_value()); // the drop saved the note itself; that is no conflict

    std::string many;
    // The doubled backslash keeps the action on one line; the splitter turns each pair into a real
    // line break.
    for (int i = 0; i < 200; ++i)
        many += "line " + std::to_string(i) + "\\n";
    run("type \"" + many + "\"");
    const std::string printed = run("print --paper 300x400 --margins 50");
    EXPECT_NE(printed.find("paper 300x400"), std::string::npos) << printed;
    EXPECT_NE(printed.find("page 3:"), std::string::npos) << printed;
    // Two margins of 250 take 500 points, more than either side of the paper, while margins of 50
    // leave 200 by 300.
    EXPECT_NE(run("print --paper 300x400 --margins 250", false).find("no room"), std::string::npos);
    EXPECT_NE(run("print --paper", false).find("needs a value"), std::string::npos);
}

TEST_F(EditorSessionTest, ADroppedMovieIsSavedWithItsPictureSize) {
    // A file dropped as itself, and one a drag source only promises, go different ways.
    for (const std::string action : {"drop-file", "drop-promise"}) {
        SCOPED_TRACE(action);
        open(u"Clip:");
        const std::string path = folder.file(action + "-clip.mp4");
        ASSERT_TRUE(writeTestMovie(path, 64, 48, 5, 10, 30, 30, 220));
        run(action + " " + path);
        // What the store holds, read by another context: the movie laid out at its size.
        auto other = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        // Sharing the coordinator lets this context reach the same in-memory store with objects of
        // its own. It sees what was saved, and no save is called here, so the drop must have
        // written the movie's size itself. Its objects may be used only inside its own queue's
        // block.
        other->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
        other->performBlockAndWait([&] {
            auto stored = SVNote::noteWithIdentifier(note->identifier(), *other);
            ASSERT_TRUE(stored);
            const auto attachments = stored->attachments();
            // Stops the block before the first element is read if there is none.
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_TRUE(attachments[0]->isMovie());
            EXPECT_EQ(attachments[0]->size(), NSMakeSize(64, 48));
        });
    }
}

TEST_F(EditorSessionTest, ASaveThatWouldLoseAnotherWritersChangeIsRefused) {
    note = SVNote::newEmptyNoteInFolder(store.folder);
    note->setAttributedString(NSAttributedString(u"Shared"));
    // Puts the note in the store before the session opens, so that the other context can find it
    // by its identifier.
    ASSERT_TRUE(store.context->save().has_value());
    auto opened = VelloeEditorSession::open(note->identifier(), NSMakeSize(400, 600));
    ASSERT_TRUE(opened.has_value());
    session = std::move(*opened);
    run("type \" mine\"");
    // Another writer changes the note in the store meanwhile.
    auto other = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    other->setPersistentStoreCoordinator(store.noteContext->persistentStoreCoordinator());
    other->performBlockAndWait([&] {
        auto theirs = SVNote::noteWithIdentifier(note->identifier(), *other);
        ASSERT_TRUE(theirs);
        theirs->setAttributedString(NSAttributedString(u"Shared theirs"));
        theirs->updateChangeCount();
        // This save has to fall between the opening of the session and the session's own save, or
        // there would be no conflict to refuse.
        ASSERT_TRUE(other->save().has_value());
    });
    auto saved = session->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("another program saved the note"), std::string::npos);
    other->performBlockAndWait([&] {
        // The text expected is the other writer's alone, neither "Shared mine" nor a mixture of
        // the two.
        EXPECT_EQ(SVNote::noteWithIdentifier(note->identifier(), *other)->attributedString().string(),
                  u"Shared theirs");
    });
}

} // namespace
