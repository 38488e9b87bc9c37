#pragma once
// The values every activity event is made of: the object an event is about, the participant who
// acted, and the protocol every event value answers.
#include "foundation/NSDate.h"
#include <concepts>
#include <memory>
#include <optional>
#include <set>
#include <string>

class SVCloudSyncingObject;
class SVInlineAttachment;
class CKShareParticipant;
class SVActivityEventResolver;

// The note or folder an event concerns, named across clients by its record name.
struct SVActivityEventObject {
    enum class Types { folder, note };
    Types type = Types::note;
    std::string recordName;

    static std::string rawValue(Types type);
    static std::optional<Types> typeFromRawValue(std::string_view raw);

    // A folder or a note with a non-empty identifier; nothing otherwise (logged at debug level).
    static std::optional<SVActivityEventObject> make(const SVCloudSyncingObject& cloudSyncingObject);

    bool operator==(const SVActivityEventObject&) const = default;
    bool operator<(const SVActivityEventObject& other) const {
        return type != other.type ? type < other.type : recordName < other.recordName;
    }
};

// A user named by the record name of their cloud user record; for a mention also by the
// mention attachment's identifier. Equal by record name alone.
struct SVActivityEventParticipant {
    std::string recordName;
    std::optional<std::string> mentionRecordName;

    // The three ways of making one; each logs why and gives nothing when it cannot.
    static std::optional<SVActivityEventParticipant>
    fromShareParticipant(const CKShareParticipant& participant);
    static std::optional<SVActivityEventParticipant>
    fromCloudSyncingObject(const SVCloudSyncingObject& object);
    static std::optional<SVActivityEventParticipant>
    fromMentionAttachment(const SVInlineAttachment& attachment);

    struct Names {
        enum class Kind { you, somebody, name, all };
        Kind kind = Kind::somebody;
        std::string name; // for `name`
        bool operator==(const Names&) const = default;
    };

    bool isAllMention() const;
    bool isCurrentUser(const SVActivityEventResolver& resolver) const;
    Names shortName(SVActivityEventResolver& resolver) const;

    bool operator==(const SVActivityEventParticipant& other) const { return recordName == other.recordName; }
};

// The placeholder record name a share gives the current user in their own records.
extern const std::string CKCurrentUserDefaultName;

struct SVDateInterval {
    NSDate start;
    NSDate end;
    bool operator==(const SVDateInterval&) const = default;
};

// The protocol of every event value: a timestamp that can be read and written, the time it spans,
// the object, the participant and the attachments it concerns.
template <class E>
concept SVActivityEvent = requires(E event, const E& constEvent, NSDate date) {
    { constEvent.timestamp } -> std::convertible_to<NSDate>;
    event.timestamp = date;
    { constEvent.timeInterval() } -> std::same_as<SVDateInterval>;
    { constEvent.object } -> std::convertible_to<SVActivityEventObject>;
    { constEvent.participant } -> std::convertible_to<SVActivityEventParticipant>;
    { constEvent.associatedAttachmentIds() } -> std::same_as<std::set<std::string>>;
};

class NSManagedObject;
// How activity log lines name a store object: its object ID's URI.
std::string SVActivityObjectIDText(const NSManagedObject& object);

// Hash helpers shared by the event values.
size_t SVActivityHashCombine(size_t seed, size_t value);
size_t SVActivityHash(const SVActivityEventObject& object, size_t seed);
