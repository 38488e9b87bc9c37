/*
 * Draws avatar images for contacts and for the people of a share. Share participants are first
 * turned into contacts, so both ways in end in the same two contact functions. Single avatars are
 * looked up in the process-wide cache before drawing and put there after it, while the combined
 * image is drawn anew at each call. Both take their screen scale and layout direction from
 * scopeForSize.
 */
#include "velloe_ui/CNAvatarImageRenderer+SVUI.h"

#include "contacts/CNAvatarImageRenderer.h"
#include "contacts/CNContactStore.h"
#include "velloe_ui/CNContact+SVUI.h"
#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"

// Keys that SVAvatarImageCacheKeyEqual calls equal must hash alike, so the contact's hash() has to
// agree with CNContactEqual. A null contact counts as 0.
size_t SVAvatarImageCacheKeyHash::operator()(const SVAvatarImageCacheKey& key) const {
    size_t hash = key.contact ? key.contact->hash() : 0;
    hash = hash * 31 + std::hash<double>{}(key.size.width);
    return hash * 31 + std::hash<double>{}(key.size.height);
}

bool SVAvatarImageCacheKeyEqual::operator()(const SVAvatarImageCacheKey& a,
                                            const SVAvatarImageCacheKey& b) const {
    // Sizes are compared exactly: the same contact at widths 32 and 32.5 has two entries.
    return CNContactEqual{}(a.contact, b.contact) && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

SVAvatarImageCache& sv_avatarImageCache() {
    static SVAvatarImageCache cache(kSVAvatarImageCacheMaximumSize, CNContactStoreDidChangeNotification);
    return cache;
}

namespace {

std::shared_ptr<CNAvatarImageRenderingScope> scopeForSize(NSSize size) {
    auto screen = NSScreen::mainScreen();
    bool rightToLeft = NSApplication::sharedApplication()->userInterfaceLayoutDirection() ==
                       NSUserInterfaceLayoutDirection::RightToLeft;
    // With no main screen the scale is 1, so an image can still be asked for.
    return CNAvatarImageRenderingScope::scopeWithPointSize(size, screen ? screen->backingScaleFactor() : 1,
                                                           rightToLeft,
                                                           CNAvatarImageRendererStyle::standard);
}

} // namespace

std::vector<std::shared_ptr<NSImage>>
sv_avatarImagesForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants,
                                    NSSize size) {
    return sv_avatarImagesForContacts(sv_contactsForShareParticipants(participants), size);
}

std::vector<std::shared_ptr<NSImage>>
sv_avatarImagesForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts, NSSize size) {
    std::vector<std::shared_ptr<NSImage>> images;
    auto& cache = sv_avatarImageCache();
    for (const auto& contact : contacts) {
        // Null contacts and those that get no image are left out, so places can shift: for {A,
        // null, B} the image of B is at index 1.
        if (!contact) {
            continue;
        }
        // The key shares the caller's contact while the renderer gets a copy. Keys compare by
        // value, so a contact changed after this call would no longer match its entry.
        SVAvatarImageCacheKey key{contact, size};
        if (auto cached = cache.objectForKey(key)) {
            images.push_back(std::move(cached));
            continue;
        }
        CNAvatarImageRenderer renderer;
        auto image = renderer.avatarImageForContacts({contact->copy()}, *scopeForSize(size));
        // A failed drawing is not cached, so the next call tries again.
        if (!image) {
            continue;
        }
        // The cache takes its reference first, since the move below empties `image`.
        cache.setObject(image, key);
        images.push_back(std::move(image));
    }
    return images;
}

std::shared_ptr<NSImage>
sv_avatarGlobeForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants,
                                   NSSize size) {
    return sv_avatarGlobeForContacts(sv_contactsForShareParticipants(participants), size);
}

std::shared_ptr<NSImage> sv_avatarGlobeForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts,
                                                   NSSize size) {
    CNAvatarImageRenderer renderer;
    return renderer.avatarImageForContacts(contacts, *scopeForSize(size));
}
