/*
 * Finds the live objects behind the names in activity events, for one shown object. The resolving
 * calls go through caches and do the real lookup on a miss; tests whose outcome can change, such
 * as visibility, sharing and contacts access, run outside the caches on every call. Participants
 * come from one index of the share, which avatars use too. A share update drops that index and the
 * answers built on the share, while cached objects and mentions stay.
 */
#include "activity/SVActivityEventResolver.h"
#include "activity/SVMentionSnippet.h"
#include "appkit/NSImage.h"
#include "cloudkit/CKShare.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/CNAvatarImageRenderer+SVUI.h"
#include <atomic>
#include <set>

namespace {

// Atomic, so the host can switch it on one thread while avatars are being resolved on another.
std::atomic<bool> gAppCanQueryContacts{true};

// The English text itself is the lookup key, so rewording it at a call site also changes which
// translation is found.
std::string localized(const std::string& english) {
    return NSBundle::mainBundle()->localizedStringForKey(english);
}

} // namespace

bool SVContactsUtilitiesAppCanQueryContacts() {
    return gAppCanQueryContacts.load();
}
void SVContactsUtilitiesSetAppCanQueryContacts(bool canQuery) {
    gAppCanQueryContacts.store(canQuery);
}

bool sv_isVisible(const SVCloudSyncingObject& object) {
    // Deletion is tested first and covers every kind of object; what follows only adds the rules
    // of each kind.
    if (object.isMarkedForDeletionIncludingAncestors())
        return false;
    if (auto note = dynamic_cast<const SVNote*>(&object))
        return note->isVisible();
    if (auto folder = dynamic_cast<const SVFolder*>(&object))
        return !folder->isTrashFolder();
    // An attachment is as visible as its note, and one without a note counts as hidden.
    if (auto attachment = dynamic_cast<const SVBaseAttachment*>(&object)) {
        auto note = attachment->note();
        return note && note->isVisible();
    }
    return true;
}

std::optional<std::string> sv_shareTitle(const SVCloudSyncingObject& object) {
    std::string title;
    if (auto note = dynamic_cast<const SVNote*>(&object))
        title = note->title();
    else if (auto folder = dynamic_cast<const SVFolder*>(&object))
        title = folder->title();
    if (title.empty())
        return std::nullopt;
    return title;
}

std::string sv_quotedString(const std::string& text) {
    return "\u201C" + text + "\u201D";
}

SVActivityEventResolver::SVActivityEventResolver(std::shared_ptr<SVCloudSyncingObject> object)
    : _object(std::move(object)), _objectCache(""), _participantCache(""), _participantAvatarCache(""),
      _mentionsCache(""), _itemCache("") {
    if (_object)
        _context = _object->managedObjectContext();
    // If neither source gives a context, the store lookups for objects and mentions return
    // nothing.
    if (!_context) {
        if (auto shared = SVNoteContext::sharedContext())
            _context = shared->managedObjectContext();
    }
    // Without an object there is no share to follow, so no subscription is made.
    if (!_object)
        return;
    // Without a shared root any object's share update empties the share-dependent answers.
    auto root = _object->sharedRootObject();
    // With a root only notifications posted for that root arrive; the empty NSAny leaves the
    // sender unfiltered.
    auto publisher =
        NotificationPublisher(NSNotificationCenter::defaultCenter(),
                              SVCloudSyncingObjectDidUpdateShareNotification, root ? NSAny(root) : NSAny());
    // The caches outlive the subscription: it is cancelled when the resolver goes.
    _objectDidUpdateShareObservation = publisher.sink([this](const NSNotification&) {
        {
            // The index goes before the caches, or a lookup in between could refill an emptied
            // cache from the old index. The mutex is released first because participant lookups
            // take it from inside a cache call, and holding it here would nest the two the other
            // way round.
            std::lock_guard lock(_participantsMutex);
            _participantsByUser.reset();
        }
        _participantCache.removeAll();
        _participantAvatarCache.removeAll();
        _itemCache.removeAll();
    });
}

std::shared_ptr<SVCloudSyncingObject>
SVActivityEventResolver::fetch(const SVActivityEventObject& reference) const {
    if (!_context)
        return nullptr;
    // The reference's type plays no part: record names are unique across notes and folders.
    for (const auto& entity : {kSVNoteEntityName, kSVFolderEntityName}) {
        // Notes are searched before folders, and the first hit ends the search.
        if (auto found =
                SVCloudSyncingObject::cloudObjectWithIdentifier(entity, reference.recordName, *_context))
            return found;
    }
    return nullptr;
}

std::shared_ptr<SVCloudSyncingObject>
SVActivityEventResolver::resolve(const SVActivityEventObject& reference) {
    auto found = _objectCache.value(reference, [&] { return fetch(reference); });
    // Tested on the cached object too: a note moved to the trash after it was cached no longer
    // resolves on the next call.
    if (!found || !sv_isVisible(*found) || !found->isSharedViaSkyvault())
        return nullptr;
    return found;
}

std::shared_ptr<CKShareParticipant>
SVActivityEventResolver::fetch(const SVActivityEventParticipant& participant) const {
    if (!_object)
        return nullptr;
    // Walks the share afresh each time, past both the cache and the index. The first match is
    // returned, which agrees with the index keeping the first entry for a user.
    auto share = sv_serverShareCheckingParent(*_object);
    if (!share)
        return nullptr;
    for (const auto& candidate : share->participants()) {
        auto identity = candidate ? candidate->userIdentity() : nullptr;
        if (identity && identity->userRecordID() &&
            identity->userRecordID()->recordName == participant.recordName)
            return candidate;
    }
    return nullptr;
}

std::shared_ptr<const SVActivityEventResolver::ParticipantsByUser>
SVActivityEventResolver::participantsByUser() {
    {
        // Held only for the look at the pointer. The index is built unlocked, so two threads may
        // both build one.
        std::lock_guard lock(_participantsMutex);
        if (_participantsByUser)
            return _participantsByUser;
    }
    auto index = std::make_shared<ParticipantsByUser>();
    // Without an object or a share the index stays empty, and that empty index is kept like any
    // other until a share update.
    if (auto share = _object ? sv_serverShareCheckingParent(*_object) : nullptr) {
        for (const auto& candidate : share->participants()) {
            auto identity = candidate ? candidate->userIdentity() : nullptr;
            if (identity && identity->userRecordID())
                index->try_emplace(identity->userRecordID()->recordName, candidate); // the first one wins
        }
    }
    std::lock_guard lock(_participantsMutex);
    // The first index stored wins and a second one is dropped. Callers hold a shared pointer, so a
    // reset by a share update cannot destroy an index still being read.
    if (!_participantsByUser)
        _participantsByUser = std::move(index);
    return _participantsByUser;
}

std::shared_ptr<CKShareParticipant>
SVActivityEventResolver::resolve(const SVActivityEventParticipant& participant) {
    // Keyed by user alone, so a mention of somebody and an ordinary event by them share one entry.
    return _participantCache.value(participant.recordName, [&]() -> std::shared_ptr<CKShareParticipant> {
        auto index = participantsByUser();
        auto found = index->find(participant.recordName);
        return found == index->end() ? nullptr : found->second;
    });
}

std::shared_ptr<NSImage> SVActivityEventResolver::fetchAvatar(const SVActivityEventParticipant& participant) {
    auto shareParticipant = resolve(participant);
    if (!shareParticipant)
        return nullptr;
    // One participant is asked for, so the first image is theirs; an empty list means no avatar.
    auto images = sv_avatarImagesForShareParticipants({shareParticipant}, kSVActivityStreamAvatarSize);
    return images.empty() ? nullptr : images.front();
}

std::shared_ptr<NSImage>
SVActivityEventResolver::resolveAvatar(const SVActivityEventParticipant& participant) {
    // Tested before the cache, so switching contacts off also withholds avatars that are already
    // cached.
    if (!SVContactsUtilitiesAppCanQueryContacts())
        return nullptr;
    SVLog::ui().debug("Accessing contacts for SVActivityEventResolver");
    return _participantAvatarCache.value(participant.recordName, [&] { return fetchAvatar(participant); });
}

std::shared_ptr<SVInlineAttachment>
SVActivityEventResolver::fetchMention(const SVActivityEventParticipant& participant) const {
    if (!participant.mentionRecordName || !_context)
        return nullptr;
    return SVInlineAttachment::inlineAttachmentWithIdentifier(*participant.mentionRecordName, *_context);
}

std::shared_ptr<SVInlineAttachment>
SVActivityEventResolver::resolveMention(const SVActivityEventParticipant& participant,
                                        const SVActivityEventObject& eventObject) {
    // Keyed by the mention, not the user: two mentions of one person are two entries. Participants
    // without a mention name share the entry of the empty optional, whose lookup gives nothing.
    auto attachment =
        _mentionsCache.value(participant.mentionRecordName, [&] { return fetchMention(participant); });
    if (!attachment)
        return nullptr;
    auto note = attachment->note();
    // A mention inside a table or another attachment may have no note of its own; the containing
    // attachment then supplies it.
    if (!note) {
        if (auto container = SVMentionContainingAttachment(*attachment))
            note = container->note();
    }
    // Checked after the cache, because the same mention can be asked for with another event: one
    // lying in note A gives nothing for an event about note B.
    if (!note || note->identifier() != eventObject.recordName)
        return nullptr;
    return attachment;
}

bool SVActivityEventResolver::resolves(const SVActivityEventObject& reference) const {
    // Answers from the shown object alone, without cache or store lookup. The null test must stay
    // first, since the others dereference the object.
    return _object && _object->identifier() == reference.recordName && sv_isVisible(*_object) &&
           _object->isSharedViaSkyvault();
}

std::optional<std::string>
SVActivityEventResolver::fetchSnippet(const std::vector<SVActivityEventParticipant>& participants,
                                      const SVActivityEventObject& eventObject) {
    std::vector<std::shared_ptr<SVInlineAttachment>> mentions;
    for (const auto& participant : participants) {
        // Mentions that no longer resolve, or lie in another note, are left out and do not affect
        // the wording.
        if (auto mention = resolveMention(participant, eventObject))
            mentions.push_back(std::move(mention));
    }
    // A set of types, not of attachments: mentions in two tables leave one entry and read
    // "Mentioned in a table", while a table and a drawing leave two and read "Mentioned in
    // attachments".
    std::set<int16_t> containerTypes;
    for (const auto& mention : mentions) {
        if (auto container = SVMentionContainingAttachment(*mention))
            containerTypes.insert(container->attachmentType());
    }
    // Reached only when no mention lies inside an attachment. A single one that does is enough to
    // replace the quoted text with a description of the place.
    if (containerTypes.empty()) {
        auto snippet = SVMentionSnippetForMentions(mentions);
        // Tested before quoting, since the quotation marks would make an empty snippet look like
        // text.
        if (snippet.empty())
            return std::nullopt;
        return sv_quotedString(snippet);
    }
    if (containerTypes.size() >= 2)
        return localized("Mentioned in attachments");
    // Exactly one type is left here, so the first element is the whole set.
    auto type = *containerTypes.begin();
    if (type == SVAttachmentTypeTable)
        return localized("Mentioned in a table");
    if (type == SVAttachmentTypeInlineDrawingV1)
        return localized("Mentioned in a drawing");
    return localized("Mentioned in an attachment");
}

std::string sv_activityStreamDisplayName(const CKShareParticipant& participant) {
    auto identity = participant.userIdentity();
    if (!identity || !identity->nameComponents())
        return {};
    std::string given = identity->nameComponents()->givenName.value_or("");
    std::string family = identity->nameComponents()->familyName.value_or("");
    if (!given.empty() && !family.empty())
        return given + " " + family;
    // With one part missing the other stands alone, without a stray space. With both missing the
    // result is empty, which shortName shows as somebody.
    return given.empty() ? family : given;
}

// The constants SVActivityEventResolver.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVCloudSyncingObjectDidUpdateShareNotification =
    "SVCloudSyncingObjectDidUpdateShareNotification";
