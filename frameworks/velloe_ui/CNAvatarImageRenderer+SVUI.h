#pragma once
// Avatar images of share participants and contacts, kept in a small process-wide cache; the
// widgets and the activity code draw avatars through these.
//
// The cache holds at most 20 images, keyed by contact (compared by value) and size, drops the
// least recently used one when full, and empties itself when the contact store posts
// CNContactStoreDidChangeNotification, so avatars follow changes to the user's contacts.
#include "appkit/NSImage.h"
#include "cloudkit/CKShare.h"
#include "contacts/CNContact.h"
#include "foundation/NSGeometry.h"
#include "velloe_support/SVClearOnNotificationLRUCache.h"
#include <memory>
#include <vector>

struct SVAvatarImageCacheKey {
    std::shared_ptr<CNContact> contact;
    NSSize size{};
};
struct SVAvatarImageCacheKeyHash {
    size_t operator()(const SVAvatarImageCacheKey& key) const;
};
struct SVAvatarImageCacheKeyEqual {
    bool operator()(const SVAvatarImageCacheKey& a, const SVAvatarImageCacheKey& b) const;
};
using SVAvatarImageCache =
    SVClearOnNotificationLRUCache<SVAvatarImageCacheKey, std::shared_ptr<NSImage>, SVAvatarImageCacheKeyHash,
                                  SVAvatarImageCacheKeyEqual>;

inline constexpr size_t kSVAvatarImageCacheMaximumSize = 20;

// The process-wide cache (made on first use, from any thread).
SVAvatarImageCache& sv_avatarImageCache();

// One image per participant that gets one, in participant order.
std::vector<std::shared_ptr<NSImage>>
sv_avatarImagesForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants,
                                    NSSize size);
// One image per contact that gets one, in contact order; cached images are not drawn again.
std::vector<std::shared_ptr<NSImage>>
sv_avatarImagesForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts, NSSize size);
// One image showing all of them together (not cached).
std::shared_ptr<NSImage>
sv_avatarGlobeForShareParticipants(const std::vector<std::shared_ptr<CKShareParticipant>>& participants,
                                   NSSize size);
std::shared_ptr<NSImage> sv_avatarGlobeForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts,
                                                   NSSize size);
