/*
 * Gathers the activity of a cloud object from its share, its stored records and a note's text
 * edits, and signals when that activity may have changed. Stored records are decoded on first read
 * into a box kept in the object's own storage slot; the event lists, the checklist map and the
 * share date build on that list, and the checklist map has a second slot. An object that does not
 * support activity events or is not shared yields no stored events. The publishers carry just
 * `true`, a signal to read again, not the events themselves.
 */
#include "activity/SVActivityCollections.h"
#include "activity/SVNoteEditActivityEvent.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>

using Activities = SVPersistedActivityEvent::Activities;

namespace {

// The slots hold the decoded values in a box; anything else in them counts as not cached.
template <class T> struct ActivityCacheBox final : NSObject {
    explicit ActivityCacheBox(T v) : value(std::move(v)) {}
    T value;
};
using CachedEvents = std::vector<SVAnyStoredActivityEvent>;
// The limit is compared with `>`: a list of 4096 events keeps its stored bytes beside the decoded
// ones, a list of 4097 gives them up.
constexpr size_t kLongListOfEvents = 4096;
using CachedChecklist = std::map<std::string, SVPersistedActivityEvent>;

// Completes at subscription without sending a value; used where there is nothing to watch.
AnyPublisher<bool> finished() {
    return AnyPublisher<bool>([](std::function<void(const bool&)>, std::function<void()> done) {
        if (done)
            done();
        return AnyCancellable();
    });
}

// Compares pointers, so both sides must be the same instances, not two objects standing for one
// record. A null on either side answers false, which also drops notifications whose object could
// not be resolved.
bool isAtOrBelow(const std::shared_ptr<SVCloudSyncingObject>& changed,
                 const std::shared_ptr<SVCloudSyncingObject>& object) {
    if (!changed || !object)
        return false;
    if (changed == object)
        return true;
    auto ancestors = changed->ancestorCloudObjects();
    return std::find(ancestors.begin(), ancestors.end(), object) != ancestors.end();
}

} // namespace

std::shared_ptr<const std::vector<SVAnyStoredActivityEvent>>
SVPersistedActivityEventsShared(SVCloudSyncingObject& object) {
    // One shared empty list serves every refusal, so callers can dereference the result without a
    // null check. The slot stays untouched in that case, and the records are decoded once the
    // object qualifies.
    static const auto none = std::make_shared<const CachedEvents>();
    if (!object.supportsActivityEvents() || !object.isSharedViaSkyvault())
        return none;
    auto cached = object.persistedActivityEventsStorage().object<ActivityCacheBox<CachedEvents>>();
    if (!cached) {
        cached = std::make_shared<ActivityCacheBox<CachedEvents>>(SVDecodedActivityEvents(object));
        object.setPersistedActivityEventsStorage(NSAny(cached));
        // The events are kept until the records change: a long list's bytes (several times the
        // size of its events) are not needed beside them.
        if (cached->value.size() > kLongListOfEvents)
            object.releaseStoredActivityEventsData();
    }
    // The pointer addresses the vector but shares ownership of the box, so a holder's list stays
    // valid even after the slot is replaced.
    return std::shared_ptr<const CachedEvents>(cached, &cached->value);
}

std::vector<SVAnyStoredActivityEvent> SVPersistedActivityEvents(SVCloudSyncingObject& object) {
    return *SVPersistedActivityEventsShared(object);
}

NSDate SVActivityEventTimestamp(const SVAnyActivityEvent& event) {
    return std::visit([](const auto& e) { return e.timestamp; }, event);
}

// Holds one event at most; the share event is made anew on each call, not cached.
std::vector<SVShareActivityEvent> SVShareActivityEvents(SVCloudSyncingObject& object) {
    if (!object.supportsActivityEvents() || !object.isSharedViaSkyvault())
        return {};
    if (auto event = SVShareActivityEvent::make(object))
        return {*event};
    return {};
}

// Visits depth first: the object's share event, its stored events, a note's edits, then the same
// for each child. Nothing is sorted here, and SVActivityEvents relies on this order to settle
// equal times.
void SVVisitActivityEvents(SVCloudSyncingObject& object,
                           const std::function<void(SVAnyActivityEvent&&)>& visit) {
    for (auto& event : SVShareActivityEvents(object))
        visit(std::move(event));
    // Holding the pointer keeps the list alive through the loop, even if a visitor causes the slot
    // to be replaced.
    const auto stored = SVPersistedActivityEventsShared(object);
    // The cached list is const and shared, so each event is copied into the wider variant before
    // the visitor may move from it.
    for (const auto& event : *stored)
        std::visit([&](const auto& e) { visit(SVAnyActivityEvent(e)); }, event);
    if (auto note = std::dynamic_pointer_cast<SVNote>(object.shared_from_this())) {
        for (auto& edit : SVEditActivityEvents(note))
            visit(std::move(edit));
    }
    for (const auto& child : object.allChildCloudObjects()) {
        if (child)
            SVVisitActivityEvents(*child, visit);
    }
}

std::vector<SVAnyActivityEvent> SVActivityEvents(SVCloudSyncingObject& object) {
    std::vector<SVAnyActivityEvent> events;
    SVVisitActivityEvents(object, [&](SVAnyActivityEvent&& event) { events.push_back(std::move(event)); });
    // One stable sort of all in visiting order gives the order of sorting each object's events
    // with its children's sorted ones: equal times keep their visiting order either way.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        // Greater-than puts the newest first. If a share event and a stored event of one object
        // both carry 10:00, the share event stays ahead because it was visited first.
        return SVActivityEventTimestamp(a) > SVActivityEventTimestamp(b);
    });
    return events;
}

std::vector<SVAnyActivityEvent> SVSharedRootActivityEventsAsAny(SVCloudSyncingObject& object) {
    std::vector<SVAnyActivityEvent> events;
    for (auto& event : SVSharedRootActivityEvents(object))
        events.emplace_back(std::move(event));
    return events;
}

// Selects, from the records stored on the shared root, those that concern this object, and keeps
// their stored order. The root itself gets an empty result, since its own records are already read
// as its persisted events.
std::vector<SVPersistedActivityEvent> SVSharedRootActivityEvents(SVCloudSyncingObject& object) {
    std::vector<SVPersistedActivityEvent> result;
    auto root = object.sharedRootObject();
    if (!object.isSharedViaSkyvault() || object.isSharedRootObject() || !root)
        return result;
    std::set<std::string> identifiers;
    // Empty identifiers are left out, or an event with an empty record name would match them.
    for (const auto& candidate : {object.identifier(), root->identifier()})
        if (!candidate.empty())
            identifiers.insert(candidate);
    for (const auto& child : object.allChildCloudObjects())
        if (child && !child->identifier().empty())
            identifiers.insert(child->identifier());
    const auto stored = SVPersistedActivityEventsShared(*root);
    for (const auto& any : *stored) {
        auto event = std::get_if<SVPersistedActivityEvent>(&any);
        if (!event)
            continue;
        // Participant changes and deletions are kept, and moves and copies only when they name no
        // destination parent; a move that has `toParent` is dropped here.
        const auto& a = event->activity;
        bool kept = a.isParticipantChange() || a.as<Activities::Delete>() ||
                    (a.as<Activities::Move>() && !a.as<Activities::Move>()->toParent) ||
                    (a.as<Activities::Copy>() && !a.as<Activities::Copy>()->toParent);
        // With object N1, root R and child A1, a deletion of A1 passes, while one of a sibling N2
        // does not.
        if (kept && identifiers.count(event->object.recordName))
            result.push_back(*event);
    }
    return result;
}

// The share's creation date serves a root directly. Other objects try their first stored event,
// then the root's creation date, and last the fallback estimate; nullopt means that no source had
// a date.
std::optional<NSDate> SVShareTimestamp(SVCloudSyncingObject& object) {
    if (!object.isSharedViaSkyvault())
        return std::nullopt;
    // Estimates the date as the earlier of the first stored event and the earliest default-kind
    // edit made by someone else. A stored event at 12:00 and another participant's edit at 11:00
    // give 11:00.
    auto fallback = [&]() -> std::optional<NSDate> {
        std::optional<NSDate> best;
        // The first record stored alone: the rest of a long list is not read for it.
        if (auto first = SVFirstStoredActivityEvent(object))
            best = SVActivityEventTimestamp(*first);
        // Reading it brought back the bytes of a list whose events are kept already.
        if (auto cached = object.persistedActivityEventsStorage().object<ActivityCacheBox<CachedEvents>>();
            cached && cached->value.size() > kLongListOfEvents)
            object.releaseStoredActivityEventsData();
        if (auto note = std::dynamic_pointer_cast<SVNote>(object.shared_from_this())) {
            auto account = note->cloudAccount();
            // Without an account there is no own record name to compare with, so edits by every
            // participant count.
            auto me = account ? std::optional(account->userRecordName()) : std::nullopt;
            for (const auto& edit : SVNoteEditActivityEvent::events(
                     TTTextStorage::textStorageForNote(note),
                     SVNoteEditActivityEvent::TextStorageOwners::forNote(note), std::nullopt, std::nullopt)) {
                if (edit.kind != SVNoteEditActivityEvent::Kinds::default_ ||
                    (me && edit.participant.recordName == *me))
                    continue;
                if (!best || edit.timestamp < *best)
                    best = edit.timestamp;
            }
        }
        return best;
    };
    if (object.isSharedRootObject()) {
        if (auto created = object.shareCreationDate())
            return created;
        return fallback();
    }
    const auto events = SVPersistedActivityEventsShared(object);
    if (!events->empty()) {
        // If the first stored event is an addition, its time is taken as the moment the object
        // came into the share.
        if (auto newest = std::get_if<SVPersistedActivityEvent>(&events->front());
            newest && newest->activity.isAddition())
            return newest->timestamp;
    }
    auto root = object.sharedRootObject();
    auto created = root ? root->shareCreationDate() : std::nullopt;
    auto parentModified = object.parentCloudObjectModificationDate();
    // The root's creation date holds only if the object's parent was not modified after it.
    // Created at 10:00 with the parent modified at 09:00 gives 10:00; modified at 11:00, or at an
    // unknown time, leads to the fallback.
    if (!created || !parentModified || *created < *parentModified)
        return fallback();
    return created;
}

// Maps each checklist item's UUID string to its latest toggle event. The finished map is kept in
// its own slot, even when empty, and callers receive a copy.
std::map<std::string, SVPersistedActivityEvent>
SVChecklistItemToActivityEvents(SVCloudSyncingObject& object) {
    if (auto cached =
            object.checklistItemToActivityEventsStorage().object<ActivityCacheBox<CachedChecklist>>())
        return cached->value;
    CachedChecklist items;
    const auto stored = SVPersistedActivityEventsShared(object);
    for (const auto& any : *stored) {
        auto event = std::get_if<SVPersistedActivityEvent>(&any);
        auto toggle = event ? event->activity.as<Activities::ToggleChecklistItem>() : nullptr;
        if (!toggle)
            continue;
        auto key = toggle->identifier.UUIDString();
        auto found = items.find(key);
        // Written as "not earlier" so that of two toggles with equal times the one later in the
        // stored list wins.
        if (found == items.end() || !(event->timestamp < found->second.timestamp))
            items.insert_or_assign(key, *event);
    }
    object.setChecklistItemToActivityEventsStorage(
        NSAny(std::make_shared<ActivityCacheBox<CachedChecklist>>(items)));
    return items;
}

// The identifier must be spelled exactly as UUIDString() writes it, since the map compares
// strings. Each call copies the whole map, so for many items fetch the map once instead.
std::optional<NSDate> timestampForChecklistItemWithIdentifier(SVCloudSyncingObject& object,
                                                              const std::string& identifier) {
    auto items = SVChecklistItemToActivityEvents(object);
    auto found = items.find(identifier);
    return found == items.end() ? std::nullopt : std::optional(found->second.timestamp);
}

// Answers the record name of the participant who made the latest toggle; the lookup rules are
// those of the timestamp above.
std::optional<std::string> userIDForChecklistItemWithIdentifier(SVCloudSyncingObject& object,
                                                                const std::string& identifier) {
    auto items = SVChecklistItemToActivityEvents(object);
    auto found = items.find(identifier);
    return found == items.end() ? std::nullopt : std::optional(found->second.participant.recordName);
}

// Signals changes to the object or to anything that has it among its ancestors. Unlike the
// persisted-events publisher it sends nothing at subscription, so a subscriber must do its first
// read itself.
AnyPublisher<bool> SVActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object) {
    auto center = NSNotificationCenter::defaultCenter();
    auto changed = NotificationPublisher(center, SVCloudSyncingObjectActivityEventsDidChangeNotification)
                       .map([](const NSNotification& note) { return note.objectAs<SVCloudSyncingObject>(); });
    // A save notification carries an object ID, which is resolved in the watched object's own
    // context because the filter below compares pointers. An ID that cannot be resolved becomes
    // null and is filtered out.
    auto saved =
        NotificationPublisher(center, SVNoteDidSaveNotification).map([object](const NSNotification& note) {
            std::shared_ptr<SVCloudSyncingObject> found;
            auto objectID = note.objectAs<NSManagedObjectID>();
            auto context = object ? object->managedObjectContext() : nullptr;
            if (objectID && context)
                found = std::dynamic_pointer_cast<SVCloudSyncingObject>(context->objectWithID(objectID));
            return found;
        });
    return changed.merge(saved)
        .filter([object](const std::shared_ptr<SVCloudSyncingObject>& changed) {
            return isAtOrBelow(changed, object);
        })
        .map([](const std::shared_ptr<SVCloudSyncingObject>&) { return true; });
}

AnyPublisher<bool> SVPersistedActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object) {
    // One value at subscription (what is stored now), then one per change of the records.
    return Just(true).merge(NotificationPublisher(NSNotificationCenter::defaultCenter(),
                                                  SVCloudSyncingObjectActivityEventsDidChangeNotification,
                                                  NSAny(object))
                                .map([](const NSNotification&) { return true; }));
}

AnyPublisher<bool> SVSharedRootActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object) {
    auto root = object ? object->sharedRootObject() : nullptr;
    // The same conditions make SVSharedRootActivityEvents answer an empty list, so there is
    // nothing to follow.
    if (!object || !object->isSharedViaSkyvault() || object->isSharedRootObject() || !root)
        return finished();
    // One value at subscription, then one per change of the root's records.
    return SVPersistedActivityEventsPublisher(root);
}

// Follows saves of this one note, not of its children; an object that is not a note finishes at
// once.
AnyPublisher<bool> SVEditActivityEventsPublisher(const std::shared_ptr<SVCloudSyncingObject>& object) {
    auto note = std::dynamic_pointer_cast<SVNote>(object);
    if (!note)
        return finished();
    return NotificationPublisher(NSNotificationCenter::defaultCenter(), SVNoteDidSaveNotification)
        .filter([note](const NSNotification& saved) {
            auto objectID = saved.objectAs<NSManagedObjectID>();
            auto own = note->objectID();
            // If either ID is missing, the save passes only when both are; otherwise the IDs are
            // compared by URI, so distinct ID instances can match.
            if (!objectID || !own)
                return !objectID && !own;
            return objectID->URIRepresentation() == own->URIRepresentation();
        })
        .map([](const NSNotification&) { return true; });
}
