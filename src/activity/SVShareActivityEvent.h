#pragma once
// The sharing of a note or folder as an activity: when the share of a shared root was made and by
// whom. Derived from the live share whenever the object's events are collected; never stored.
#include "activity/SVActivityEvent.h"
#include <optional>

struct SVShareActivityEvent {
    NSDate timestamp = NSDate::now();
    SVActivityEventObject object;
    SVActivityEventParticipant participant;

    // The event of a shared root (its share's creation date and owner, or the current user when
    // they own it); nothing for anything else, logged when the share or its date is missing.
    static std::optional<SVShareActivityEvent> make(const SVCloudSyncingObject& cloudSyncingObject);

    SVDateInterval timeInterval() const { return {timestamp, timestamp}; }
    std::set<std::string> associatedAttachmentIds() const { return {}; }

    bool operator==(const SVShareActivityEvent& other) const {
        return timestamp == other.timestamp && object == other.object && participant == other.participant;
    }
    size_t hash() const;
};

static_assert(SVActivityEvent<SVShareActivityEvent>);
