#pragma once
// Touch Bar controllers of the Mac user interface. The base makes buttons of the Touch Bar's
// fixed sizes; the alert-sheet controller mirrors the push buttons of a sheet (Cancel and Save,
// or the no-account view's buttons) as one centred group of Touch Bar buttons that keep the
// title, enabled state, visibility, target, action and key equivalent of their source buttons
// while these change (it observes "enabled", "hidden" and "title" of each). A hidden source
// button's copy is left out until it shows again; right to left, the order is reversed.
#include "appkit/NSButton.h"
#include "appkit/NSKeyValueBinding.h"
#include "appkit/NSTouchBar.h"
#include "foundation/NSKeyValueObserving.h"
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

inline const std::string kSVMAlertTouchBarGroupItemIdentifier = "SVMAlertTouchBarGroupItemIdentifier";

class SVMBaseTouchBarController : public NSObject, public NSTouchBarProvider {
public:
    // 72 x 30 points exactly.
    static std::shared_ptr<NSButton> buttonWithImage(std::shared_ptr<NSImage> image, const id& target,
                                                     NSSelector action);
    // At least 72 points wide, 30 tall.
    static std::shared_ptr<NSButton> buttonWithTitle(std::string title, const id& target, NSSelector action);
    static std::shared_ptr<NSButton> buttonWithTitle(std::string title, std::shared_ptr<NSImage> image,
                                                     const id& target, NSSelector action);
    std::shared_ptr<NSTouchBar> touchBar() override { return nullptr; }

    // Binds the object's enabled state to the key path of the observed object when the object
    // offers that binding, and remembers it; nothing otherwise. Unbound when the controller goes.
    void addEnabledBindingWithObject(const std::shared_ptr<NSObject>& object,
                                     const std::shared_ptr<NSObject>& toObject, const std::string& keyPath);
    ~SVMBaseTouchBarController() override;

private:
    std::vector<std::shared_ptr<NSObject>> _enabledBindingObjectSet;
};

class SVMAlertSheetTouchBarController : public SVMBaseTouchBarController, public NSTouchBarDelegate {
public:
    [[nodiscard]] static std::shared_ptr<SVMAlertSheetTouchBarController> make() {
        return std::make_shared<SVMAlertSheetTouchBarController>();
    }

    // The button must have an identifier (a button without one is reported and not mirrored).
    void addButton(const std::shared_ptr<NSButton>& button);
    void updateButton(const std::shared_ptr<NSButton>& button);
    void removeButton(const std::shared_ptr<NSButton>& button);
    void removeAllButtons();

    // The bar for the window: the centred group of the buttons, then the other items.
    std::shared_ptr<NSTouchBar> touchBar() override { return groupTouchBar(); }
    std::shared_ptr<NSTouchBarItem> touchBar(NSTouchBar& touchBar,
                                             const NSTouchBarItemIdentifier& makeItemForIdentifier) override;
    // The identifiers shown now: the added buttons' whose copies are not hidden, in the order
    // added (reversed right to left).
    const std::vector<std::string>& currentIdentifiers();
    void invalidateCurrentIdentifiers();
    // The Touch Bar copy of a button (tests, hosts).
    std::shared_ptr<NSButton> touchBarButtonForIdentifier(const std::string& identifier) const;
    std::shared_ptr<NSTouchBar> alertTouchBar();

private:
    std::shared_ptr<NSTouchBar> groupTouchBar();
    std::shared_ptr<NSButton> dfrButtonFromButton(const std::shared_ptr<NSButton>& button);
    static void copyValuesFromButton(const std::shared_ptr<NSButton>& fromButton,
                                     const std::shared_ptr<NSButton>& toButton);
    void startObservingButtonIfNecessary(const std::shared_ptr<NSButton>& button);
    void stopObservingButtonIfNecessary(const std::shared_ptr<NSButton>& button);

    std::vector<std::string> _buttonIdentifiers;
    std::map<std::string, std::shared_ptr<NSButton>> _buttonIdentifiersToButtons;
    std::map<std::string, std::shared_ptr<NSCustomTouchBarItem>> _buttonIdentifiersToTouchBarItems;
    std::map<NSButton*, std::vector<std::shared_ptr<NSKeyValueObservation>>> _observedButtons;
    std::optional<std::vector<std::string>> _currentIdentifiers;
    std::shared_ptr<NSTouchBar> _alertTouchBar;
    std::shared_ptr<NSGroupTouchBarItem> _groupTouchBarItem;
    std::shared_ptr<NSTouchBar> _groupTouchBar;
};
