// velloe-editor's actions for the editor's helpers, on notes of an in-memory store.
#include "EditorToolTestSupport.h"
#include "appkit/NSHelpManager.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include <fstream>

namespace {

// Each test opens a note with open() and passes commands to run(), then searches the text it
// returns. A second argument of false goes with commands that are expected to be refused.
class HelperActionsTest : public EditorToolTest {
public:
    // Opens a note of the paragraphs (text, style, indent).
    void open(const std::vector<std::tuple<std::u16string, int32_t, NSUInteger>>& paragraphs) {
        openNote(noteOfParagraphs(paragraphs));
    }
};

TEST_F(HelperActionsTest, DragChecklistPrintsTheOrderBeforeAndAfter) {
    // The dragged item starts at indent 1 and is the last paragraph, without a newline. The drop
    // therefore has to reset its indent to 0 and still leave three separate lines.
    open({{u"Apples\n", TTParagraphStyleChecklist, 0},
          {u"Leeks\n", TTParagraphStyleChecklist, 0},
          {u"Croissants", TTParagraphStyleChecklist, 1}});
    const std::string out = run("drag-checklist 3 --to 1");
    EXPECT_NE(
        out.find("before:\n  1. checklist indent 0 ltr \"Apples\"\n  2. checklist indent 0 ltr \"Leeks\"\n"
                 "  3. checklist indent 1 ltr \"Croissants\"\n"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "after:\n  1. checklist indent 0 ltr \"Croissants\"\n  2. checklist indent 0 ltr \"Apples\"\n"
            "  3. checklist indent 0 ltr \"Leeks\"\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("insertion line at y"), std::string::npos);
    // One undo has to reverse the whole drop, including the newline that moved: "Croissants" is
    // last again and ends the text without one.
    run("undo");
    EXPECT_EQ(session->view()->textStorage()->string(), u"Apples\nLeeks\nCroissants");
    // Items are counted from 1, so 0 is refused as well as 9, which is past the three items. The
    // other two have an unknown option and a number that does not parse.
    for (const char* bad : {"drag-checklist 9 --to 1", "drag-checklist 1 --onto 2", "drag-checklist x --to 1",
                            "drag-checklist 0 --to 1"})
        EXPECT_NE(run(bad, false), "") << bad;
    // Paragraph 1 exists here, so the refusal comes from its style and not from its number.
    open({{u"Plain\n", TTParagraphStyleBody, 0}, {u"Item", TTParagraphStyleChecklist, 0}});
    EXPECT_NE(run("drag-checklist 1 --to 2", false).find("not a checklist item"), std::string::npos);
}

TEST_F(HelperActionsTest, FindListsMatchesInBothCoordinatesAndSelectsTheNext) {
    open({{u"Cats and cats\n", TTParagraphStyleBody, 0}, {u"no dogs", TTParagraphStyleBody, 0}});
    // The caret stands inside the first match, {0, 3}, so the next match is the one at 9. A caret
    // at 0 would not show that the search goes on from the selection.
    session->view()->setSelectedRange(NSMakeRange(1, 0));
    const std::string out = run("find cat");
    // The two paragraphs have 14 and 7 characters, 21 in all. With no attachment in the text,
    // search and text positions are equal. "Cats" matches "cat", so case is ignored.
    EXPECT_EQ(out, "2 matches of \"cat\" in the searchable string (21 characters; the text has 21)\n"
                   "  search {0, 3} -> text {0, 3}\n  search {9, 3} -> text {9, 3}\n"
                   "next match selected: search {9, 3}\nhighlight drawn over text {9, 3}\n"
                   "text 21 characters, selection {9, 3}\n");
    EXPECT_NE(run("find bird").find("0 matches"), std::string::npos);
}

TEST_F(HelperActionsTest, DropPromiseReportsProgressTheAttachmentsAndTheFolderGone) {
    open({{u"Files: ", TTParagraphStyleBody, 0}});
    const std::string one = folder.path() + "/one.txt", two = folder.path() + "/two.txt";
    // The unnamed streams are destroyed at the end of their statements, so both files are written
    // out and closed before the run reads them.
    std::ofstream(one) << "first";
    std::ofstream(two) << "second";
    const std::string out = run("drop-promise " + one + " " + two);
    // The progress window shows only once the batch has run for a while (the helper's own tests
    // drive that on the clock); a loaded machine may finish both files first. When it showed, it
    // counted both files in order and closed.
    if (out.find("Importing") != std::string::npos) {
        EXPECT_NE(out.find("Importing 1 of 2\u2026\nImporting 2 of 2\u2026\nthe progress window closed\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("attachments inserted: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the temporary folder is gone"), std::string::npos) << out;
    // A promise that cannot be kept still ends the batch with what arrived.
    const std::string failed = run("drop-promise " + one + " " + folder.path() + "/missing.txt");
    // The readable file is named first, so it has already arrived when the missing one fails.
    EXPECT_NE(failed.find("attachments inserted: 1"), std::string::npos) << failed;
    // Whether or not its window showed, a failed batch never leaves it open.
    EXPECT_EQ(failed.find("the progress window is still open"), std::string::npos) << failed;
}

TEST_F(HelperActionsTest, DateLinePrintsTheViewAboveTheTextAndEachClick) {
    open({{u"Dated", TTParagraphStyleBody, 0}});
    // The dates belong to the note just opened, so they are set after open() and before the run
    // that prints them.
    note->setCreationDate(NSDate(700000000));
    note->setModificationDate(NSDate(800000000));
    const std::string out = run("date-line --sort 0 --toggle");
    EXPECT_NE(out.find("SVMNoteEditorDateView"), std::string::npos) << out;
    EXPECT_NE(out.find("last baseline 23.0 points below the editor's top"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Created: "), std::string::npos) << out;
    EXPECT_NE(out.find("show last edited date."), std::string::npos) << out;
    // The zoom reaches the line up to 1.7: 1.7 x 23 and a top inset of 1.7 x 32.
    const std::string zoomed = run("date-line --zoom 2");
    // Without the limit, a zoom of 2 would give 46.0 and 64.0.
    EXPECT_NE(zoomed.find("last baseline 39.1 points below the editor's top; text inset 54.4"),
              std::string::npos)
        << zoomed;
    // A bad value is answered with what --sort accepts, an unknown option with what the whole
    // command accepts.
    EXPECT_NE(run("date-line --sort 9", false).find("--sort takes"), std::string::npos);
    EXPECT_NE(run("date-line --later", false).find("date-line takes"), std::string::npos);
}

TEST_F(HelperActionsTest, BannerStaysHiddenAndWhenShownItsLinkOpensTheHelp) {
    open({{u"Body", TTParagraphStyleBody, 0}});
    // The help manager is shared by the process, so anchors opened earlier would otherwise be
    // counted in the size check at the end.
    NSHelpManager::sharedHelpManager()->standin_reset();
    EXPECT_NE(run("banner").find("the note needs no compatibility banner: none is shown\n"),
              std::string::npos);
    const std::string out = run("banner --show --click");
    EXPECT_NE(out.find("This note is not supported on some of your devices. Learn more\u2026"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("pressed: the link shows highlighted"), std::string::npos) << out;
    EXPECT_NE(out.find("the help opened at \"velloe-note-compatibility\" in \"com.corvane.Velloe.help\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("hidden again: text inset 32.0"), std::string::npos) << out;
    // Press and release together open the help once, and the first run, which showed no banner,
    // opened nothing.
    EXPECT_EQ(NSHelpManager::sharedHelpManager()->standin_openedAnchors().size(), 1u);
}

TEST_F(HelperActionsTest, FadePadFadesTheLastSevenPointsTowardsItsEdge) {
    open({{u"Body", TTParagraphStyleBody, 0}});
    const std::string minY = run("fade-pad --edge 1 --height 70");
    // Seven points of 70 are 0.1 of the height, so the fade begins at 1 - 0.1 = 0.9. Edge 3
    // mirrors this with 0 to 0.1, and edge 2 is accepted but gets no fade.
    EXPECT_NE(minY.find("gradient from unit y 0.900 to 1.000"), std::string::npos) << minY;
    EXPECT_NE(minY.find("0.0 points: opacity 1.00"), std::string::npos) << minY;
    EXPECT_NE(minY.find("70.0 points: opacity 0.00"), std::string::npos) << minY;
    EXPECT_NE(run("fade-pad --edge 3 --height 70").find("from unit y 0.000 to 0.100"), std::string::npos);
    EXPECT_NE(run("fade-pad --edge 2 --height 70").find("no fade"), std::string::npos);
    EXPECT_NE(run("fade-pad --edge 1 --height -4", false).find("fade-pad takes"), std::string::npos);
}

TEST_F(HelperActionsTest, AMergeAboveKeepsTheTopLineWhereItWas) {
    std::vector<std::tuple<std::u16string, int32_t, NSUInteger>> lines;
    for (int i = 1; i <= 80; ++i)
        lines.push_back({u"Line " + NSUTF16(std::to_string(i)) + u"\n", TTParagraphStyleBody, 0});
    open(lines);
    const std::string out = run("merge-above \"Arrived from another device\" --scroll 400");
    // The length is right only because "before: " opens the output: the 8 characters of the label
    // are taken off the position of the first newline.
    const auto before = out.substr(out.find("before: ") + 8, out.find('\n') - 8);
    // The label has two spaces after the colon, which makes it 8 characters long like "before: ",
    // so the same offset skips it.
    const auto afterAt = out.find("after:  ");
    ASSERT_NE(afterAt, std::string::npos) << out;
    const auto after = out.substr(afterAt + 8, out.find('\n', afterAt) - afterAt - 8);
    // The same line at the same place on screen, the view scrolled further by the new line.
    EXPECT_EQ(before.substr(0, before.find(" (scrolled")), after.substr(0, after.find(" (scrolled"))) << out;
    // The parts before " (scrolled" were just found equal, so a difference here means that the
    // scroll position changed.
    EXPECT_NE(before, after) << out;
    EXPECT_NE(out.find("released"), std::string::npos) << out;
}

TEST_F(HelperActionsTest, ALiveResizeKeepsTheFirstVisibleCharacterAtTheTop) {
    std::vector<std::tuple<std::u16string, int32_t, NSUInteger>> lines;
    for (int i = 1; i <= 60; ++i)
        lines.push_back({u"Paragraph " + NSUTF16(std::to_string(i)) +
                             u" with enough words in it to wrap onto a second line when narrow\n",
                         TTParagraphStyleBody, 0});
    open(lines);
    const std::string out = run("live-resize 250x500 --scroll 600");
    // The line of the character kept is the top line after the resize.
    const auto keptAt = out.find("kept: character ");
    ASSERT_NE(keptAt, std::string::npos) << out;
    // Both offsets stop at the opening quote, so the quoted line texts are compared with their
    // quotes. The first ends at its newline, the second before " at ".
    const auto kept = out.substr(out.find(" in \"", keptAt) + 4);
    const auto after = out.substr(out.find(": \"", out.find("after resizing")) + 2);
    EXPECT_EQ(kept.substr(0, kept.find('\n')), after.substr(0, after.find(" at "))) << out;
    EXPECT_NE(run("live-resize 300x400").find("scrolled to the very top: nothing to keep in place"),
              std::string::npos);
    EXPECT_NE(run("live-resize 10x10", false).find("live-resize takes"), std::string::npos);
}

// The store holds a locked note beside the plain one open in the editor, so the commands have to
// find the locked note by its identifier.
class LockedNoteActionsTest : public HelperActionsTest {
public:
    void SetUp() override {
        HelperActionsTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a store that may not be set up.
        ASSERT_FALSE(HasFatalFailure());
        locked = SVNote::newEmptyNoteInFolder(store.folder);
        locked->setAttributedString(NSAttributedString(u"Safe combination 12-34-56"));
        // The text is set before locking so that there is something to seal, and the save comes
        // after it so that the store holds the key record the tests compare with.
        ASSERT_TRUE(locked->lockWithPassphrase("harbour", "the lighthouse").has_value());
        ASSERT_TRUE(store.context->save().has_value());
        // Locking may leave the note open for this process. The tests need it closed, as lock-icon
        // expects lock.fill before a passphrase is given.
        SVCryptor::deauthenticateAllNotes();
        open({{u"Body", TTParagraphStyleBody, 0}});
    }
    std::shared_ptr<SVNote> locked;
};

TEST_F(LockedNoteActionsTest, RewrapAfterAWrongPasswordAndTryAgain) {
    // This is a copy, so it keeps the old salt for the comparison after the run has replaced the
    // record.
    const SVCryptoRecord before = locked->cryptoRecord();
    // The answers are used in the order of the alerts: a wrong password, the button of the alert
    // that follows, then the right password.
    const std::string out = run("rewrap-key " + locked->identifier() +
                                " --answer ok:lanterns12 --answer try-again --answer ok:harbour");
    // The field shows one bullet for each of the ten characters typed.
    EXPECT_NE(out.find("alert \"Enter password to diverge crypto\" buttons \"OK\" \"Cancel\" with a "
                       "NSSecureTextField showing "
                       "\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\" -> \"OK\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("alert \"Password was not correct\" (\"Hint: the lighthouse\") buttons \"Try Again\" "
                       "\"Cancel\" -> \"Try Again\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the store holds a newly wrapped key (fresh salt)"), std::string::npos) << out;
    EXPECT_NE(out.find("opens with the typed passphrase \"*******\": yes"), std::string::npos) << out;
    EXPECT_EQ(out.find("lanterns12"), std::string::npos) << "a typed passphrase was printed: " << out;
    // The note's sealed text still opens with the passphrase, through the new record.
    auto fresh = SVNote::noteWithIdentifier(locked->identifier(), *store.context);
    // The context may still hold the note as it was before the run, so it is read again before its
    // salt is compared.
    store.context->refreshObject(fresh, false);
    EXPECT_NE(fresh->cryptoRecord().salt, before.salt);
    EXPECT_TRUE(SVCryptor::authenticateNote(*fresh, "harbour"));
}

TEST_F(LockedNoteActionsTest, CancellingTheFirstAlertChangesNothing) {
    // One answer is enough: cancelling ends the run without the wrong-password alert.
    const std::string out = run("rewrap-key " + locked->identifier() + " --answer cancel");
    EXPECT_NE(out.find("-> \"Cancel\""), std::string::npos) << out;
    EXPECT_NE(out.find("the store's key record is unchanged"), std::string::npos) << out;
    EXPECT_EQ(out.find("Password was not correct"), std::string::npos) << out;
    auto plain = SVNote::newEmptyNoteInFolder(store.folder);
    ASSERT_TRUE(store.context->save().has_value());
    EXPECT_NE(run("rewrap-key " + plain->identifier(), false).find("is not locked"), std::string::npos);
}

TEST_F(LockedNoteActionsTest, LockIconFollowsTheNotesOpenState) {
    const std::string out = run("lock-icon " + locked->identifier() + " --passphrase harbour");
    EXPECT_NE(out.find("closed: lock.fill\nthe passphrase opened the note\nnow: lock.open.fill"),
              std::string::npos)
        << out;
    // The run before has just opened this note, yet a wrong passphrase still has to be reported as
    // not opening it.
    EXPECT_NE(run("lock-icon " + locked->identifier() + " --passphrase wrong").find("did not open"),
              std::string::npos);
}

} // namespace
