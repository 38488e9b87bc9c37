/*
 * Mirrors the buttons of an alert sheet in a Touch Bar. Each added button gets a copy and a bar
 * item, both keyed by its identifier, and observers on the original push later changes into the
 * copy. An ordered identifier list gives the layout, from which a cached list of the shown ones is
 * derived and handed to the bar after every change. The bar then asks the controller, as its
 * delegate, for the item behind an identifier. The base class builds sized buttons and undoes its
 * enabled bindings when destroyed.
 */
#include "share/SVMAlertSheetTouchBarController.h"
#include "appkit/NSApplication.h"
#include "appkit/NSLayoutConstraint.h"
#include "velloe_support/SVAssert.h"
#include <algorithm>

namespace {

// With no second item the constant alone sets the size, so the constraint can be activated before
// the view is in any hierarchy.
void constrain(const std::shared_ptr<NSView>& view, NSLayoutAttribute attribute, NSLayoutRelation relation,
               CGFloat constant) {
    NSLayoutConstraint::activateConstraints({NSLayoutConstraint::constraintWithItem(
        view, attribute, relation, nullptr, NSLayoutAttribute::NotAnAttribute, 1.0, constant)});
}

void reportMissingIdentifier(std::string_view condition, std::string_view function,
                             std::string_view expression) {
    handleFailedAssertWithCondition(condition, function, true, false, "Expected non-nil value for '%s'",
                                    expression);
}

} // namespace

// Image buttons have a fixed width of 72, whereas titled ones may grow beyond it to fit their
// text.
std::shared_ptr<NSButton> SVMBaseTouchBarController::buttonWithImage(std::shared_ptr<NSImage> image,
                                                                     const id& target, NSSelector action) {
    auto button = NSButton::buttonWithImage(std::move(image), target, std::move(action));
    constrain(button, NSLayoutAttribute::Width, NSLayoutRelation::Equal, 72);
    constrain(button, NSLayoutAttribute::Height, NSLayoutRelation::Equal, 30);
    return button;
}

std::shared_ptr<NSButton> SVMBaseTouchBarController::buttonWithTitle(std::string title, const id& target,
                                                                     NSSelector action) {
    auto button = NSButton::buttonWithTitle(std::move(title), target, std::move(action));
    constrain(button, NSLayoutAttribute::Width, NSLayoutRelation::GreaterThanOrEqual, 72);
    constrain(button, NSLayoutAttribute::Height, NSLayoutRelation::Equal, 30);
    return button;
}

std::shared_ptr<NSButton> SVMBaseTouchBarController::buttonWithTitle(std::string title,
                                                                     std::shared_ptr<NSImage> image,
                                                                     const id& target, NSSelector action) {
    // Going through the title overload gives this button the same size constraints before the
    // image is set.
    auto button = buttonWithTitle(std::move(title), target, std::move(action));
    button->setImage(std::move(image));
    return button;
}

// Objects that can't be bound, or don't expose the enabled binding, are skipped silently. The rest
// are remembered for the destructor to unbind.
void SVMBaseTouchBarController::addEnabledBindingWithObject(const std::shared_ptr<NSObject>& object,
                                                            const std::shared_ptr<NSObject>& toObject,
                                                            const std::string& keyPath) {
    auto bindable = std::dynamic_pointer_cast<NSKeyValueBindingCreation>(object);
    if (!bindable)
        return;
    const auto exposed = bindable->exposedBindings();
    if (std::find(exposed.begin(), exposed.end(), NSEnabledBinding) == exposed.end())
        return;
    bindable->bind(NSEnabledBinding, toObject, keyPath);
    // Binding the same object again must not list it twice. The list holds it strongly, so it is
    // still there to unbind at the end.
    if (std::find(_enabledBindingObjectSet.begin(), _enabledBindingObjectSet.end(), object) ==
        _enabledBindingObjectSet.end())
        _enabledBindingObjectSet.push_back(object);
}

SVMBaseTouchBarController::~SVMBaseTouchBarController() {
    for (const auto& object : _enabledBindingObjectSet)
        if (auto bindable = std::dynamic_pointer_cast<NSKeyValueBindingCreation>(object);
            bindable && bindable->infoForBinding(NSEnabledBinding))
            bindable->unbind(NSEnabledBinding);
}

// --- the alert sheet's bar ---------------------------------------------------------------------------

void SVMAlertSheetTouchBarController::addButton(const std::shared_ptr<NSButton>& button) {
    // The identifier is the key to all the bookkeeping here, so a button without one can't be
    // tracked and is turned away.
    if (!button || button->identifier().empty()) {
        reportMissingIdentifier("((identifier) != nil)", "-[SVMAlertSheetTouchBarController addButton:]",
                                "identifier");
        return;
    }
    const std::string identifier = button->identifier();
    // The order of first adding is the layout order. Adding an identifier again keeps its place,
    // its copy and its bar item.
    if (std::find(_buttonIdentifiers.begin(), _buttonIdentifiers.end(), identifier) ==
        _buttonIdentifiers.end())
        _buttonIdentifiers.push_back(identifier);
    if (!_buttonIdentifiersToButtons.contains(identifier))
        _buttonIdentifiersToButtons[identifier] = dfrButtonFromButton(button);
    if (!_buttonIdentifiersToTouchBarItems.contains(identifier)) {
        auto item = NSCustomTouchBarItem::make(identifier);
        // The item shows the very button kept in the copy map, so values written into that copy
        // later appear without making a new item.
        item->setView(_buttonIdentifiersToButtons[identifier]);
        _buttonIdentifiersToTouchBarItems[identifier] = item;
    }
    startObservingButtonIfNecessary(button);
    invalidateCurrentIdentifiers();
}

std::shared_ptr<NSButton>
SVMAlertSheetTouchBarController::dfrButtonFromButton(const std::shared_ptr<NSButton>& button) {
    // Reports only and goes on to build the copy; addButton has already rejected such buttons on
    // its path here.
    if (button->identifier().empty())
        reportMissingIdentifier("((button.identifier) != nil)",
                                "-[SVMAlertSheetTouchBarController dfrButtonFromButton:]",
                                "button.identifier");
    auto copy = buttonWithTitle(button->title(), button->target(), button->action());
    // Adds to the minimum of 72 set by buttonWithTitle; both hold, so the larger 150 decides.
    constrain(copy, NSLayoutAttribute::Width, NSLayoutRelation::GreaterThanOrEqual, 150);
    copy->setIdentifier(button->identifier());
    copyValuesFromButton(button, copy);
    return copy;
}

// Copies one way, from the sheet's button to its bar copy. It serves both the first fill and every
// later update, so a property to be mirrored belongs here, and also among the observed keys if it
// can change while shown.
void SVMAlertSheetTouchBarController::copyValuesFromButton(const std::shared_ptr<NSButton>& fromButton,
                                                           const std::shared_ptr<NSButton>& toButton) {
    const char* function = "-[SVMAlertSheetTouchBarController copyValuesFromButton:toButton:]";
    if (!toButton) {
        reportMissingIdentifier("((toButton) != nil)", function, "toButton");
        return;
    }
    if (!fromButton) {
        reportMissingIdentifier("((fromButton) != nil)", function, "fromButton");
        return;
    }
    toButton->setIdentifier(fromButton->identifier());
    toButton->setTitle(fromButton->title());
    toButton->setTarget(fromButton->target());
    toButton->setAction(fromButton->action());
    toButton->setKeyEquivalent(fromButton->keyEquivalent());
    toButton->setEnabled(fromButton->isEnabled());
    toButton->setHidden(fromButton->isHidden());
}

void SVMAlertSheetTouchBarController::startObservingButtonIfNecessary(
    const std::shared_ptr<NSButton>& button) {
    // Keyed by the button's address, so adding the same button twice does not register its
    // observers twice.
    if (_observedButtons.contains(button.get()))
        return;
    // Weak captures keep the observer block from owning the controller or the button; a change
    // that arrives after either is gone is ignored.
    std::weak_ptr<SVMAlertSheetTouchBarController> weakSelf = self<SVMAlertSheetTouchBarController>();
    std::weak_ptr<NSButton> weakButton = button;
    auto& observations = _observedButtons[button.get()];
    for (const char* key : {"enabled", "hidden", "title"}) {
        observations.push_back(
            button->keyValueObservers().observe(key, [weakSelf, weakButton](const NSKeyValueChange&) {
                auto controller = weakSelf.lock();
                auto source = weakButton.lock();
                if (controller && source)
                    controller->updateButton(source);
            }));
    }
}

void SVMAlertSheetTouchBarController::stopObservingButtonIfNecessary(
    const std::shared_ptr<NSButton>& button) {
    // Drops the stored observations, and lets a later addButton observe this button afresh.
    _observedButtons.erase(button.get());
}

void SVMAlertSheetTouchBarController::updateButton(const std::shared_ptr<NSButton>& button) {
    if (!button || button->identifier().empty()) {
        reportMissingIdentifier("((identifier) != nil)", "-[SVMAlertSheetTouchBarController updateButton:]",
                                "identifier");
    } else if (auto found = _buttonIdentifiersToButtons.find(button->identifier());
               found != _buttonIdentifiersToButtons.end()) {
        copyValuesFromButton(button, found->second);
    }
    // A change of the hidden state alters which identifiers are shown, so the list is rebuilt and
    // not just the copy refreshed.
    invalidateCurrentIdentifiers();
}

void SVMAlertSheetTouchBarController::removeButton(const std::shared_ptr<NSButton>& button) {
    if (!button || button->identifier().empty()) {
        reportMissingIdentifier("((identifier) != nil)", "-[SVMAlertSheetTouchBarController removeButton:]",
                                "identifier");
        return;
    }
    // Order list, copy, item and observations must go together: a leftover copy would be reused by
    // the next addButton with this identifier.
    std::erase(_buttonIdentifiers, button->identifier());
    _buttonIdentifiersToButtons.erase(button->identifier());
    _buttonIdentifiersToTouchBarItems.erase(button->identifier());
    stopObservingButtonIfNecessary(button);
    invalidateCurrentIdentifiers();
}

// Leaves the bar itself in place, now with an empty list of items, so buttons can be added again.
void SVMAlertSheetTouchBarController::removeAllButtons() {
    _buttonIdentifiers.clear();
    _buttonIdentifiersToButtons.clear();
    _buttonIdentifiersToTouchBarItems.clear();
    _observedButtons.clear();
    invalidateCurrentIdentifiers();
}

// Rebuilds the list only when the cache is empty. The reference returned points into the cache, so
// it must not be kept past the next invalidation.
const std::vector<std::string>& SVMAlertSheetTouchBarController::currentIdentifiers() {
    if (!_currentIdentifiers) {
        std::vector<std::string> identifiers;
        for (const auto& identifier : _buttonIdentifiers) {
            auto found = _buttonIdentifiersToButtons.find(identifier);
            // Hidden buttons stay registered and merely drop out here, so they return to their old
            // place when shown again.
            if (found != _buttonIdentifiersToButtons.end() && found->second && !found->second->isHidden())
                identifiers.push_back(identifier);
        }
        // Right-to-left layouts reverse the shown ones: added as A, B, C with B hidden, the list
        // is A, C and becomes C, A.
        auto application = NSApplication::sharedApplication();
        if (application &&
            application->userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::RightToLeft)
            std::reverse(identifiers.begin(), identifiers.end());
        _currentIdentifiers = std::move(identifiers);
    }
    return *_currentIdentifiers;
}

void SVMAlertSheetTouchBarController::invalidateCurrentIdentifiers() {
    _currentIdentifiers.reset();
    // Rebuilds at once so that an existing bar is updated now; without a bar, alertTouchBar picks
    // up the list when it creates one.
    const auto& identifiers = currentIdentifiers();
    if (_alertTouchBar)
        _alertTouchBar->setItemIdentifiers(identifiers);
}

std::shared_ptr<NSTouchBarItem>
SVMAlertSheetTouchBarController::touchBar(NSTouchBar&, const NSTouchBarItemIdentifier& identifier) {
    // An identifier that was never added, or has been removed, gives nullptr and so no item.
    auto found = _buttonIdentifiersToTouchBarItems.find(identifier);
    return found == _buttonIdentifiersToTouchBarItems.end() ? nullptr : found->second;
}

std::shared_ptr<NSButton>
SVMAlertSheetTouchBarController::touchBarButtonForIdentifier(const std::string& identifier) const {
    auto found = _buttonIdentifiersToButtons.find(identifier);
    return found == _buttonIdentifiersToButtons.end() ? nullptr : found->second;
}

std::shared_ptr<NSTouchBar> SVMAlertSheetTouchBarController::alertTouchBar() {
    if (!_alertTouchBar) {
        _alertTouchBar = NSTouchBar::make();
        // The delegate goes in before the identifiers, so the bar can already resolve them to
        // items when it receives them.
        _alertTouchBar->setDelegate(self<SVMAlertSheetTouchBarController>());
        _alertTouchBar->setItemIdentifiers(currentIdentifiers());
    }
    return _alertTouchBar;
}

// Built once, then reused. It nests the alert bar in a single group item, so later button changes
// reach it through alertTouchBar and this outer bar needs no update.
std::shared_ptr<NSTouchBar> SVMAlertSheetTouchBarController::groupTouchBar() {
    if (!_groupTouchBar) {
        _groupTouchBarItem = NSGroupTouchBarItem::make(kSVMAlertTouchBarGroupItemIdentifier);
        _groupTouchBarItem->setGroupTouchBar(alertTouchBar());
        _groupTouchBar = NSTouchBar::make();
        // The proxy marks where items from other bars in the responder chain may appear beside the
        // group.
        _groupTouchBar->setItemIdentifiers(
            {kSVMAlertTouchBarGroupItemIdentifier, NSTouchBarItemIdentifierOtherItemsProxy});
        _groupTouchBar->setPrincipalItemIdentifier(kSVMAlertTouchBarGroupItemIdentifier);
        // Supplying the group item as a template lets the outer bar find it without a delegate.
        _groupTouchBar->setTemplateItems({_groupTouchBarItem});
    }
    return _groupTouchBar;
}
