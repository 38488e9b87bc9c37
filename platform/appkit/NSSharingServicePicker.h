#pragma once
// Sharing services and the picker that offers them. A service has a name, a title and a type
// (share, viewer, editor); performing it with items "shares" them headlessly: the service records
// the items and tells its delegate that it shared them (an editor service hands back the items
// it was given, or the edited items a test supplies). The services the platform proposes for
// items are those registered with standin_registerSharingService.
//
// The picker shows a rollover button relative to a rectangle of a view (showRelativeToRect);
// clicking the button (its cell tracking the mouse) pops up the picker's menu, one item per
// offered service; choosing one performs it with the picker's items. Its delegate may filter the
// proposed services and gives each service its delegate.
#include "appkit/Forward.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSSharingService;
class NSSharingServicePicker;

using NSSharingServiceName = std::string;

enum class NSSharingServiceType : NSInteger { Share = 0, Viewer = 1, Editor = 2 };
// What part of the content a share takes.
enum class NSSharingContentScope : NSInteger { Item = 0, Partial = 1, Full = 2 };
// Which services a picker asks for (every kind here).
using NSSharingServiceMask = NSUInteger;
inline constexpr NSSharingServiceMask NSSharingServiceMaskAll = ~NSSharingServiceMask(0);

// Every method is optional; the defaults answer what the platform does without a delegate.
class NSSharingServiceDelegate {
public:
    virtual ~NSSharingServiceDelegate() = default;
    // sharingService:sourceFrameOnScreenForShareItem: (zero: no transition).
    virtual NSRect sharingService(NSSharingService& service, const id& sourceFrameOnScreenForShareItem) {
        (void)service, (void)sourceFrameOnScreenForShareItem;
        return {};
    }
    // sharingService:transitionImageForShareItem:contentRect:
    virtual std::shared_ptr<NSImage>
    sharingService(NSSharingService& service, const id& transitionImageForShareItem, NSRect* contentRect) {
        (void)service, (void)transitionImageForShareItem, (void)contentRect;
        return nullptr;
    }
    // sharingService:sourceWindowForShareItems:sharingContentScope:
    virtual std::shared_ptr<NSWindow> sharingService(NSSharingService& service,
                                                     const std::vector<id>& sourceWindowForShareItems,
                                                     NSSharingContentScope& sharingContentScope) {
        (void)service, (void)sourceWindowForShareItems, (void)sharingContentScope;
        return nullptr;
    }
    // sharingService:didShareItems:
    virtual void sharingService(NSSharingService& service, const std::vector<id>& didShareItems) {
        (void)service, (void)didShareItems;
    }
};

class NSSharingService : public NSObject {
public:
    NSSharingService(NSSharingServiceName name, std::string title, NSSharingServiceType type)
        : _name(std::move(name)), _title(std::move(title)), _type(type) {}
    [[nodiscard]] static std::shared_ptr<NSSharingService>
    make(NSSharingServiceName name, std::string title,
         NSSharingServiceType type = NSSharingServiceType::Share) {
        return std::make_shared<NSSharingService>(std::move(name), std::move(title), type);
    }

    const NSSharingServiceName& name() const { return _name; }
    const std::string& title() const { return _title; }
    NSSharingServiceType type() const { return _type; }
    std::shared_ptr<NSSharingServiceDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSSharingServiceDelegate>& delegate) { _delegate = delegate; }

    // An editor service hands these back as the shared items instead of the items it was given
    // (what a user's edit produced; set by tests and hosts).
    void setEditedItems(std::vector<id> items) { _editedItems = std::move(items); }
    // Shares the items: records them, asks the delegate for the source window (content scope)
    // and tells it which items were shared.
    void performWithItems(const std::vector<id>& items);
    // The items of each perform, in order.
    const std::vector<std::vector<id>>& standin_performedItems() const { return _performed; }
    NSSharingContentScope lastContentScope() const { return _lastScope; }

    // The services the platform proposes for items: the registered ones, in registration order.
    static void standin_registerSharingService(const std::shared_ptr<NSSharingService>& service);
    static void standin_unregisterAllSharingServices();
    static std::vector<std::shared_ptr<NSSharingService>>
    sharingServicesForItems(const std::vector<id>& items);

private:
    NSSharingServiceName _name;
    std::string _title;
    NSSharingServiceType _type;
    std::weak_ptr<NSSharingServiceDelegate> _delegate;
    std::vector<id> _editedItems;
    std::vector<std::vector<id>> _performed;
    NSSharingContentScope _lastScope = NSSharingContentScope::Item;
};

class NSSharingServicePickerDelegate {
public:
    virtual ~NSSharingServicePickerDelegate() = default;
    // sharingServicePicker:sharingServicesForItems:proposedSharingServices: the services offered.
    virtual std::vector<std::shared_ptr<NSSharingService>>
    sharingServicePicker(NSSharingServicePicker& picker, const std::vector<id>& sharingServicesForItems,
                         NSSharingServiceMask mask,
                         const std::vector<std::shared_ptr<NSSharingService>>& proposedSharingServices) {
        (void)picker, (void)sharingServicesForItems, (void)mask;
        return proposedSharingServices;
    }
    // sharingServicePicker:delegateForSharingService: (nullptr: the service keeps its own).
    virtual std::shared_ptr<NSSharingServiceDelegate>
    sharingServicePicker(NSSharingServicePicker& picker, NSSharingService& delegateForSharingService) {
        (void)picker, (void)delegateForSharingService;
        return nullptr;
    }
};

// The picker's rollover button: tracking a click on it pops up the picker's menu.
class NSSharingServicePickerButtonCell : public NSObject {
public:
    explicit NSSharingServicePickerButtonCell(NSSharingServicePicker& picker) : _picker(&picker) {}
    // trackMouse:inRect:ofView:untilMouseUp: pops the menu up under the rectangle; YES when a
    // service was chosen.
    bool trackMouse(const std::shared_ptr<NSEvent>& event, NSRect inRect,
                    const std::shared_ptr<NSView>& ofView, bool untilMouseUp);

private:
    NSSharingServicePicker* _picker;
};

class NSSharingServicePicker : public NSObject {
public:
    // initWithItems:
    explicit NSSharingServicePicker(std::vector<id> items);
    [[nodiscard]] static std::shared_ptr<NSSharingServicePicker> make(std::vector<id> items) {
        return std::make_shared<NSSharingServicePicker>(std::move(items));
    }

    const std::vector<id>& items() const { return _items; }
    std::shared_ptr<NSSharingServicePickerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSSharingServicePickerDelegate>& delegate) {
        _delegate = delegate;
    }
    // The look of the rollover button (stored only).
    NSInteger style() const { return _style; }
    void setStyle(NSInteger style) { _style = style; }

    // The services offered for the items: the proposed ones as the delegate filters them.
    std::vector<std::shared_ptr<NSSharingService>> sharingServices();
    // The menu of the offered services (made on each ask); choosing an item performs its service
    // with the items, the service's delegate given by the picker's delegate.
    std::shared_ptr<NSMenu> menu();
    NSSharingServicePickerButtonCell& rolloverButtonCell() { return _buttonCell; }

    // The button's rectangle for `bounds`: 28 x 20 points in the corner of the bounds at the
    // trailing end of the preferred edge (a flipped view's top edge for NSMaxYEdge).
    NSRect rectForBounds(NSRect bounds, NSRectEdge preferredEdge) const;
    // Shows the button relative to the rectangle of the view; hide takes it away.
    void showRelativeToRect(NSRect rect, const std::shared_ptr<NSView>& ofView, NSRectEdge preferredEdge);
    void hide();
    bool isShown() const { return _shown; }
    NSRect shownRect() const { return _shownRect; }
    std::shared_ptr<NSView> shownInView() const { return _shownView.lock(); }
    size_t standin_showCount() const { return _showCount; }

    // Performs the service with the items as choosing it in the menu does.
    void performSharingService(const std::shared_ptr<NSSharingService>& service);

private:
    std::vector<id> _items;
    std::weak_ptr<NSSharingServicePickerDelegate> _delegate;
    NSInteger _style = 0;
    NSSharingServicePickerButtonCell _buttonCell;
    bool _shown = false;
    NSRect _shownRect{};
    std::weak_ptr<NSView> _shownView;
    size_t _showCount = 0;
};
