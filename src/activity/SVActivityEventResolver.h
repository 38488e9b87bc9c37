#pragma once
// The live things behind the names in activity events, for one shown note or folder: store
// objects by record name, share participants and their avatars by user, mention attachments by
// mention record name, the snippet under a mention row, and the finished rows of events. Every
// answer is remembered; the answers that depend on the share (participants, avatars, rows) are
// forgotten whenever the shared root reports its share updated.
#include "activity/SVActivityCache.h"
#include "activity/SVActivityEvent.h"
#include "combine/Combine.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CKShareParticipant;
class NSImage;
class NSManagedObjectContext;
class SVCloudSyncingObject;
class SVInlineAttachment;

// Posted (object: the shared root) when an object's share changed: participants, owner, dates.
extern const std::string SVCloudSyncingObjectDidUpdateShareNotification;

// Whether this process may read the user's contacts (avatars need them). On by default; the host
// turns it off when the user refused access.
bool SVContactsUtilitiesAppCanQueryContacts();
void SVContactsUtilitiesSetAppCanQueryContacts(bool canQuery);

// Whether a store object counts as shown to the user: not marked for deletion (itself or through
// an ancestor) and, for a note or an attachment, not in the trash.
bool sv_isVisible(const SVCloudSyncingObject& object);
// The title a shared object is shown with: a note's or folder's title; nothing for others or an
// empty title.
std::optional<std::string> sv_shareTitle(const SVCloudSyncingObject& object);
// The text in curly quotation marks.
std::string sv_quotedString(const std::string& text);

// The size avatars of stream rows are drawn at.
inline constexpr NSSize kSVActivityStreamAvatarSize{26, 26};

class SVActivityEventResolver {
public:
    // The context is the object's, else the shared note context's main context.
    explicit SVActivityEventResolver(std::shared_ptr<SVCloudSyncingObject> object);
    SVActivityEventResolver(const SVActivityEventResolver&) = delete;
    SVActivityEventResolver& operator=(const SVActivityEventResolver&) = delete;

    const std::shared_ptr<SVCloudSyncingObject>& object() const { return _object; }
    const std::shared_ptr<NSManagedObjectContext>& context() const { return _context; }

    // The live object of the reference, through the cache; only while it is visible and shared
    // (tested on every call, after the cache).
    std::shared_ptr<SVCloudSyncingObject> resolve(const SVActivityEventObject& reference);
    // The share participant of the user the participant names, through the cache.
    std::shared_ptr<CKShareParticipant> resolve(const SVActivityEventParticipant& participant);
    // The participant's avatar; nothing while contacts may not be queried.
    std::shared_ptr<NSImage> resolveAvatar(const SVActivityEventParticipant& participant);
    // The mention attachment the participant was mentioned by, through the cache, when it lies in
    // the event's own note. A stored record comes from another participant's client and may name
    // any attachment; one in another note (perhaps one that is not shared) is never shown.
    std::shared_ptr<SVInlineAttachment> resolveMention(const SVActivityEventParticipant& participant,
                                                       const SVActivityEventObject& eventObject);
    // Whether the reference names the shown object itself (record name only) while it is visible
    // and shared.
    [[nodiscard]] bool resolves(const SVActivityEventObject& reference) const;

    // The uncached lookups (a participant's rebuilds the share from what the store holds).
    std::shared_ptr<SVCloudSyncingObject> fetch(const SVActivityEventObject& reference) const;
    std::shared_ptr<CKShareParticipant> fetch(const SVActivityEventParticipant& participant) const;
    std::shared_ptr<NSImage> fetchAvatar(const SVActivityEventParticipant& participant);
    std::shared_ptr<SVInlineAttachment> fetchMention(const SVActivityEventParticipant& participant) const;
    // The line under a mention row: where the mentions lie when inside attachments, else the
    // quoted text around them; nothing when that is empty.
    std::optional<std::string> fetchSnippet(const std::vector<SVActivityEventParticipant>& participants,
                                            const SVActivityEventObject& eventObject);

    // Built rows of the stream, by row id. The rows are the stream's type; the resolver only keeps
    // them (and empties them with the share).
    SVActivityCache<std::string, std::shared_ptr<const void>>& itemCache() { return _itemCache; }

    // Counts of cached answers, for tests and diagnostics.
    size_t cachedObjectCount() const { return _objectCache.count(); }
    size_t cachedParticipantCount() const { return _participantCache.count(); }
    size_t cachedAvatarCount() const { return _participantAvatarCache.count(); }
    size_t cachedMentionCount() const { return _mentionsCache.count(); }

private:
    using ParticipantsByUser = std::unordered_map<std::string, std::shared_ptr<CKShareParticipant>>;
    // The share's participants by user record name, built from the stored share once and again
    // only after the share changed: a stream names thousands of people, each looked up here.
    std::shared_ptr<const ParticipantsByUser> participantsByUser();

    std::shared_ptr<SVCloudSyncingObject> _object;
    std::shared_ptr<NSManagedObjectContext> _context;
    SVActivityCache<SVActivityEventObject, std::shared_ptr<SVCloudSyncingObject>> _objectCache;
    SVActivityCache<std::string, std::shared_ptr<CKShareParticipant>> _participantCache;
    SVActivityCache<std::string, std::shared_ptr<NSImage>> _participantAvatarCache;
    SVActivityCache<std::optional<std::string>, std::shared_ptr<SVInlineAttachment>> _mentionsCache;
    SVActivityCache<std::string, std::shared_ptr<const void>> _itemCache;
    std::mutex _participantsMutex; // the share's update may arrive on another thread
    std::shared_ptr<const ParticipantsByUser> _participantsByUser;
    AnyCancellable _objectDidUpdateShareObservation;
};

// The name the activity stream shows for a share participant: given and family name, else
// whichever of the two there is, else empty.
std::string sv_activityStreamDisplayName(const CKShareParticipant& participant);
