// What velloe-editor's actions leave of the note: checklist drops that keep every paragraph whole,
// checkboxes that leave with their items, runs that change nothing and write nothing, dropped
// files that are attached or named, and the find highlight of a note that starts with a token.
#include "EditorToolTestSupport.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSMenu.h"
#include "appkit/NSTextFinder.h"
#include "appkit/NSWindow.h"
#include "editor/SVMTextViewFinderClient.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVTodoButton.h"
#include <filesystem>
#include <fstream>

namespace {

using Paragraphs = std::vector<std::tuple<std::u16string, int32_t, NSUInteger>>;

class NoteStaysWholeTest : public EditorToolTest {
public:
    // A stored note of the paragraphs (text, style, indent), opened in the editor.
    void open(const Paragraphs& paragraphs) {
        auto made = noteOfParagraphs(paragraphs);
        ASSERT_TRUE(store.context->save().has_value());
        openNote(made);
    }
    std::u16string text() const { return session->view()->textStorage()->string(); }
    // The paragraphs as the dump prints them ("  1 title: \"Weekly groceries\"", ...).
    std::vector<std::string> paragraphLines() const {
        std::vector<std::string> lines;
        for (const auto& line : session->dumpLines())
            if (line.find("attachment at") == std::string::npos && line.rfind("note ", 0) != 0)
                lines.push_back(line);
        return lines;
    }
    std::vector<std::shared_ptr<SVTodoButton>> visibleButtons() const {
        std::vector<std::shared_ptr<SVTodoButton>> buttons;
        auto view = session->view();
        view->svLayoutManager()->updateSubviewsForCharacterRange(
            NSMakeRange(0, view->textStorage()->length()), view->textContainerOrigin());
        for (const auto& subview : view->subviews())
            if (auto button = std::dynamic_pointer_cast<SVTodoButton>(subview); button && !button->isHidden())
                buttons.push_back(button);
        return buttons;
    }
    std::vector<bool> doneStates() const {
        std::vector<bool> states;
        auto storage = session->view()->textStorage();
        storage->enumerateAttribute(TTAttributeNameParagraphStyle, NSMakeRange(0, storage->length()), {},
                                    [&](const NSAny& value, NSRange, bool&) {
                                        auto style = value.object<TTParagraphStyle>();
                                        if (style && style->isChecklist())
                                            states.push_back(style->todo()->isDone());
                                    });
        return states;
    }
};

const Paragraphs kGroceries = {{u"Weekly groceries\n", TTParagraphStyleTitle, 0},
                               {u"Apples\n", TTParagraphStyleChecklist, 0},
                               {u"Leeks\n", TTParagraphStyleChecklist, 0},
                               {u"Bakery\n", TTParagraphStyleHeading, 0},
                               {u"Bring the canvas bags.", TTParagraphStyleBody, 0}};

TEST_F(NoteStaysWholeTest, AChecklistDropOntoAnyParagraphKeepsThatParagraphWhole) {
    struct Case {
        std::string action;
        std::vector<std::string> after;
    };
    const std::string title = "    1 title: \"Weekly groceries\"";
    const std::string heading = "heading: \"Bakery\"", body = "body: \"Bring the canvas bags.\"";
    for (const auto& c : std::vector<Case>{
             // Onto the title, either half: the item goes below it, as the first paragraph names
             // the note.
             {"drag-checklist 3 --to 1",
              {title, "    2 checklist [ ]: \"Leeks\"", "    3 checklist [ ]: \"Apples\"", "    4 " + heading,
               "    5 " + body}},
             {"drag-checklist 3 --to 1 --below",
              {title, "    2 checklist [ ]: \"Leeks\"", "    3 checklist [ ]: \"Apples\"", "    4 " + heading,
               "    5 " + body}},
             // Onto the upper half of a heading: above it.
             {"drag-checklist 2 --to 4",
              {title, "    2 checklist [ ]: \"Leeks\"", "    3 checklist [ ]: \"Apples\"", "    4 " + heading,
               "    5 " + body}},
             {"drag-checklist 2 --to 4 --below",
              {title, "    2 checklist [ ]: \"Leeks\"", "    3 " + heading, "    4 checklist [ ]: \"Apples\"",
               "    5 " + body}},
             // Onto the last paragraph, which has no newline of its own.
             {"drag-checklist 2 --to 5 --below",
              {title, "    2 checklist [ ]: \"Leeks\"", "    3 " + heading, "    4 " + body,
               "    5 checklist [ ]: \"Apples\""}},
         }) {
        open(kGroceries);
        const std::string out = run(c.action);
        EXPECT_NE(out.find("dropped"), std::string::npos) << c.action << "\n" << out;
        EXPECT_EQ(paragraphLines(), c.after) << c.action << "\n" << out;
        // What the store holds after the save is what was shown, and the run says it wrote it
        // (the drop saved the note at once).
        auto saved = session->save();
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(*saved) << c.action;
        EXPECT_EQ(note->title(), "Weekly groceries") << c.action;
    }
}

TEST_F(NoteStaysWholeTest, DroppingTheOnlyItemOntoItselfChangesNothing) {
    for (const char* action : {"drag-checklist 1 --to 1 --below", "drag-checklist 1 --to 1"}) {
        open({{u"Only", TTParagraphStyleChecklist, 0}});
        (void)run(action);
        EXPECT_EQ(text(), u"Only") << action;
        EXPECT_EQ(paragraphLines(), std::vector<std::string>{"    1 checklist [ ]: \"Only\""}) << action;
    }
    // The last item of a longer list, onto its own lower half.
    open({{u"Packing list\n", TTParagraphStyleTitle, 0},
          {u"Tent\n", TTParagraphStyleChecklist, 0},
          {u"Stove", TTParagraphStyleChecklist, 0}});
    (void)run("drag-checklist 3 --to 3 --below");
    EXPECT_EQ(text(), u"Packing list\nTent\nStove");
}

TEST_F(NoteStaysWholeTest, AnItemThatLeavesTheTextOrStopsBeingOneTakesItsCheckboxWithIt) {
    open({{u"Bread\n", TTParagraphStyleChecklist, 0},
          {u"Milk\n", TTParagraphStyleChecklist, 0},
          {u"Eggs\n", TTParagraphStyleChecklist, 0},
          {u"Jam", TTParagraphStyleChecklist, 0}});
    ASSERT_EQ(visibleButtons().size(), 4u);
    auto milk = visibleButtons()[1];
    // "Milk" and its newline are selected and deleted, as a user does with the keyboard.
    run("select 6 5");
    run("key backspace");
    ASSERT_EQ(text(), u"Bread\nEggs\nJam");
    EXPECT_EQ(visibleButtons().size(), 3u);
    EXPECT_FALSE(milk->superview()) << "the deleted item's checkbox is still shown";
    // Its old checkbox, pressed, ticks nothing.
    auto event = NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSZeroPoint, 0);
    NSApplication::sharedApplication()->setCurrentEvent(event);
    milk->mouseDown(event);
    NSApplication::sharedApplication()->setCurrentEvent(nullptr);
    EXPECT_EQ(doneStates(), (std::vector<bool>{false, false, false}));
    // Undone, the item comes back with a checkbox of its own; cut again, it leaves again.
    run("undo");
    ASSERT_EQ(text(), u"Bread\nMilk\nEggs\nJam");
    EXPECT_EQ(visibleButtons().size(), 4u);
    run("select 0 11");
    run("cut");
    EXPECT_EQ(visibleButtons().size(), 2u);
    for (const auto& button : visibleButtons())
        EXPECT_NE(button, milk);
}

TEST_F(NoteStaysWholeTest, ARunThatChangesNothingWritesNothing) {
    open(kGroceries);
    const auto modified = note->modificationDate();
    const int64_t changes = note->changeCount();
    NSRunLoop::main().standin_advance(3600);
    for (const char* action : {"dump", "find apples", "select 0 5", "copy", "print"})
        (void)run(action);
    auto saved = session->save();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_FALSE(*saved);
    EXPECT_EQ(note->modificationDate(), modified);
    EXPECT_EQ(note->changeCount(), changes);
    EXPECT_NE(run("save").find("nothing changed; nothing written\n"), std::string::npos);
}

// A change is written with a new date and count, also when the edit saved the text itself (a
// paste does) before the editor's own save.
TEST_F(NoteStaysWholeTest, AChangedNoteIsWrittenWithANewDateAndChangeCount) {
    const std::vector<std::vector<const char*>> runs = {
        {"select 0 0", "type New"},
        {"select 0 3", "cut", "key cmd+down", "paste"},
    };
    for (const auto& actions : runs) {
        open(kGroceries);
        const auto modified = note->modificationDate();
        const int64_t changes = note->changeCount();
        NSRunLoop::main().standin_advance(3600);
        for (const char* action : actions)
            (void)run(action);
        const auto saved = session->save();
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_TRUE(*saved) << actions.back();
        EXPECT_NE(note->modificationDate(), modified) << actions.back();
        EXPECT_GT(note->changeCount(), changes) << actions.back();
    }
}

TEST_F(NoteStaysWholeTest, DroppedFilesOfUnknownKindsAreAttachedAndUnreadableOnesAreNamed) {
    open({{u"Files: ", TTParagraphStyleBody, 0}});
    const std::string unknown = folder.file("notes.xyz"), bare = folder.file("README"),
                      known = folder.file("a.txt"), empty = folder.file("empty.bin");
    std::ofstream(unknown) << "xyz";
    std::ofstream(bare) << "read me";
    std::ofstream(known) << "text";
    std::ofstream{empty};
    const std::string promised = run("drop-promise " + unknown + " " + bare + " " + known + " " + empty);
    EXPECT_NE(promised.find("attachments inserted: 4\n"), std::string::npos) << promised;
    const std::string dump = run("dump");
    for (const char* line : {"public.data \"notes.xyz\"", "public.data \"README\"",
                             "public.plain-text \"a.txt\"", "public.data \"empty.bin\""})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;

    // A file that cannot be read is named, beside readable ones and alone, and fails the drop (as a
    // file that is not there fails every program).
    const std::string missing = folder.file("gone.pdf");
    std::filesystem::create_symlink(folder.file("nowhere.pdf"), folder.file("dangling.pdf"));
    std::string out = run("drop-file " + known + " " + missing + " " + folder.file("dangling.pdf"), false);
    EXPECT_NE(out.find("dropped"), std::string::npos) << out; // the readable one is attached
    EXPECT_NE(out.find("warning: \"gone.pdf\", \"dangling.pdf\" could not be read and were not attached"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"" + missing + "\" was not dropped"), std::string::npos) << out;
    out = run("drop-file " + missing, false);
    EXPECT_NE(out.find("warning: \"gone.pdf\" could not be read and was not attached"), std::string::npos)
        << out;
    // A promise whose source fails ends the batch: what arrived is attached, the rest is counted.
    out = run("drop-promise " + known + " " + missing + " " + bare);
    EXPECT_NE(out.find("attachments inserted: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("warning: 2 promised files did not arrive and were not attached"), std::string::npos)
        << out;
    EXPECT_NE(out.find("gone.pdf"), std::string::npos) << out;
}

// What is typed or dropped at the start of a paragraph joins that paragraph: it took the style of
// the paragraph before, so a checklist item after a heading became a heading (its box gone), and
// a link or promised file dropped there made the paragraph body text.
TEST_F(NoteStaysWholeTest, WhatLandsAtTheStartOfAParagraphKeepsItsStyle) {
    const std::string file = folder.file("a.txt");
    std::ofstream(file) << "text";
    struct Case {
        std::vector<std::string> actions;
        std::string paragraph;
    };
    for (const auto& c : std::vector<Case>{
             {{"select 24 0", "type X"}, "3 checklist [ ]: \"XApples\""},
             {{"select 17 0", "type X"}, "2 heading: \"XMarket\""},
             {{"select 24 0", "drop-promise " + file}, "3 checklist [ ]: \"\uFFFCApples\""},
             {{"select 24 6", "drop-url https://example.com/ Example"}, "3 checklist [ ]: \"\uFFFCApples\""},
             {{"select 0 0", "drop-url https://example.com/ Example"}, "1 title: \"\uFFFCWeekly groceries\""},
             // Inside a paragraph and at its end nothing changes.
             {{"select 25 0", "drop-promise " + file}, "3 checklist [ ]: \"A\uFFFCpples\""},
             {{"select 30 0", "type X"}, "3 checklist [ ]: \"ApplesX\""},
         }) {
        open({{u"Weekly groceries\n", TTParagraphStyleTitle, 0},
              {u"Market\n", TTParagraphStyleHeading, 0},
              {u"Apples\n", TTParagraphStyleChecklist, 0},
              {u"Bring the canvas bags.", TTParagraphStyleBody, 0}});
        for (const auto& action : c.actions)
            run(action);
        const auto lines = paragraphLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.ends_with(c.paragraph); }))
            << c.actions.back() << "\n"
            << run("dump");
        EXPECT_EQ(visibleButtons().size(), 1u) << c.actions.back();
    }
}

// The size warning of a drop names the files dropped, not how many were too large: one large file
// among three promised is not "3 files too large", and the two that fit are attached.
TEST_F(NoteStaysWholeTest, OneFileTooLargeAmongThreePromisedIsNotCountedAsThree) {
    open({{u"Files: ", TTParagraphStyleBody, 0}});
    SVCloudConfiguration::sharedConfiguration().setMaximumAttachmentSizeMB(1);
    struct Limits {
        ~Limits() { SVCloudConfiguration::sharedConfiguration().resetToDefaults(); }
    } restore;
    const std::string large = folder.file("large.bin"), small = folder.file("small.txt"),
                      other = folder.file("other.txt");
    std::ofstream(large) << std::string(1 << 20, 'x');
    std::ofstream(small) << "small";
    std::ofstream(other) << "other";
    std::string out = run("drop-promise " + small + " " + large + " " + other);
    EXPECT_NE(out.find("warning: at least one of the 3 files is too large to attach\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("attachments inserted: 2\n"), std::string::npos) << out;
    out = run("drop-promise " + large);
    EXPECT_NE(out.find("warning: the file is too large to attach\n"), std::string::npos) << out;
}

TEST_F(NoteStaysWholeTest, ANewListItemIsAnnouncedAndTheFontPanelFollowsWhetherTheNoteCanBeEdited) {
    open({{u"Steps\n", TTParagraphStyleTitle, 0},
          {u"Boil water\n", TTParagraphStyleNumberedList, 0},
          {u"Steep", TTParagraphStyleNumberedList, 0}});
    SVAccessibilitySetNeedsAccessibilityElements(true);
    standin_SVAccessibilityClearRecordedAnnouncements();
    run("select 16 0"); // the end of "Boil water"
    run("key return");
    const auto announced = standin_SVAccessibilityRecordedAnnouncements();
    SVAccessibilitySetNeedsAccessibilityElements(false);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].announcement, "2, New list item");
    EXPECT_TRUE(announced[0].highPriority);

    // The font panel acts only while the focused note can be edited.
    auto fonts = NSFontManager::sharedFontManager();
    auto view = session->view();
    EXPECT_TRUE(fonts->isEnabled());
    view->setEditable(false);
    EXPECT_FALSE(fonts->isEnabled());
    ASSERT_TRUE(session->window()->makeFirstResponder(nullptr));
    EXPECT_TRUE(fonts->isEnabled()) << "no text view has the focus";
    ASSERT_TRUE(session->window()->makeFirstResponder(view));
    EXPECT_FALSE(fonts->isEnabled());
    view->setEditable(true);
    EXPECT_TRUE(fonts->isEnabled());
}

class FindTest : public NoteStaysWholeTest {
public:
    // A stored note that starts with a hashtag: "#harbour" then " hello world".
    void openStartingWithATag() {
        auto made = SVNote::newEmptyNoteInFolder(store.folder);
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, made);
        token->setAltText("#harbour");
        made->appendAttachment(*token);
        NSMutableAttributedString text(made->attributedString());
        text.appendAttributedString(NSAttributedString(u" hello world"));
        made->setAttributedString(NSAttributedString(text));
        ASSERT_TRUE(store.context->save().has_value());
        openNote(made);
    }
};

TEST_F(FindTest, TheHighlightIsDrawnWhereTheMatchIsInANoteThatStartsWithAToken) {
    openStartingWithATag();
    ASSERT_EQ(text(), u"\uFFFC hello world");
    const std::string out = run("find hello");
    EXPECT_NE(out.find("search {9, 5} -> text {2, 5}"), std::string::npos) << out;
    EXPECT_NE(out.find("highlight drawn over text {2, 5}"), std::string::npos) << out;
    EXPECT_EQ(session->view()->selectedRange(), NSMakeRange(2, 5));
    // The highlight is drawn over the same characters as the selection.
    EXPECT_EQ(session->view()->textFinderClient()->lastDrawnTextRange(), NSMakeRange(2, 5));
}

// The finder keeps what it searches between steps: text typed between two searches is found by
// the second, and find-next goes on from the selection to the new match.
TEST_F(FindTest, TextTypedBetweenTwoSearchesIsFoundByTheSecond) {
    openStartingWithATag();
    EXPECT_NE(run("find hello").find("1 match of"), std::string::npos);
    run("select 13 0");
    run("type \" hello\"");
    ASSERT_EQ(text(), u"\uFFFC hello world hello");
    run("select 3 0");
    const std::string out = run("find hello");
    EXPECT_NE(out.find("2 matches of"), std::string::npos) << out;
    EXPECT_NE(out.find("search {21, 5} -> text {14, 5}"), std::string::npos) << out;
    EXPECT_EQ(session->view()->selectedRange(), NSMakeRange(14, 5)) << out;
    EXPECT_EQ(session->view()->textFinderClient()->lastDrawnTextRange(), NSMakeRange(14, 5));
}

TEST_F(FindTest, TheFindMenuSearchesReadOnlyNotesAndComingBackToTheTextEndsTheHighlight) {
    openStartingWithATag();
    auto view = session->view();
    view->setEditable(false);
    struct FindNext : NSValidatedUserInterfaceItem {
        std::string action() const override { return "performTextFinderAction:"; }
        NSInteger tag() const override { return static_cast<NSInteger>(NSTextFinderAction::NextMatch); }
    };
    EXPECT_TRUE(view->validateUserInterfaceItem(FindNext()));
    // The Find menu's items, chosen as the user chooses them: they reach the key window's text view.
    auto menu = NSMenu::make("Find");
    for (auto [title, action] : {std::pair{"Find\u2026", NSTextFinderAction::ShowFindInterface},
                                 std::pair{"Find Next", NSTextFinderAction::NextMatch}}) {
        auto item = NSMenuItem::make(title, "performTextFinderAction:");
        item->setTag(static_cast<NSInteger>(action));
        menu->addItem(item);
    }
    ASSERT_TRUE(menu->performActionForItemAtIndex(0));
    EXPECT_TRUE(view->isFindBarVisible());
    EXPECT_FALSE(view->isFindBarFirstResponder()); // the text view holds the focus
    view->textFinder()->setFindString(u"world");
    ASSERT_TRUE(menu->performActionForItemAtIndex(1));
    EXPECT_EQ(view->selectedRange(), NSMakeRange(8, 5));
    EXPECT_EQ(view->textFinder()->findIndicatorRange(), NSMakeRange(15, 5));
    // The text view takes the focus again: the indicator goes.
    ASSERT_TRUE(session->window()->makeFirstResponder(nullptr));
    ASSERT_TRUE(session->window()->makeFirstResponder(view));
    EXPECT_EQ(view->textFinder()->findIndicatorRange().location, NSNotFound);
}

} // namespace
