/*
 * Builds, stores, reads back and undoes the activity history that shared store objects hold as
 * encoded records. On the way in, a function for each kind of activity passes its event through
 * SVPersistActivity, which adds the acting participant and a reference to the subject, and
 * SVPersistActivityEvent, which checks the receiver before the record is encoded and added. On the
 * way out, a record becomes its full event or else its fallback, and the lists are sorted newest
 * first. Decodings of short lists are shared across threads in one cache behind a mutex. Moves and
 * copies are first sorted by how their two parents are shared, which decides the objects that get
 * a record.
 */
#include "activity/SVCloudSyncingObject+Activity.h"
#include "cloudkit/CKShare.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSUndoManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <mutex>
#include <unordered_map>

using Activities = SVPersistedActivityEvent::Activities;

namespace {

const SVLog& activityEventLog() {
    return SVLog::activityStream();
}

// A parent that cannot be described gives the same empty result as a null one, so callers treat
// both as absent.
std::optional<SVActivityEventObject> reference(const SVCloudSyncingObject* object) {
    return object ? SVActivityEventObject::make(*object) : std::nullopt;
}

// Fallback data that holds the JSON literal null, as some writers store an absent fallback.
bool isNullLiteral(const NSData& data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.length());
    auto first = text.find_first_not_of(" \t\r\n");
    auto last = text.find_last_not_of(" \t\r\n");
    // Blank data has no first character, so the test stops there and the length is not computed.
    // For a space, null and a newline, first is 1 and last is 4, so four characters from 1 are
    // compared.
    return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

} // namespace

NSDate SVActivityEventTimestamp(const SVAnyStoredActivityEvent& event) {
    return std::visit([](const auto& e) { return e.timestamp; }, event);
}

// ---- records ----

std::optional<SVCloudSyncingObjectActivityEvent>
SVCloudSyncingObjectActivityEventFor(const SVPersistedActivityEvent& event,
                                     const std::optional<SVFallbackActivityEvent>& fallback) {
    auto data = event.encoded();
    if (!data) {
        activityEventLog().error("Error encoding cloud syncing activity event {error: %@}",
                                 data.error().localizedDescription());
        return std::nullopt;
    }
    std::optional<NSData> fallbackData;
    if (fallback) {
        // Only the full event is required. A fallback that fails to encode is left out without a
        // log line, and the record is still made.
        if (auto encoded = fallback->encoded())
            fallbackData = std::move(*encoded);
    }
    return SVCloudSyncingObjectActivityEvent::initWithData(std::move(*data), std::move(fallbackData));
}

std::optional<SVPersistedActivityEvent>
SVPersistedActivityEventFor(const SVCloudSyncingObjectActivityEvent& record) {
    auto event = SVPersistedActivityEvent::decode(record.data);
    if (!event) {
        activityEventLog().debug("Error decoding cloud syncing activity event — returning nil {error: %@}",
                                 event.error().localizedDescription());
        return std::nullopt;
    }
    return *event;
}

std::optional<SVFallbackActivityEvent>
SVFallbackActivityEventFor(const SVCloudSyncingObjectActivityEvent& record) {
    // Both forms of absence are caught before decoding, so they are logged as missing data and not
    // as a decoding error.
    if (!record.fallbackData || isNullLiteral(*record.fallbackData)) {
        activityEventLog().debug("Cloud syncing activity event doesn't have fallback data — returning nil");
        return std::nullopt;
    }
    auto event = SVFallbackActivityEvent::decode(*record.fallbackData);
    if (!event) {
        activityEventLog().debug(
            "Error decoding cloud syncing activity event fallback — returning nil {error: %@}",
            event.error().localizedDescription());
        return std::nullopt;
    }
    return *event;
}

std::optional<SVAnyStoredActivityEvent> SVActivityEventFor(const SVCloudSyncingObjectActivityEvent& record) {
    // The fallback is tried only when the full event does not decode, so a record whose two parts
    // are both readable always gives the full one. The variant tells the caller which of them it
    // got.
    if (auto event = SVPersistedActivityEventFor(record))
        return SVAnyStoredActivityEvent(std::move(*event));
    if (auto fallback = SVFallbackActivityEventFor(record))
        return SVAnyStoredActivityEvent(std::move(*fallback));
    return std::nullopt;
}

namespace {

// Records decoded before, by their bytes: a change of one record of a long list then decodes that
// record alone. Records are immutable values, so an entry never goes stale; the map is emptied
// when it grows past its bound.
class DecodedRecordCache {
public:
    std::optional<SVAnyStoredActivityEvent> decode(const SVCloudSyncingObjectActivityEvent& record) {
        std::string key(record.data.bytes.begin(), record.data.bytes.end());
        // The marker byte separates the two parts and keeps a record without fallback apart from
        // one with the same data and an empty fallback. Data ab with fallback c gives ab, 01, c,
        // while data abc alone gives abc, 00.
        key.push_back(record.fallbackData ? '\x01' : '\x00');
        if (record.fallbackData)
            key.append(record.fallbackData->bytes.begin(), record.fallbackData->bytes.end());
        {
            // The lock covers the lookup alone and is released before decoding, so a slow decode
            // does not hold up other threads. The result is copied out while the lock is held, as
            // another thread may empty the map right after.
            std::lock_guard lock(_mutex);
            if (auto found = _decoded.find(key); found != _decoded.end())
                return found->second;
        }
        // Two threads that miss the same key may both decode it; emplace then keeps the first
        // entry, and both answers come from the same bytes. An empty result is remembered too, so
        // an unreadable record is not decoded, or logged by the decoders, at each read.
        auto event = SVActivityEventFor(record);
        std::lock_guard lock(_mutex);
        // Emptying comes before the insertion, so the map never holds more than kLimit entries.
        if (_decoded.size() >= kLimit)
            _decoded.clear();
        _decoded.emplace(std::move(key), event);
        return event;
    }

    void removeAll() {
        std::lock_guard lock(_mutex);
        _decoded.clear();
    }

private:
    // Counts entries, not bytes: the memory used also depends on the size of the keys, which hold
    // whole records.
    static constexpr size_t kLimit = 100000;
    std::mutex _mutex;
    std::unordered_map<std::string, std::optional<SVAnyStoredActivityEvent>> _decoded;
};

// The longest list, in records, that still goes through the cache.
constexpr size_t kLongestRememberedList = 4096;

DecodedRecordCache& decodedRecordCache() {
    // Never deleted, so no static destructor takes the map down while another queue is still
    // decoding. The language runs this initializer once even when several threads arrive together.
    static auto* cache = new DecodedRecordCache(); // used from any context's queue until exit
    return *cache;
}

} // namespace

// Changes no result, only the cost of the next read, which decodes again and refills the cache.
// Records remembered as unreadable are tried anew as well.
void SVForgetDecodedActivityRecords() {
    decodedRecordCache().removeAll();
}

std::vector<SVAnyStoredActivityEvent> SVDecodedActivityEvents(const SVCloudSyncingObject& object) {
    std::vector<SVAnyStoredActivityEvent> events;
    // Short lists, changed a record at a time, are decoded through the records remembered by
    // their bytes. A long list is decoded record by record as it is read, each record's bytes
    // dropped once it is an event: neither the list of records nor a key of each one's bytes is
    // kept beside the events (either would hold the list twice over).
    size_t unreadable = 0;
    size_t read = 0;
    std::vector<SVCloudSyncingObjectActivityEvent> shortList;
    (void)object.readCloudSyncingObjectActivityEvents([&](SVCloudSyncingObjectActivityEvent&& record) {
        // The length is not known until the reading ends, so records are held back at first. A
        // list of exactly 4096 stays short; the 4097th record is the first to pass this test by.
        if (read++ < kLongestRememberedList) {
            shortList.push_back(std::move(record));
            return true;
        }
        // True only for the first record past the limit. The held records are decoded before the
        // current one, which keeps the events in stored order, and the list is then emptied so
        // that neither this branch nor the loop after the reading adds them a second time.
        if (!shortList.empty()) {
            // Long after all: the records held so far are decoded as the rest will be.
            for (const auto& held : shortList) {
                if (auto event = SVActivityEventFor(held))
                    events.push_back(std::move(*event));
                else
                    ++unreadable;
            }
            shortList = {};
        }
        if (auto event = SVActivityEventFor(record))
            events.push_back(std::move(*event));
        else
            ++unreadable;
        return true;
    });
    // Has work only for a short list; after a long one nothing is held any more.
    for (const auto& record : shortList) {
        if (auto event = decodedRecordCache().decode(record))
            events.push_back(std::move(*event));
        else
            ++unreadable;
    }
    // The message names the object and not the record, so three unreadable records log the same
    // line three times.
    for (size_t i = 0; i < unreadable; ++i)
        activityEventLog().log("Activity record cannot be read — skipping {objectID: %@}",
                               SVActivityObjectIDText(object));
    // The comparison must stay strict, as the sort requires; events with equal times then keep
    // their stored order. Times 5, 9, 5 come out as 9, the first 5, the second 5. Both ways of
    // reading append in stored order, so the ties do not depend on the length of the list.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return SVActivityEventTimestamp(a) > SVActivityEventTimestamp(b);
    });
    return events;
}

// First means first in storage, not by timestamp. When that record does not decode the answer is
// empty, and the second is not tried. The cache is not used.
std::optional<SVAnyStoredActivityEvent> SVFirstStoredActivityEvent(const SVCloudSyncingObject& object) {
    std::optional<SVCloudSyncingObjectActivityEvent> first;
    (void)object.readCloudSyncingObjectActivityEvents([&](SVCloudSyncingObjectActivityEvent&& record) {
        first = std::move(record);
        return false;
    });
    return first ? SVActivityEventFor(*first) : std::nullopt;
}

// ---- persisting ----

bool SVSupportsActivityEvent(const SVCloudSyncingObject& receiver, const SVPersistedActivityEvent& event) {
    // Sharing is read from the receiver at the moment of the call, so an event about leaving or
    // ending a share has to be persisted while the receiver still counts as shared.
    if (!receiver.isSharedViaSkyvault())
        return false;
    bool root = receiver.isSharedRootObject();
    const auto& a = event.activity;
    if (a.as<Activities::Create>())
        return !root;
    if (auto move = a.as<Activities::Move>()) {
        // The parents present say which side of a move this is. With both, it happened inside one
        // share and belongs to the moved object, provided the parents differ. With only the new
        // parent, something arrived, which the object itself holds. With only the old parent,
        // something left, which the share's root holds, since the object is no longer there.
        if (!move->fromParent && !move->toParent)
            return false;
        if (move->fromParent && move->toParent)
            return !(*move->fromParent == *move->toParent) && !root;
        return move->toParent ? !root : root;
    }
    // Unlike a move, a copy is never held by a root, so the one offered to the old share's root
    // when a copy goes out is declined.
    if (auto copy = a.as<Activities::Copy>())
        return (copy->fromParent || copy->toParent) && !root;
    // Tests the type of the event's subject, not of the receiver.
    if (a.as<Activities::Rename>())
        return event.object.type == SVActivityEventObject::Types::folder;
    if (a.as<Activities::Delete>() || a.isParticipantChange())
        return root;
    if (a.isNoteContentChange())
        return event.object.type == SVActivityEventObject::Types::note;
    // An activity that no branch above names is refused, so a new kind needs its own rule here or
    // it is dropped with just a debug line.
    return false;
}

std::optional<SVCloudSyncingObjectActivityEvent>
SVPersistActivityEvent(SVCloudSyncingObject& receiver, const SVPersistedActivityEvent& event) {
    if (!SVSupportsActivityEvent(receiver, event)) {
        activityEventLog().debug("Activity is not supported — skipping {objectID: %@}",
                                 SVActivityObjectIDText(receiver));
        return std::nullopt;
    }
    auto record = SVCloudSyncingObjectActivityEventFor(event, SVFallbackActivityEvent(event));
    if (!record)
        return std::nullopt;
    // The record added is also the one returned, which lets the caller name it later for removal
    // by undo.
    receiver.addCloudSyncingObjectActivityEvent(*record);
    return record;
}

std::optional<SVCloudSyncingObjectActivityEvent> SVPersistActivity(SVCloudSyncingObject& receiver,
                                                                   const Activities& activity,
                                                                   const SVCloudSyncingObject* subject,
                                                                   NSDate timestamp) {
    const SVCloudSyncingObject& about = subject ? *subject : receiver;
    // The acting participant is taken from the subject, not from the receiver. Without a
    // participant or a reference to the subject no event is built, and the support check is not
    // reached.
    auto participant = SVActivityEventParticipant::fromCloudSyncingObject(about);
    if (!participant)
        return std::nullopt;
    auto object = SVActivityEventObject::make(about);
    if (!object)
        return std::nullopt;
    return SVPersistActivityEvent(receiver,
                                  SVPersistedActivityEvent{timestamp, *object, *participant, activity});
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistCreateActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                    const SVCloudSyncingObject* inParentObject) {
    auto parent = reference(inParentObject);
    if (!parent)
        return std::nullopt;
    // Dated one second back, so that in the newest-first order a creation falls below an event
    // recorded at the same moment: at 100.0 the creation carries 99.0.
    return SVPersistActivity(receiver, Activities::Create{*parent}, &object,
                             NSDate::now().dateByAddingTimeInterval(-1.0));
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistMoveActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                  const SVCloudSyncingObject* fromParentObject,
                                  const SVCloudSyncingObject* toParentObject) {
    // Absent parents are not refused here, unlike for a creation or deletion: which of the two is
    // present is itself the information that SVSupportsActivityEvent judges by.
    return SVPersistActivity(receiver,
                             Activities::Move{reference(fromParentObject), reference(toParentObject)},
                             &object, NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistCopyActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                  const SVCloudSyncingObject& originalObject,
                                  const SVCloudSyncingObject* fromParentObject,
                                  const SVCloudSyncingObject* toParentObject) {
    // The subject of the event is the new copy; the original is carried inside the activity, and
    // without a reference to it nothing is recorded.
    auto original = SVActivityEventObject::make(originalObject);
    if (!original)
        return std::nullopt;
    return SVPersistActivity(
        receiver, Activities::Copy{*original, reference(fromParentObject), reference(toParentObject)},
        &object, NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistRenameActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object) {
    return SVPersistActivity(receiver, Activities::Rename{}, &object, NSDate::now());
}

// The receiver has to be the root of the share, as a deletion is declined by other objects, while
// object is the thing deleted.
std::optional<SVCloudSyncingObjectActivityEvent>
persistDeleteActivityEventForObject(SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
                                    const SVCloudSyncingObject* fromParentObject) {
    auto parent = reference(fromParentObject);
    if (!parent)
        return std::nullopt;
    return SVPersistActivity(receiver, Activities::Delete{*parent}, &object, NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistAddParticipantActivityEventForObject(SVCloudSyncingObject& receiver,
                                            const SVCloudSyncingObject& object,
                                            const CKShareParticipant& participant) {
    // Two people appear in the event: this one, who was added, goes into the activity, while
    // SVPersistActivity supplies the one who acted.
    auto p = SVActivityEventParticipant::fromShareParticipant(participant);
    if (!p)
        return std::nullopt;
    return SVPersistActivity(receiver, Activities::AddParticipant{*p}, &object, NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent>
persistRemoveParticipantActivityEventForObject(SVCloudSyncingObject& receiver,
                                               const SVCloudSyncingObject& object,
                                               const CKShareParticipant& participant) {
    auto p = SVActivityEventParticipant::fromShareParticipant(participant);
    if (!p)
        return std::nullopt;
    return SVPersistActivity(receiver, Activities::RemoveParticipant{*p}, &object, NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent> persistToggleChecklistItemActivityEventForObject(
    SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object, const NSUUID& todoUUID, bool done) {
    return SVPersistActivity(receiver, Activities::ToggleChecklistItem{todoUUID, done}, &object,
                             NSDate::now());
}

std::optional<SVCloudSyncingObjectActivityEvent> persistMentionActivityEventForObject(
    SVCloudSyncingObject& receiver, const SVCloudSyncingObject& object,
    const std::vector<std::shared_ptr<SVInlineAttachment>>& mentionAttachments) {
    Activities::Mention mention;
    // Null attachments and those that give no participant are passed over, and someone mentioned
    // twice is listed twice. If nobody is left, no event is written.
    for (const auto& attachment : mentionAttachments) {
        if (!attachment)
            continue;
        if (auto p = SVActivityEventParticipant::fromMentionAttachment(*attachment))
            mention.participants.push_back(std::move(*p));
    }
    if (mention.participants.empty())
        return std::nullopt;
    return SVPersistActivity(receiver, mention, &object, NSDate::now());
}

namespace {

// Share participants are the same person when their user records are the same.
bool sameParticipant(const std::shared_ptr<CKShareParticipant>& a,
                     const std::shared_ptr<CKShareParticipant>& b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    auto ia = a->userIdentity(), ib = b->userIdentity();
    // Without a user record on both sides identity cannot be shown, so two separate entries count
    // as different people and the comparison of shares reports a removal and an addition.
    if (!ia || !ib || !ia->userRecordID() || !ib->userRecordID())
        return false;
    return ia->userRecordID()->recordName == ib->userRecordID()->recordName;
}

} // namespace

void persistParticipantActivityEvents(SVCloudSyncingObject& receiver, const CKShare* oldShare,
                                      const CKShare* newShare) {
    // A missing share counts as one without participants: with no old share everyone is an
    // addition, with no new one everyone is a removal.
    auto before = oldShare ? sv_nonCurrentUserParticipants(*oldShare)
                           : std::vector<std::shared_ptr<CKShareParticipant>>();
    auto after = newShare ? sv_nonCurrentUserParticipants(*newShare)
                          : std::vector<std::shared_ptr<CKShareParticipant>>();
    // The fewest removals and insertions: everything outside a longest common subsequence.
    size_t n = before.size(), m = after.size();
    // The cell at i, j is the length of the longest common run of matches, gaps allowed, between
    // before from i on and after from j on. The extra row and column stay zero for an exhausted
    // list, and filling from the end means the cells each step reads are ready.
    std::vector<std::vector<size_t>> lcs(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = sameParticipant(before[i], after[j]) ? lcs[i + 1][j + 1] + 1
                                                             : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<bool> keptBefore(n, false), keptAfter(m, false);
    // Walks from the start, keeping matches and otherwise skipping on the side that loses no
    // length, the old list on a tie. From A B C to B C D, A is skipped, B and C are kept, so A is
    // removed and D added. Order counts: from A B to B A only B is kept, and A is removed and
    // added again.
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (sameParticipant(before[i], after[j])) {
            keptBefore[i++] = true;
            keptAfter[j++] = true;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    // The receiver is both holder and subject here, so it must be a shared root for these events
    // to be accepted, whatever the shares passed in say.
    for (size_t i = n; i-- > 0;) {
        if (!keptBefore[i] && before[i])
            (void)persistRemoveParticipantActivityEventForObject(receiver, receiver, *before[i]);
    }
    for (size_t j = 0; j < m; ++j) {
        if (!keptAfter[j] && after[j])
            (void)persistAddParticipantActivityEventForObject(receiver, receiver, *after[j]);
    }
}

// The current participant is both the one who acts and the one added.
void persistJoinActivityEvent(SVCloudSyncingObject& receiver) {
    if (auto me = SVActivityEventParticipant::fromCloudSyncingObject(receiver))
        (void)SVPersistActivity(receiver, Activities::AddParticipant{*me}, &receiver, NSDate::now());
}

// Has to run before the receiver stops counting as shared, or the event is declined.
void persistLeaveActivityEvent(SVCloudSyncingObject& receiver) {
    if (auto me = SVActivityEventParticipant::fromCloudSyncingObject(receiver))
        (void)SVPersistActivity(receiver, Activities::RemoveParticipant{*me}, &receiver, NSDate::now());
}

// ---- undo ----

void registerUndoForCloudSyncingObjectActivityEvent(
    NSUndoManager& undoManager, const std::optional<SVCloudSyncingObjectActivityEvent>& record,
    const std::shared_ptr<SVCloudSyncingObject>& object) {
    if (!record || !object)
        return;
    // The step owns a reference to the object and a copy of the record, so both outlive the
    // caller's own for as long as the step is kept.
    undoManager.registerUndo(object, [object, record = *record] {
        (void)object->removeWithCloudSyncingObjectActivityEvent(record);
    });
}

// ---- moves ----

std::optional<SVCloudSyncingObjectMoveAction>
SVCloudSyncingObjectMoveAction::make(std::shared_ptr<SVCloudSyncingObject> object,
                                     std::shared_ptr<SVCloudSyncingObject> from,
                                     std::shared_ptr<SVCloudSyncingObject> to, bool isCopy) {
    if (!from || !to)
        return std::nullopt;
    // A parent may also be an account; the cast then gives null and the answer is no.
    auto isTrash = [](const std::shared_ptr<SVCloudSyncingObject>& parent) {
        auto folder = std::dynamic_pointer_cast<SVFolder>(parent);
        return folder && folder->isTrashFolder();
    };
    // The trash first: a move into or out of it is a deletion or a restore, not a move.
    if (isTrash(from) || isTrash(to))
        return std::nullopt;
    // The first match wins, so the order matters: two unshared parents also give intoShare, and
    // the event is then declined when the moved object is not shared. Type none is not produced
    // here.
    Type type;
    if (!from->isSharedViaSkyvault())
        type = Type::intoShare;
    else if (!to->isSharedViaSkyvault())
        type = Type::outOfShare;
    else if (from->sharedRootObject() == to->sharedRootObject())
        type = Type::withinShare;
    else
        type = Type::betweenShares;
    return SVCloudSyncingObjectMoveAction(type, std::move(object), std::move(from), std::move(to), isCopy);
}

// The old parent is read from the note as it stands, so the action must be made before the note is
// moved; afterwards both parents would be the new folder.
std::optional<SVCloudSyncingObjectMoveAction>
SVCloudSyncingObjectMoveAction::initWithNote(const std::shared_ptr<SVNote>& note,
                                             const std::shared_ptr<SVFolder>& toFolder, bool isCopy) {
    if (!note)
        return std::nullopt;
    return make(note, note->folder(), toFolder, isCopy);
}

std::optional<SVCloudSyncingObjectMoveAction>
SVCloudSyncingObjectMoveAction::initWithFolder(const std::shared_ptr<SVFolder>& folder,
                                               const std::shared_ptr<SVCloudSyncingObject>& toParent,
                                               bool isCopy) {
    if (!folder)
        return std::nullopt;
    // A folder without a parent folder sits directly in its account, which then serves as the old
    // parent. As with a note, this must be read before the move.
    std::shared_ptr<SVCloudSyncingObject> from = folder->parent();
    if (!from)
        from = folder->account();
    return make(folder, from, toParent, isCopy);
}

std::vector<SVRecordedActivityEvent> undoablyPersistActivityEventsForMoveAction(
    const SVCloudSyncingObjectMoveAction& action, const std::shared_ptr<SVCloudSyncingObject>& oldObject,
    const std::shared_ptr<SVCloudSyncingObject>& newObject, NSUndoManager* undoManager) {
    std::vector<SVRecordedActivityEvent> recorded;
    // Undoing a move may move the object back through this same path, which would otherwise add a
    // fresh record while the old one is being removed. A redo is not held back.
    if (undoManager && undoManager->isUndoing())
        return recorded;
    const SVCloudSyncingObject* from = action.fromParentObject().get();
    const SVCloudSyncingObject* to = action.toParentObject().get();
    // Writes one record on the holder. An action marked as a copy but without its object has no
    // original to refer to and is written as a move.
    auto record = [&](const std::shared_ptr<SVCloudSyncingObject>& holder,
                      const SVCloudSyncingObject& subject, const SVCloudSyncingObject* fromParent,
                      const SVCloudSyncingObject* toParent) {
        std::optional<SVCloudSyncingObjectActivityEvent> written;
        if (action.isCopy() && action.object())
            written =
                persistCopyActivityEventForObject(*holder, subject, *action.object(), fromParent, toParent);
        else
            written = persistMoveActivityEventForObject(*holder, subject, fromParent, toParent);
        // A declined event gets no undo step and is not reported, so each entry in the result is a
        // record that was really added.
        if (!written)
            return;
        if (undoManager)
            registerUndoForCloudSyncingObjectActivityEvent(*undoManager, written, holder);
        recorded.push_back({holder, *written});
    };
    // The old share's record goes on its root and passes no new parent, so it does not name where
    // the object went. Arrivals below leave out the old parent in the same way.
    auto leaving = [&] {
        if (!oldObject || !from)
            return;
        if (auto root = action.fromParentObject()->sharedRootObject())
            record(root, *oldObject, from, nullptr);
    };
    switch (action.type()) {
    case SVCloudSyncingObjectMoveAction::Type::none:
        break;
    case SVCloudSyncingObjectMoveAction::Type::intoShare:
        if (newObject)
            record(newObject, *newObject, nullptr, to);
        break;
    // May write two records, one for each share: for a note moved from share A to share B, the
    // root of A records the departure first, then the new object records the arrival.
    case SVCloudSyncingObjectMoveAction::Type::betweenShares:
        leaving();
        if (newObject)
            record(newObject, *newObject, nullptr, to);
        break;
    // One record with both parents is enough, since both belong to the same share.
    case SVCloudSyncingObjectMoveAction::Type::withinShare:
        if (newObject)
            record(newObject, *newObject, from, to);
        break;
    case SVCloudSyncingObjectMoveAction::Type::outOfShare:
        leaving();
        break;
    }
    return recorded;
}
