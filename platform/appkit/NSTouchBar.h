#pragma once
// The Touch Bar: a bar of items, each named by an identifier. A bar lists the identifiers it
// shows; it finds the item for one among its template items, else asks its delegate. A group
// item shows another bar inside it. Headless: the bar is a list the host can print.
#include "appkit/NSView.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

using NSTouchBarItemIdentifier = std::string;
// Stands for the items of the bars further down the responder chain.
inline const NSTouchBarItemIdentifier NSTouchBarItemIdentifierOtherItemsProxy =
    "NSTouchBarItemIdentifierOtherItemsProxy";

class NSTouchBar;

class NSTouchBarItem : public NSObject {
public:
    explicit NSTouchBarItem(NSTouchBarItemIdentifier identifier) : _identifier(std::move(identifier)) {}
    const NSTouchBarItemIdentifier& identifier() const { return _identifier; }
    virtual std::shared_ptr<NSView> view() const { return nullptr; }

private:
    NSTouchBarItemIdentifier _identifier;
};

class NSCustomTouchBarItem : public NSTouchBarItem {
public:
    using NSTouchBarItem::NSTouchBarItem;
    [[nodiscard]] static std::shared_ptr<NSCustomTouchBarItem> make(NSTouchBarItemIdentifier identifier) {
        return std::make_shared<NSCustomTouchBarItem>(std::move(identifier));
    }
    std::shared_ptr<NSView> view() const override { return _view; }
    void setView(std::shared_ptr<NSView> view) { _view = std::move(view); }

private:
    std::shared_ptr<NSView> _view;
};

class NSGroupTouchBarItem : public NSTouchBarItem {
public:
    using NSTouchBarItem::NSTouchBarItem;
    [[nodiscard]] static std::shared_ptr<NSGroupTouchBarItem> make(NSTouchBarItemIdentifier identifier) {
        return std::make_shared<NSGroupTouchBarItem>(std::move(identifier));
    }
    std::shared_ptr<NSTouchBar> groupTouchBar() const { return _groupTouchBar; }
    void setGroupTouchBar(std::shared_ptr<NSTouchBar> bar) { _groupTouchBar = std::move(bar); }

private:
    std::shared_ptr<NSTouchBar> _groupTouchBar;
};

class NSTouchBarDelegate {
public:
    virtual ~NSTouchBarDelegate() = default;
    virtual std::shared_ptr<NSTouchBarItem>
    touchBar(NSTouchBar& touchBar, const NSTouchBarItemIdentifier& makeItemForIdentifier) = 0;
};

// What a responder that supplies a bar answers.
class NSTouchBarProvider {
public:
    virtual ~NSTouchBarProvider() = default;
    virtual std::shared_ptr<NSTouchBar> touchBar() = 0;
};

class NSTouchBar : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<NSTouchBar> make() { return std::make_shared<NSTouchBar>(); }

    const std::vector<NSTouchBarItemIdentifier>& itemIdentifiers() const { return _itemIdentifiers; }
    void setItemIdentifiers(std::vector<NSTouchBarItemIdentifier> identifiers) {
        _itemIdentifiers = std::move(identifiers);
    }
    const NSTouchBarItemIdentifier& principalItemIdentifier() const { return _principalItemIdentifier; }
    void setPrincipalItemIdentifier(NSTouchBarItemIdentifier identifier) {
        _principalItemIdentifier = std::move(identifier);
    }
    const std::vector<std::shared_ptr<NSTouchBarItem>>& templateItems() const { return _templateItems; }
    void setTemplateItems(std::vector<std::shared_ptr<NSTouchBarItem>> items) {
        _templateItems = std::move(items);
    }
    std::shared_ptr<NSTouchBarDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSTouchBarDelegate>& delegate) { _delegate = delegate; }

    // The item for an identifier: a template item, else the delegate's; nil for none (and for
    // the other-items proxy, which is no item of this bar).
    std::shared_ptr<NSTouchBarItem> itemForIdentifier(const NSTouchBarItemIdentifier& identifier);
    // The items shown, in order (the proxy left out).
    std::vector<std::shared_ptr<NSTouchBarItem>> items();

private:
    std::vector<NSTouchBarItemIdentifier> _itemIdentifiers;
    NSTouchBarItemIdentifier _principalItemIdentifier;
    std::vector<std::shared_ptr<NSTouchBarItem>> _templateItems;
    std::weak_ptr<NSTouchBarDelegate> _delegate;
};
