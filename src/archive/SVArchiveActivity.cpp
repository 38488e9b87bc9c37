// Archived activity records: a stored activity record of a folder or note, decoded by the
// activity events' own coding and flattened into the archive's fields, with the stored data
// bytes carried along unchanged so that an activity this version cannot read survives.
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity/SVPersistedActivityEvent.h"
#include "archive/SVNoteArchive.h"
#include "velloe_shared/SVCloudSyncingObject.h"

namespace {

using Activities = SVPersistedActivityEvent::Activities;
using Payload = SVArchiveActivityPayload;

// The type travels as its raw value, which objectEvent turns back; the two have to stay inverse
// for a record to be read again.
SVArchiveActivityObject objectRecord(const SVActivityEventObject& object) {
    return SVArchiveActivityObject{SVActivityEventObject::rawValue(object.type), object.recordName};
}

// Answers nothing both for a missing record and for one whose type has no known value. A caller
// that allows absence must therefore test the record itself as well, as the move and copy cases of
// payloadEvent do.
std::optional<SVActivityEventObject> objectEvent(const std::optional<SVArchiveActivityObject>& record) {
    if (!record)
        return std::nullopt;
    auto type = SVActivityEventObject::typeFromRawValue(record->type);
    if (!type)
        return std::nullopt;
    return SVActivityEventObject{*type, record->recordName};
}

SVArchiveActivityParticipant participantRecord(const SVActivityEventParticipant& participant) {
    return SVArchiveActivityParticipant{participant.recordName, participant.mentionRecordName};
}

// Unlike objectEvent this cannot refuse a record: both names are copied as they are.
SVActivityEventParticipant participantEvent(const SVArchiveActivityParticipant& record) {
    SVActivityEventParticipant participant;
    participant.recordName = record.recordName;
    participant.mentionRecordName = record.mentionRecordName;
    return participant;
}

// Sets the type and only the fields that the case uses; the others keep their defaults, and
// payloadEvent looks at the type to know which to read. A new alternative needs a branch here and
// a case there: the chain has no final else, so a forgotten one would compile and leave the type
// at its default.
Payload payloadRecord(const Activities& activity) {
    Payload payload;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Activities::Create>) {
                payload.type = Payload::Type::create;
                payload.inParent = objectRecord(value.inParent);
            } else if constexpr (std::is_same_v<T, Activities::Move>) {
                payload.type = Payload::Type::move;
                // Either side of a move may be absent and then stays absent in the record, which
                // payloadEvent accepts as a valid move.
                if (value.fromParent)
                    payload.fromParent = objectRecord(*value.fromParent);
                if (value.toParent)
                    payload.toParent = objectRecord(*value.toParent);
            } else if constexpr (std::is_same_v<T, Activities::Copy>) {
                payload.type = Payload::Type::copy;
                payload.original = objectRecord(value.original);
                if (value.fromParent)
                    payload.fromParent = objectRecord(*value.fromParent);
                if (value.toParent)
                    payload.toParent = objectRecord(*value.toParent);
            } else if constexpr (std::is_same_v<T, Activities::Rename>) {
                payload.type = Payload::Type::rename;
            } else if constexpr (std::is_same_v<T, Activities::Delete>) {
                // Delete is recorded under the name remove, and payloadEvent maps it back.
                payload.type = Payload::Type::remove;
                payload.fromParent = objectRecord(value.fromParent);
            } else if constexpr (std::is_same_v<T, Activities::AddParticipant>) {
                payload.type = Payload::Type::addParticipant;
                payload.participant = participantRecord(value.participant);
            } else if constexpr (std::is_same_v<T, Activities::RemoveParticipant>) {
                payload.type = Payload::Type::removeParticipant;
                payload.participant = participantRecord(value.participant);
            } else if constexpr (std::is_same_v<T, Activities::ToggleChecklistItem>) {
                payload.type = Payload::Type::toggleChecklistItem;
                payload.identifier = value.identifier;
                payload.isDone = value.isDone;
            } else if constexpr (std::is_same_v<T, Activities::Mention>) {
                payload.type = Payload::Type::mention;
                for (const auto& participant : value.participants)
                    payload.participants.push_back(participantRecord(participant));
            }
        },
        activity.value);
    return payload;
}

// Nothing when a field the case needs is missing or unreadable.
std::optional<Activities> payloadEvent(const Payload& payload) {
    switch (payload.type) {
    case Payload::Type::create:
        if (auto parent = objectEvent(payload.inParent))
            return Activities(Activities::Create{*parent});
        return std::nullopt;
    case Payload::Type::move:
        // An absent parent is fine, but one that is present and unreadable refuses the whole move.
        // Without this test objectEvent's empty answer would pass for "no parent", and a move from
        // an object of unknown type would come back as a move from nowhere.
        if ((payload.fromParent && !objectEvent(payload.fromParent)) ||
            (payload.toParent && !objectEvent(payload.toParent)))
            return std::nullopt;
        return Activities(Activities::Move{objectEvent(payload.fromParent), objectEvent(payload.toParent)});
    case Payload::Type::copy: {
        // The original is required, so one test of the result covers both a missing and an
        // unreadable one; the two parents follow the rule of the move above.
        auto original = objectEvent(payload.original);
        if (!original || (payload.fromParent && !objectEvent(payload.fromParent)) ||
            (payload.toParent && !objectEvent(payload.toParent)))
            return std::nullopt;
        return Activities(
            Activities::Copy{*original, objectEvent(payload.fromParent), objectEvent(payload.toParent)});
    }
    case Payload::Type::rename:
        return Activities(Activities::Rename{});
    case Payload::Type::remove:
        if (auto parent = objectEvent(payload.fromParent))
            return Activities(Activities::Delete{*parent});
        return std::nullopt;
    case Payload::Type::addParticipant:
        if (payload.participant)
            return Activities(Activities::AddParticipant{participantEvent(*payload.participant)});
        return std::nullopt;
    case Payload::Type::removeParticipant:
        if (payload.participant)
            return Activities(Activities::RemoveParticipant{participantEvent(*payload.participant)});
        return std::nullopt;
    case Payload::Type::toggleChecklistItem:
        // Tests that isDone is present, not that it is true: an item that was unticked carries
        // false and is rebuilt like any other.
        if (payload.identifier && payload.isDone)
            return Activities(Activities::ToggleChecklistItem{*payload.identifier, *payload.isDone});
        return std::nullopt;
    case Payload::Type::mention: {
        // The list is not required to hold anyone: an empty one gives a mention without
        // participants instead of a refusal.
        Activities::Mention mention;
        for (const auto& participant : payload.participants)
            mention.participants.push_back(participantEvent(participant));
        return Activities(std::move(mention));
    }
    }
    // Reached only when the type holds a value that none of the cases names.
    return std::nullopt;
}

} // namespace

// Decodes the same event twice, in full and as its fallback. With the full reading, all common
// fields and the activity come from it; with the fallback alone, the common fields are filled but
// the activity stays empty, which later sends SVArchiveActivityToStored down its path for
// unreadable activities; with neither, the record holds just the stored bytes.
SVArchiveActivity SVArchiveActivityFromStored(const SVCloudSyncingObjectActivityEvent& event) {
    SVArchiveActivity activity;
    auto persisted = SVPersistedActivityEventFor(event);
    auto fallback = SVFallbackActivityEventFor(event);
    if (persisted) {
        activity.timestamp = persisted->timestamp;
        activity.object = objectRecord(persisted->object);
        activity.participant = participantRecord(persisted->participant);
        activity.activity = payloadRecord(persisted->activity);
    } else if (fallback) {
        activity.timestamp = fallback->timestamp;
        activity.object = objectRecord(fallback->object);
        activity.participant = participantRecord(fallback->participant);
    }
    // Independent of the branch above: the fallback's own fields are kept even when the full
    // reading succeeded, since the way back needs them to build the fallback again.
    if (fallback) {
        activity.fallbackType = fallback->typeName;
        activity.fallbackMinimumVersion = fallback->minimumSupportedVelloeVersion;
        activity.fallbackTitle = fallback->localizedFallbackTitle;
    }
    // Holds the event's main data, not the encoded fallback, whatever the field's name suggests.
    // It is set in all cases, because only the reading side finds out whether the activity can be
    // rebuilt.
    activity.fallbackData = event.data;
    return activity;
}

std::optional<SVCloudSyncingObjectActivityEvent>
SVArchiveActivityToStored(const SVArchiveActivity& activity) {
    // Shared by both events built below: if the object's type is unknown, neither the fallback nor
    // the full event is made, and the bytes go on alone.
    auto object = objectEvent(activity.object);
    std::optional<SVFallbackActivityEvent> fallback;
    // The fallback needs all six values. One missing leaves it out, yet the full event can still
    // be rebuilt without it.
    if (activity.timestamp && object && activity.participant && activity.fallbackMinimumVersion &&
        activity.fallbackType && activity.fallbackTitle) {
        SVFallbackActivityEvent event;
        event.timestamp = *activity.timestamp;
        event.object = *object;
        event.participant = participantEvent(*activity.participant);
        event.minimumSupportedVelloeVersion = *activity.fallbackMinimumVersion;
        event.typeName = *activity.fallbackType;
        event.localizedFallbackTitle = *activity.fallbackTitle;
        fallback = std::move(event);
    }
    // An absent activity and one that payloadEvent refuses look the same from here on, and both
    // end at the stored bytes.
    auto payload = activity.activity ? payloadEvent(*activity.activity) : std::nullopt;
    if (activity.timestamp && object && activity.participant && payload) {
        SVPersistedActivityEvent event;
        event.timestamp = *activity.timestamp;
        event.object = *object;
        event.participant = participantEvent(*activity.participant);
        event.activity = *payload;
        // The event is built from the record's fields, and the carried bytes in
        // activity.fallbackData are not used.
        return SVCloudSyncingObjectActivityEventFor(event, fallback);
    }
    // Not rebuilt: the stored bytes travel unchanged (an activity this version cannot read).
    std::optional<NSData> fallbackData;
    // A fallback that fails to encode is left out without an error; the event's main bytes are
    // still returned.
    if (fallback)
        if (auto encoded = fallback->encoded())
            fallbackData = std::move(*encoded);
    return SVCloudSyncingObjectActivityEvent(activity.fallbackData, std::move(fallbackData));
}

std::vector<SVArchiveActivity> SVArchiveActivitiesOf(const SVCloudSyncingObject& object) {
    std::vector<SVArchiveActivity> activities;
    for (const auto& event : object.cloudSyncingObjectActivityEvents())
        activities.push_back(SVArchiveActivityFromStored(event));
    return activities;
}

// Replaces the object's whole list and merges nothing: both a missing list and an empty one leave
// the object without activities.
void SVArchiveReplaceActivities(const std::optional<std::vector<SVArchiveActivity>>& activities,
                                SVCloudSyncingObject& object) {
    std::vector<SVCloudSyncingObjectActivityEvent> events;
    // The copy made by value_or lives until the loop ends, as it is the range itself. An entry
    // that yields no event is dropped alone, and the rest keep their order.
    for (const auto& activity : activities.value_or(std::vector<SVArchiveActivity>{}))
        if (auto event = SVArchiveActivityToStored(activity))
            events.push_back(std::move(*event));
    object.setCloudSyncingObjectActivityEvents(events);
}
