/*
 * Stores activity events as JSON records and reads them back, in a full form and in a fallback
 * form that carries a ready-made title and a type name as plain text. Small coder structs wrap the
 * event values and know their keys; both forms share the fields for time, object and participant.
 * Decoding parses the bytes, checks depth and shape, then lets the coder read field by field, and
 * the first failure ends it with an error instead of a partial event. The rest classifies
 * activities, hashes them and words their titles, branching on the kind of activity held.
 */
#include "activity/SVPersistedActivityEvent.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSONCoder.h"
#include "foundation/NSStringFormat.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <array>

using Activities = SVPersistedActivityEvent::Activities;

namespace {

// Stored activity records are at most four levels deep; anything much deeper is not ours.
constexpr size_t kMaximumRecordDepth = 8;

// Counts containers only; a plain value never exceeds the limit. Each level of nesting uses up
// one, so with a limit of 8 the eighth nested container is entered with 1 left and a ninth meets 0
// and is refused. The recursion therefore stops at the limit however deep the input goes.
bool nestsDeeperThan(const NSJSONValue& json, size_t limit) {
    if (!json.isStructured())
        return false;
    if (limit == 0)
        return true;
    for (const auto& element : json) {
        if (nestsDeeperThan(element, limit - 1))
            return true;
    }
    return false;
}

std::expected<NSJSONValue, NSError> parseRecord(const NSData& data) {
    auto json = NSJSONParse(std::string_view(reinterpret_cast<const char*>(data.data()), data.length()));
    if (!json)
        return std::unexpected(json.error());
    // Comes before any coder sees the value. The deepest regular record is a mention: record,
    // activity, participants array and participant object make four levels, which leaves room
    // below the limit.
    if (nestsDeeperThan(*json, kMaximumRecordDepth))
        return std::unexpected(NSJSONCorruptError("", "nested too deeply"));
    // An array or a bare value can be valid JSON but has no keys to read, so it is refused here
    // with a clear error.
    if (!json->isObject())
        return std::unexpected(NSJSONCorruptError("", "expected an object"));
    return json;
}

// The coders of the nested values. Dates as seconds since 2001 in a number, strict types.
struct ObjectCoding {
    SVActivityEventObject value;
    void encodeJSON(NSJSONObjectEncoder& e) const {
        e.encode("type", SVActivityEventObject::rawValue(value.type));
        e.encode("recordName", value.recordName);
    }
    static std::expected<ObjectCoding, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto type = d.decode<std::string>("type");
        if (!type)
            return std::unexpected(type.error());
        // An unknown object type fails the whole record, in the fallback form as well, since both
        // read the object through this coder.
        auto parsed = SVActivityEventObject::typeFromRawValue(*type);
        if (!parsed)
            return std::unexpected(NSJSONCorruptError("type", "not an object type"));
        auto recordName = d.decode<std::string>("recordName");
        if (!recordName)
            return std::unexpected(recordName.error());
        return ObjectCoding{{*parsed, *recordName}};
    }
};

struct ParticipantCoding {
    SVActivityEventParticipant value;
    void encodeJSON(NSJSONObjectEncoder& e) const {
        e.encode("recordName", value.recordName);
        e.encodeIfPresent("mentionRecordName", value.mentionRecordName);
    }
    static std::expected<ParticipantCoding, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto recordName = d.decode<std::string>("recordName");
        if (!recordName)
            return std::unexpected(recordName.error());
        // Two layers come back: the outer one reports a malformed value, the inner optional is
        // empty when the field is absent. Only the outer one is an error.
        auto mention = d.decodeIfPresent<std::string>("mentionRecordName");
        if (!mention)
            return std::unexpected(mention.error());
        return ParticipantCoding{{*recordName, *mention}};
    }
};

// Moves and copies may lack a parent on either side. The JSON functions belong to the coder and
// not to the plain value, so an optional parent is wrapped for writing and unwrapped after
// reading.
std::optional<ObjectCoding> wrap(const std::optional<SVActivityEventObject>& object) {
    if (!object)
        return std::nullopt;
    return ObjectCoding{*object};
}
std::optional<SVActivityEventObject> unwrap(const std::optional<ObjectCoding>& object) {
    if (!object)
        return std::nullopt;
    return object->value;
}

struct ActivityCoding {
    Activities value;

    // Writes the type name first and the activity's own fields beside it in the same object, so
    // readers can choose the fields by type. Renames match no branch and consist of the type
    // alone. There is no final else: a new activity would compile without a branch and lose its
    // fields silently, so extend this chain together with decodeJSON.
    void encodeJSON(NSJSONObjectEncoder& e) const {
        e.encode("type", Activities::rawValue(value.type()));
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Activities::Create>) {
                    e.encode("inParent", ObjectCoding{c.inParent});
                } else if constexpr (std::is_same_v<C, Activities::Move>) {
                    e.encode("fromParent", wrap(c.fromParent));
                    e.encode("toParent", wrap(c.toParent));
                } else if constexpr (std::is_same_v<C, Activities::Copy>) {
                    e.encode("original", ObjectCoding{c.original});
                    e.encode("fromParent", wrap(c.fromParent));
                    e.encode("toParent", wrap(c.toParent));
                } else if constexpr (std::is_same_v<C, Activities::Delete>) {
                    e.encode("fromParent", ObjectCoding{c.fromParent});
                } else if constexpr (std::is_same_v<C, Activities::AddParticipant> ||
                                     std::is_same_v<C, Activities::RemoveParticipant>) {
                    e.encode("participant", ParticipantCoding{c.participant});
                } else if constexpr (std::is_same_v<C, Activities::ToggleChecklistItem>) {
                    e.encode("identifier", c.identifier);
                    e.encode("isDone", c.isDone);
                } else if constexpr (std::is_same_v<C, Activities::Mention>) {
                    // Builds a list of coders because the plain participants have no JSON
                    // functions. Their order is kept, and a mention of nobody is written as an
                    // empty list.
                    std::vector<ParticipantCoding> participants;
                    for (const auto& p : c.participants)
                        participants.push_back({p});
                    e.encode("participants", participants);
                }
            },
            value.value);
    }

    // The mirror of encodeJSON: the type name decides which keys are read, and a required key that
    // is missing or malformed fails the activity. Keys and types must match what encodeJSON writes
    // for the same activity.
    static std::expected<ActivityCoding, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto typeText = d.decode<std::string>("type");
        if (!typeText)
            return std::unexpected(typeText.error());
        auto type = Activities::typeFromRawValue(*typeText);
        if (!type)
            return std::unexpected(NSJSONCorruptError("type", "unknown activity type"));
        auto fail = [](const NSError& error) { return std::unexpected(error); };
        switch (*type) {
        case Activities::Types::create: {
            auto parent = d.decode<ObjectCoding>("inParent");
            if (!parent)
                return fail(parent.error());
            return ActivityCoding{Activities::Create{parent->value}};
        }
        case Activities::Types::move:
        // Both kinds have the same two optional parents, so these are read once. Only a copy goes
        // on to read `original`, which it cannot do without.
        case Activities::Types::copy: {
            auto from = d.decodeIfPresent<ObjectCoding>("fromParent");
            if (!from)
                return fail(from.error());
            auto to = d.decodeIfPresent<ObjectCoding>("toParent");
            if (!to)
                return fail(to.error());
            if (*type == Activities::Types::move)
                return ActivityCoding{Activities::Move{unwrap(*from), unwrap(*to)}};
            auto original = d.decode<ObjectCoding>("original");
            if (!original)
                return fail(original.error());
            return ActivityCoding{Activities::Copy{original->value, unwrap(*from), unwrap(*to)}};
        }
        case Activities::Types::rename:
            return ActivityCoding{Activities::Rename{}};
        case Activities::Types::delete_: {
            auto parent = d.decode<ObjectCoding>("fromParent");
            if (!parent)
                return fail(parent.error());
            return ActivityCoding{Activities::Delete{parent->value}};
        }
        case Activities::Types::addParticipant:
        // Adding and removing store the same single field; the type name alone tells them apart,
        // hence the second look at it after reading.
        case Activities::Types::removeParticipant: {
            auto participant = d.decode<ParticipantCoding>("participant");
            if (!participant)
                return fail(participant.error());
            if (*type == Activities::Types::addParticipant)
                return ActivityCoding{Activities::AddParticipant{participant->value}};
            return ActivityCoding{Activities::RemoveParticipant{participant->value}};
        }
        case Activities::Types::toggleChecklistItem: {
            auto identifier = d.decode<NSUUID>("identifier");
            if (!identifier)
                return fail(identifier.error());
            auto isDone = d.decode<bool>("isDone");
            if (!isDone)
                return fail(isDone.error());
            return ActivityCoding{Activities::ToggleChecklistItem{*identifier, *isDone}};
        }
        case Activities::Types::mention: {
            auto participants = d.decode<std::vector<ParticipantCoding>>("participants");
            if (!participants)
                return fail(participants.error());
            Activities::Mention mention;
            for (auto& p : *participants)
                mention.participants.push_back(std::move(p.value));
            return ActivityCoding{std::move(mention)};
        }
        }
        // Every case above returns, so this is reached only for a type without a case, for
        // instance after a name was added to the table but not to this switch.
        return std::unexpected(NSJSONCorruptError("type", "unknown activity type"));
    }
};

// When, what and who: the fields every stored record starts with.
struct CommonFields {
    NSDate timestamp;
    SVActivityEventObject object;
    SVActivityEventParticipant participant;
};

// Used by the full and the fallback record alike, so a changed key here changes both formats and
// needs the same change in decodeCommon.
void encodeCommon(NSJSONObjectEncoder& e, const CommonFields& fields) {
    e.encode("timestamp", fields.timestamp);
    e.encode("object", ObjectCoding{fields.object});
    e.encode("participant", ParticipantCoding{fields.participant});
}

// Reads in a fixed order and returns the first error, so a record with several bad fields reports
// only the earliest of them.
std::expected<CommonFields, NSError> decodeCommon(const NSJSONObjectDecoder& d) {
    auto timestamp = d.decode<NSDate>("timestamp");
    if (!timestamp)
        return std::unexpected(timestamp.error());
    auto object = d.decode<ObjectCoding>("object");
    if (!object)
        return std::unexpected(object.error());
    auto participant = d.decode<ParticipantCoding>("participant");
    if (!participant)
        return std::unexpected(participant.error());
    return CommonFields{*timestamp, object->value, participant->value};
}

// The full record: the common fields plus a nested `activity` object. An activity type that the
// name table lacks makes decoding fail, which the fallback record avoids by not reading the
// activity at all.
struct EventCoding {
    SVPersistedActivityEvent value;
    void encodeJSON(NSJSONObjectEncoder& e) const {
        encodeCommon(e, {value.timestamp, value.object, value.participant});
        e.encode("activity", ActivityCoding{value.activity});
    }
    static std::expected<EventCoding, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto common = decodeCommon(d);
        if (!common)
            return std::unexpected(common.error());
        auto activity = d.decode<ActivityCoding>("activity");
        if (!activity)
            return std::unexpected(activity.error());
        // The inner braces fill the event by position: time, object, participant, activity.
        // Reordering its members would break this line.
        return EventCoding{{common->timestamp, common->object, common->participant, activity->value}};
    }
};

// The flat record for readers that may not know the activity. `typeName` stays a string and is not
// looked up among the known types, so a record with a new type name still decodes and can show its
// title.
struct FallbackCoding {
    SVFallbackActivityEvent value;
    void encodeJSON(NSJSONObjectEncoder& e) const {
        encodeCommon(e, {value.timestamp, value.object, value.participant});
        e.encode("minimumSupportedVelloeVersion", value.minimumSupportedVelloeVersion);
        e.encode("typeName", value.typeName);
        e.encode("localizedFallbackTitle", value.localizedFallbackTitle);
    }
    static std::expected<FallbackCoding, NSError> decodeJSON(const NSJSONObjectDecoder& d) {
        auto common = decodeCommon(d);
        if (!common)
            return std::unexpected(common.error());
        // The version is only read and handed on. No comparison happens here, so whoever uses the
        // decoded event has to decide what a higher number means.
        auto version = d.decode<int64_t>("minimumSupportedVelloeVersion");
        if (!version)
            return std::unexpected(version.error());
        auto typeName = d.decode<std::string>("typeName");
        if (!typeName)
            return std::unexpected(typeName.error());
        auto title = d.decode<std::string>("localizedFallbackTitle");
        if (!title)
            return std::unexpected(title.error());
        FallbackCoding coding;
        coding.value.timestamp = common->timestamp;
        coding.value.object = common->object;
        coding.value.participant = common->participant;
        coding.value.minimumSupportedVelloeVersion = *version;
        coding.value.typeName = *typeName;
        coding.value.localizedFallbackTitle = *title;
        return coding;
    }
};

// The shared last step for both record forms: it turns a coder into JSON text and then bytes, and
// passes an encoding error on to the caller.
template <class Coding> std::expected<NSData, NSError> encodeRecord(const Coding& coding) {
    // Slashes stay as they are: other clients write them unescaped.
    auto text = NSJSONEncodeRecord(coding, NSJSONCodingOptions{}, false);
    if (!text)
        return std::unexpected(text.error());
    return NSData::fromString(*text);
}

// The shared way in: bytes to checked JSON, JSON to an object decoder, decoder to the requested
// coder. `Coding` has to provide a static decodeJSON, and an error from any of the three stages is
// returned unchanged.
template <class Coding> std::expected<Coding, NSError> decodeRecord(const NSData& data) {
    auto json = parseRecord(data);
    if (!json)
        return std::unexpected(json.error());
    auto decoder = NSJSONObjectDecoder::make(*json);
    if (!decoder)
        return std::unexpected(decoder.error());
    return Coding::decodeJSON(*decoder);
}

size_t hashString(const std::string& s) {
    return std::hash<std::string>()(s);
}

// Mixes in a 0 or 1 for presence before the parent itself. A move from nowhere to A thus feeds 0,
// 1, A and a move from A to nowhere feeds 1, A, 0, which keeps the two sides distinguishable.
size_t hashParent(size_t seed, const std::optional<SVActivityEventObject>& parent) {
    seed = SVActivityHashCombine(seed, parent ? 1 : 0);
    return parent ? SVActivityHash(*parent, seed) : seed;
}

} // namespace

// ---- types ----

namespace {
// The position of a name is the numeric value of its `Types` member, used in both directions
// below. Reordering either side alone would attach wrong names to activities. The names are also
// what stored records contain, so changing one makes existing records with it undecodable.
constexpr std::array<std::string_view, 9> kActivityTypeNames = {"create",
                                                                "move",
                                                                "copy",
                                                                "rename",
                                                                "delete",
                                                                "addParticipant",
                                                                "removeParticipant",
                                                                "toggleChecklistItem",
                                                                "mention"};
}

std::string Activities::rawValue(Types type) {
    // at() checks the index, so a value outside the table throws std::out_of_range instead of
    // reading past the array.
    return std::string(kActivityTypeNames.at(static_cast<size_t>(type)));
}

// Matches exactly, including case. An unknown name gives nullopt, which ActivityCoding turns into
// a decoding error.
std::optional<Activities::Types> Activities::typeFromRawValue(std::string_view raw) {
    for (size_t i = 0; i < kActivityTypeNames.size(); ++i) {
        if (kActivityTypeNames[i] == raw)
            return static_cast<Types>(i);
    }
    return std::nullopt;
}

// A move or copy counts as an addition when it names no parent it came from. A move from A to B is
// neither an addition nor a removal.
bool Activities::isAddition() const {
    if (as<Create>())
        return true;
    if (auto move = as<Move>())
        return !move->fromParent;
    if (auto copy = as<Copy>())
        return !copy->fromParent;
    return false;
}

// Asks about the destination where isAddition asks about the origin. The two are independent, so a
// move without either parent answers true to both.
bool Activities::isRemoval() const {
    if (as<Delete>())
        return true;
    if (auto move = as<Move>())
        return !move->toParent;
    if (auto copy = as<Copy>())
        return !copy->toParent;
    return false;
}

bool Activities::isParticipantChange() const {
    return as<AddParticipant>() || as<RemoveParticipant>();
}
// Covers activities inside a note. A rename belongs to none of the four groups tested by these
// functions, so callers need to handle it on its own.
bool Activities::isNoteContentChange() const {
    return as<ToggleChecklistItem>() || as<Mention>();
}

size_t Activities::hash() const {
    // Starting from the variant's index gives activities with the same contents different seeds,
    // such as a create and a delete that both name parent A.
    size_t seed = SVActivityHashCombine(0, value.index());
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Create>) {
                seed = SVActivityHash(c.inParent, seed);
            } else if constexpr (std::is_same_v<C, Move>) {
                seed = hashParent(hashParent(seed, c.fromParent), c.toParent);
            } else if constexpr (std::is_same_v<C, Copy>) {
                seed = hashParent(hashParent(SVActivityHash(c.original, seed), c.fromParent), c.toParent);
            } else if constexpr (std::is_same_v<C, Delete>) {
                seed = SVActivityHash(c.fromParent, seed);
            } else if constexpr (std::is_same_v<C, AddParticipant> || std::is_same_v<C, RemoveParticipant>) {
                seed = SVActivityHashCombine(seed, hashString(c.participant.recordName));
            } else if constexpr (std::is_same_v<C, ToggleChecklistItem>) {
                seed = SVActivityHashCombine(seed, hashString(c.identifier.UUIDString()));
                seed = SVActivityHashCombine(seed, c.isDone ? 1 : 0);
            } else if constexpr (std::is_same_v<C, Mention>) {
                // The count goes in first, then the names in their stored order, so the same
                // people in another order usually hash differently. mentionRecordName is left out:
                // mentions that differ only there hash alike.
                seed = SVActivityHashCombine(seed, c.participants.size());
                for (const auto& p : c.participants)
                    seed = SVActivityHashCombine(seed, hashString(p.recordName));
            }
        },
        value);
    return seed;
}

// ---- persisted event ----

std::set<std::string> SVPersistedActivityEvent::associatedAttachmentIds() const {
    if (auto toggle = activity.as<Activities::ToggleChecklistItem>())
        return {toggle->identifier.UUIDString()};
    std::set<std::string> ids;
    if (auto mention = activity.as<Activities::Mention>()) {
        for (const auto& p : mention->participants) {
            if (p.mentionRecordName)
                ids.insert(*p.mentionRecordName);
        }
    }
    return ids;
}

// Chooses a sentence by activity and object type and looks it up as a localization key, so
// rewording one here also detaches its translations. The fallback event's constructor stores the
// result, which means that a record keeps the language in use when it was built.
std::string SVPersistedActivityEvent::fallbackTitle() const {
    bool note = object.type == SVActivityEventObject::Types::note;
    // Anything that is not a note gets the folder wording.
    auto pick = [note](const char* forNote, const char* forFolder) { return note ? forNote : forFolder; };
    const char* key = "";
    using C = Activities;
    if (activity.as<C::Create>()) {
        key = pick("Somebody created a note", "Somebody created a subfolder");
    } else if (auto move = activity.as<C::Move>()) {
        // The origin is tested first, so a move without either parent reads as added, not as
        // removed.
        if (!move->fromParent)
            key = pick("Somebody added a note", "Somebody added a subfolder");
        else if (!move->toParent)
            key = pick("Somebody removed a note", "Somebody removed a subfolder");
        else
            key = pick("Somebody moved a note", "Somebody moved a subfolder");
    } else if (auto copy = activity.as<C::Copy>()) {
        // Three outcomes: no origin means added, the same parent on both sides means duplicated,
        // and the remaining cases mean copied. A to A is duplicated, A to B is copied. The test
        // for a missing destination must come first, because the comparison after it dereferences
        // toParent.
        if (!copy->fromParent)
            key = pick("Somebody added a note", "Somebody added a subfolder");
        else if (!copy->toParent || !(*copy->fromParent == *copy->toParent))
            key = pick("Somebody copied a note", "Somebody copied a subfolder");
        else
            key = pick("Somebody duplicated a note", "Somebody duplicated a subfolder");
    } else if (activity.as<C::Rename>()) {
        key = pick("Somebody renamed a note", "Somebody renamed a subfolder");
    } else if (activity.as<C::Delete>()) {
        key = pick("Somebody deleted a note", "Somebody deleted a subfolder");
    } else if (auto add = activity.as<C::AddParticipant>()) {
        // When the person added is also the one who acted, they joined by themselves; otherwise
        // somebody else added them. Removal below draws the same line between leaving and being
        // removed.
        key = add->participant == participant ? pick("Somebody joined the note", "Somebody joined the folder")
                                              : pick("Somebody added a participant to the note",
                                                     "Somebody added a participant to the folder");
    } else if (auto remove = activity.as<C::RemoveParticipant>()) {
        key = remove->participant == participant ? pick("Somebody left the note", "Somebody left the folder")
                                                 : pick("Somebody removed a participant from the note",
                                                        "Somebody removed a participant from the folder");
    } else if (activity.as<C::ToggleChecklistItem>()) {
        key = "Somebody toggled a checklist item";
    } else if (auto mention = activity.as<C::Mention>()) {
        // One mention of everyone settles the title, whatever other participants the list holds,
        // so it is looked for before anything is counted.
        for (const auto& p : mention->participants) {
            if (p.isAllMention())
                return NSLocalizedString("Somebody mentioned everyone");
        }
        // The set counts people, not mentions: record names a, a and b give 2.
        std::set<std::string> names;
        for (const auto& p : mention->participants)
            names.insert(p.recordName);
        return NSStringWithFormat(NSLocalizedString("Somebody mentioned %lu people"),
                                  static_cast<uint64_t>(names.size()));
    }
    return NSLocalizedString(key);
}

// Combines time, object, participant and activity in a fixed order. Of the participant only
// recordName is used, so events that differ just in its mentionRecordName share a hash.
size_t SVPersistedActivityEvent::hash() const {
    size_t seed = SVActivityHashCombine(0, std::hash<double>()(timestamp.timeIntervalSinceReferenceDate));
    seed = SVActivityHash(object, seed);
    seed = SVActivityHashCombine(seed, hashString(participant.recordName));
    return SVActivityHashCombine(seed, activity.hash());
}

// Wraps a copy of the event in its coder, since encodeRecord works on coders; the event itself is
// not changed.
std::expected<NSData, NSError> SVPersistedActivityEvent::encoded() const {
    return encodeRecord(EventCoding{*this});
}

// Bytes that are not JSON, nest too deeply or lack a required field come back as an error, so a
// returned event has had all its fields read.
std::expected<SVPersistedActivityEvent, NSError> SVPersistedActivityEvent::decode(const NSData& data) {
    auto coding = decodeRecord<EventCoding>(data);
    if (!coding)
        return std::unexpected(coding.error());
    return coding->value;
}

// ---- fallback ----

SVFallbackActivityEvent::SVFallbackActivityEvent(const SVPersistedActivityEvent& event)
    : timestamp(event.timestamp), object(event.object), participant(event.participant),
      minimumSupportedVelloeVersion(kSVMinimumSupportedVersionForActivityStream),
      typeName(Activities::rawValue(event.activity.type())), localizedFallbackTitle(event.fallbackTitle()) {
}

// Writes the fallback fields as they stand. Type name and title were fixed when the event was
// built from a full one, or read from a record, and are not derived again here.
std::expected<NSData, NSError> SVFallbackActivityEvent::encoded() const {
    return encodeRecord(FallbackCoding{*this});
}

// Expects the flat fallback layout. A full record fails here, because it has an `activity` object
// in place of the version, type name and title.
std::expected<SVFallbackActivityEvent, NSError> SVFallbackActivityEvent::decode(const NSData& data) {
    auto coding = decodeRecord<FallbackCoding>(data);
    if (!coding)
        return std::unexpected(coding.error());
    return coding->value;
}
