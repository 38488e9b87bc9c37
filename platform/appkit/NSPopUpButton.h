#pragma once
// A pop-up button: a button showing the selected item of its menu. A click shows the menu (as
// NSMenu::popUpMenuPositioningItem does: recorded, answered by the menu script); the chosen item
// becomes the selected one and the button sends its action.
#include "appkit/NSButton.h"
#include "appkit/NSMenu.h"

class NSPopUpButton : public NSButton {
public:
    explicit NSPopUpButton(NSRect frame = {}, bool pullsDown = false);

    bool pullsDown() const { return _pullsDown; }
    void setPullsDown(bool pullsDown) { _pullsDown = pullsDown; }

    void setMenu(std::shared_ptr<NSMenu> menu) override;
    void addItemWithTitle(const std::string& title);
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void removeAllItems();
    void removeItemAtIndex(NSInteger index);
    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const;
    NSInteger numberOfItems() const;
    std::shared_ptr<NSMenuItem> itemAtIndex(NSInteger index) const;
    std::shared_ptr<NSMenuItem> itemWithTitle(const std::string& title) const;
    std::vector<std::string> itemTitles() const;

    void selectItem(const std::shared_ptr<NSMenuItem>& item);
    void selectItemAtIndex(NSInteger index);
    bool selectItemWithTitle(const std::string& title);
    std::shared_ptr<NSMenuItem> selectedItem() const;
    NSInteger indexOfSelectedItem() const; // -1 when none
    std::string titleOfSelectedItem() const;

    std::string stringValue() const override { return titleOfSelectedItem(); }
    void performClick(const id& sender) override;
    std::string accessibilityRole() const override;
    std::string standin_viewTreeDumpText() const override { return titleOfSelectedItem(); }

private:
    bool _pullsDown = false;
    std::weak_ptr<NSMenuItem> _selected;
    static const std::vector<std::shared_ptr<NSMenuItem>> kNoItems;
};
