#pragma once
// What turns an activity value into a stream row: its id and group id (MD5 digests of short
// texts), its time, how it merges with an earlier value of its group, whether its row may be
// cached and is shown, and the row's style, title, subtitle, avatar, colour and destination.
// The values are the four event kinds and the grouped item that runs of events merge into.
#include "activity/SVActivityCollections.h"
#include "activity_stream/ActivityStream.h"
#include <set>
#include <string>
#include <variant>
#include <vector>

// A run of stored events of one kind read as one row: people joining, leaving, added or removed,
// or objects moved out or deleted by one person.
struct GroupedActivityStreamItem {
    struct Activities {
        enum class Kind { join, leave, addParticipants, removeParticipants, removeObjects, deleteObjects };
        Kind kind = Kind::join;
        std::vector<SVActivityEventParticipant> participants; // a set by record name, in insertion order
        SVActivityEventObject::Types objectType = SVActivityEventObject::Types::note;
        int64_t count = 0;                      // object cases
        SVActivityEventParticipant participant; // object cases

        bool isParticipantCase() const { return kind <= Kind::removeParticipants; }
        // The groupable part of a stored event; nothing for other activities.
        static std::optional<Activities> fromPersistedEvent(const SVPersistedActivityEvent& event);
        // The joined run of this (earlier) and the later activity; nothing when they do not join.
        std::optional<Activities> merged(const Activities& later) const;
        bool operator==(const Activities& other) const;
    };

    NSDate timestamp;
    std::string groupId;
    Activities activity;

    bool operator==(const GroupedActivityStreamItem&) const = default;
};

struct AnyActivityStreamItem {
    using Value = std::variant<SVShareActivityEvent, SVFallbackActivityEvent, SVPersistedActivityEvent,
                               SVNoteEditActivityEvent, GroupedActivityStreamItem>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T> AnyActivityStreamItem(T v) : value(std::move(v)) {}
    static AnyActivityStreamItem fromEvent(const SVAnyActivityEvent& event);
    static AnyActivityStreamItem fromEvent(SVAnyActivityEvent&& event);
    static std::vector<AnyActivityStreamItem> fromEvents(std::vector<SVAnyActivityEvent>&& events);

    std::string activityItemId() const;
    std::vector<std::string> activityItemIdParts() const;
    NSDate activityItemTimestamp() const;
    std::string activityItemGroupId() const;
    std::vector<std::string> activityItemGroupIdParts() const;
    // Called on the later of two values of one group and day, with the earlier one.
    AnyActivityStreamItem grouped(const AnyActivityStreamItem& earlier) const;
    // The values of one group and day, earliest first, joined into runs as `grouped` joins them
    // two at a time (each later value with the run before it), at the cost of what each value
    // adds: the run's participants and edits are kept in hashed sets. Values that cannot join
    // (deletions or removals by different people, a join beside an addition by somebody else)
    // make a run each, so that the stream shows everybody's change; a run per person and kind.
    static std::vector<AnyActivityStreamItem>
    groupedRuns(const std::vector<const AnyActivityStreamItem*>& earliestFirst);
    bool activityItemIsCacheable() const;
    bool activityItemIsVisible(SVActivityEventResolver& resolver) const;
    ActivityStream::Item::Styles activityItemStyle(SVActivityEventResolver& resolver) const;
    Text activityItemTitle(SVActivityEventResolver& resolver) const;
    std::optional<Text> activityItemSubtitle(SVActivityEventResolver& resolver) const;
    std::optional<Image> activityItemAvatar(SVActivityEventResolver& resolver) const;
    std::optional<Color> activityItemHighlightColor(SVActivityEventResolver& resolver) const;
    std::optional<ActivityStream::Destinations>
    activityItemDestination(SVActivityEventResolver& resolver) const;

    // The row, built afresh (the cache is neither read nor filled).
    ActivityStream::Item activityItem(SVActivityEventResolver& resolver) const;
};

// The row of a value through the resolver's row cache (cacheable values are built once per id).
// `id` is the value's id when the caller has it at hand.
ActivityStream::Item SVResolveActivityStreamItem(SVActivityEventResolver& resolver,
                                                 const AnyActivityStreamItem& item,
                                                 const std::optional<std::string>& id = std::nullopt);

// ---- the id part texts and the digest ----
// The parts joined by single spaces, as MD5 hex; empty when the digest cannot be made.
std::string activityItemId(const std::vector<std::string>& parts);
// "Date(<seconds since 1970, shortest round trip, at least one decimal>)".
std::string activityItemIdPart(NSDate date);
std::string activityItemIdPart(const SVActivityEventObject& object);
std::string activityItemIdPart(const SVActivityEventParticipant& participant);
std::string activityItemIdPart(const TTTextEdit& edit);
std::string activityItemIdPart(const SVNoteEditActivityEvent::TextStorageOwners& owner);
std::string activityItemIdPart(
    const std::map<SVNoteEditActivityEvent::TextStorageOwners, std::vector<TTTextEdit>>& edits);
// ["a", "b\"c"]: each element quoted, quotes, apostrophes and backslashes escaped.
std::string activityItemListText(const std::vector<std::string>& elements);

// ---- the highlight colour of a participant in a note ----
// A colour per user of the note's share: the participant's position in the share picks from a
// fixed palette (users outside the share by their record name).
std::optional<Color> SVCollaborationHighlightColor(const std::string& userID, const class SVNote& note);
