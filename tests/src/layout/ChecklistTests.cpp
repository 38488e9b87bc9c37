// Checklist buttons: one per checklist paragraph, following its done state, placed beside its first
// line; a press changes the note only where the text view may be edited.
#include "LayoutFixture.h"

#include <cmath>

#include "appkit/NSEvent.h"

namespace {

// Builds small notes, shows them in the fixture's text view and checks the done-state buttons the
// layout manager keeps for them. A test changes the text storage, scrolls or sends a mouse press,
// draws again and then compares the buttons with the note, because the buttons catch up at a draw.
// Buttons are held as shared pointers, so comparing two lists of them asks whether the same
// objects were kept, not whether they look alike. The view, layout manager and controller belong
// to the fixture, and the two tests that run through a table of notes rebuild them before each
// case.
std::vector<bool> doneStates(const std::vector<std::shared_ptr<SVTodoButton>>& buttons) {
    std::vector<bool> states;
    for (const auto& button : buttons)
        states.push_back(button->isDone());
    return states;
}

} // namespace

// Gives a test two independent readings of the done states: buttons() asks the layout manager,
// noteDoneStates() reads the paragraph styles in the text. Comparing both shows when a press has
// reached one side and not the other.
class ChecklistTest : public LayoutTest {
protected:
    // Asks for the whole text, so buttons that are hidden because their paragraph is scrolled out
    // are returned as well. The tests index the result in text order.
    std::vector<std::shared_ptr<SVTodoButton>> buttons() const {
        return layoutManager->todoButtonsForCharacterRange(NSMakeRange(0, textView->textStorage()->length()));
    }
    std::vector<bool> noteDoneStates() const {
        std::vector<bool> states;
        auto storage = textView->textStorage();
        // The block runs once per run of equal style, not once per paragraph. Neighbouring items
        // are counted separately as long as their styles differ, even when both are done, as in
        // the expected {true, true, false} of the press test.
        storage->enumerateAttribute(TTAttributeNameParagraphStyle, NSMakeRange(0, storage->length()), {},
                                    [&](const NSAny& value, NSRange, bool&) {
                                        auto style = value.object<TTParagraphStyle>();
                                        // Text without a paragraph style yields a null pointer
                                        // here and is passed over, just like titles and body text.
                                        if (style && style->isChecklist())
                                            states.push_back(style->todo()->isDone());
                                    });
        return states;
    }
    void press(const std::shared_ptr<SVTodoButton>& button, NSEventModifierFlags modifiers) {
        auto event = NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSZeroPoint, modifiers);
        // The event is handed to the button and also set as the application's current event, so
        // its modifiers can be read either way. It is cleared afterwards so that a later draw or
        // press does not find an old event.
        NSApplication::sharedApplication()->setCurrentEvent(event);
        button->mouseDown(event);
        NSApplication::sharedApplication()->setCurrentEvent(nullptr);
    }
};

TEST_F(ChecklistTest, ButtonsFollowTheirParagraphsDoneState) {
    show(NoteTextBuilder()
             .paragraph("Groceries")
             .checklistItem("Bread", false)
             .checklistItem("Milk", true)
             .paragraph("Notes in between")
             .checklistItem("Eggs", false));
    auto placed = buttons();
    // Stops the test here if the count is wrong, because the lines below index into the list.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(doneStates(placed), (std::vector<bool>{false, true, false}));
    for (const auto& button : placed) {
        EXPECT_EQ(button->superview(), textView);
        EXPECT_FALSE(button->isHidden());
        // The layout manager files a shown button under its view identifier; at() throws if that
        // key is absent, which fails the test.
        EXPECT_EQ(layoutManager->activeSupplementalViews().at(button->viewIdentifier()), button);
    }

    // The paragraph's state changes (another device ticked it): the next draw follows.
    auto tracked = placed[0]->trackedParagraph();
    // The paragraph's range is asked from the tracked paragraph when it is needed, so the test
    // does not have to count characters.
    ASSERT_TRUE(tracked);
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage());
    ASSERT_TRUE(controller->textController()->setDone(true, tracked->characterRange(), *storage));
    ASSERT_TRUE(controller->textController()->setDone(false, placed[1]->trackedParagraph()->characterRange(),
                                                      *storage));
    display();
    // Shared pointers are compared here: the draw must update the existing buttons and not replace
    // them. Bread goes from false to true, Milk from true to false, and Eggs is left alone, which
    // gives {true, false, false}.
    EXPECT_EQ(buttons(), placed);
    EXPECT_EQ(doneStates(placed), (std::vector<bool>{true, false, false}));
}

TEST_F(ChecklistTest, ButtonSitsBesideTheFirstLineOnTheSideTheTextStarts) {
    // A natural direction is the paragraph's own (its first strong character), whatever the
    // interface's direction.
    using Direction = NSUserInterfaceLayoutDirection;
    // The direction field is the paragraph's own setting, interface is that of the application,
    // and leftToRight is the answer the button must give.
    struct Case {
        const char* name;
        const char* text;
        int32_t direction;
        CGFloat zoom;
        Direction interface;
        bool leftToRight;
    };
    // The natural rows set text against interface: Hebrew in a left-to-right interface must give
    // false and Latin in a right-to-left one true, so a button that followed the interface would
    // fail. Digits have no strong direction, so "12" before Hebrew does not make the paragraph
    // left to right.
    const Case cases[] = {
        {"left to right", "Item", TTWritingDirectionLeftToRight, 1, Direction::LeftToRight, true},
        {"right to left", "Item", TTWritingDirectionRightToLeft, 1, Direction::LeftToRight, false},
        {"zoomed twice", "Item", TTWritingDirectionLeftToRight, 2, Direction::LeftToRight, true},
        {"natural Hebrew", "\u05e9\u05dc\u05d5\u05dd", TTWritingDirectionNatural, 1, Direction::LeftToRight,
         false},
        {"natural Arabic, zoomed", "\u062e\u0628\u0632", TTWritingDirectionNatural, 2, Direction::LeftToRight,
         false},
        {"natural Arabic, then Latin", "\u062e\u0628\u0632 and milk", TTWritingDirectionNatural, 1,
         Direction::LeftToRight, false},
        {"natural digits, then Hebrew", "12 \u05e9\u05dc\u05d5\u05dd", TTWritingDirectionNatural, 1,
         Direction::LeftToRight, false},
        {"natural Latin, then Hebrew", "Bread \u05e9\u05dc\u05d5\u05dd", TTWritingDirectionNatural, 1,
         Direction::RightToLeft, true},
        {"natural Latin in a right-to-left interface", "Item", TTWritingDirectionNatural, 1,
         Direction::RightToLeft, true},
        {"explicit left to right over Hebrew", "\u05e9\u05dc\u05d5\u05dd", TTWritingDirectionLeftToRight, 1,
         Direction::LeftToRight, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework calls SetUp once before the body and TearDown once after it. Calling
        // them here in reverse order gives each case a new fixture and keeps the calls paired.
        TearDown();
        SetUp();
        // Set in every case and before the note is shown, so no case is laid out with the
        // direction of the one before.
        NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(c.interface);
        show(NoteTextBuilder().paragraph("Title").checklistItem(c.text, false, c.direction));
        layoutManager->setChecklistZoomFactor(c.zoom);
        // Placed from the height it had before: the second draw at a new zoom centres it.
        display();
        display();

        auto placed = buttons();
        ASSERT_EQ(placed.size(), 1u);
        const NSRect frame = placed[0]->frame();
        // The button is a square that grows with the zoom: 16 points at zoom 1, 32 at zoom 2.
        EXPECT_EQ(frame.size, NSMakeSize(16 * c.zoom, 16 * c.zoom));
        const NSRange item = placed[0]->trackedParagraph()->characterRange();
        const NSPoint origin = textView->textContainerOrigin();
        // Line rectangles are in the text container's coordinates while the button's frame is in
        // the text view's. Adding the container origin brings both into the same system.
        const NSRect used = NSOffsetRect(layoutManager->lineFragmentUsedRectForGlyphAtIndex(item.location),
                                         origin.x, origin.y);
        // Where the item's first glyph is drawn: the button sits on that side of the text.
        const NSRect glyph = NSOffsetRect(layoutManager->boundingRectForGlyphRange(
                                              NSMakeRange(item.location, 1), textView->textContainer()),
                                          origin.x, origin.y);
        // The used rectangle includes this padding at both ends, so the text itself begins one
        // padding further in.
        const CGFloat padding = textView->textContainer()->lineFragmentPadding();
        EXPECT_EQ(placed[0]->isLeftToRight(), c.leftToRight);
        if (c.leftToRight) {
            // The gap to the text is 4 points at either zoom. With a used rectangle starting at x
            // = 30 and a padding of 5, the text starts at 35 and the button must end at 31.
            EXPECT_DOUBLE_EQ(NSMaxX(frame) + 4, NSMinX(used) + padding);
            EXPECT_LE(NSMaxX(frame), NSMaxX(glyph));
        } else {
            // On the right the gap is 1 point. With a used rectangle ending at x = 200 and a
            // padding of 5, the text ends at 195 and the button must start at 196.
            EXPECT_DOUBLE_EQ(NSMinX(frame) - 1, NSMaxX(used) - padding);
            EXPECT_GE(NSMinX(frame), NSMaxX(glyph) - 1);
        }
        // Allows for rounding when the button is centred on its line: 1 point at zoom 1, 1.5
        // points at zoom 2.
        EXPECT_LE(std::abs(NSMidY(frame) - NSMidY(used)), 0.5 * c.zoom + 0.5);
    }
}

TEST_F(ChecklistTest, PressChangesTheNoteOnlyWhereItMayBeEdited) {
    // The pressed field is an index into the buttons, and expected lists the done states of all
    // three items after the press.
    struct Case {
        const char* name;
        bool editable;
        NSEventModifierFlags modifiers;
        size_t pressed;
        std::vector<bool> expected;
        bool textDidChange;
    };
    const std::vector<bool> start{false, true, false};
    // All cases start from {false, true, false}. In the editor a click flips the pressed item, so
    // index 1 gives {false, false, false}. A command-click flips it too, but the delegate must not
    // be told of a text change. In the preview neither press may alter anything.
    const Case cases[] = {
        {"preview, click", false, 0, 0, start, false},
        {"preview, command-click", false, NSEventModifierFlagCommand, 0, start, false},
        {"preview, command-click on a done item", false, NSEventModifierFlagCommand, 1, start, false},
        {"editor, click", true, 0, 0, {true, true, false}, true},
        {"editor, click on a done item", true, 0, 1, {false, false, false}, true},
        {"editor, command-click", true, NSEventModifierFlagCommand, 2, {false, true, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        show(NoteTextBuilder()
                 .checklistItem("Bread", start[0])
                 .checklistItem("Milk", start[1])
                 .checklistItem("Eggs", start[2]));
        auto delegate = std::make_shared<EditingDelegate>();
        // This delegate is the one difference between the editor cases and the preview cases; the
        // note and its buttons are the same.
        if (c.editable)
            textView->setDelegate(delegate);
        auto placed = buttons();
        ASSERT_EQ(placed.size(), 3u);

        press(placed[c.pressed], c.modifiers);
        display();
        // The text and the buttons are checked separately, since a button could flip its own mark
        // without the note following, or the other way round.
        EXPECT_EQ(noteDoneStates(), c.expected);
        EXPECT_EQ(doneStates(buttons()), c.expected);
        EXPECT_EQ(delegate->changes, c.textDidChange ? 1 : 0);
    }
}

TEST_F(ChecklistTest, StaleButtonsOfManualRenderingAreCleanedUp) {
    show(NoteTextBuilder().checklistItem("Bread", false));
    auto storage = textView->textStorage();
    auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
    // Done, while the note's own item is not. A button that reports done further down must
    // therefore have taken its state from the style passed in and not from the text.
    style->setTodo(TTTodo::make({}, true));
    const NSRange range = NSMakeRange(0, storage->length());
    // A checklist paragraph the text controller does not track (a rendering of other text).
    layoutManager->prepareForScreenshotWithVisibleRange(range);
    auto first = layoutManager->drawTodoViewForListRange(range, style->copy(), NSAny(), NSZeroPoint);
    auto second = layoutManager->drawTodoViewForListRange(range, style->copy(), NSAny(), NSZeroPoint);
    ASSERT_TRUE(first && second);
    // Manual drawing does not reuse a button: two calls for the same range give two objects.
    // Neither is bound to a tracked paragraph, so the identifier is empty.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->viewIdentifier().empty());
    EXPECT_TRUE(second->isDone());

    layoutManager->cleanUpAfterScreenshot();
    EXPECT_FALSE(first->superview());
    EXPECT_FALSE(second->superview());
    // The clean-up also drops the button of the tracked paragraph, not just the two made by hand,
    // which is why another draw is needed before the count is 1 again.
    EXPECT_TRUE(layoutManager->activeSupplementalViews().empty());
    EXPECT_FALSE(layoutManager->shouldManuallyRenderSeparateSubviews());
    // The tracked paragraph's button is made anew at the next draw.
    display();
    EXPECT_EQ(buttons().size(), 1u);
}

TEST_F(ChecklistTest, ButtonsHideAndShowWithTheirParagraphs) {
    show(NoteTextBuilder().checklistItem("Bread", false).paragraphs(80));
    auto placed = buttons();
    ASSERT_EQ(placed.size(), 1u);
    // Copied before scrolling, so that the lookups below use the same key for the hidden and the
    // shown state.
    const std::string identifier = placed[0]->viewIdentifier();

    scrollTo(600);
    EXPECT_TRUE(placed[0]->isHidden());
    // Scrolling out moves the button from the active to the hidden views under the same
    // identifier. It remains a subview of the text view and can be shown again without being
    // rebuilt.
    EXPECT_EQ(layoutManager->hiddenSupplementalViews().count(identifier), 1u);
    EXPECT_EQ(placed[0]->superview(), textView);

    scrollTo(0);
    EXPECT_FALSE(placed[0]->isHidden());
    EXPECT_EQ(layoutManager->activeSupplementalViews().count(identifier), 1u);
    EXPECT_EQ(buttons(), placed);
}

// A scroll only looks at the views whose text was or is visible: far jumps, jumps back and an edit
// that moves every view must still leave exactly the visible ones shown.
TEST_F(ChecklistTest, AfterJumpsAndAnEditExactlyTheViewsOfVisibleTextAreShown) {
    auto middle = newAttachment(kRecordingUTI);
    show(NoteTextBuilder()
             .checklistItem("Top", false)
             .paragraphs(60)
             .attachment(*middle)
             .paragraphs(60)
             .checklistItem("Bottom", true)
             .paragraphs(20));
    const CGFloat middleY = yOfAttachment(middle);
    // Visits the middle and then the end so that the attachment's view and the bottom button have
    // been made by a draw before the test asks for them.
    scrollTo(middleY);
    scrollTo(textView->frame().size.height - 300);
    auto placed = buttons();
    ASSERT_EQ(placed.size(), 2u);
    auto top = placed[0], bottom = placed[1];
    auto view = viewOf(middle);
    ASSERT_TRUE(view);
    struct Stop {
        const char* name;
        CGFloat y;
        bool topShown, middleShown, bottomShown;
    };
    const CGFloat end = textView->frame().size.height - 300;
    // The first stop is where the view already stands; the others jump over long stretches of
    // text. The last one stops 100 points above the attachment, which must still count as visible.
    const Stop stops[] = {
        {"bottom", end, false, false, true},
        {"top, far from the last stop", 0, true, false, false},
        {"middle", middleY, false, true, false},
        {"bottom again", end, false, false, true},
        {"middle again", middleY - 100, false, true, false},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        scrollTo(stop.y);
        EXPECT_EQ(!top->isHidden(), stop.topShown);
        EXPECT_EQ(!view->isHidden(), stop.middleShown);
        EXPECT_EQ(!bottom->isHidden(), stop.bottomShown);
    }

    // Forty lines above everything: the middle view's text moves out of the visible area without
    // a scroll, the top button's text into it.
    scrollTo(middleY);
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage());
    std::u16string lines;
    for (int i = 0; i < 40; ++i)
        lines += u"Inserted line\n";
    // Inserts 40 lines of 14 characters, 560 in all, in front of "Top", so the stored range of
    // every view behind them is out of date by that amount.
    storage->replaceCharactersInRange(NSMakeRange(0, 0), lines);
    display();
    // This is the old offset, where the attachment no longer is. Asking for its position again two
    // lines below gives the new one.
    scrollTo(middleY);
    EXPECT_TRUE(view->isHidden());
    scrollTo(yOfAttachment(middle));
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(top->isHidden());
    EXPECT_TRUE(bottom->isHidden());
}

// Checklist items come and go by the hundred (pasted, scrolled through, deleted) while the note is
// shown: the buttons that stayed, and those of items pasted again, still hide and show exactly
// with their paragraphs.
TEST_F(ChecklistTest, ButtonsHideAndShowAfterManyItemsCameAndWent) {
    show(NoteTextBuilder()
             .checklistItem("Top", false)
             .paragraphs(60)
             .checklistItem("Bottom", true)
             .paragraphs(20));
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage());
    ASSERT_TRUE(storage);
    // Going to the end and back makes both buttons, and leaves the view at the top.
    scrollTo(textView->frame().size.height - 300);
    scrollTo(0);
    auto kept = buttons();
    ASSERT_EQ(kept.size(), 2u);
    auto top = kept[0], bottom = kept[1];
    const NSUInteger pasteAt = 4; // after "Top\n"

    // Each item's button is checked at a stop where its paragraph is the first line shown.
    auto scrollThroughPasted = [&](NSRange pasted) {
        size_t checked = 0;
        // In a round of 1450 pasted characters the stops are at 4, 615 and 1218; the next index,
        // 1820, lies past the end at 1454. That makes three stops, just what the callers' "more
        // than 2" requires.
        for (NSUInteger index = pasted.location; index < NSMaxRange(pasted);) {
            // An empty range is widened to the paragraph around it, so an index in the middle of
            // an item, such as 615, still yields the whole item.
            NSRange paragraph = NSString::paragraphRangeForRange(storage->string(), NSMakeRange(index, 0));
            scrollTo(layoutManager->lineFragmentRectForGlyphAtIndex(paragraph.location).origin.y +
                     textView->textContainerOrigin().y);
            auto shown = layoutManager->todoButtonsForCharacterRange(paragraph);
            EXPECT_EQ(shown.size(), 1u) << "paragraph at " << index;
            for (const auto& button : shown)
                EXPECT_FALSE(button->isHidden()) << "paragraph at " << index;
            // At the first stop "Top" is the line right above and its button may still show. From
            // index 300 on it must be hidden.
            EXPECT_TRUE(top->isHidden() || index < 300);
            ++checked;
            index = NSMaxRange(paragraph) + 600; // some forty paragraphs on
        }
        return checked;
    };

    // Items as a paste brings them: each paragraph with its own tracking identifier.
    NSMutableAttributedString pasted;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        pasted = NSMutableAttributedString();
        for (int i = 0; i < 120; ++i) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
            style->setTodo(TTTodo::make({}, i % 2 == 0));
            style->setTrackingUUID(NSUUID().UUIDString());
            pasted.appendAttributedString(
                NSAttributedString("Pasted " + std::to_string(round) + "." + std::to_string(i) + "\n",
                                   {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        // After the insertion this range covers exactly the pasted text, and it is used again
        // below to delete it. It stays valid because nothing else edits the note in between.
        const NSRange range = NSMakeRange(pasteAt, pasted.length());
        storage->replaceCharactersInRange(NSMakeRange(pasteAt, 0), pasted);
        textView->didChangeText();
        // The view's height must follow the text before the next scroll, because the bottom stop
        // is worked out from the frame.
        textView->sizeToFit();
        display();
        EXPECT_GT(scrollThroughPasted(range), 2u);
        // The two kept buttons and one for each of the three stops make at least 5.
        EXPECT_GT(buttons().size(), 4u);
        storage->replaceCharactersInRange(range, std::u16string());
        textView->didChangeText();
        textView->sizeToFit();
        display();
        EXPECT_EQ(buttons().size(), 2u);
        // What the layout manager counts hidden is what is hidden, and the next scrolls follow it.
        const auto told = layoutManager->hiddenSupplementalViewIdentifiers();
        // Where the view stands after the deletion is not fixed, so the test compares the layout
        // manager's record with the button itself instead of expecting a given state.
        EXPECT_EQ(told.count(top->viewIdentifier()) == 1, top->isHidden());
        EXPECT_EQ(told.count(bottom->viewIdentifier()) == 1, bottom->isHidden());
        scrollTo(textView->frame().size.height - 300);
        EXPECT_TRUE(top->isHidden());
        EXPECT_FALSE(bottom->isHidden());
        scrollTo(0);
        EXPECT_FALSE(top->isHidden());
        EXPECT_TRUE(bottom->isHidden());
    }

    struct Stop {
        const char* name;
        bool atTop;
    };
    for (const Stop stop : {Stop{"bottom", false}, Stop{"top", true}, Stop{"bottom again", false}}) {
        SCOPED_TRACE(stop.name);
        scrollTo(stop.atTop ? 0 : textView->frame().size.height - 300);
        EXPECT_EQ(top->isHidden(), !stop.atTop);
        EXPECT_EQ(bottom->isHidden(), stop.atTop);
        const auto hidden = layoutManager->hiddenSupplementalViewIdentifiers();
        // At the top the bottom button is the hidden one, and the reverse at the bottom. The set
        // of identifiers and the map of hidden views must agree on it.
        EXPECT_EQ(hidden.count((stop.atTop ? bottom : top)->viewIdentifier()), 1u);
        EXPECT_EQ(hidden.count((stop.atTop ? top : bottom)->viewIdentifier()), 0u);
        EXPECT_EQ(
            layoutManager->hiddenSupplementalViews().count((stop.atTop ? bottom : top)->viewIdentifier()),
            1u);
    }

    // The last items pasted again: their buttons are made anew and follow their paragraphs too.
    scrollTo(0);
    // The same attributed string as in the last round, so the items return with the tracking
    // identifiers they had before they were deleted.
    storage->replaceCharactersInRange(NSMakeRange(pasteAt, 0), pasted);
    textView->didChangeText();
    textView->sizeToFit();
    display();
    EXPECT_GT(scrollThroughPasted(NSMakeRange(pasteAt, pasted.length())), 2u);
    scrollTo(0);
    // Looks at the second half of the pasted text, characters 729 to 1453, which is far below the
    // visible area when the view is at the top.
    for (const auto& button : layoutManager->todoButtonsForCharacterRange(
             NSMakeRange(pasteAt + pasted.length() / 2, pasted.length() / 2)))
        EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(top->isHidden());
}
