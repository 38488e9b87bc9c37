// Typing, marked text, formatting commands and the selection bookkeeping of note text views.
#include "TextViewTestSupport.h"
#include "velloe_support/SVLog.h"

namespace {

// What the table controller reads when it asks whether its table is part of the note's
// selection: the length remembered at a collapse stands in for the collapsed one, and a table
// found inside clears the bookkeeping.
bool tableIsInNoteSelection(SVMacBaseTextView& noteView, NSRange tableRange) {
    for (NSRange range : noteView.selectedRanges()) {
        // Both values must be set for the remembered length to count. A collapsed range {2, 0}
        // with 9 remembered is read as {2, 9}, which covers indexes 2 to 10. The change is made to
        // the loop's copy, not to the view's selection.
        if (noteView.didUpdateTextViewSelectedRange() && noteView.previousSelectedRangeLength() != 0) {
            range.length = noteView.previousSelectedRangeLength();
        }
        // An overlap needs at least one shared character, so an empty range never matches, even
        // when it lies inside the table's range.
        if (NSIntersectionRange(range, tableRange).length > 0) {
            // Clearing both values makes the answer valid once: the next question sees the bare
            // collapsed range. A miss leaves them in place, so that another table can still be
            // asked about.
            noteView.setDidUpdateTextViewSelectedRange(false);
            noteView.setPreviousSelectedRangeLength(0);
            return true;
        }
    }
    return false;
}

// Collects the two marked-text notices in posting order for as long as it lives. The observer
// blocks hold its address, so an instance must stay where it was built and must not be copied.
struct PostedNotices {
    PostedNotices() {
        for (const auto& name : {kSVTextViewDidMarkTextNotification, kSVTextViewDidUnmarkTextNotification}) {
            // The empty NSAny filters by no object, so notices that carry a note and those that
            // carry none both arrive. With no queue given, the block runs during the post, and
            // tests can look at the result straight after the action.
            tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, NSAny(), nullptr,
                [this](const NSNotification& notification) { received.push_back(notification); }));
        }
    }
    // Without this the notification center would keep calling blocks that point to a destroyed
    // object.
    ~PostedNotices() {
        for (const auto& token : tokens)
            NSNotificationCenter::defaultCenter()->removeObserver(token);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& notification : received)
            result.push_back(notification.name);
        return result;
    }
    std::vector<NSNotification> received;
    std::vector<std::shared_ptr<NSObject>> tokens;
};

} // namespace

class TypingTest : public TextViewTest {
public:
    // Each call replaces note and editor but keeps the one controller. Reports from an earlier
    // view therefore stay in the list, while the counts and warnings of the editor start afresh.
    template <class V> std::shared_ptr<V> viewOf(const NSAttributedString& text) {
        note = noteWithText(text);
        auto view = showNote<V>(note, controller);
        editor = std::make_shared<EditorDouble>(note);
        view->setEditorController(editor);
        return view;
    }

    std::shared_ptr<SVNote> note;
    std::shared_ptr<SpyTextController> controller = SpyTextController::make();
    std::shared_ptr<EditorDouble> editor;
};

TEST_F(TypingTest, TextTypedInATableColumnIsReportedWithTheTablesAttachment) {
    auto tableView = viewOf<TableColumnTextView>(NSAttributedString("Cell"));
    auto table = SVAttachment::newAttachmentWithIdentifier({}, note);
    table->setTypeUTI(kSVUTITable);
    // Has to be set before the insertion, since the report takes the attachment from the view at
    // that moment.
    tableView->tableAttachment = table;
    tableView->setSelectedRange(NSMakeRange(4, 0));
    tableView->insertText(std::u16string(u"s"));
    ASSERT_EQ(controller->reports.size(), 1u);
    EXPECT_TRUE(controller->reports[0].tableForm);
    EXPECT_EQ(controller->reports[0].parentAttachment, table);
    EXPECT_EQ(controller->reports[0].hashtagController, editor->hashtags);
    EXPECT_EQ(controller->reports[0].text, u"s");
    // The caret stood after the four letters of "Cell", so the range is the empty one at 4, where
    // the text went in, and not the inserted "s".
    EXPECT_EQ(controller->reports[0].range, NSMakeRange(4, 0));
    EXPECT_EQ(controller->reports[0].flags, std::vector<std::string>{"isTypingOrMarkingText"});
    // One insertion switches the bypass on and off again; a missing false would mean that it
    // stayed on after typing.
    EXPECT_EQ(editor->mergeability->calls, (std::vector<bool>{true, false}));

    auto noteView = viewOf<AttachmentsTextView>(NSAttributedString("Cell"));
    noteView->setSelectedRange(NSMakeRange(2, 0));
    // A replacement range past the end: the text goes in at the selection, the controller hears
    // of the range it was given.
    noteView->insertText(NSAttributedString(u"Z", noteView->typingAttributes()), NSMakeRange(3, 5));
    // The text has 4 characters and the given range would end at 8, so the caret at 2 decides:
    // "Ce", "Z", "ll".
    EXPECT_EQ(note->attributedString().string(), u"CeZll");
    // The second report follows the table view's, because both views were styled by the same
    // controller.
    ASSERT_EQ(controller->reports.size(), 2u);
    EXPECT_FALSE(controller->reports[1].tableForm);
    EXPECT_EQ(controller->reports[1].range, NSMakeRange(3, 5));
    // The typing flag that the spy saw during an insertion must be off once the insertion is over.
    EXPECT_EQ(flagsSet(*noteView->ttTextStorage()), std::vector<std::string>{});
}

TEST_F(TypingTest, TypingIntoADeletedNoteOrIntoTheReadOnlyViewReportsNothing) {
    auto view = viewOf<AttachmentsTextView>(NSAttributedString("Gone"));
    // Only the store's object is deleted; the test's pointer and the view remain, so the view can
    // still be typed into.
    context->deleteObject(note);
    view->setSelectedRange(NSMakeRange(4, 0));
    view->insertText(std::u16string(u"!"));
    EXPECT_EQ(view->string(), u"Gone!");
    EXPECT_TRUE(controller->reports.empty()) << "the text controller is bypassed";
    // The bypass isn't touched either, so typing into a deleted note leaves both the text
    // controller and the mergeability controller alone.
    EXPECT_TRUE(editor->mergeability->calls.empty());

    auto readOnly = viewOf<SVMacBaseTextView>(NSAttributedString("Fixed"));
    // showNote makes the view editable by default, so the read-only state is set here by hand.
    readOnly->setEditable(false);
    readOnly->insertText(std::u16string(u"!"));
    EXPECT_EQ(readOnly->string(), u"Fixed");
    // The controller is shared with the first view, so the empty list covers both halves of the
    // test.
    EXPECT_TRUE(controller->reports.empty());
}

TEST_F(TypingTest, MarkedTextIsAnnouncedOnceWhenItAppearsAndWhenItGoes) {
    auto view = viewOf<AttachmentsTextView>(NSAttributedString("Note "));
    view->setSelectedRange(NSMakeRange(5, 0));
    PostedNotices notices;
    // A replacement range at NSNotFound means that no explicit range is given: the text goes to
    // the selection, or replaces the text already marked. The {2, 0} puts the caret behind "ka"
    // within the marked text.
    view->setMarkedText(NSAttributedString(u"ka"), NSMakeRange(2, 0), NSMakeRange(NSNotFound, 0));
    EXPECT_TRUE(view->hasMarkedText());
    EXPECT_EQ(notices.names(), std::vector<std::string>{kSVTextViewDidMarkTextNotification});
    EXPECT_EQ(notices.received.at(0).objectAs<SVNote>(), note);
    EXPECT_EQ(editor->autoCompleteDismissals, 1);
    view->setMarkedText(NSAttributedString(u"kan"), NSMakeRange(3, 0), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(notices.received.size(), 1u) << "changing marked text is no new mark";

    // Plain insertion ends the marking: the two kana take the place of the three marked letters
    // "kan".
    view->insertText(std::u16string(u"\u304B\u3093"));
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(note->attributedString().string(), u"Note \u304B\u3093");
    EXPECT_EQ(notices.names(), (std::vector<std::string>{kSVTextViewDidMarkTextNotification,
                                                         kSVTextViewDidUnmarkTextNotification}));
    // "Note " takes up indexes 0 to 4 and "kan" the three after it, hence {5, 3}. The report gives
    // the length of what was replaced, 3, and not that of the new text, 2.
    EXPECT_EQ(controller->reports.back().range, NSMakeRange(5, 3))
        << "the marked range is what the text replaced";
    EXPECT_FALSE(view->ttTextStorage()->isEditingOrConvertingMarkedText(false));

    // Without an editor (the preview) the notices carry no object.
    auto preview = SVMacBaseTextView::make(NSMakeRect(0, 0, 200, 100));
    // The preview comes from neither showNote nor viewOf, so it gets a bare TTTextStorage that no
    // controller or note stands behind.
    preview->layoutManager()->replaceTextStorage(TTTextStorage::make());
    preview->setMarkedText(NSAttributedString(u"x"), NSMakeRange(1, 0), NSMakeRange(NSNotFound, 0));
    // The earlier mark and unmark count too, as the same observer is still listening; this is the
    // third notice.
    ASSERT_EQ(notices.received.size(), 3u);
    EXPECT_EQ(notices.received.back().name, kSVTextViewDidMarkTextNotification);
    EXPECT_TRUE(notices.received.back().object.isNil());
}

TEST_F(TypingTest, FocusMovingToAnotherTextViewCollapsesTheSelectionTheTableControllerReads) {
    auto noteView = viewOf<AttachmentsTextView>(NSAttributedString("Before [table] after"));
    auto cellView = TableColumnTextView::make(NSMakeRect(0, 0, 100, 20));
    // Both views must share one editor, because it is the editor that remembers which view gave up
    // the focus.
    cellView->setEditorController(editor);
    cellView->setString(u"cell text");
    auto window = NSWindow::make();
    window->contentView()->addSubview(noteView);
    window->contentView()->addSubview(cellView);

    struct Case {
        NSRange selection;
        NSRange expectedSelection;
        NSUInteger expectedLength;
        bool expectedUpdated;
    };
    // A selection of 9 characters collapses to its start and leaves its length behind. An empty
    // one has nothing to remember, so the flag must stay false.
    for (const Case& c : {Case{NSMakeRange(2, 9), NSMakeRange(2, 0), 9, true},
                          Case{NSMakeRange(3, 0), NSMakeRange(3, 0), 0, false}}) {
        // The bookkeeping is cleared for each case, or the 9 and the flag from the first would
        // still be there when the second expects 0 and false.
        noteView->setDidUpdateTextViewSelectedRange(false);
        noteView->setPreviousSelectedRangeLength(0);
        ASSERT_TRUE(window->makeFirstResponder(noteView));
        noteView->setSelectedRange(c.selection);
        // This focus change is the step under test: it makes the note view collapse its selection
        // and store the old length.
        ASSERT_TRUE(window->makeFirstResponder(cellView));
        EXPECT_EQ(editor->previousTextViewToResignFirstResponder(), noteView);
        EXPECT_EQ(noteView->selectedRange(), c.expectedSelection);
        EXPECT_EQ(noteView->previousSelectedRangeLength(), c.expectedLength);
        EXPECT_EQ(noteView->didUpdateTextViewSelectedRange(), c.expectedUpdated);
    }

    // The collapsed selection still covers the table for the table controller, once.
    ASSERT_TRUE(window->makeFirstResponder(noteView));
    noteView->setSelectedRange(NSMakeRange(2, 9));
    ASSERT_TRUE(window->makeFirstResponder(cellView));
    // The text holds no real table; the ranges are just positions. The remembered selection covers
    // 2 to 10, so 15 lies outside and 8 inside.
    EXPECT_FALSE(tableIsInNoteSelection(*noteView, NSMakeRange(15, 1)));
    EXPECT_TRUE(noteView->didUpdateTextViewSelectedRange()) << "a table outside leaves the bookkeeping";
    EXPECT_TRUE(tableIsInNoteSelection(*noteView, NSMakeRange(8, 1)));
    EXPECT_FALSE(noteView->didUpdateTextViewSelectedRange());
    EXPECT_EQ(noteView->previousSelectedRangeLength(), 0u);
    // The same range as the hit above now misses, because the remembered length was used up and
    // only {2, 0} is left.
    EXPECT_FALSE(tableIsInNoteSelection(*noteView, NSMakeRange(8, 1)));
}

TEST_F(TypingTest, ScriptLevelsOfTheTypingAttributesScaleTheFontWhenTheyLeaveOrReachZero) {
    auto view = viewOf<AttachmentsTextView>(NSAttributedString(""));
    NSAttributes typing = view->typingAttributes();
    // A size of 20 makes the scaling easy to read: the raised or lowered size of 15 is three
    // quarters of it.
    typing[NSFontAttributeName] = NSAny(NSFont::fontWithName("Helvetica", 20));
    view->setTypingAttributes(typing);
    struct Step {
        const char* action;
        int64_t level; // 0: no level
        CGFloat fontSize;
    };
    // Each step starts from the result of the one before, so the order can't be changed. Going
    // from level 0 to 1 shrinks 20 to 15, 1 to 2 and back leaves the size alone, and returning to
    // 0 restores 20. Level -1 shrinks it again and unscript: undoes that.
    const std::vector<Step> steps = {{"superscript:", 1, 15}, {"superscript:", 2, 15}, {"subscript:", 1, 15},
                                     {"subscript:", 0, 20},   {"subscript:", -1, 15},  {"unscript:", 0, 20}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        ASSERT_TRUE(view->performAction(step.action, nullptr));
        const NSAttributes now = view->typingAttributes();
        const NSAny& level = NSDictionaryValue(now, TTAttributeNameSuperscript);
        // A missing key counts as 0 here; the next check makes sure that level 0 is stored as no
        // key at all.
        EXPECT_EQ(level.isNil() ? 0 : level.integerValue(), step.level);
        EXPECT_EQ(step.level == 0, level.isNil()) << "level 0 is no key";
        EXPECT_DOUBLE_EQ(NSDictionaryValue(now, NSFontAttributeName).object<NSFont>()->pointSize(),
                         step.fontSize);
    }
}

TEST_F(TypingTest, StrikethroughFollowsTheFirstSelectedCharacterAcrossEveryRange) {
    NSMutableAttributedString text(NSAttributedString(u"abc def ghi"));
    // Only "abc" is struck at first, so the two ranges selected below, "abc" and "ghi", begin in
    // different states.
    text.addAttribute(TTAttributeNameStrikethrough, NSAny(true), NSMakeRange(0, 3));
    auto view = viewOf<AttachmentsTextView>(NSAttributedString(text));
    view->setSelectedRanges({NSMakeRange(0, 3), NSMakeRange(8, 3)});
    // Reads the note's text anew on each call, so the checks show what reached the note and not
    // just what the view displays.
    auto struck = [&](NSUInteger index) {
        return note->attributedString().attribute(TTAttributeNameStrikethrough, index).boolValue();
    };

    // The first selected character is struck, so the command switches off for both ranges, though
    // "ghi" was never struck. The next call finds it unstruck and switches both on.
    view->strikethrough(nullptr);
    EXPECT_FALSE(struck(0));
    EXPECT_FALSE(struck(9));
    EXPECT_FALSE(NSDictionaryValue(view->typingAttributes(), TTAttributeNameStrikethrough).boolValue());
    view->strikethrough(nullptr);
    EXPECT_TRUE(struck(0));
    EXPECT_TRUE(struck(9));
    EXPECT_FALSE(struck(5)) << "between the ranges nothing changes";
    EXPECT_TRUE(NSDictionaryValue(view->typingAttributes(), TTAttributeNameStrikethrough).boolValue());

    // An empty selection toggles what is typed next (after the unstruck space: struck).
    view->setSelectedRange(NSMakeRange(4, 0));
    view->strikethrough(nullptr);
    EXPECT_TRUE(NSDictionaryValue(view->typingAttributes(), TTAttributeNameStrikethrough).boolValue());
    view->strikethrough(nullptr);
    EXPECT_FALSE(NSDictionaryValue(view->typingAttributes(), TTAttributeNameStrikethrough).boolValue());
    // With only a caret the text itself is left alone: the "d" at 4 is still unstruck after both
    // toggles.
    EXPECT_FALSE(struck(4));
}

TEST_F(TypingTest, RemoveStyleClearsWholeParagraphsExceptInBodyTextAndKeepsAttachments) {
    auto heading = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleHeading);
    NSMutableAttributedString text;
    text.appendAttributedString(
        NSAttributedString(u"Heading line\n", {{TTAttributeNameParagraphStyle, NSAny(heading->copy())},
                                               {TTAttributeNameFontHints, NSAny(int64_t{TTFontHintBold})}}));
    text.appendAttributedString(
        NSAttributedString(u"Body words here", {{TTAttributeNameUnderline, NSAny(true)}}));
    note = noteWithText(NSAttributedString(text));
    // The attachment has to be in the note before it is shown, which is why this test does the
    // steps of viewOf itself. It sets no editor, so that pointer stays null here.
    auto photo = appendAttachment(note, "public.png", "p.png", "P");
    auto view = showNote<AttachmentsTextView>(note, controller);
    // The heading with its line break fills 0 to 12, so body text starts at 13. The first range
    // touches only three letters of the heading, and the second covers "word" in "words", 18 to
    // 21.
    view->setSelectedRanges({NSMakeRange(2, 3), NSMakeRange(18, 4)});
    view->removeStyle(nullptr);
    const NSAttributedString after = note->attributedString();
    EXPECT_TRUE(after.attribute(TTAttributeNameFontHints, 0).isNil())
        << "the heading paragraph is cleared whole";
    // Index 11 is the last letter of the heading, well outside the selected 2 to 4, so its cleared
    // hint shows that the whole paragraph was taken.
    EXPECT_TRUE(after.attribute(TTAttributeNameFontHints, 11).isNil());
    auto style = after.attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    EXPECT_TRUE(!style || style->style() == TTParagraphStyleBody);
    EXPECT_TRUE(after.attribute(TTAttributeNameUnderline, 13).boolValue())
        << "body text outside the selection keeps its style";
    EXPECT_TRUE(after.attribute(TTAttributeNameUnderline, 17).boolValue());
    // The edges on both sides are checked: the space at 17 and the "s" at 22 keep their underline,
    // while 18 loses it.
    EXPECT_TRUE(after.attribute(TTAttributeNameUnderline, 18).isNil());
    EXPECT_TRUE(after.attribute(TTAttributeNameUnderline, 22).boolValue());

    // A selection that ends at the end of the text, over the attachment.
    const NSUInteger end = after.length();
    // The attachment is the last character, at end - 1. Clearing styles there must not take away
    // the attribute that holds it, or the picture would be lost from the text.
    view->setSelectedRange(NSMakeRange(end - 3, 3));
    view->removeStyle(nullptr);
    auto model =
        note->attributedString().attribute(TTNSAttachmentAttributeName, end - 1).object<TTAttachment>();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->identifier(), photo->identifier());
    EXPECT_TRUE(note->attributedString().attribute(TTAttributeNameUnderline, end - 2).isNil());

    // With no characters selected the command empties the typing attributes instead.
    view->setSelectedRange(NSMakeRange(3, 0));
    view->removeStyle(nullptr);
    EXPECT_TRUE(view->typingAttributes().empty());
}

TEST_F(TypingTest, FormattingCommandsBecomeTheNotesOwnFormatting) {
    auto view = viewOf<AttachmentsTextView>(NSAttributedString("plain words"));
    view->setSelectedRange(NSMakeRange(0, 5));
    // The note stores its own underline attribute while the text view shows the AppKit one, so
    // both are checked after the command.
    view->underline(nullptr);
    EXPECT_TRUE(note->attributedString().attribute(TTAttributeNameUnderline, 0).boolValue());
    EXPECT_TRUE(note->attributedString().attribute(TTAttributeNameUnderline, 6).isNil());
    EXPECT_EQ(view->textStorage()->attribute(NSUnderlineStyleAttributeName, 0).integerValue(),
              NSUnderlineStyleSingle)
        << "and the text shows it";
    view->underline(nullptr);
    // Switching off removes the attribute; it doesn't store a false value.
    EXPECT_TRUE(note->attributedString().attribute(TTAttributeNameUnderline, 0).isNil());

    view->alignCenter(nullptr);
    auto style =
        note->attributedString().attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), TTTextAlignmentCenter);

    EXPECT_FALSE(controller->userChangedWritingDirection());
    view->makeBaseWritingDirectionRightToLeft(nullptr);
    EXPECT_TRUE(controller->userChangedWritingDirection());
    // The style is fetched again, because the object read above describes the paragraph before the
    // direction changed.
    style = note->attributedString().attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
    EXPECT_EQ(style->writingDirection(), TTWritingDirectionRightToLeft);
    EXPECT_EQ(flagsSet(*view->ttTextStorage()), std::vector<std::string>{});

    // The font panel tells every view before and after it changes a font.
    auto storage = view->ttTextStorage();
    NSNotificationCenter::defaultCenter()->postNotificationName(SVMFontPanelWillChangeFontNotification);
    // The characters 0 to 4 are still selected, so the font panel is taken to change the note's
    // content. Later, with only a caret at 3, the same notification raises the flag for the typing
    // attributes.
    EXPECT_EQ(flagsSet(*storage), std::vector<std::string>{"isChangingNoteContentFontByFontPanel"});
    // The second notification takes the flag down again. It has to come before the next pair, or
    // the flags of both cases would mix.
    NSNotificationCenter::defaultCenter()->postNotificationName(SVMFontPanelDidChangeFontNotification);
    view->setSelectedRange(NSMakeRange(3, 0));
    NSNotificationCenter::defaultCenter()->postNotificationName(SVMFontPanelWillChangeFontNotification);
    EXPECT_EQ(flagsSet(*storage), std::vector<std::string>{"isChangingTypingAttributeFontByFontPanel"});
    NSNotificationCenter::defaultCenter()->postNotificationName(SVMFontPanelDidChangeFontNotification);
    EXPECT_EQ(flagsSet(*storage), std::vector<std::string>{});

    // The least that validation needs: an item that knows just its action, here one that note text
    // views must refuse.
    struct RefuseFormatting : NSObject, NSValidatedUserInterfaceItem {
        std::string action() const override { return "changeLayoutOrientation:"; }
    } orientation;
    EXPECT_FALSE(view->validateUserInterfaceItem(orientation));
}

TEST_F(TypingTest, TypingAttributesAreNeverNilAndTheKeyboardDecidesWordSpacing) {
    auto view = viewOf<AttachmentsTextView>(NSAttributedString(""));
    // The capture has to exist before the call whose message it should catch.
    SVLogCapture log;
    view->setTypingAttributes(std::optional<NSAttributes>());
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "Setting text view typingAttributes to nil."));
    // An absent value is logged as an error and then treated as an empty dictionary, so readers of
    // the typing attributes always get one.
    EXPECT_TRUE(view->typingAttributes().empty());

    NSTextInputContext::standin_registerInputSource("keyboard.english", "en_GB");
    NSTextInputContext::standin_registerInputSource("keyboard.japanese", "ja_JP");
    auto input = NSTextInputContext::make();
    input->setSelectedKeyboardInputSource("keyboard.english");
    NSTextInputContext::setCurrentInputContext(input);
    // Called directly here, whereas the change to the Japanese keyboard further down reaches the
    // view through the posted notice alone.
    view->keyboardLocaleChanged(nullptr);
    EXPECT_TRUE(view->languageHasSpaces());
    input->setSelectedKeyboardInputSource("keyboard.japanese"); // posts the keyboard change
    EXPECT_FALSE(view->languageHasSpaces());
    view->insertText(std::u16string(u"\u3042"));
    ASSERT_FALSE(controller->reports.empty());
    // The value travels with the report, so the controller learns that the text was typed in a
    // language without spaces between words.
    EXPECT_FALSE(controller->reports.back().languageHasSpaces);
    NSTextInputContext::setCurrentInputContext(nullptr);
    view->keyboardLocaleChanged(nullptr);
    // Without an input context there is no keyboard to ask, and the view falls back to a language
    // with spaces.
    EXPECT_TRUE(view->languageHasSpaces());
}
