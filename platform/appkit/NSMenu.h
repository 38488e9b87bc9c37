#pragma once
// Menus and menu items. An item's action is a selector (name, plus the code to run when the item
// is chosen); menus can be shown (popUpMenuPositioningItem), which records what was shown and
// chooses the item a test scripted. A menu is filled by its delegate's menuNeedsUpdate just
// before it opens: the menu that pops up, and each submenu when the user moves into it (a
// scripted path opens the submenus along it, one after the other).
#include "appkit/Forward.h"
#include "appkit/NSCell.h"
#include "appkit/NSEvent.h"
#include "appkit/NSResponder.h"
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSGeometry.h"
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NSMenuItem : public NSObject {
public:
    NSMenuItem() = default;
    NSMenuItem(std::string title, NSSelector action, std::string keyEquivalent = {})
        : _title(std::move(title)), _action(std::move(action)), _keyEquivalent(std::move(keyEquivalent)) {}
    [[nodiscard]] static std::shared_ptr<NSMenuItem> make(std::string title, NSSelector action = {},
                                                          std::string keyEquivalent = {}) {
        return std::make_shared<NSMenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
    }
    static std::shared_ptr<NSMenuItem> separatorItem();

    const std::string& title() const { return _title; }
    // Setting a plain title drops the attributed one.
    void setTitle(std::string title) {
        _title = std::move(title);
        _attributedTitle.reset();
    }
    // The title with attributes (colour, font); its string becomes the item's title. A title made
    // for the item is moved in rather than copied: a menu of notes makes hundreds of them.
    std::shared_ptr<NSAttributedString> attributedTitle() const { return _attributedTitle; }
    void setAttributedTitle(const NSAttributedString& title);
    void setAttributedTitle(NSAttributedString&& title);
    const NSSelector& action() const { return _action; }
    void setAction(NSSelector action) { _action = std::move(action); }
    // The target is not retained.
    id target() const { return _target.lock(); }
    void setTarget(const id& target) { _target = target; }
    const std::string& keyEquivalent() const { return _keyEquivalent; }
    void setKeyEquivalent(std::string key) { _keyEquivalent = std::move(key); }
    NSEventModifierFlags keyEquivalentModifierMask() const { return _keyMask; }
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { _keyMask = mask; }
    const NSAny& representedObject() const { return _representedObject; }
    void setRepresentedObject(NSAny object) { _representedObject = std::move(object); }
    NSControlStateValue state() const { return _state; }
    void setState(NSControlStateValue state) { _state = state; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden) { _hidden = hidden; }
    bool isSeparatorItem() const { return _separator; }
    NSInteger tag() const { return _tag; }
    void setTag(NSInteger tag) { _tag = tag; }
    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    // Shown in the state column while the item is off (the check mark takes its place when on).
    std::shared_ptr<NSImage> offStateImage() const { return _offStateImage; }
    void setOffStateImage(std::shared_ptr<NSImage> image) { _offStateImage = std::move(image); }
    const std::string& toolTip() const { return _toolTip; }
    void setToolTip(std::string toolTip) { _toolTip = std::move(toolTip); }
    NSInteger indentationLevel() const { return _indentation; }
    void setIndentationLevel(NSInteger level) { _indentation = level; }

    // What assistive technologies read for the item ("" when unset: they read the title).
    const std::string& accessibilityLabel() const { return _accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { _accessibilityLabel = std::move(label); }
    // accessibilitySetOverrideValue:forAttribute: — a value that replaces what the item would
    // answer for an accessibility attribute; nil removes the override.
    void accessibilitySetOverrideValue(NSAny value, const std::string& attribute);
    // The override for the attribute (nil when there is none).
    NSAny accessibilityOverrideValue(const std::string& attribute) const;

    std::shared_ptr<NSMenu> submenu() const { return _submenu; }
    void setSubmenu(const std::shared_ptr<NSMenu>& submenu);
    bool hasSubmenu() const { return _submenu != nullptr; }
    // The menu holding the item (nullptr when in none).
    std::shared_ptr<NSMenu> menu() const { return _menu.lock(); }

    // A copy that belongs to no menu (its submenu is copied too).
    std::shared_ptr<NSMenuItem> copy() const;
    // Sends the action as the platform does for a chosen item (sender: this item). YES when
    // someone performed it.
    bool performAction();

    std::string description() const override;
    // The description appended to `out`, as the menu's record prints each item.
    void appendDescription(std::string& out) const;

private:
    friend class NSMenu;
    std::string _title;
    NSSelector _action;
    std::weak_ptr<NSObject> _target;
    std::string _keyEquivalent;
    NSEventModifierFlags _keyMask = NSEventModifierFlagCommand;
    NSAny _representedObject;
    NSControlStateValue _state = NSControlStateValueOff;
    bool _enabled = true;
    bool _hidden = false;
    bool _separator = false;
    NSInteger _tag = 0;
    std::shared_ptr<NSImage> _image;
    std::shared_ptr<NSImage> _offStateImage;
    std::shared_ptr<NSAttributedString> _attributedTitle;
    std::string _toolTip;
    NSInteger _indentation = 0;
    std::string _accessibilityLabel;
    std::map<std::string, NSAny> _accessibilityOverrides;
    std::shared_ptr<NSMenu> _submenu;
    std::weak_ptr<NSMenu> _menu;
};

// Validation of items (the target, or the responder answering the action, is asked).
class NSMenuItemValidation {
public:
    virtual ~NSMenuItemValidation() = default;
    [[nodiscard]] virtual bool validateMenuItem(const NSMenuItem& item) = 0;
};

class NSMenuDelegate {
public:
    virtual ~NSMenuDelegate() = default;
    virtual void menuNeedsUpdate(NSMenu& menu) { (void)menu; }
    virtual void menuWillOpen(NSMenu& menu) { (void)menu; }
    virtual void menuDidClose(NSMenu& menu) { (void)menu; }
};

// A step of a scripted pop-up path: the visible item of this title; where several share it (two
// folders of one name), the one whose submenu is titled `submenuTitle`, as a user tells them apart
// by what they open onto. An empty `submenuTitle` takes the first of the title.
struct NSMenuPathStep {
    std::string title;
    std::string submenuTitle;
    bool operator==(const NSMenuPathStep&) const = default;
};

// What a popUpMenuPositioningItem call showed.
struct NSMenuPopUpRecord {
    std::weak_ptr<NSMenu> menu;
    std::string dump;            // the menu as NSMenu::standin_dump() printed it
    std::string positioningItem; // title of the positioning item ("" when none)
    NSPoint location{};
    std::weak_ptr<NSView> view;
    std::string chosenItem; // title of the item chosen by the script ("" when dismissed)
    // Titles of the submenus the script opened on its way to the chosen item, outermost first.
    std::vector<std::string> openedSubmenus;
};

class NSMenu : public NSObject {
public:
    explicit NSMenu(std::string title = {}) : _title(std::move(title)) {}
    [[nodiscard]] static std::shared_ptr<NSMenu> make(std::string title = {}) {
        return std::make_shared<NSMenu>(std::move(title));
    }

    const std::string& title() const { return _title; }
    void setTitle(std::string title) { _title = std::move(title); }
    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return _items; }
    void setItemArray(const std::vector<std::shared_ptr<NSMenuItem>>& items);
    NSInteger numberOfItems() const { return static_cast<NSInteger>(_items.size()); }
    // An item already in another menu is moved here.
    void addItem(const std::shared_ptr<NSMenuItem>& item);
    std::shared_ptr<NSMenuItem> addItemWithTitle(std::string title, NSSelector action,
                                                 std::string keyEquivalent = {});
    void insertItem(const std::shared_ptr<NSMenuItem>& item, NSInteger index);
    void removeItem(const std::shared_ptr<NSMenuItem>& item);
    void removeItemAtIndex(NSInteger index);
    void removeAllItems();
    std::shared_ptr<NSMenuItem> itemAtIndex(NSInteger index) const;
    std::shared_ptr<NSMenuItem> itemWithTitle(const std::string& title) const;
    std::shared_ptr<NSMenuItem> itemWithTag(NSInteger tag) const;
    NSInteger indexOfItem(const std::shared_ptr<NSMenuItem>& item) const; // -1 when absent
    NSInteger indexOfItemWithTitle(const std::string& title) const;       // -1 when absent
    std::shared_ptr<NSMenu> supermenu() const { return _supermenu.lock(); }

    bool autoenablesItems() const { return _autoenables; }
    void setAutoenablesItems(bool value) { _autoenables = value; }
    // Asks the delegate to fill the menu (menuNeedsUpdate), then validates the items when
    // autoenabling: an item is enabled when something would perform its action (its code, its
    // target, or a responder of the key window) and, when that object validates items, it
    // agrees. Submenus of an autoenabling menu are validated too.
    void update();
    std::weak_ptr<NSMenuDelegate> delegate() const { return _delegate; }
    void setDelegate(std::weak_ptr<NSMenuDelegate> delegate) { _delegate = std::move(delegate); }

    // Chooses the item at the index (an enabled, visible item with an action): YES when sent.
    [[nodiscard]] bool performActionForItemAtIndex(NSInteger index);
    // The item whose key equivalent and modifiers match the key event, searched through
    // submenus, is performed; YES when one was.
    [[nodiscard]] bool performKeyEquivalent(const std::shared_ptr<NSEvent>& event);

    // Shows the menu: fills it (update), tells the delegate it opens, chooses the next scripted
    // item when one is queued, records what was shown and sends the chosen item's action. YES
    // when an item was chosen. A disabled or hidden item cannot be chosen.
    bool popUpMenuPositioningItem(const std::shared_ptr<NSMenuItem>& item, NSPoint location,
                                  const std::shared_ptr<NSView>& view);
    // The next pop-up chooses the item of this title, searched through the submenus as they are.
    static void standin_scriptPopUpSelection(std::string itemTitle);
    // The next pop-up walks a path of titles: each title but the last names an item of the menu
    // reached so far whose submenu is opened (and so filled by its delegate) in turn; the last
    // names the item chosen in the innermost menu.
    static void standin_scriptPopUpSelectionPath(std::vector<std::string> itemTitles);
    static void standin_scriptPopUpSelectionPath(std::vector<NSMenuPathStep> steps);
    static std::vector<NSMenuPopUpRecord> standin_popUpRecords();
    static void standin_resetPopUps(); // records and script

    // One line per visible item, submenus indented: `Copy (copy:) cmd-c`, `---`, `Debug >`.
    std::string standin_dump() const;
    std::string description() const override;

private:
    friend class NSMenuItem;
    std::string _title;
    std::vector<std::shared_ptr<NSMenuItem>> _items;
    std::weak_ptr<NSMenu> _supermenu;
    bool _autoenables = true;
    std::weak_ptr<NSMenuDelegate> _delegate;

    void adopt(const std::shared_ptr<NSMenuItem>& item);
    void dumpInto(std::string& out, int depth) const;
    std::shared_ptr<NSMenuItem> findItemTitled(const std::string& title) const;
    std::shared_ptr<NSMenuItem> visibleItemTitled(const std::string& title,
                                                  const std::string& submenuTitle = {}) const;
};
