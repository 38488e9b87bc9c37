// The text view's editing commands: moves by word, line and document (also from keys with
// modifiers), word deletes, cut and delete, smart delete, and the drag insertion indicator.
#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"
#include "appkit/NSPasteboard.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include <gtest/gtest.h>

namespace {

// Puts a caret or a selection into a fresh view, sends a command directly, by name or as a key
// press, and compares the selection, text or pasteboard that results. The expected line moves
// count on a view wide enough for the sample text to break just at its newline. The application
// and the general pasteboard are shared between tests, so beeps are compared as a difference and
// the pasteboards are reset after the cut.
std::shared_ptr<NSTextView> viewWith(std::u16string_view text, CGFloat width = 400) {
    auto view = NSTextView::make(NSMakeRect(0, 0, width, 300));
    view->setString(text);
    return view;
}

// Sends one UTF-16 unit as a key press straight to keyDown. The arrow and page keys are single
// units as well, so they take the same path as letters.
void key(NSTextView& view, char16_t character, NSEventModifierFlags flags = 0) {
    view.keyDown(NSEvent::keyEvent(NSEventType::KeyDown, std::u16string(1, character), flags));
}

TEST(TextViewEditing, MovesByWordLineAndDocument) {
    auto view = viewWith(u"one two, three\nfour");
    // The caret to start from, the action name with its colon, and the selection expected
    // afterwards, which has length 0 for moves that do not extend.
    struct Case {
        NSUInteger from;
        std::string command;
        NSRange to;
    };
    // The words span 0-3, 4-7, 9-14 and 15-19, with the newline at 14. Word moves skip punctuation
    // and spaces: right from 7 passes ", " and stops at 14, left from 9 stops at 4. Down from
    // column 2 lands at 15 + 2 = 17. With no line left in that direction, extending runs to the
    // end or start of the text, as in {17, 2} and {0, 2}.
    for (const auto& c : std::vector<Case>{{0, "moveWordRight:", {3, 0}},
                                           {3, "moveWordRight:", {7, 0}},
                                           {7, "moveWordRight:", {14, 0}},
                                           {10, "moveWordLeft:", {9, 0}},
                                           {9, "moveWordLeft:", {4, 0}},
                                           {5, "moveToBeginningOfLine:", {0, 0}},
                                           {5, "moveToEndOfLine:", {14, 0}},
                                           {16, "moveToEndOfLine:", {19, 0}},
                                           {16, "moveToBeginningOfLine:", {15, 0}},
                                           {5, "moveToEndOfDocument:", {19, 0}},
                                           {5, "moveToBeginningOfDocument:", {0, 0}},
                                           {5, "moveRightAndModifySelection:", {5, 1}},
                                           {5, "moveWordLeftAndModifySelection:", {4, 1}},
                                           {2, "moveDown:", {17, 0}},
                                           {17, "moveUp:", {2, 0}},
                                           {17, "moveUpAndModifySelection:", {2, 15}},
                                           {2, "moveDownAndModifySelection:", {2, 15}},
                                           {17, "moveDownAndModifySelection:", {17, 2}},
                                           {2, "moveUpAndModifySelection:", {0, 2}}}) {
        view->setSelectedRange(NSMakeRange(c.from, 0));
        ASSERT_TRUE(view->performAction(c.command, nullptr)) << c.command;
        EXPECT_EQ(view->selectedRange(), c.to) << c.command << " from " << c.from;
    }
    // Keys with Option and Command reach the same moves.
    view->setSelectedRange(NSMakeRange(0, 0));
    key(*view, NSRightArrowFunctionKey, NSEventModifierFlagOption);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(3, 0));
    key(*view, NSRightArrowFunctionKey, NSEventModifierFlagCommand);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(14, 0));
    // Shift keeps the caret's 14 as the fixed end, and the word move takes the other end back to
    // 9.
    key(*view, NSLeftArrowFunctionKey, NSEventModifierFlagOption | NSEventModifierFlagShift);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(9, 5));
    // Home, End and the page keys are taken (no beep): they scroll and leave the selection.
    view->setSelectedRange(NSMakeRange(5, 2));
    const size_t beeps = NSApplication::sharedApplication()->standin_beepCount();
    for (char16_t scrollKey :
         {NSEndFunctionKey, NSHomeFunctionKey, NSPageDownFunctionKey, NSPageUpFunctionKey})
        key(*view, scrollKey);
    EXPECT_EQ(NSApplication::sharedApplication()->standin_beepCount(), beeps);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(5, 2));
    // Shift with Up and Down extend the selection a line from where it started.
    view->setSelectedRange(NSMakeRange(17, 0));
    key(*view, NSUpArrowFunctionKey, NSEventModifierFlagShift);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(2, 15));
    // The fixed end is still 17, so going back down a line shrinks the selection to nothing.
    key(*view, NSDownArrowFunctionKey, NSEventModifierFlagShift);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(17, 0));
}

TEST(TextViewEditing, DeletesWordsSelectionsAndCuts) {
    auto view = viewWith(u"alpha beta gamma");
    view->setSelectedRange(NSMakeRange(10, 0));
    view->deleteWordBackward(nullptr);
    EXPECT_EQ(view->string(), u"alpha  gamma");
    // The two spaces left over are at 5 and 6, and the caret stands between them. The forward
    // delete takes the second space together with "gamma".
    view->setSelectedRange(NSMakeRange(6, 0));
    view->deleteWordForward(nullptr);
    EXPECT_EQ(view->string(), u"alpha ");
    view->setSelectedRange(NSMakeRange(0, 0));
    view->delete_(nullptr); // a caret: nothing
    EXPECT_EQ(view->string(), u"alpha ");
    view->setSelectedRanges({NSMakeRange(0, 1), NSMakeRange(3, 2)});
    // Takes "a" and "ha" out of "alpha " in one command. On the pasteboard the two pieces are
    // joined by a newline.
    view->cut(nullptr);
    EXPECT_EQ(view->string(), u"lp ");
    EXPECT_EQ(NSPasteboard::generalPasteboard()->stringForType(NSPasteboardTypeString), "a\nha");
    view->setEditable(false);
    // A real selection this time, so it is the lost editability and not an empty range that keeps
    // the text.
    view->setSelectedRange(NSMakeRange(0, 3));
    view->delete_(nullptr);
    EXPECT_EQ(view->string(), u"lp ");
    NSPasteboard::standin_resetAll();
}

TEST(TextViewEditing, SmartDeleteTakesOneNeighbouringSpace) {
    auto view = viewWith(u"one two three. four");
    struct Case {
        NSRange proposed;
        NSRange expected;
    };
    // "two" and "three" take the space before them, at 3 and 7. "one" has none before it and takes
    // the one after. {5, 1} is a letter inside a word, so it stays as proposed.
    for (const auto& [proposed, expected] :
         {Case{{4, 3}, {3, 4}}, Case{{8, 5}, {7, 6}}, Case{{0, 3}, {0, 4}}, Case{{5, 1}, {5, 1}}})
        EXPECT_EQ(view->smartDeleteRangeForProposedRange(proposed), expected) << proposed.location;
    view->setSmartInsertDeleteEnabled(false);
    EXPECT_EQ(view->smartDeleteRangeForProposedRange(NSMakeRange(4, 3)), NSMakeRange(4, 3));
}

TEST(TextViewEditing, DraggingShowsTheInsertionIndicatorUntilTheDragEnds) {
    auto view = viewWith(u"drop here");
    auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
    (void)pasteboard->setString("x", NSPasteboardTypeString);
    // The point lies to the right of the 400 wide view, and the null source means the drag does
    // not come from this view.
    NSDraggingInfo info{pasteboard, NSMakePoint(1000, 1), nullptr};
    view->setSelectedRange(NSMakeRange(1, 2));
    EXPECT_EQ(view->draggingEntered(info), NSDragOperationCopy);
    EXPECT_GT(view->dragInsertionIndicatorRect().size.height, 0);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(1, 2)); // the selection stays
    view->draggingEnded(info);
    // A height of 0 is how the view reports that no indicator is shown.
    EXPECT_EQ(view->dragInsertionIndicatorRect().size.height, 0);
    // The same pasteboard, but with the view as its own source: the operation changes from copy to
    // generic.
    NSDraggingInfo own{pasteboard, NSMakePoint(1, 1), view};
    EXPECT_EQ(view->dragOperationForDraggingInfo(own, NSPasteboardTypeString), NSDragOperationGeneric);
    view->setEditable(false);
    // The drag accepted above is now refused, with editability the one thing that changed.
    EXPECT_EQ(view->draggingEntered(info), NSDragOperationNone);
}

} // namespace
