// Accessibility elements as an assistive technology reads them: what an element is, where it is
// on screen (also relative to its parent), its table place and actions, a text view's text through
// the element interface and the older attribute interface, focus, and the dump of a tree.
#include "AppKitTestSupport.h"
#include "appkit/NSAccessibilityElement.h"
#include "appkit/NSAccessibilityTreeDump.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSValue.h"
#include <algorithm>

namespace {

class AccessibilityTest : public AppKitTest {};

// Builds an element with no parent, children or frame. Without a label argument, its description
// attribute reads back as no value.
std::shared_ptr<NSAccessibilityElement> element(const std::string& role, const std::string& label = {}) {
    auto e = std::make_shared<NSAccessibilityElement>();
    e->setAccessibilityRole(role);
    e->setAccessibilityLabel(label);
    return e;
}

} // namespace

TEST_F(AccessibilityTest, FramesGoToTheScreenAndBackToTheParentsSpace) {
    // A window whose bottom-left corner is at (100, 50) on screen; a flipped view inside it.
    auto window = NSWindow::make(NSMakeRect(100, 50, 400, 300));
    // The view's top edge is at 20 + 100 = 120 in the window and at 50 + 120 = 170 on screen; the
    // flipped y values below count down from there.
    auto flipped = std::make_shared<FlippedView>(NSMakeRect(10, 20, 200, 100));
    window->contentView()->addSubview(flipped);

    // The flipped view's own point (5, 10) lies 10 below its top edge: y = 20 + 100 - 10 - 30.
    EXPECT_EQ(NSAccessibilityFrameInView(flipped, NSMakeRect(5, 10, 40, 30)), NSMakeRect(115, 130, 40, 30));
    // The whole view only needs its origin shifted: 100 + 10 = 110 and 50 + 20 = 70. Flipping
    // changes nothing for a rectangle that covers the full height.
    EXPECT_EQ(flipped->accessibilityFrame(), NSMakeRect(110, 70, 200, 100));

    // An element placed in the view's space follows the view when it moves.
    auto inView = element(NSAccessibilityButtonRole);
    inView->setAccessibilityParent(flipped);
    inView->setAccessibilityFrameInParentSpace(NSMakeRect(5, 10, 40, 30));
    EXPECT_EQ(inView->accessibilityFrame(), NSMakeRect(115, 130, 40, 30));
    // Only x changes, from 10 to 30, so the element's screen x goes from 115 to 135 with nothing
    // set on the element again. Its frame in the parent's space has to stay as it was given.
    flipped->setFrameOrigin(NSMakePoint(30, 20));
    EXPECT_EQ(inView->accessibilityFrame(), NSMakeRect(135, 130, 40, 30));
    EXPECT_EQ(inView->accessibilityFrameInParentSpace(), NSMakeRect(5, 10, 40, 30));

    // Under another element: an offset from the parent's screen frame; a screen frame set
    // directly answers its place in the parent's space.
    auto group = element(NSAccessibilityGroupRole);
    // The group has no parent and is not a view, so its children's offsets are simply added, with
    // no flip: 300 + 10 = 310 and 400 + 20 = 420.
    group->setAccessibilityFrame(NSMakeRect(300, 400, 100, 100));
    auto child = element(NSAccessibilityCellRole);
    child->setAccessibilityParent(group);
    child->setAccessibilityFrameInParentSpace(NSMakeRect(10, 20, 5, 5));
    EXPECT_EQ(child->accessibilityFrame(), NSMakeRect(310, 420, 5, 5));
    // The screen frame takes the place of the earlier offset, and the offset is now derived from
    // it: 350 - 300 = 50 and 460 - 400 = 60.
    child->setAccessibilityFrame(NSMakeRect(350, 460, 5, 5));
    EXPECT_EQ(child->accessibilityFrameInParentSpace(), NSMakeRect(50, 60, 5, 5));
    // In a view's space, a screen frame comes back in the view's own (flipped) coordinates.
    child->setAccessibilityParent(flipped);
    // The view now stands at (30, 20), so x is 135 - 100 - 30 = 5. The rectangle's top is at 130 +
    // 30 = 160 on screen, 10 below the view's top edge at 170, which gives y = 10.
    child->setAccessibilityFrame(NSMakeRect(135, 130, 40, 30));
    EXPECT_EQ(child->accessibilityFrameInParentSpace(), NSMakeRect(5, 10, 40, 30));
}

TEST_F(AccessibilityTest, TheOlderInterfaceAnswersFromTheElementsOwnAnswers) {
    auto table = element(NSAccessibilityTableRole, "Scores");
    auto cell = element(NSAccessibilityCellRole);
    cell->setAccessibilityTitle("12");
    // The link up to the parent and the list of children are set separately; the parent and
    // children attributes checked below each read one of them.
    cell->setAccessibilityParent(table);
    cell->setAccessibilityRowIndexRange(NSMakeRange(2, 1));
    cell->setAccessibilityColumnIndexRange(NSMakeRange(1, 1));
    cell->setAccessibilityFrame(NSMakeRect(1, 2, 3, 4));
    table->setAccessibilityChildren({cell});

    // Names follow the role: a cell has index ranges, a table rows and columns.
    auto cellNames = cell->accessibilityAttributeNames();
    // The search is for presence only, so the order of the names is free to change.
    EXPECT_NE(std::ranges::find(cellNames, NSAccessibilityRowIndexRangeAttribute), cellNames.end());
    EXPECT_EQ(std::ranges::find(cellNames, NSAccessibilityRowsAttribute), cellNames.end());
    auto tableNames = table->accessibilityAttributeNames();
    EXPECT_NE(std::ranges::find(tableNames, NSAccessibilityRowsAttribute), tableNames.end());

    // One attribute name and the boxed value expected for it. The frame (1, 2, 3, 4) is read in
    // two parts, position (1, 2) and size (3, 4), and a name the element does not know gives an
    // empty value instead of failing.
    struct Case {
        std::string attribute;
        NSAny expected;
    };
    const Case cases[] = {
        {NSAccessibilityRoleAttribute, NSAny("AXCell")},
        {NSAccessibilityRoleDescriptionAttribute, NSAny("cell")},
        {NSAccessibilityTitleAttribute, NSAny("12")},
        {NSAccessibilityDescriptionAttribute, NSAny()},
        {NSAccessibilityParentAttribute, NSAny(std::static_pointer_cast<NSObject>(table))},
        {NSAccessibilityRowIndexRangeAttribute, NSAny(NSValue::valueWithRange(NSMakeRange(2, 1)))},
        {NSAccessibilityColumnIndexRangeAttribute, NSAny(NSValue::valueWithRange(NSMakeRange(1, 1)))},
        {NSAccessibilityPositionAttribute, NSAny(NSValue::valueWithPoint(NSMakePoint(1, 2)))},
        {NSAccessibilitySizeAttribute, NSAny(NSValue::valueWithSize(NSMakeSize(3, 4)))},
        {"AXNoSuchAttribute", NSAny()},
    };
    // The attribute name is printed with a failure, since the line number is the same for each
    // case.
    for (const auto& c : cases)
        EXPECT_EQ(cell->accessibilityAttributeValue(c.attribute), c.expected) << c.attribute;
    EXPECT_EQ(table->accessibilityAttributeValue(NSAccessibilityChildrenAttribute),
              NSAny(NSArray{NSAny(std::static_pointer_cast<NSObject>(cell))}));
    // The title has a setter of its own, yet the older interface reports it as read-only.
    EXPECT_FALSE(cell->accessibilityIsAttributeSettable(NSAccessibilityTitleAttribute));
}

TEST_F(AccessibilityTest, ActionsAreListedInOrderWithTheirDescriptionsAndPerformed) {
    auto button = element(NSAccessibilityButtonRole, "Save");
    // The handlers write here by reference, so the entries show which of them ran and in what
    // order.
    std::vector<std::string> performed;
    button->addAccessibilityAction(NSAccessibilityPressAction, "press",
                                   [&] { performed.push_back("press"); });
    button->addAccessibilityAction("Archive", "Archive the note", [&] { performed.push_back("archive"); });
    // Adding a name a second time replaces its description and handler but keeps its place.
    // AXPress therefore stays ahead of Archive, and performing it logs "save" and not "press".
    button->addAccessibilityAction(NSAccessibilityPressAction, "save", [&] { performed.push_back("save"); });

    EXPECT_EQ(button->accessibilityActionNames(), (std::vector<std::string>{"AXPress", "Archive"}));
    EXPECT_EQ(button->accessibilityActionDescription("AXPress"), "save");
    EXPECT_EQ(button->accessibilityActionDescription("Archive"), "Archive the note");
    EXPECT_EQ(button->accessibilityActionDescription("Delete"), "");
    button->accessibilityPerformAction("Archive");
    // An unknown action is ignored: nothing is logged between "archive" and "save".
    button->accessibilityPerformAction("Delete");
    button->accessibilityPerformAction("AXPress");
    EXPECT_EQ(performed, (std::vector<std::string>{"archive", "save"}));
}

TEST_F(AccessibilityTest, ATextViewTellsItsTextSelectionAndCharacters) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 400, 300));
    auto view = NSTextView::make(NSMakeRect(0, 0, 300, 200));
    window->contentView()->addSubview(view);
    // "a{b}\" then a character outside the basic plane (two code units), then bold "xy".
    view->setString(u"a{b}\\\U0001F600xy");
    // Bold on the last two units splits the text into two style runs, 0 to 6 and 7 to 8.
    view->textStorage()->addAttribute("bold", NSAny(true), NSMakeRange(7, 2));
    view->setSelectedRange(NSMakeRange(1, 3));

    // Lengths and indexes are in UTF-16 units: five for a{b}\, two for the character outside the
    // basic plane at 5 and 6, and two for xy at 7 and 8, which makes 9.
    EXPECT_EQ(view->accessibilityNumberOfCharacters(), 9);
    EXPECT_EQ(view->accessibilityStringForRange(NSMakeRange(1, 3)), u"{b}");
    // A range that runs past the end is cut to the text that is there, and one that starts past
    // the end gives empty text, so a caller may ask for too much.
    EXPECT_EQ(view->accessibilityStringForRange(NSMakeRange(7, 50)), u"xy");
    EXPECT_EQ(view->accessibilityStringForRange(NSMakeRange(50, 1)), u"");
    EXPECT_EQ(view->accessibilitySelectedTextRange(), NSMakeRange(1, 3));
    // Both halves of the surrogate pair answer the whole character.
    EXPECT_EQ(view->accessibilityRangeForIndex(5), NSMakeRange(5, 2));
    EXPECT_EQ(view->accessibilityRangeForIndex(6), NSMakeRange(5, 2));
    EXPECT_EQ(view->accessibilityRangeForIndex(0), NSMakeRange(0, 1));
    // The answer is the whole run around the index: 8 lies in the bold run (7, 2) and 2 in the
    // plain run (0, 7).
    EXPECT_EQ(view->accessibilityStyleRangeForIndex(8), NSMakeRange(7, 2));
    EXPECT_EQ(view->accessibilityStyleRangeForIndex(2), NSMakeRange(0, 7));
    // Braces and the backslash have a meaning in RTF, so they come out escaped. Each half of the
    // surrogate pair is written as a signed 16-bit number: 0xD83D is 55357 - 65536 = -10179 and
    // 0xDE00 is 56832 - 65536 = -8704. The question mark after each is the fallback for readers
    // without Unicode support.
    EXPECT_EQ(view->accessibilityRTFForRange(NSMakeRange(0, 7)).toString(),
              "{\\rtf1\\ansi\\deff0 a\\{b\\}\\\\\\u-10179?\\u-8704?}");
    // The glyphs of a range lie inside the view's screen frame.
    const NSRect glyphs = view->accessibilityFrameForRange(NSMakeRange(0, 2));
    // Glyph sizes depend on the font, so only their bounds are checked. The point tried next lies
    // one unit inside the left edge at half height, which puts it on the first character.
    EXPECT_GT(glyphs.size.width, 0);
    EXPECT_TRUE(NSContainsRect(view->accessibilityFrame(), glyphs));
    // A point over the first glyphs finds their character.
    EXPECT_EQ(view->accessibilityRangeForPosition(NSMakePoint(NSMinX(glyphs) + 1, NSMidY(glyphs))),
              NSMakeRange(0, 1));

    // The older interface: the same answers by name, the selection settable and clamped.
    EXPECT_EQ(view->accessibilityAttributeValue(NSAccessibilitySelectedTextAttribute), NSAny("{b}"));
    // A parameterized attribute takes its argument boxed: a range value here, a plain number for
    // the index below.
    EXPECT_EQ(
        view->accessibilityAttributeValueForParameter(NSAccessibilityStringForRangeParameterizedAttribute,
                                                      NSAny(NSValue::valueWithRange(NSMakeRange(0, 2)))),
        NSAny("a{"));
    EXPECT_EQ(view->accessibilityAttributeValueForParameter(
                  NSAccessibilityRangeForIndexParameterizedAttribute, NSAny(6)),
              NSAny(NSValue::valueWithRange(NSMakeRange(5, 2))));
    EXPECT_TRUE(view->accessibilityIsAttributeSettable(NSAccessibilitySelectedTextRangeAttribute));
    // The request (7, 10) reaches past the nine units of text, so the selection is cut to (7, 2).
    view->accessibilitySetValue(NSAny(NSValue::valueWithRange(NSMakeRange(7, 10))),
                                NSAccessibilitySelectedTextRangeAttribute);
    EXPECT_EQ(view->selectedRange(), NSMakeRange(7, 2));
    // With both selecting and editing off, a client can no longer move the selection, and the
    // attribute has to say so.
    view->setSelectable(false);
    view->setEditable(false);
    EXPECT_FALSE(view->accessibilityIsAttributeSettable(NSAccessibilitySelectedTextRangeAttribute));
}

TEST_F(AccessibilityTest, FocusFollowsTheFirstResponderAndSharedFocusIsKept) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 400, 300));
    auto outer = std::make_shared<NSView>(NSMakeRect(0, 0, 300, 200));
    auto field = NSTextView::make(NSMakeRect(0, 0, 100, 20));
    auto list = std::make_shared<NSView>(NSMakeRect(0, 30, 100, 100));
    outer->addSubview(field);
    outer->addSubview(list);
    window->contentView()->addSubview(outer);
    // No view below outer has the focus yet, so there is nothing to answer.
    EXPECT_EQ(outer->accessibilityFocusedUIElement(), nullptr);
    // The checks that follow depend on the field being first responder, so a refusal ends the test
    // here.
    ASSERT_TRUE(window->makeFirstResponder(field));
    EXPECT_TRUE(field->isAccessibilityFocused());
    EXPECT_FALSE(outer->isAccessibilityFocused());
    // outer is not focused itself but answers for the field below it, while list, a sibling of the
    // field, answers nothing.
    EXPECT_EQ(outer->accessibilityFocusedUIElement(), std::static_pointer_cast<NSObject>(field));
    EXPECT_EQ(list->accessibilityFocusedUIElement(), nullptr);
    // The focused field names the list as sharing its focus. The elements set are read back
    // through the older interface as an array of objects.
    field->setAccessibilitySharedFocusElements({list});
    EXPECT_EQ(field->accessibilityAttributeValue(NSAccessibilitySharedFocusElementsAttribute),
              NSAny(NSArray{NSAny(std::static_pointer_cast<NSObject>(list))}));

    // An element answers the first focused element below it.
    auto group = element(NSAccessibilityGroupRole);
    auto first = element(NSAccessibilityCellRole);
    auto second = element(NSAccessibilityCellRole);
    group->setAccessibilityChildren({first, second});
    EXPECT_EQ(group->accessibilityFocusedUIElement(), nullptr);
    // Plain elements have no window or first responder, so their focus is a flag set by hand. The
    // group passes over first, whose flag is unset, and answers second.
    second->setAccessibilityFocused(true);
    EXPECT_EQ(group->accessibilityFocusedUIElement(), std::static_pointer_cast<NSObject>(second));
}

TEST_F(AccessibilityTest, TheDumpListsEveryPlaceOfAnElementAndStopsAtLoopsAndLimits) {
    auto table = element(NSAccessibilityTableRole);
    auto column = element(NSAccessibilityColumnRole, "Name");
    column->setAccessibilityIndex(0);
    auto row = element(NSAccessibilityRowRole, "row 1");
    row->setAccessibilitySubrole(NSAccessibilityTableRowSubrole);
    auto cell = element(NSAccessibilityCellRole);
    // The quotes in the title show that the dump escapes them.
    cell->setAccessibilityTitle("Ann \"A\"");
    cell->setAccessibilityRowIndexRange(NSMakeRange(0, 1));
    cell->setAccessibilityFrame(NSMakeRect(1, 2, 30, 20));
    cell->addAccessibilityAction("Add row below", "Add Row Below", [] {});
    // The same cell goes under the column and under the row, as in a real table, and the dump has
    // to write it out in full at both places.
    column->setAccessibilityChildren({cell});
    row->setAccessibilityChildren({cell, table}); // a loop back to the top
    table->setAccessibilityChildren({column, row});

    // Each level is indented by two spaces, and the role decides which fields appear: the row
    // shows index=0 and the cell columns=[0,0] although neither was set. The table is cut off as
    // repeated because it is met again below itself; a second visit to the cell by another path is
    // not a loop.
    EXPECT_EQ(
        standin_NSAccessibilityTreeDump(table),
        "AXTable frame=(0,0,0,0)\n"
        "  AXColumn \"Name\" index=0 frame=(0,0,0,0)\n"
        "    AXCell title=\"Ann \\\"A\\\"\" rows=[0,1] columns=[0,0] frame=(1,2,30,20) actions: Add row "
        "below \"Add Row Below\"\n"
        "  AXRow/AXTableRow \"row 1\" index=0 frame=(0,0,0,0)\n"
        "    AXCell title=\"Ann \\\"A\\\"\" rows=[0,1] columns=[0,0] frame=(1,2,30,20) actions: Add row "
        "below \"Add Row Below\"\n"
        "    AXTable (repeated)\n");

    NSAccessibilityTreeDumpOptions limited;
    // The walk goes down before it goes across, so the column's cell uses the third place and the
    // row the fourth. Nothing is left for the row's children.
    limited.maxNodes = 4; // the table, the column, its cell and the row
    auto snapshot = standin_NSAccessibilityTreeSnapshot(table, limited);
    // The lines below look into the snapshot and index its children, so a missing snapshot or a
    // wrong count must end the test here.
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->children.size(), 2u);
    EXPECT_EQ(snapshot->children[0].children.size(), 1u);
    // Both of the table's children fitted, so the mark belongs only to the row, whose own children
    // were left out.
    EXPECT_FALSE(snapshot->truncated);
    EXPECT_TRUE(snapshot->children[1].children.empty());
    EXPECT_TRUE(snapshot->children[1].truncated);
    // In the text, an ellipsis one level below the row stands for the children left out.
    EXPECT_NE(standin_NSAccessibilityTreeDump(table, limited)
                  .find("  AXRow/AXTableRow \"row 1\" index=0 frame=(0,0,0,0)\n    ...\n"),
              std::string::npos);
    // A plain object has no accessibility answers, so there is no snapshot to give.
    EXPECT_FALSE(standin_NSAccessibilityTreeSnapshot(std::make_shared<NSObject>()));
    row->setAccessibilityChildren({}); // the elements own their children: break the loop
}
