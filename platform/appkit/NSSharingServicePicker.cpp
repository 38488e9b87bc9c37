/*
 * Keeps a process-wide list of sharing services and runs the picker's path from button to share. A
 * click on the button builds a menu from the registered services as the picker's delegate filters
 * them; choosing an item settles the service's delegate, hides the button and performs the
 * service, which records the items and reports to its delegate. A mutex guards the list, but
 * pickers and services take no lock for their own state.
 */
#include "appkit/NSSharingServicePicker.h"

#include <mutex>

#include "appkit/NSMenu.h"
#include "appkit/NSView.h"

namespace {

struct ServiceRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<NSSharingService>> services;
};
// Built on first use, so a service can be registered even from another file's static initializer.
ServiceRegistry& serviceRegistry() {
    static ServiceRegistry registry;
    return registry;
}

constexpr CGFloat kButtonWidth = 28;
constexpr CGFloat kButtonHeight = 20;
constexpr CGFloat kButtonMargin = 4;

} // namespace

// ---- NSSharingService ----

void NSSharingService::performWithItems(const std::vector<id>& items) {
    // Recorded before the delegate is looked up, so a service without one still lists its items;
    // _lastScope then keeps its old value.
    _performed.push_back(items);
    auto delegate = _delegate.lock();
    if (!delegate)
        return;
    // Passed by reference: the delegate may change it, and the value it leaves becomes _lastScope.
    NSSharingContentScope scope = NSSharingContentScope::Item;
    (void)delegate->sharingService(*this, items, scope);
    _lastScope = scope;
    // An editor with no edited items reports the items it was given, like the other types.
    if (_type == NSSharingServiceType::Editor && !_editedItems.empty()) {
        delegate->sharingService(*this, _editedItems);
    } else {
        delegate->sharingService(*this, items);
    }
}

void NSSharingService::standin_registerSharingService(const std::shared_ptr<NSSharingService>& service) {
    if (!service)
        return;
    auto& registry = serviceRegistry();
    std::lock_guard lock(registry.mutex);
    registry.services.push_back(service);
}

void NSSharingService::standin_unregisterAllSharingServices() {
    auto& registry = serviceRegistry();
    std::lock_guard lock(registry.mutex);
    registry.services.clear();
}

std::vector<std::shared_ptr<NSSharingService>>
NSSharingService::sharingServicesForItems(const std::vector<id>& items) {
    if (items.empty())
        return {};
    auto& registry = serviceRegistry();
    std::lock_guard lock(registry.mutex);
    // A copy made under the lock, so callers can walk it while other threads register services.
    return registry.services;
}

// ---- NSSharingServicePickerButtonCell ----

bool NSSharingServicePickerButtonCell::trackMouse(const std::shared_ptr<NSEvent>& event, NSRect inRect,
                                                  const std::shared_ptr<NSView>& ofView, bool untilMouseUp) {
    (void)event, (void)untilMouseUp;
    auto menu = _picker->menu();
    if (!menu || menu->numberOfItems() == 0)
        return false;
    return menu->popUpMenuPositioningItem(nullptr, NSMakePoint(NSMinX(inRect), NSMaxY(inRect)), ofView);
}

// ---- NSSharingServicePicker ----

NSSharingServicePicker::NSSharingServicePicker(std::vector<id> items)
    : _items(std::move(items)), _buttonCell(*this) {
}

std::vector<std::shared_ptr<NSSharingService>> NSSharingServicePicker::sharingServices() {
    auto proposed = NSSharingService::sharingServicesForItems(_items);
    if (auto delegate = _delegate.lock()) {
        return delegate->sharingServicePicker(*this, _items, NSSharingServiceMaskAll, proposed);
    }
    return proposed;
}

std::shared_ptr<NSMenu> NSSharingServicePicker::menu() {
    auto menu = NSMenu::make();
    // The menu can outlive the picker, so its actions hold picker and service weakly and do
    // nothing once either is gone. A service the delegate makes for the occasion therefore needs
    // another owner until it is chosen.
    std::weak_ptr<NSSharingServicePicker> weakPicker = self<NSSharingServicePicker>();
    for (auto& service : sharingServices()) {
        if (!service)
            continue;
        std::weak_ptr<NSSharingService> weakService = service;
        auto item = NSMenuItem::make(
            service->title(), NSSelector("performSharingService:", [weakPicker, weakService](const id&) {
                auto picker = weakPicker.lock();
                auto chosen = weakService.lock();
                if (picker && chosen)
                    picker->performSharingService(chosen);
            }));
        item->setKeyEquivalentModifierMask(0);
        menu->addItem(item);
    }
    return menu;
}

void NSSharingServicePicker::performSharingService(const std::shared_ptr<NSSharingService>& service) {
    if (!service)
        return;
    if (auto delegate = _delegate.lock()) {
        // The service holds its delegate weakly, so something else must own the returned object
        // through the perform below.
        if (auto serviceDelegate = delegate->sharingServicePicker(*this, *service))
            service->setDelegate(serviceDelegate);
    }
    // Hidden first, so delegate callbacks during the share already see isShown() as false.
    hide();
    service->performWithItems(_items);
}

NSRect NSSharingServicePicker::rectForBounds(NSRect bounds, NSRectEdge preferredEdge) const {
    // For bounds of 200 x 100 at the origin the default is (168, 4), since 200 - 28 - 4 = 168;
    // NSMinXEdge gives (4, 4) and NSMinYEdge (168, 76).
    CGFloat x = NSMaxX(bounds) - kButtonWidth - kButtonMargin;
    CGFloat y = NSMinY(bounds) + kButtonMargin;
    switch (preferredEdge) {
    case NSMinXEdge:
        x = NSMinX(bounds) + kButtonMargin;
        break;
    case NSMinYEdge:
        y = NSMaxY(bounds) - kButtonHeight - kButtonMargin;
        break;
    default:
        break;
    }
    return NSMakeRect(x, y, kButtonWidth, kButtonHeight);
}

void NSSharingServicePicker::showRelativeToRect(NSRect rect, const std::shared_ptr<NSView>& ofView,
                                                NSRectEdge preferredEdge) {
    (void)preferredEdge;
    _shown = true;
    _shownRect = rect;
    _shownView = ofView;
    ++_showCount;
}

void NSSharingServicePicker::hide() {
    _shown = false;
}
