/*
 * Keeps the links between menus and their items, decides which items are enabled, and plays a
 * pop-up without a screen. A menu owns its items and an item owns its submenu, while the links
 * back up are weak, so adding and removing must keep both directions in step. Showing a menu runs
 * update, then takes the next scripted path from a queue shared by all menus, stores a record and
 * only then sends the chosen action. Key events and direct choices by index skip update and rely
 * on the enabled state the items already have.
 */
#include "appkit/NSMenu.h"

#include "appkit/NSApplication.h"
#include "appkit/NSImage.h"
#include "appkit/NSView.h"
#include "foundation/NSString.h"
#include <algorithm>
#include <deque>
#include <fmt/format.h>

namespace {
// State shared by every menu: the queue is consumed from the front, one entry per pop-up, while
// records pile up until standin_resetPopUps.
struct PopUps {
    std::vector<NSMenuPopUpRecord> records;
    // Each entry is a path of titles; a single title is searched through the submenus.
    std::deque<std::vector<NSMenuPathStep>> script;
};
PopUps& popUps() {
    static PopUps p;
    return p;
}

// The key with its modifiers ("ctrl-opt-shift-cmd-k"), appended to `out`.
void appendKeyDescription(std::string& out, const std::string& key, NSEventModifierFlags mask) {
    // The mask alone says nothing, since items carry Command by default even without a key. Key
    // "k" with Control and Command gives "ctrl-cmd-k".
    if (key.empty()) {
        return;
    }
    if (mask & NSEventModifierFlagControl) {
        out += "ctrl-";
    }
    if (mask & NSEventModifierFlagOption) {
        out += "opt-";
    }
    if (mask & NSEventModifierFlagShift) {
        out += "shift-";
    }
    if (mask & NSEventModifierFlagCommand) {
        out += "cmd-";
    }
    out += key;
}
} // namespace

// ---- NSMenuItem ----

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = std::make_shared<NSMenuItem>();
    item->_separator = true;
    // update skips separators, so this stays false unless a caller enables the item.
    item->_enabled = false;
    return item;
}

// The old submenu is unlinked first, so it no longer names a supermenu it has left. While this
// item is in no menu the new link is empty, and adopt fills it in when the item is added.
void NSMenuItem::setSubmenu(const std::shared_ptr<NSMenu>& submenu) {
    if (_submenu) {
        _submenu->_supermenu.reset();
    }
    _submenu = submenu;
    if (_submenu) {
        _submenu->_supermenu = _menu;
    }
}

void NSMenuItem::setAttributedTitle(const NSAttributedString& title) {
    // The temporary copy selects the rvalue overload, so this does not call itself.
    setAttributedTitle(NSAttributedString(title));
}

void NSMenuItem::setAttributedTitle(NSAttributedString&& title) {
    // The plain title must be read before the next line moves the string away. Keeping both in
    // step lets lookups by title and dumps work for attributed items.
    _title = NSUTF8(title.string());
    _attributedTitle = std::make_shared<NSAttributedString>(std::move(title));
}

void NSMenuItem::accessibilitySetOverrideValue(NSAny value, const std::string& attribute) {
    if (value.isNil()) {
        _accessibilityOverrides.erase(attribute);
    } else {
        _accessibilityOverrides[attribute] = std::move(value);
    }
}

NSAny NSMenuItem::accessibilityOverrideValue(const std::string& attribute) const {
    auto it = _accessibilityOverrides.find(attribute);
    return it == _accessibilityOverrides.end() ? NSAny() : it->second;
}

std::shared_ptr<NSMenuItem> NSMenuItem::copy() const {
    // The member-wise copy still points at the original's menu and submenu, so both are replaced
    // below. Images and the attributed title stay shared with the original.
    auto item = std::make_shared<NSMenuItem>(*this);
    item->_menu.reset();
    if (_submenu) {
        auto submenu = NSMenu::make(_submenu->title());
        for (const auto& child : _submenu->itemArray()) {
            // Children are copied recursively because an item can be in only one menu: adding the
            // originals would move them out of their own submenu.
            submenu->addItem(child->copy());
        }
        submenu->setAutoenablesItems(_submenu->autoenablesItems());
        item->_submenu = submenu;
    }
    return item;
}

bool NSMenuItem::performAction() {
    // Hidden items are not refused here; callers that care check isHidden themselves.
    if (!_enabled || _separator || _action.isNull()) {
        return false;
    }
    auto me = std::static_pointer_cast<NSObject>(shared_from_this());
    return NSApplication::sharedApplication()->sendAction(_action, target(), me);
}

std::string NSMenuItem::description() const {
    std::string out;
    appendDescription(out);
    return out;
}

void NSMenuItem::appendDescription(std::string& out) const {
    if (_separator) {
        out += "---";
        return;
    }
    // The image shows for the mixed state as well as for off, so such a line can have both the
    // "<name> " prefix and the " [mixed]" suffix.
    if (_offStateImage && _state != NSControlStateValueOn) {
        out += '<';
        out += _offStateImage->standin_dumpName();
        out += "> ";
    }
    out += _title;
    if (!_action.isNull()) {
        out += " (";
        out += _action.name;
        out += ')';
    }
    if (!_keyEquivalent.empty()) {
        out += ' ';
        appendKeyDescription(out, _keyEquivalent, _keyMask);
    }
    if (_state == NSControlStateValueOn) {
        out += " [on]";
    } else if (_state == NSControlStateValueMixed) {
        out += " [mixed]";
    }
    if (!_enabled) {
        out += " [disabled]";
    }
    if (_submenu) {
        out += " >";
    }
}

// ---- NSMenu ----

void NSMenu::adopt(const std::shared_ptr<NSMenuItem>& item) {
    // Leaving the old menu comes first, because removeItem clears the item's menu link and would
    // wipe the new one. The menu must be owned by a shared_ptr for shared_from_this below.
    if (auto old = item->menu(); old && old.get() != this) {
        old->removeItem(item);
    }
    item->_menu = std::static_pointer_cast<NSMenu>(shared_from_this());
    // Covers a submenu that was attached before the item had a menu.
    if (item->_submenu) {
        item->_submenu->_supermenu = item->_menu;
    }
}

void NSMenu::setItemArray(const std::vector<std::shared_ptr<NSMenuItem>>& items) {
    removeAllItems();
    // insertItem drops null entries and repeats, so the first occurrence sets the position.
    for (const auto& item : items) {
        addItem(item);
    }
}

void NSMenu::addItem(const std::shared_ptr<NSMenuItem>& item) {
    insertItem(item, numberOfItems());
}

std::shared_ptr<NSMenuItem> NSMenu::addItemWithTitle(std::string title, NSSelector action,
                                                     std::string keyEquivalent) {
    auto item = NSMenuItem::make(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

// Null is ignored, and an item already in this menu keeps its place whatever the index.
void NSMenu::insertItem(const std::shared_ptr<NSMenuItem>& item, NSInteger index) {
    // An item in this menu names it as its menu (adopt sets it, every removal clears it): asking
    // the item keeps filling a long menu linear, where searching the items made it quadratic.
    if (!item || item->menu().get() == this) {
        return;
    }
    adopt(item);
    // Out-of-range indexes go to the nearest end: in a menu of 4 items, -3 becomes 0 and 99
    // becomes 4, which appends.
    index = std::clamp<NSInteger>(index, 0, numberOfItems());
    _items.insert(_items.begin() + index, item);
}

void NSMenu::removeItem(const std::shared_ptr<NSMenuItem>& item) {
    auto it = std::find(_items.begin(), _items.end(), item);
    if (it == _items.end()) {
        return;
    }
    (*it)->_menu.reset();
    // Erasing comes last: `item` may refer to an element of _items, as when removeItemAtIndex
    // calls, and then no longer names the removed item.
    _items.erase(it);
}

void NSMenu::removeItemAtIndex(NSInteger index) {
    if (index >= 0 && index < numberOfItems()) {
        removeItem(_items[static_cast<size_t>(index)]);
    }
}

void NSMenu::removeAllItems() {
    for (auto& item : _items) {
        // Without this, insertItem would take a removed item for a present one and refuse to add
        // it again.
        item->_menu.reset();
    }
    _items.clear();
}

std::shared_ptr<NSMenuItem> NSMenu::itemAtIndex(NSInteger index) const {
    return index >= 0 && index < numberOfItems() ? _items[static_cast<size_t>(index)] : nullptr;
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTitle(const std::string& title) const {
    for (const auto& item : _items) {
        if (item->title() == title) {
            return item;
        }
    }
    return nullptr;
}

// Tags default to 0, so looking up 0 finds the first untagged item, separators included.
std::shared_ptr<NSMenuItem> NSMenu::itemWithTag(NSInteger tag) const {
    for (const auto& item : _items) {
        if (item->tag() == tag) {
            return item;
        }
    }
    return nullptr;
}

NSInteger NSMenu::indexOfItem(const std::shared_ptr<NSMenuItem>& item) const {
    auto it = std::find(_items.begin(), _items.end(), item);
    return it == _items.end() ? -1 : static_cast<NSInteger>(it - _items.begin());
}

NSInteger NSMenu::indexOfItemWithTitle(const std::string& title) const {
    // A missing title passes null on, which gives -1 because insertItem never stores null.
    return indexOfItem(itemWithTitle(title));
}

void NSMenu::update() {
    // The delegate runs before the loop because it may replace the items that are about to be
    // validated.
    if (auto delegate = _delegate.lock()) {
        delegate->menuNeedsUpdate(*this);
    }
    if (!_autoenables) {
        return;
    }
    auto app = NSApplication::sharedApplication();
    for (const auto& item : _items) {
        if (item->isSeparatorItem()) {
            continue;
        }
        if (item->_submenu) {
            // This also asks the submenu's own delegate to fill it, and happens even when the
            // parent item has no action.
            item->_submenu->update();
        }
        // Items without an action, such as plain submenu parents, keep the enabled state they were
        // given.
        if (item->action().isNull()) {
            continue;
        }
        id receiver = item->target();
        if (!receiver) {
            receiver = app->targetForAction(item->action().name);
        }
        // An action with its own code needs no receiver. A receiver that implements
        // NSMenuItemValidation can still veto it; with no receiver the cast gives null and nobody
        // is asked.
        bool performable = item->action().perform || receiver;
        if (auto* validator = dynamic_cast<NSMenuItemValidation*>(receiver.get()); performable && validator) {
            performable = validator->validateMenuItem(*item);
        }
        item->setEnabled(performable);
    }
}

bool NSMenu::performActionForItemAtIndex(NSInteger index) {
    auto item = itemAtIndex(index);
    return item && !item->isHidden() && item->performAction();
}

bool NSMenu::performKeyEquivalent(const std::shared_ptr<NSEvent>& event) {
    if (!event || event->type() != NSEventType::KeyDown) {
        return false;
    }
    std::string key = NSUTF8(event->charactersIgnoringModifiers());
    // Other modifier state, such as Caps Lock, is dropped, and the four left must equal the item's
    // mask exactly: cmd-shift-c does not trigger cmd-c.
    NSEventModifierFlags flags = event->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask &
                                 (NSEventModifierFlagShift | NSEventModifierFlagControl |
                                  NSEventModifierFlagOption | NSEventModifierFlagCommand);
    // Works on a copy, as an action may change this menu while the loop runs. Submenus are tried
    // before the item that holds them.
    for (const auto& item : std::vector<std::shared_ptr<NSMenuItem>>(_items)) {
        if (item->_submenu && item->_submenu->performKeyEquivalent(event)) {
            return true;
        }
        if (!item->keyEquivalent().empty() && item->keyEquivalent() == key &&
            item->keyEquivalentModifierMask() == flags && item->isEnabled() && !item->isHidden()) {
            return item->performAction();
        }
    }
    return false;
}

std::shared_ptr<NSMenuItem> NSMenu::findItemTitled(const std::string& title) const {
    for (const auto& item : _items) {
        // Separators start with an empty title, so a search for "" would otherwise stop at one.
        // Hidden and disabled items are returned, and the pop-up rejects them afterwards.
        if (item->title() == title && !item->isSeparatorItem()) {
            return item;
        }
        if (item->_submenu) {
            if (auto found = item->_submenu->findItemTitled(title)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Looks at this menu only; the caller descends one step at a time.
std::shared_ptr<NSMenuItem> NSMenu::visibleItemTitled(const std::string& title,
                                                      const std::string& submenuTitle) const {
    for (const auto& item : _items) {
        if (item->title() == title && !item->isSeparatorItem() && !item->isHidden() &&
            (submenuTitle.empty() || (item->_submenu && item->_submenu->title() == submenuTitle))) {
            return item;
        }
    }
    return nullptr;
}

bool NSMenu::popUpMenuPositioningItem(const std::shared_ptr<NSMenuItem>& item, NSPoint location,
                                      const std::shared_ptr<NSView>& view) {
    auto me = std::static_pointer_cast<NSMenu>(shared_from_this());
    // The item's title is read before the menu is filled: it may be one of the items the
    // delegate is about to replace.
    std::string positioningTitle = item ? item->title() : std::string();
    update();
    // Held until the end, so the opening and closing calls reach the same delegate even if the
    // menu is given another in between.
    auto delegate = _delegate.lock();
    if (delegate) {
        delegate->menuWillOpen(*this);
    }
    NSMenuPopUpRecord record;
    record.menu = me;
    record.positioningItem = positioningTitle;
    record.location = location;
    record.view = view;
    std::shared_ptr<NSMenuItem> chosen;
    auto& p = popUps();
    if (!p.script.empty()) {
        std::vector<NSMenuPathStep> path = p.script.front();
        // Removed before any submenu is filled, so a pop-up started from there takes the following
        // entry.
        p.script.pop_front();
        if (path.size() == 1 && path.front().submenuTitle.empty()) {
            chosen = findItemTitled(path.front().title);
        } else {
            // Open the submenus along the path as the user moves through them.
            std::shared_ptr<NSMenu> menu = me;
            for (size_t i = 0; menu && i < path.size(); ++i) {
                auto step = menu->visibleItemTitled(path[i].title, path[i].submenuTitle);
                // For the path "Move", "Work": at i = 0 "Move" is found and its submenu opened; at
                // i = 1, i + 1 equals 2, so "Work" is chosen. A missing step, a disabled one or
                // one without a submenu leaves nothing chosen.
                if (!step || i + 1 == path.size()) {
                    chosen = step;
                    break;
                }
                menu = step->isEnabled() ? step->submenu() : nullptr;
                if (menu) {
                    menu->update();
                    record.openedSubmenus.push_back(path[i].title);
                }
            }
        }
        if (chosen && (!chosen->isEnabled() || chosen->isHidden())) {
            chosen = nullptr; // a disabled item cannot be chosen
        }
    }
    // Dumped after the walk, so the text includes what the delegates put into the opened submenus.
    record.dump = standin_dump();
    record.chosenItem = chosen ? chosen->title() : std::string();
    p.records.push_back(record);
    if (delegate) {
        delegate->menuDidClose(*this);
    }
    // The action goes last, after the record is stored and the delegate told of closing, so a
    // pop-up it opens is recorded after this one. The result is true even if nobody performed the
    // action.
    if (chosen) {
        chosen->performAction();
        return true;
    }
    return false;
}

void NSMenu::standin_scriptPopUpSelection(std::string itemTitle) {
    popUps().script.push_back({NSMenuPathStep{std::move(itemTitle), {}}});
}
// A path of one title acts like standin_scriptPopUpSelection: it is searched through the submenus,
// not just the top level.
void NSMenu::standin_scriptPopUpSelectionPath(std::vector<std::string> itemTitles) {
    std::vector<NSMenuPathStep> steps;
    for (auto& title : itemTitles) {
        steps.push_back({std::move(title), {}});
    }
    standin_scriptPopUpSelectionPath(std::move(steps));
}
void NSMenu::standin_scriptPopUpSelectionPath(std::vector<NSMenuPathStep> steps) {
    // A queued empty path would use up a pop-up and choose nothing.
    if (!steps.empty()) {
        popUps().script.push_back(std::move(steps));
    }
}
std::vector<NSMenuPopUpRecord> NSMenu::standin_popUpRecords() {
    return popUps().records;
}
void NSMenu::standin_resetPopUps() {
    popUps().records.clear();
    popUps().script.clear();
}

void NSMenu::dumpInto(std::string& out, int depth) const {
    for (const auto& item : _items) {
        // Skipping a hidden item skips its whole submenu too.
        if (item->isHidden()) {
            continue;
        }
        out.append(static_cast<size_t>(depth) * 2, ' ');
        item->appendDescription(out);
        out += '\n';
        if (item->_submenu) {
            item->_submenu->dumpInto(out, depth + 1);
        }
    }
}

std::string NSMenu::standin_dump() const {
    std::string out;
    dumpInto(out, 0);
    return out;
}

std::string NSMenu::description() const {
    return fmt::format("<NSMenu {} ({} items)>", _title, _items.size());
}
