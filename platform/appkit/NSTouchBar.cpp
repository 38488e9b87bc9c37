/*
 * Turns a bar's identifier list into the items it shows, trying template items first and then the
 * delegate.
 */
#include "appkit/NSTouchBar.h"

std::shared_ptr<NSTouchBarItem> NSTouchBar::itemForIdentifier(const NSTouchBarItemIdentifier& identifier) {
    if (identifier == NSTouchBarItemIdentifierOtherItemsProxy)
        return nullptr;
    for (const auto& item : _templateItems)
        if (item && item->identifier() == identifier)
            return item;
    if (auto delegate = _delegate.lock())
        return delegate->touchBar(*this, identifier);
    return nullptr;
}

std::vector<std::shared_ptr<NSTouchBarItem>> NSTouchBar::items() {
    std::vector<std::shared_ptr<NSTouchBarItem>> result;
    // An identifier that yields no item is skipped, so the result can be shorter than the
    // identifier list.
    for (const auto& identifier : _itemIdentifiers)
        if (auto item = itemForIdentifier(identifier))
            result.push_back(std::move(item));
    return result;
}
