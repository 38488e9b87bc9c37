/*
 * Formats an item as text lengths, counts and the type identifiers of its attachments. Commas
 * separate the types of one attachment and semicolons separate attachments, so one with types a
 * and b followed by one with c prints as "[a, b; c]".
 */
#include "extensionkit/context/NSExtensionItem.h"
#include <fmt/format.h>

std::string NSExtensionItem::description() const {
    // Counts and kinds only: the texts may be private.
    std::string types;
    for (auto& provider : _attachments) {
        if (!types.empty())
            types += "; ";
        std::string kinds;
        // A null attachment adds no identifiers but is still included in the attachment count.
        if (provider) {
            for (auto& identifier : provider->registeredTypeIdentifiers()) {
                if (!kinds.empty())
                    kinds += ", ";
                kinds += identifier;
            }
        }
        types += kinds;
    }
    return fmt::format(
        "<NSExtensionItem: title {} chars, content {} chars, {} attachments [{}], {} user info keys>",
        _attributedTitle ? _attributedTitle->length() : 0,
        _attributedContentText ? _attributedContentText->length() : 0, _attachments.size(), types,
        _userInfo.size());
}
