/*
 * Drives alerts, sheets, menus, buttons and event monitors without a user. A test queues the
 * answer first, then shows the alert, sheet or menu that consumes it, and afterwards reads what
 * was recorded or which handlers ran. Sheet answers arrive only when the main run loop is turned,
 * whereas modal alerts and pop-up menus answer within the call. The scripts and records are shared
 * by the process and cleared by the common fixture.
 */
#include "AppKitTestSupport.h"

#include "appkit/NSButton.h"
#include "appkit/NSPopUpButton.h"

using AlertTest = AppKitTest;
using MenuTest = AppKitTest;

TEST_F(AlertTest, RunModalAnswersFromTheScriptAndRecordsWhatWasShown) {
    // One scripted response serves one run, and it carries the state of the suppression checkbox
    // with it.
    NSAlert::standin_scriptResponse(NSAlertSecondButtonReturn, /*suppressionChecked=*/true);
    auto alert = NSAlert::make();
    alert->setMessageText("Delete the note?");
    alert->setInformativeText("You can't undo this action.");
    alert->setAlertStyle(NSAlertStyle::Critical);
    alert->addButtonWithTitle("Delete");
    alert->addButtonWithTitle("Cancel");
    alert->setShowsSuppressionButton(true);
    EXPECT_EQ(alert->runModal(), NSAlertSecondButtonReturn);
    EXPECT_EQ(alert->suppressionButton()->state(), NSControlStateValueOn);
    EXPECT_EQ(NSAlert::standin_pendingScriptedResponses(), 0u);
    // Unscripted: the first button, as Return would.
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);
    // The tick from the first run does not carry over into the second.
    EXPECT_EQ(alert->suppressionButton()->state(), NSControlStateValueOff);

    // There is one record per run, even though both runs came from the same alert object.
    const auto& shown = NSAlert::standin_shownAlerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].messageText, "Delete the note?");
    EXPECT_EQ(shown[0].informativeText, "You can't undo this action.");
    EXPECT_EQ(shown[0].buttonTitles, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_EQ(shown[0].alertStyle, NSAlertStyle::Critical);
    EXPECT_FALSE(shown[0].asSheet);
    EXPECT_EQ(shown[0].response, NSAlertSecondButtonReturn);
}

TEST_F(AlertTest, SheetAnswersOnTheNextTurnOfTheRunLoop) {
    auto window = NSWindow::make();
    NSAlert::standin_scriptResponse(NSAlertThirdButtonReturn);
    // Stays empty until the handler runs, which tells "not answered yet" apart from every response
    // value.
    std::optional<NSModalResponse> answer;
    {
        // The alert variable goes out of scope before the run loop turns, so a pending sheet must
        // not depend on the caller keeping the alert. The third button's response comes through
        // although no buttons were added.
        auto alert = NSAlert::make();
        alert->setMessageText("Unsupported attachment");
        alert->beginSheetModalForWindow(window, [&answer](NSModalResponse r) { answer = r; });
    }
    EXPECT_FALSE(answer.has_value());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(answer, NSAlertThirdButtonReturn);
    ASSERT_EQ(NSAlert::standin_shownAlerts().size(), 1u);
    EXPECT_TRUE(NSAlert::standin_shownAlerts()[0].asSheet);
}

TEST_F(AlertTest, WindowSheetsEndWithTheScriptedResponse) {
    auto window = NSWindow::make();
    auto sheet = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    // Window sheets take their answers from a script of their own, separate from the one for
    // alerts.
    NSWindow::standin_scriptSheetResponse(NSModalResponseOK);
    std::optional<NSModalResponse> answer;
    window->beginSheet(sheet, [&answer](NSModalResponse r) { answer = r; });
    // While the sheet is up, window and sheet know each other; ending it has to clear the window's
    // side so that another can begin.
    EXPECT_EQ(window->attachedSheet(), sheet);
    EXPECT_EQ(sheet->sheetParent(), window);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(answer, NSModalResponseOK);
    EXPECT_EQ(window->attachedSheet(), nullptr);

    // Without a script the sheet stays until someone ends it.
    answer.reset();
    window->beginSheet(sheet, [&answer](NSModalResponse r) { answer = r; });
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(answer.has_value());
    // endSheet calls the handler before it returns, since the answer is there without another turn
    // of the run loop.
    window->endSheet(sheet, NSModalResponseCancel);
    EXPECT_EQ(answer, NSModalResponseCancel);
}

TEST_F(MenuTest, PopUpRecordsTheMenuAndChoosesTheScriptedItem) {
    int copies = 0;
    std::string copiedIdentifier;
    auto menu = NSMenu::make("Attachment");
    menu->addItemWithTitle("Show Scans", NSSelector("openAttachment", [](const id&) {}));
    menu->addItem(NSMenuItem::separatorItem());
    auto debugMenu = NSMenu::make("Debug");
    // The handler given with the selector makes the action performable. The sender is the chosen
    // item, whose represented object carries the identifier; the handler relies on that being a
    // string.
    auto copyItem = debugMenu->addItemWithTitle("Copy UUID", NSSelector("copyUUID:", [&](const id& sender) {
                                                    ++copies;
                                                    auto item = std::dynamic_pointer_cast<NSMenuItem>(sender);
                                                    copiedIdentifier = *item->representedObject().string();
                                                }));
    copyItem->setRepresentedObject(NSAny("A1B2"));
    auto disabled = debugMenu->addItemWithTitle("Regenerate", NSSelector("regenerate:"));
    auto debugItem = menu->addItemWithTitle("Debug", NSSelector());
    debugItem->setSubmenu(debugMenu);

    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    // The script names an item by its title, and the search goes into submenus: this one is inside
    // Debug.
    NSMenu::standin_scriptPopUpSelection("Copy UUID");
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, NSMakePoint(5, 6), view));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copiedIdentifier, "A1B2");

    // "Regenerate" has no receiver: validation disables it and the script cannot choose it.
    NSMenu::standin_scriptPopUpSelection("Regenerate");
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, NSMakePoint(5, 6), view));
    EXPECT_FALSE(disabled->isEnabled());

    // A menu that closed without a choice is recorded too, with no chosen item. Its dump carries
    // the disabled mark, so it shows the menu as validated. Debug has no action either but stays
    // enabled, being the way into its submenu.
    auto records = NSMenu::standin_popUpRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].chosenItem, "Copy UUID");
    EXPECT_EQ(records[0].location, NSMakePoint(5, 6));
    EXPECT_EQ(records[1].chosenItem, "");
    EXPECT_EQ(records[1].dump, "Show Scans (openAttachment)\n"
                               "---\n"
                               "Debug >\n"
                               "  Copy UUID (copyUUID:)\n"
                               "  Regenerate (regenerate:) [disabled]\n");
}

TEST_F(MenuTest, KeyEquivalentsAndCopies) {
    int pastes = 0;
    auto menu = NSMenu::make();
    auto paste =
        menu->addItemWithTitle("Paste", NSSelector("paste:", [&pastes](const id&) { ++pastes; }), "v");
    // The bare key must not trigger the item: "v" given without modifiers stands for Command-V.
    EXPECT_FALSE(menu->performKeyEquivalent(NSEvent::keyEvent(NSEventType::KeyDown, u"v")));
    EXPECT_TRUE(menu->performKeyEquivalent(
        NSEvent::keyEvent(NSEventType::KeyDown, u"v", NSEventModifierFlagCommand)));
    EXPECT_EQ(pastes, 1);

    // The copy keeps the action but belongs to no menu, and its title can change without touching
    // the original's.
    auto copy = paste->copy();
    EXPECT_EQ(copy->menu(), nullptr);
    copy->setTitle("Paste Copy");
    EXPECT_EQ(paste->title(), "Paste");
    // Selectors compare by name here: one made without a handler equals the one that has it.
    EXPECT_EQ(copy->action(), NSSelector("paste:"));
    auto other = NSMenu::make();
    other->addItem(paste); // moving an item takes it out of its old menu
    EXPECT_EQ(menu->numberOfItems(), 0);
    EXPECT_EQ(paste->menu(), other);
}

TEST_F(MenuTest, AnItemIsInAMenuOnce) {
    auto menu = NSMenu::make();
    auto first = menu->addItemWithTitle("First", NSSelector());
    auto second = menu->addItemWithTitle("Second", NSSelector());
    // Reads the menu afresh at each call, so it shows the order at that moment.
    auto titles = [&] {
        std::string text;
        for (auto& item : menu->itemArray())
            text += item->title() + ";";
        return text;
    };
    // Adding or inserting an item the menu has already changes nothing.
    menu->addItem(first);
    menu->insertItem(second, 0);
    EXPECT_EQ(titles(), "First;Second;");
    // Once removed, it can come back.
    menu->removeItem(first);
    // Adding puts the item at the end, not back in its old place, so First now follows Second.
    menu->addItem(first);
    EXPECT_EQ(titles(), "Second;First;");
    menu->removeAllItems();
    // Each insertion at 0 pushes the earlier one down, so inserting Second and then First gives
    // First, Second.
    menu->insertItem(second, 0);
    menu->insertItem(first, 0);
    EXPECT_EQ(titles(), "First;Second;");
}

TEST_F(MenuTest, ButtonsSendTheirActionAndKeepState) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 200, 100));
    int saves = 0;
    // There is no target object; the handler inside the selector receives the action.
    auto save =
        NSButton::buttonWithTitle("Save", nullptr, NSSelector("save:", [&saves](const id&) { ++saves; }));
    save->setFrame(NSMakeRect(10, 10, 80, 24));
    auto box = NSButton::checkboxWithTitle("Remember", nullptr, {});
    box->setFrame(NSMakeRect(100, 10, 90, 20));
    window->contentView()->addSubview(save);
    window->contentView()->addSubview(box);

    // The point (20, 20) lies in the Save button's frame, x from 10 to 90 and y from 10 to 34. The
    // mouse-down alone sends the action here; no mouse-up follows.
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(20, 20)));
    EXPECT_EQ(saves, 1);
    save->setEnabled(false);
    // A disabled button ignores a click made from code as well, so the count stays at 1.
    save->performClick(nullptr);
    EXPECT_EQ(saves, 1);
    box->performClick(nullptr);
    EXPECT_EQ(box->state(), NSControlStateValueOn);
    box->performClick(nullptr);
    EXPECT_EQ(box->state(), NSControlStateValueOff);
}

TEST_F(MenuTest, PopUpButtonSelectsTheChosenItemAndSendsItsAction) {
    int changes = 0;
    auto popUp = std::make_shared<NSPopUpButton>(NSMakeRect(0, 0, 120, 22));
    popUp->setAction(NSSelector("destinationChanged:", [&changes](const id&) { ++changes; }));
    // The first item added to an empty pop-up button becomes the selected one. This sends no
    // action, since the count is still only 1 after the choice below.
    popUp->addItemsWithTitles({"Notes", "Groceries", "Work"});
    EXPECT_EQ(popUp->titleOfSelectedItem(), "Notes");
    EXPECT_EQ(popUp->itemAtIndex(0)->state(), NSControlStateValueOn);

    NSMenu::standin_scriptPopUpSelection("Work");
    popUp->performClick(nullptr);
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    // The mark moves with the selection, so the item chosen before has to lose it.
    EXPECT_EQ(popUp->itemAtIndex(0)->state(), NSControlStateValueOff);
    EXPECT_EQ(changes, 1);
    popUp->performClick(nullptr); // dismissed: nothing changes
    EXPECT_EQ(popUp->titleOfSelectedItem(), "Work");
    EXPECT_EQ(changes, 1);

    popUp->removeAllItems();
    // After the button is emptied, the next item added is selected again, and stringValue gives
    // its title.
    popUp->addItemWithTitle("[Home] Notes – Shopping");
    EXPECT_EQ(popUp->stringValue(), "[Home] Notes – Shopping");
    EXPECT_EQ(popUp->numberOfItems(), 1);
}

TEST_F(MenuTest, EventMonitorsSeeEventsBeforeTheWindow) {
    auto window = NSWindow::make(NSMakeRect(0, 0, 100, 100));
    auto target = std::make_shared<RecordingView>(NSMakeRect(0, 0, 100, 100));
    window->contentView()->addSubview(target);
    int localClicks = 0, globalClicks = 0;
    NSEventMask mouseDowns = NSEventMaskLeftMouseDown | NSEventMaskRightMouseDown | NSEventMaskOtherMouseDown;
    // The mask has one bit per event type, at the type's number: 1 for left, 3 for right and 25
    // for other mouse-downs, so 0x2 + 0x8 + 0x2000000 = 0x200000A.
    EXPECT_EQ(mouseDowns, 0x200000Au);
    auto local =
        NSEvent::addLocalMonitorForEventsMatchingMask(mouseDowns, [&](const std::shared_ptr<NSEvent>& e) {
            ++localClicks;
            // Returning the event lets it go on to the window; returning null stops it there.
            return localClicks == 1 ? e : nullptr; // the second click is swallowed
        });
    auto global = NSEvent::addGlobalMonitorForEventsMatchingMask(
        mouseDowns, [&](const std::shared_ptr<NSEvent>&) { ++globalClicks; });

    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(10, 10)));
    window->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(10, 10)));
    window->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, u"a")); // not matched
    NSEvent::standin_postGlobalEvent(NSEvent::mouseEvent(NSEventType::RightMouseDown, NSMakePoint(500, 500)));
    // The local monitor counts both clicks, but the view logs only the one let through. The global
    // monitor counts just the posted event: events sent to the application's own window do not
    // reach it, nor does the posted one reach the local monitor.
    EXPECT_EQ(localClicks, 2);
    EXPECT_EQ(globalClicks, 1);
    EXPECT_EQ(target->log, (std::vector<std::string>{"mouseDown"}));

    // The handlers hold this test's counters by reference, so they must not outlive it.
    NSEvent::removeMonitor(local);
    NSEvent::removeMonitor(global);
    EXPECT_EQ(NSEvent::standin_monitorCount(), 0u);
}
