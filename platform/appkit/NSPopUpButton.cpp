/*
 * Keeps a pop-up button's choices in its menu and remembers the chosen one through a weak pointer.
 * Item queries go to the menu, and changes of selection pass through selectItem, which moves the
 * check mark. The menu owns the items, so selectedItem checks that the remembered one is still
 * there before reporting it. A click runs the menu, takes over the new choice and then sends the
 * action.
 */
#include "appkit/NSPopUpButton.h"

// itemArray returns a reference, so the empty case needs a vector that outlives the call.
const std::vector<std::shared_ptr<NSMenuItem>> NSPopUpButton::kNoItems;

NSPopUpButton::NSPopUpButton(NSRect frame, bool pullsDown) : NSButton(frame), _pullsDown(pullsDown) {
    // Gives the button a menu from the start; addItemWithTitle and removeAllItems use menu()
    // without a null check.
    NSButton::setMenu(NSMenu::make());
}

// A null menu is replaced by a new empty one. The old selection is dropped, and index 0 is
// selected if the new menu has items.
void NSPopUpButton::setMenu(std::shared_ptr<NSMenu> menu) {
    NSButton::setMenu(menu ? std::move(menu) : NSMenu::make());
    _selected.reset();
    if (this->menu()->numberOfItems() > 0) {
        selectItemAtIndex(0);
    }
}

void NSPopUpButton::addItemWithTitle(const std::string& title) {
    // A title already present is replaced, as the platform does.
    if (auto existing = itemWithTitle(title)) {
        menu()->removeItem(existing);
    }
    menu()->addItemWithTitle(title, NSSelector());
    // Replacing the selected title also loses the selection: with A and B, B selected, adding B
    // again leaves A selected.
    if (!selectedItem()) {
        selectItemAtIndex(0);
    }
    setNeedsDisplay(true);
}

void NSPopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    for (const auto& title : titles) {
        addItemWithTitle(title);
    }
}

void NSPopUpButton::removeAllItems() {
    menu()->removeAllItems();
    _selected.reset();
    setNeedsDisplay(true);
}

void NSPopUpButton::removeItemAtIndex(NSInteger index) {
    auto item = itemAtIndex(index);
    if (!item) {
        return;
    }
    // Must be read before the removal, since selectedItem stops reporting an item once it has left
    // the menu.
    bool wasSelected = item == selectedItem();
    menu()->removeItemAtIndex(index);
    if (wasSelected) {
        _selected.reset();
        if (numberOfItems() > 0) {
            selectItemAtIndex(0);
        }
    }
}

const std::vector<std::shared_ptr<NSMenuItem>>& NSPopUpButton::itemArray() const {
    return menu() ? menu()->itemArray() : kNoItems;
}

NSInteger NSPopUpButton::numberOfItems() const {
    return menu() ? menu()->numberOfItems() : 0;
}
std::shared_ptr<NSMenuItem> NSPopUpButton::itemAtIndex(NSInteger index) const {
    return menu() ? menu()->itemAtIndex(index) : nullptr;
}
std::shared_ptr<NSMenuItem> NSPopUpButton::itemWithTitle(const std::string& title) const {
    return menu() ? menu()->itemWithTitle(title) : nullptr;
}

std::vector<std::string> NSPopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : itemArray()) {
        titles.push_back(item->title());
    }
    return titles;
}

// Null or an item outside this menu clears the selection. The previous item is switched off first,
// so selecting the same item again ends with it on. A pull-down records the selection but sets no
// check mark.
void NSPopUpButton::selectItem(const std::shared_ptr<NSMenuItem>& item) {
    auto previous = selectedItem();
    if (previous) {
        previous->setState(NSControlStateValueOff);
    }
    if (item && menu() && menu()->indexOfItem(item) >= 0) {
        _selected = item;
        if (!_pullsDown) {
            item->setState(NSControlStateValueOn);
        }
    } else {
        _selected.reset();
    }
    setNeedsDisplay(true);
}

void NSPopUpButton::selectItemAtIndex(NSInteger index) {
    selectItem(itemAtIndex(index));
}

bool NSPopUpButton::selectItemWithTitle(const std::string& title) {
    auto item = itemWithTitle(title);
    // An unknown title gives a null item, so the current selection is cleared as well as false
    // returned.
    selectItem(item);
    return item != nullptr;
}

std::shared_ptr<NSMenuItem> NSPopUpButton::selectedItem() const {
    auto item = _selected.lock();
    return item && menu() && menu()->indexOfItem(item) >= 0 ? item : nullptr;
}

NSInteger NSPopUpButton::indexOfSelectedItem() const {
    auto item = selectedItem();
    return item ? menu()->indexOfItem(item) : -1;
}

std::string NSPopUpButton::titleOfSelectedItem() const {
    auto item = selectedItem();
    return item ? item->title() : std::string();
}

void NSPopUpButton::performClick(const id&) {
    if (!isEnabled() || !menu()) {
        return;
    }
    // A new record with a non-empty choice is what tells a pick from a dismissal, hence the count
    // taken beforehand.
    size_t before = NSMenu::standin_popUpRecords().size();
    menu()->popUpMenuPositioningItem(selectedItem(), NSMakePoint(0, 0), self<NSView>());
    auto records = NSMenu::standin_popUpRecords();
    if (records.size() <= before || records.back().chosenItem.empty()) {
        return; // dismissed
    }
    if (auto chosen = menu()->itemWithTitle(records.back().chosenItem)) {
        // Select before sending the action, so that a handler asking for the selected item gets
        // the new choice.
        selectItem(chosen);
    }
    sendAction(action(), target());
}

std::string NSPopUpButton::accessibilityRole() const {
    // Asks NSView directly, bypassing NSButton; a non-empty role from there wins over the pop-up
    // role.
    auto role = NSView::accessibilityRole();
    return role.empty() ? NSAccessibilityPopUpButtonRole : role;
}
