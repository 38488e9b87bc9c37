/*
 * Drives the share sheet's search from typed text to what the user sees, hears and picks. Each
 * test saves folders and notes in the fixture's temporary store, opens a sheet without
 * attachments, and reads back the result rows, the highlighted row, the floating panel or the
 * accessibility data. Search answers reach the controller through the main run loop, so a test
 * must wait for the queries and then drain that loop before it reads any rows. Delays such as the
 * confirm blink are played by advancing the run loop by hand, so no test sleeps for them.
 */
#include "ShareTestSupport.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "appkit/NSScreen.h"
#include "appkit/NSVisualEffectView.h"
#include "share/SVSEMacSearchController.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVAppearanceAdditions.h"
#include <gtest/gtest.h>

namespace {

class Search : public ShareTest {
protected:
    // Sets the title before the save, so the folder is first stored under the name a query has to
    // match. savedNote in the base fixture works the same way for notes.
    std::shared_ptr<SVFolder> savedFolder(const std::shared_ptr<SVAccount>& in, const std::string& title) {
        auto made = SVFolder::newFolderInAccount(in);
        made->setTitle(title);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function with a
        // result cannot do.
        EXPECT_TRUE(context->save());
        return made;
    }
    // Types the text into the sheet's search field and waits for the rows.
    std::vector<std::string> search(const std::shared_ptr<SVSEMacViewController>& controller,
                                    const std::string& text) {
        auto field = controller->searchField();
        field->setStringValue(text);
        // The change handler is called by hand after the text is set, since the handler is what
        // starts the query.
        controller->searchStringChanged(field);
        // Both steps are needed, in this order: the wait lets the queries end, and draining the
        // main loop lets their answers become rows. Rows read earlier could still be those of the
        // previous text.
        controller->searchController()->waitUntilQueriesFinished();
        NSRunLoop::main().standin_runUntilIdle();
        return rows(*controller->searchController());
    }
    // Flattens each result into one string, so that order, kind and state are compared at once. A
    // locked note titled "garden diary" becomes "note garden diary (disabled)", and a header gets
    // "# " before its title. It starts no query, so a test can read the rows again without
    // changing them.
    static std::vector<std::string> rows(const SVSEMacSearchController& search) {
        std::vector<std::string> result;
        for (const auto& item : search.searchResults())
            result.push_back((item->isHeader()   ? "# "
                              : item->isFolder() ? "folder "
                                                 : "note ") +
                             item->title() + (item->isDisabled() ? " (disabled)" : "") +
                             (item->isChecked() ? " (checked)" : ""));
        return result;
    }
};

TEST_F(Search, FoldersOfEveryAccountComeFirstThenNotesPerAccount) {
    // A fixed name makes the section titles predictable, as in "Folders — Home". Tests that leave
    // the name alone build the title from localizedTitle() instead.
    account->setName("Home");
    auto work = SVAccount::newAccountWithIdentifier("WORK", SVAccountTypeLocal, "Work", *context);
    ASSERT_TRUE(context->save());
    savedFolder(account, "Garden");
    // "gard" sits inside "Regarding", so this folder is found only if matches may begin in the
    // middle of a word.
    savedFolder(work, "Regarding taxes");
    // Does not contain "gard" and must stay out of the first query; the later "kitch" query finds
    // it.
    savedFolder(account, "Kitchen");
    auto plan = savedNote("Garden plan");
    auto old = savedNote("old garden notes");
    // The work note is made ten seconds after the first two Home notes, yet its section is still
    // expected below Home's: the grouping by account comes first.
    clock->standin_advance(10);
    auto workNote = SVNote::newEmptyNoteInFolder(work->defaultFolder());
    workNote->setAttributedString(NSAttributedString("GARDENING budget"));
    ASSERT_TRUE(context->save());
    auto trashed = savedNote("garden in the trash");
    // The note is saved in the default folder and then moved, so it has a matching title and only
    // its folder keeps it out. The save inside the next savedNote call stores the move.
    trashed->setFolder(account->trashFolder());
    auto locked = savedNote("garden diary");
    // Set after savedNote has already saved, so the flag needs the further save below to reach the
    // store.
    locked->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());

    auto controller = sheetWith({});
    // Makes "Garden plan" the destination, which is why its row alone is expected to carry
    // "(checked)".
    controller->selectionChangedToNote(plan, nullptr, nullptr);
    auto found = search(controller, "gard");
    // Any letter case, anywhere in the title; the trash never; the destination checked; a locked
    // note listed but not choosable.
    ASSERT_GE(found.size(), 7u);
    // The size check above keeps the iterator ranges below valid. The full answer has ten rows:
    // four for folders, the Home notes header, three Home notes, and the Work header with its one
    // note.
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 4),
              (std::vector<std::string>{"# Folders \u2014 Home", "folder Garden", "# Folders \u2014 Work",
                                        "folder Regarding taxes"}));
    EXPECT_EQ(found[4], "# Notes \u2014 Home");
    // Takes what lies between the Home notes header at index 4 and the last two rows, which belong
    // to Work. With the minimum of seven rows the range is empty but still valid. A multiset
    // leaves the order of the Home notes open while still counting duplicates.
    std::multiset<std::string> homeNotes(found.begin() + 5, found.end() - 2);
    EXPECT_EQ(homeNotes, (std::multiset<std::string>{"note Garden plan (checked)", "note old garden notes",
                                                     "note garden diary (disabled)"}));
    EXPECT_EQ(std::vector<std::string>(found.end() - 2, found.end()),
              (std::vector<std::string>{"# Notes \u2014 Work", "note GARDENING budget"}));
    EXPECT_TRUE(controller->isShowingSearchResults());

    // Only folders match: every account keeps its notes header.
    EXPECT_EQ(search(controller, "kitch"),
              (std::vector<std::string>{"# Folders \u2014 Home", "folder Kitchen", "# Notes \u2014 Home",
                                        "# Notes \u2014 Work"}));
    // Nothing matches: no results to show.
    search(controller, "nothing like it");
    // The "kitch" query kept notes headers with no notes under them, so this checks that a text
    // without any match does not count as having results.
    EXPECT_FALSE(controller->searchController()->hasSearchResults());
    EXPECT_FALSE(controller->isShowingSearchResults());
}

TEST_F(Search, OnlyTheLastQueryCounts) {
    // The two titles tell the queries apart: "a" matches both notes, "ap" only this one and "ban"
    // only the other. An answer to either earlier query would therefore bring "apple pie" into the
    // rows.
    savedNote("apple pie");
    savedNote("banana bread");
    auto controller = sheetWith({});
    auto field = controller->searchField();
    auto searchController = controller->searchController();
    // Typed quickly: the earlier queries' answers are void, whichever finishes first.
    for (const char* text : {"a", "ap", "ban"}) {
        field->setStringValue(text);
        // All three queries are started before the main loop is drained, so none of their answers
        // can be shown between two keystrokes.
        controller->searchStringChanged(field);
    }
    searchController->waitUntilQueriesFinished();
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(rows(*searchController),
              (std::vector<std::string>{"# Notes \u2014 " + account->localizedTitle(), "note banana bread"}));
    // Each change of the text takes a new index, including those whose answers are dropped: "a",
    // "ap" and "ban" bring a new controller to 3.
    EXPECT_EQ(searchController->queryRequestIndex(), 3);
    // A reset voids an answer already on its way.
    field->setStringValue("apple");
    controller->searchStringChanged(field);
    // The reset comes before the wait and the drain, while the answer for "apple" is still
    // undelivered. That text would match "apple pie", so an answer let through would leave rows
    // behind.
    searchController->reset();
    searchController->waitUntilQueriesFinished();
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(searchController->searchResults().empty());
}

TEST_F(Search, TheKeyboardSkipsHeadersAndDisabledRowsAndUpFromTheTopDeselects) {
    savedNote("trip one");
    auto locked = savedNote("trip locked");
    locked->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());
    // Makes "trip two" the newest note; the expected steps below have it as the first row that can
    // be highlighted.
    clock->standin_advance(5);
    savedNote("trip two");
    auto controller = sheetWith({});
    ASSERT_TRUE(window->makeFirstResponder(controller->searchField()));
    search(controller, "trip");
    auto searchController = controller->searchController();
    ASSERT_TRUE(controller->isShowingSearchResults());
    std::vector<std::string> highlighted;
    auto press = [&](const char* command) {
        // The return value tells whether the search field's command was handled. An unhandled one
        // puts "not taken " before the title and so fails the comparison, which means that moves
        // with nowhere to go must be handled too.
        bool taken = controller->searchFieldDoCommandBySelector(command);
        auto item = searchController->highlightedItem();
        highlighted.push_back(std::string(taken ? "" : "not taken ") + (item ? item->title() : "none"));
    };
    for (const char* command : {"moveDown:", "moveDown:", "moveDown:", "moveUp:", "moveUp:", "moveUp:"})
        press(command);
    // "trip locked" is never highlighted, and the header is skipped.
    for (const auto& step : highlighted)
        EXPECT_EQ(step.find("locked"), std::string::npos) << step;
    // Step by step: down to "trip two", down to "trip one", down again stays on the last valid
    // row, up to "trip two", up to no row, and up once more still no row. The locked note shares
    // its creation time with "trip one" and may lie on either side of it; the sequence is the
    // same.
    EXPECT_EQ(highlighted, (std::vector<std::string>{"trip two", "trip one", "trip one", "trip two",
                                                     "none", // up from the first row deselects
                                                     "none"}));
    // The last move up left nothing highlighted, and confirming needs a row.
    press("moveDown:");
    auto chosen = searchController->highlightedItem();
    ASSERT_TRUE(chosen && chosen->isNote());
    // Return blinks the row (0.05 s off, then on) and reports it 0.1 s later.
    auto floating = searchController->searchFieldFloatingViewController();
    // Kept now because confirming clears the selection; the same row must come back in the second
    // half of the blink.
    const auto row = floating->selectedRow();
    EXPECT_TRUE(controller->searchFieldDoCommandBySelector("insertNewline:"));
    EXPECT_EQ(floating->selectedRow(), -1);
    EXPECT_TRUE(floating->didConfirmSelection());
    EXPECT_FALSE(floating->selectNextValidRowIfPossible()); // no moves while it plays out
    // Ends the dark half of the blink: the row is lit again, but the sheet must not have its note
    // yet.
    NSRunLoop::main().standin_advance(0.05);
    EXPECT_EQ(floating->selectedRow(), row);
    EXPECT_FALSE(controller->selectedNote());
    // 0.15 s after Return in total, which is when the chosen note reaches the sheet and the
    // confirmation ends.
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_EQ(controller->selectedNote(), chosen->note());
    EXPECT_FALSE(floating->didConfirmSelection());
}

TEST_F(Search, ThePointerHighlightsAndAMouseUpWithoutARowHoldsNothingUp) {
    savedNote("walk one");
    auto locked = savedNote("walk locked");
    locked->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());
    auto controller = sheetWith({});
    ASSERT_TRUE(window->makeFirstResponder(controller->searchField()));
    search(controller, "walk");
    auto floating = controller->searchController()->searchFieldFloatingViewController();
    ASSERT_TRUE(floating->isVisible());
    auto panel = floating->window();
    // The results panel is attached to the sheet's window as a child window.
    ASSERT_EQ(panel->parentWindow(), window);
    auto table = floating->tableView();
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->isTrackingMouse()); // the panel is visible
    // The pointer over the middle of a row, in screen coordinates, as the user moves it.
    auto overRow = [&](const std::string& title) {
        // Table rows and items() share one index, headers included, so the item found by title
        // gives the row whose rectangle is needed.
        for (NSInteger row = 0; row < table->numberOfRows(); ++row)
            if (floating->items()[static_cast<size_t>(row)]->title() == title) {
                const NSRect rect = table->rectOfRow(row);
                const NSPoint inTable = NSMakePoint(NSMidX(rect), NSMidY(rect));
                // Two steps: a null view means the table's window, so the point goes from table to
                // panel coordinates, and then from the panel to the screen.
                return panel->convertPointToScreen(table->convertPointToView(inTable, nullptr));
            }
        // Records the failure without returning, as the lambda must still give a point; the zero
        // point only lets the test go on.
        ADD_FAILURE() << "no row " << title;
        return NSPoint{};
    };
    auto pointer = [&](NSEventType type, NSPoint onScreen) {
        // The global pointer position is set before the event is sent, so code that asks for the
        // current position and code that reads the event see the same place. The event itself
        // carries window coordinates.
        NSEventSetMouseLocation(onScreen);
        panel->sendEvent(NSEvent::mouseEvent(type, panel->convertPointFromScreen(onScreen)));
    };
    auto highlighted = [&] {
        auto item = floating->selectedItem();
        return item ? item->title() : std::string("none");
    };
    // A mouse-up over the header confirms nothing and freezes nothing.
    const std::string header = floating->items().front()->title();
    // The first item is the section header, which can never be highlighted.
    pointer(NSEventType::MouseMoved, overRow(header));
    EXPECT_EQ(highlighted(), "none");
    // The full press and release is sent. Were it taken as a confirmation, later moves would be
    // refused while the blink plays, and the steps below would fail.
    pointer(NSEventType::LeftMouseDown, overRow(header));
    pointer(NSEventType::LeftMouseUp, overRow(header));
    EXPECT_FALSE(floating->didConfirmSelection());
    // The locked note is not highlighted; the other one is, and the row view shows it.
    pointer(NSEventType::MouseMoved, overRow("walk locked"));
    EXPECT_EQ(highlighted(), "none");
    pointer(NSEventType::MouseMoved, overRow("walk one"));
    EXPECT_EQ(highlighted(), "walk one");
    // With false, the table returns only a row view it already has, so a null here means the
    // highlighted row was never drawn.
    auto rowView = table->rowViewAtRow(table->selectedRow(), false);
    ASSERT_TRUE(rowView);
    EXPECT_TRUE(rowView->isSelected());
    // Leaving the table drops the highlight.
    const NSRect panelFrame = panel->frame();
    // 50 points to the right of the panel at half its height, so only the horizontal position
    // takes the pointer out.
    pointer(NSEventType::MouseMoved, NSMakePoint(NSMaxX(panelFrame) + 50, NSMidY(panelFrame)));
    EXPECT_EQ(highlighted(), "none");
    // Back over the row, a click confirms it after the blink.
    pointer(NSEventType::MouseMoved, overRow("walk one"));
    pointer(NSEventType::LeftMouseDown, overRow("walk one"));
    pointer(NSEventType::LeftMouseUp, overRow("walk one"));
    EXPECT_TRUE(floating->didConfirmSelection());
    // Covers the whole blink in one go: 0.05 s dark and 0.1 s until the note is reported.
    NSRunLoop::main().standin_advance(0.15);
    ASSERT_TRUE(controller->selectedNote());
    EXPECT_EQ(controller->selectedNote()->title(), "walk one");
    // The confirmed row closed the results: hidden, the table stops tracking the pointer.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(table->isTrackingMouse());
}

TEST_F(Search, ThePanelHangsBelowTheFieldAndStaysOnTheScreen) {
    auto controller = sheetWith({});
    auto field = controller->searchField();
    auto floating = controller->searchController()->searchFieldFloatingViewController();
    // Field bounds go to window and then to screen coordinates, the space in which the panel's
    // frame is given.
    const NSRect fieldOnScreen =
        window->convertRectToScreen(field->convertRectToView(field->bounds(), nullptr));
    const NSRect visible = NSScreen::mainScreen()->visibleFrame();

    NSRect frame = floating->searchWindowFrameForView(field, 300);
    EXPECT_EQ(frame.origin.x, fieldOnScreen.origin.x);
    // Screen y grows upwards, so the panel's top edge is its maximum y and lies 2 points under the
    // field's lower edge.
    EXPECT_EQ(NSMaxY(frame), fieldOnScreen.origin.y - 2);
    // The height is whatever fits between the two margins. With the field's lower edge at 300 and
    // the visible bottom at 0, the panel would reach from 12 to 298 and be 286 points high.
    EXPECT_EQ(frame.origin.y, visible.origin.y + 12); // cut 12 points above the bottom
    EXPECT_EQ(frame.size.width, 300);

    // Right to left: the right edges line up.
    NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
        NSUserInterfaceLayoutDirection::RightToLeft);
    frame = floating->searchWindowFrameForView(field, 300);
    // The direction belongs to the whole application, so it is put back as soon as the frame is
    // computed, before other tests can inherit it.
    NSApplication::sharedApplication()->setUserInterfaceLayoutDirection(
        NSUserInterfaceLayoutDirection::LeftToRight);
    EXPECT_EQ(NSMaxX(frame), NSMaxX(fieldOnScreen));

    // A field near the bottom of the screen: at least 28 points, from the same top.
    window->setFrame(NSMakeRect(0, visible.origin.y - 300, 480, 360));
    // Measured again because the window has moved. Its top is now only 60 points above the visible
    // bottom, as 360 of height start 300 below it.
    const NSRect low = window->convertRectToScreen(field->convertRectToView(field->bounds(), nullptr));
    frame = floating->searchWindowFrameForView(field, 300);
    // The minimum wins over the bottom margin. If the field's lower edge were 30 points above the
    // visible bottom, the top would be at 28 and only 16 points would remain above the margin; the
    // panel keeps 28 and reaches down to 0.
    EXPECT_EQ(frame.size.height, 28);
    EXPECT_EQ(NSMaxY(frame), low.origin.y - 2);
}

TEST_F(Search, ThePanelFadesInOverItsBackgroundAndItsResizesReachTheScreenOnce) {
    savedNote("tea for two");
    auto controller = sheetWith({});
    auto field = controller->searchField();
    auto floating = controller->searchController()->searchFieldFloatingViewController();
    auto panel = floating->window();

    // The blurred background lies behind the list and follows the panel's size.
    auto background = floating->visualEffectView();
    ASSERT_TRUE(background);
    ASSERT_FALSE(floating->view()->subviews().empty());
    // The first subview is drawn first, so everything added after it appears on top of the
    // background.
    EXPECT_EQ(floating->view()->subviews().front(), background);
    for (const auto& edge : floating->visualEffectConstraints())
        EXPECT_TRUE(edge.lock());

    // Filled by the observer at the moment the panel becomes visible. Reading the alpha after
    // showForView returns would be too late, as it is already 1 by then.
    std::vector<CGFloat> alphaWhenOrderedFront;
    auto seen = panel->keyValueObservers().observe("visible", [&](const NSKeyValueChange&) {
        if (panel->isVisible())
            alphaWhenOrderedFront.push_back(panel->alphaValue());
    });
    floating->showForView(field, 300, true);
    // Exactly one entry with the value 0: the panel was ordered front once, fully transparent. The
    // braces make a list of one element, not an empty one.
    EXPECT_EQ(alphaWhenOrderedFront, std::vector<CGFloat>{0});
    EXPECT_EQ(panel->alphaValue(), 1); // the fade's end value
    EXPECT_EQ(background->frame(), floating->view()->bounds());

    // Every change of height within one turn reaches the screen at the turn's end.
    EXPECT_TRUE(panel->areScreenUpdatesHeld());
    // Draining the main loop ends the turn, and with it the hold on screen updates.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(panel->areScreenUpdatesHeld());
    // A height limit changed while the panel is showing must start a new hold, just as showing it
    // did.
    floating->setMaxHeight(40);
    EXPECT_TRUE(panel->areScreenUpdatesHeld());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(panel->areScreenUpdatesHeld());

    floating->hide();
    // Hidden first, so that the next show changes visibility again, and cleared so that only this
    // show is recorded. Without the animation the panel must appear at full alpha from the start.
    alphaWhenOrderedFront.clear();
    floating->showForView(field, 300, false);
    EXPECT_EQ(alphaWhenOrderedFront, std::vector<CGFloat>{1});
}

TEST_F(Search, TheRowsAreCellsOfATableAndScreenReadersHearOfThemAfterASecond) {
    savedNote("tea for two");
    auto locked = savedNote("tea locked");
    locked->setIsPasswordProtected(true);
    ASSERT_TRUE(context->save());
    auto chosen = savedNote("tea chosen");
    auto controller = sheetWith({});
    // Makes this note the destination, which gives its row the checkmark.
    controller->selectionChangedToNote(chosen, nullptr, nullptr);
    ASSERT_TRUE(window->makeFirstResponder(controller->searchField()));
    // Cleared before the search shows the panel, so that whatever is recorded afterwards comes
    // from this search.
    standin_SVAccessibilityClearRecordedAnnouncements();
    search(controller, "tea");
    auto floating = controller->searchController()->searchFieldFloatingViewController();
    auto table = floating->tableView();
    ASSERT_TRUE(table && floating->isVisible());
    ASSERT_EQ(table->numberOfRows(), 4);
    // The list is as tall as its rows: a header of 25 points and three rows of 19.
    EXPECT_EQ(floating->heightForContent(), 25 + 3 * 19);
    // 82 points: the window is exactly as high as its content and does not fill the room available
    // on the screen.
    EXPECT_EQ(floating->window()->frame().size.height, 25 + 3 * 19);
    EXPECT_TRUE(table->isGroupRow(0));
    // With false, no cell is made on request; the header cell must already exist because the panel
    // is showing.
    auto header =
        std::dynamic_pointer_cast<SVMSearchFieldFloatingHeaderCellView>(table->viewAtColumn(0, 0, false));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->titleTextField()->stringValue(), "Notes \u2014 " + account->localizedTitle());
    EXPECT_TRUE(header->dividerLine()->isHidden());
    EXPECT_EQ(header->titleTextField()->font()->pointSize(), 11);
    struct Shown {
        std::string text;
        bool dimmed;
        std::string symbol;
    };
    // Keyed by the label's text, because the three notes share one creation time and the test does
    // not depend on their order.
    std::map<std::string, Shown> cells;
    for (NSInteger row = 1; row < 4; ++row) {
        auto cell = std::dynamic_pointer_cast<SVMSearchFieldFloatingTableCellView>(
            table->viewAtColumn(0, row, false));
        ASSERT_TRUE(cell) << row;
        // Null for a row that is neither locked nor chosen; its symbol is then recorded as an
        // empty string.
        auto image = cell->iconView()->image();
        cells[cell->label()->stringValue()] = {
            cell->label()->stringValue(),
            cell->label()->textColor()->isEqual(*NSColor::disabledControlTextColor()),
            image ? image->symbolName() : ""};
    }
    EXPECT_FALSE(cells["tea for two"].dimmed);
    EXPECT_EQ(cells["tea for two"].symbol, "");
    EXPECT_TRUE(cells["tea locked"].dimmed);
    EXPECT_EQ(cells["tea locked"].symbol, "lock.fill");
    EXPECT_EQ(cells["tea chosen"].symbol, "checkmark");
    // Symbols are drawn at the label's size, small: 0.8 of the menu font's point size.
    auto first =
        std::dynamic_pointer_cast<SVMSearchFieldFloatingTableCellView>(table->viewAtColumn(0, 1, false));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->iconView()->symbolFont(), first->label()->font());
    EXPECT_EQ(first->iconView()->symbolScale(), 1);
    // Row 1 may be any of the three notes, and one of them has no icon, so a symbol is set before
    // the drawn size is measured. A label font of 13 points would give a symbol 10.4 points high.
    first->iconView()->setImage(NSImage::imageWithSystemSymbolName("checkmark"));
    EXPECT_DOUBLE_EQ(first->iconView()->imageRect().size.height, first->label()->font()->pointSize() * 0.8);

    // One second after the panel showed, once.
    NSRunLoop::main().standin_advance(0.99);
    EXPECT_TRUE(standin_SVAccessibilityRecordedAnnouncements().empty());
    // Completes the second, so the pair of advances shows that the announcement comes neither
    // before 0.99 s nor after 1 s.
    NSRunLoop::main().standin_advance(0.01);
    auto announcements = standin_SVAccessibilityRecordedAnnouncements();
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].announcement, "Search, Suggestions available");
    EXPECT_TRUE(announcements[0].highPriority);
    // The announcement refers to its element weakly, so it has to be locked for the comparison;
    // the element is the results panel.
    EXPECT_EQ(announcements[0].element.lock(), floating->window());
}

TEST_F(Search, TheResultsFollowTheSheetsAppearance) {
    auto controller = sheetWith({});
    auto results = controller->searchController()->view();
    ASSERT_TRUE(results);
    EXPECT_TRUE(controller->isObservingAppearance());
    EXPECT_EQ(results->effectiveAppearance()->name(), NSAppearanceNameAqua);
    // The system turns dark: the sheet follows, and so do its results.
    NSAppearance::setApplicationAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    // Checked without running the main loop: the change must have reached the results by the time
    // the setter returns.
    EXPECT_EQ(results->effectiveAppearance()->name(), NSAppearanceNameDarkAqua);
    // The application always shows light content: the sheet and its results stay light.
    sv_setAlwaysShowLightContent(true);
    // The application is still dark here, so the light-content setting has to win over it.
    EXPECT_EQ(controller->view()->effectiveAppearance()->name(), NSAppearanceNameAqua);
    EXPECT_EQ(results->effectiveAppearance()->name(), NSAppearanceNameAqua);
    sv_setAlwaysShowLightContent(false);
    // Lifting the setting brings back the dark appearance, which was only covered and not
    // replaced.
    EXPECT_EQ(results->effectiveAppearance()->name(), NSAppearanceNameDarkAqua);
    // Null removes the application's own appearance. Both settings outlive the test's objects, so
    // they are back at their starting values when it ends.
    NSAppearance::setApplicationAppearance(nullptr);
    EXPECT_EQ(results->effectiveAppearance()->name(), NSAppearanceNameAqua);
}

} // namespace

// Stands outside the unnamed namespace but can still use Search, whose name stays visible to the
// end of the source file.
TEST_F(Search, TheResultsShareTheSearchFieldsFocus) {
    savedNote("tea for two");
    auto controller = sheetWith({});
    auto field = controller->searchField();
    ASSERT_TRUE(window->makeFirstResponder(field));
    search(controller, "tea");
    auto table = controller->searchController()->tableView();
    ASSERT_TRUE(table);
    // The list is the field's focus partner, and its scroll view the field's child, by either
    // interface an assistive technology asks through.
    EXPECT_EQ(field->accessibilitySharedFocusElements(), std::vector<id>{table});
    // The attribute interface returns boxed values, so the expected table is wrapped the same way:
    // cast to NSObject, boxed, put in an array and boxed again.
    EXPECT_EQ(field->accessibilityAttributeValue(NSAccessibilitySharedFocusElementsAttribute),
              NSAny(NSArray{NSAny(std::static_pointer_cast<NSObject>(table))}));
    // Required first, because a table without a scroll view would put a null into the expected
    // children.
    ASSERT_TRUE(table->enclosingScrollView());
    EXPECT_EQ(field->accessibilityChildren(), std::vector<id>{table->enclosingScrollView()});
    // Sharing focus must not move it: the search field still reports itself focused while the list
    // is open.
    EXPECT_TRUE(field->isAccessibilityFocused());
}
