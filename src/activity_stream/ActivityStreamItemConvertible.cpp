/*
 * Turns activity events (shares, persisted changes, note edits and fallbacks) into rows of an
 * activity stream, and joins related events into one row. Id parts are rendered as text and
 * hashed, so an item's id depends on its content, and a separate group id marks the events that
 * may be joined. Joining happens pairwise through grouped(), or for a whole list through
 * groupedRuns(), which sorts values into runs by key and lets a RunJoiner grow each run in place.
 * Both expect the earlier value as the base and the later one as the source of the timestamp. The
 * display half asks the resolver for names, titles, avatars and selections, and
 * SVResolveActivityStreamItem puts the finished row in the resolver's item cache unless the event
 * is a mention.
 */
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "activity/SVActivityEventResolver.h"
#include "activity_stream/ActivityTitles.h"
#include "activity_stream/TTTextEditFilter+Activity.h"
#include "appkit/NSImage.h"
#include "velloe_shared/NSString+SVMD5.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <unordered_set>

using Activities = SVPersistedActivityEvent::Activities;
using Types = SVActivityEventObject::Types;
using Styles = ActivityStream::Item::Styles;
using Destinations = ActivityStream::Destinations;

// ---- id part texts ----

std::string activityItemId(const std::vector<std::string>& parts) {
    // The parts are joined with single spaces and hashed, so the same parts in another order give
    // another id.
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined.push_back(' ');
        joined += parts[i];
    }
    // When no hash can be made the id is the empty string, so callers get no separate failure
    // signal.
    return sv_md5(joined).value_or("");
}

std::string activityItemIdPart(NSDate date) {
    // Whole seconds get ".0" and fractions stay as they are: 1700000000 becomes
    // "Date(1700000000.0)" and 0.5 becomes "Date(0.5)". The text is hashed into ids, so a change
    // of format changes the id of every item built from a date.
    double seconds = date.timeIntervalSince1970();
    char buffer[64];
    // The shortest text that reads back as the same double, in fixed notation.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // Fixed notation of a very large double can need more than 64 characters. The conversion then
    // reports an error and std::to_string, with its six decimals, takes over.
    std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(seconds);
    // The search for "n" or "i" catches "nan" and "inf", which must not get a ".0" suffix.
    if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos)
        text += ".0";
    return "Date(" + text + ")";
}

// Only the record name goes in, so a change to the object's other fields leaves the id alone.
std::string activityItemIdPart(const SVActivityEventObject& object) {
    return "Object(" + object.recordName + ")";
}

std::string activityItemIdPart(const SVActivityEventParticipant& participant) {
    return "Participant(" + participant.recordName + ")";
}

// An edit is told apart by its range alone here: location 3 and length 5 give "Edit({3, 5})".
std::string activityItemIdPart(const TTTextEdit& edit) {
    return "Edit({" + std::to_string(edit.range.location) + ", " + std::to_string(edit.range.length) + "})";
}

// A table cell is named by its attachment, column and row, and other text by its note. An owner
// with neither a table nor a note gives "Owner()".
std::string activityItemIdPart(const SVNoteEditActivityEvent::TextStorageOwners& owner) {
    if (owner.isTable()) {
        return "Owner(" + owner.attachment->identifier() + ", " + owner.columnId.UUIDString() + ", " +
               owner.rowId.UUIDString() + ")";
    }
    return "Owner(" + (owner.note ? owner.note->identifier() : std::string()) + ")";
}

// Writes the elements as a quoted, comma-separated list, so a and b"c become ["a", "b\"c"].
// Escaping the quotes and backslashes keeps one element from reading as two.
std::string activityItemListText(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += ", ";
        out.push_back('"');
        // The byte has to be unsigned: as a signed char, the bytes of non-ASCII UTF-8 text would
        // be negative, fall under 0x20 and be escaped instead of copied through.
        for (unsigned char c : elements[i]) {
            switch (c) {
            case '"':
            case '\'':
            case '\\':
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
        }
        out.push_back('"');
    }
    return out + "]";
}

std::string activityItemIdPart(
    const std::map<SVNoteEditActivityEvent::TextStorageOwners, std::vector<TTTextEdit>>& edits) {
    // Sorting happens at both levels, first the edits of one owner and then the owners' entries.
    // The id therefore does not depend on the order in which edits were collected or on how the
    // map orders its owners.
    std::vector<std::string> entries;
    for (const auto& [owner, set] : edits) {
        std::vector<std::string> parts;
        for (const auto& edit : set)
            parts.push_back(activityItemIdPart(edit));
        std::sort(parts.begin(), parts.end());
        entries.push_back("(" + activityItemIdPart(owner) + ": " + activityItemListText(parts));
    }
    std::sort(entries.begin(), entries.end());
    return "Edits(" + activityItemListText(entries) + ")";
}

// ---- highlight colours ----

std::optional<Color> SVCollaborationHighlightColor(const std::string& userID, const SVNote& note) {
    // The position in this table is what ties a person to a colour, so reordering or resizing it
    // recolours people.
    static const Color palette[] = {Color(0.93, 0.35, 0.30), Color(0.20, 0.60, 0.86), Color(0.36, 0.72, 0.36),
                                    Color(0.96, 0.65, 0.14), Color(0.61, 0.35, 0.71), Color(0.10, 0.74, 0.61),
                                    Color(0.91, 0.30, 0.59), Color(0.55, 0.49, 0.42)};
    if (userID.empty())
        return std::nullopt;
    auto root = note.sharedRootObject();
    // Someone who is not found among the share's participants, or a note without a shared root,
    // still gets a colour, taken from the hash of the user id.
    size_t index = std::hash<std::string>()(userID);
    if (root) {
        auto participants = root->shareParticipants();
        // A participant's place in the share list replaces the hash. There is no early exit, so if
        // a user id occurs twice the last place counts.
        for (size_t i = 0; i < participants.size(); ++i) {
            if (participants[i].userID == userID)
                index = i;
        }
    }
    // With eight colours the third participant (index 2) gets the third one, and the tenth (index
    // 9) wraps round to 9 % 8 = 1, the second colour.
    return palette[index % std::size(palette)];
}

// ---- grouped items ----

std::optional<GroupedActivityStreamItem::Activities>
GroupedActivityStreamItem::Activities::fromPersistedEvent(const SVPersistedActivityEvent& event) {
    // Decides which persisted events can be grouped at all and describes such an event as a group
    // of one. The other grouping functions rely on an empty result to mean that the event stands
    // alone.
    Activities result;
    result.objectType = event.object.type;
    const auto& actor = event.participant;
    if (auto add = event.activity.as<SVPersistedActivityEvent::Activities::AddParticipant>()) {
        // A person added by themselves has joined, and one added by someone else was added. The
        // removal below is split into leaving and being removed in the same way.
        result.kind = add->participant.recordName == actor.recordName ? Kind::join : Kind::addParticipants;
        result.participants = {add->participant};
        return result;
    }
    if (auto remove = event.activity.as<SVPersistedActivityEvent::Activities::RemoveParticipant>()) {
        result.kind =
            remove->participant.recordName == actor.recordName ? Kind::leave : Kind::removeParticipants;
        result.participants = {remove->participant};
        return result;
    }
    auto move = event.activity.as<SVPersistedActivityEvent::Activities::Move>();
    // A move without a destination parent counts as a removal. A move that has one, like the
    // remaining activities, is not groupable.
    if ((move && !move->toParent) || event.activity.as<SVPersistedActivityEvent::Activities::Delete>()) {
        result.kind = move ? Kind::removeObjects : Kind::deleteObjects;
        result.count = 1;
        result.participant = actor;
        return result;
    }
    return std::nullopt;
}

std::optional<GroupedActivityStreamItem::Activities>
GroupedActivityStreamItem::Activities::merged(const Activities& later) const {
    // Called on the earlier activity with the later one as argument. Different kinds or object
    // types cannot be merged, and the empty result tells the caller to fall back.
    if (kind != later.kind || objectType != later.objectType)
        return std::nullopt;
    Activities result = *this;
    if (isParticipantCase()) {
        // The earlier participants keep their places and unknown ones are appended, so the merged
        // list is in order of first appearance.
        for (const auto& p : later.participants) {
            if (std::find(result.participants.begin(), result.participants.end(), p) ==
                result.participants.end())
                result.participants.push_back(p);
        }
        return result;
    }
    // Counts may be added up only for one actor, because the title names a single person for the
    // whole count.
    if (participant.recordName != later.participant.recordName)
        return std::nullopt;
    // Two removed objects followed by one more give a count of 3. The rest of the result, the
    // actor included, comes from the earlier activity.
    result.count = count + later.count;
    return result;
}

bool GroupedActivityStreamItem::Activities::operator==(const Activities& other) const {
    if (kind != other.kind || objectType != other.objectType)
        return false;
    // Participants are compared as sets of record names, so order and repeats make no difference.
    // Removals and deletions compare the count and the actor instead.
    if (isParticipantCase()) {
        auto names = [](const std::vector<SVActivityEventParticipant>& ps) {
            std::set<std::string> out;
            for (const auto& p : ps)
                out.insert(p.recordName);
            return out;
        };
        return names(participants) == names(other.participants);
    }
    return count == other.count && participant == other.participant;
}

namespace {

using Grouped = GroupedActivityStreamItem;

// The id of a group covers its timestamp and content, so it changes when another event joins. The
// stored groupId is what stays the same.
std::vector<std::string> groupedIdParts(const Grouped& item) {
    const auto& a = item.activity;
    std::string type = SVActivityEventObject::rawValue(a.objectType);
    std::string part;
    if (a.isParticipantCase()) {
        // Indexed by the number of the kind, so the order of the prefixes must follow the order of
        // the participant kinds in the enum.
        static const char* prefixes[] = {"Join(", "Leave(", "AddParticipants(", "RemoveParticipants("};
        std::vector<std::string> names;
        for (const auto& p : a.participants)
            names.push_back(activityItemIdPart(p));
        // Sorted so that the id does not depend on who came first.
        std::sort(names.begin(), names.end());
        part = prefixes[static_cast<int>(a.kind)] + activityItemListText(names) + ", " + type + ")";
    } else {
        part = std::string(a.kind == Grouped::Activities::Kind::removeObjects ? "RemoveObjects("
                                                                              : "DeleteObjects(") +
               type + ", " + std::to_string(a.count) + ", " + activityItemIdPart(a.participant) + ")";
    }
    return {activityItemIdPart(item.timestamp), part};
}

std::optional<Grouped> groupedFrom(const AnyActivityStreamItem& item);

// Events with equal parts land in the same group. Additions and removals of people are grouped per
// object, while deletions and moves out are grouped by object type, whatever the object or the
// actor. Different actors are kept apart later, by runKey() or merged().
std::vector<std::string> persistedGroupIdParts(const SVPersistedActivityEvent& event) {
    const auto& activity = event.activity;
    auto activeOrPassive = [&](const SVActivityEventParticipant& p) {
        // "active" means that the person acted for themselves. This is the same comparison that
        // separates join from add and leave from remove in fromPersistedEvent(), so the two kinds
        // do not share a group.
        return p.recordName == event.participant.recordName ? "active" : "passive";
    };
    if (auto add = activity.as<Activities::AddParticipant>())
        return {activityItemIdPart(event.object), "addParticipant", activeOrPassive(add->participant)};
    if (auto remove = activity.as<Activities::RemoveParticipant>())
        return {activityItemIdPart(event.object), "removeParticipant", activeOrPassive(remove->participant)};
    if (activity.as<Activities::Delete>())
        return {"delete", SVActivityEventObject::rawValue(event.object.type)};
    if (auto move = activity.as<Activities::Move>(); move && !move->toParent)
        return {"move", SVActivityEventObject::rawValue(event.object.type)};
    // These are the same parts as the event's own id, so its group id equals its item id and it
    // shares a group only with an event of that id.
    return {activityItemIdPart(event.timestamp), activityItemIdPart(event.object),
            activityItemIdPart(event.participant)};
}

// A group is passed through with its groupId, and a groupable event becomes a group of one. Its
// groupId is made from the same parts that activityItemGroupId() uses, so the conversion does not
// move the event to another group.
std::optional<Grouped> groupedFrom(const AnyActivityStreamItem& item) {
    if (auto grouped = std::get_if<Grouped>(&item.value))
        return *grouped;
    auto event = std::get_if<SVPersistedActivityEvent>(&item.value);
    if (!event)
        return std::nullopt;
    auto activity = Grouped::Activities::fromPersistedEvent(*event);
    if (!activity)
        return std::nullopt;
    return Grouped{event->timestamp, activityItemId(persistedGroupIdParts(*event)), *activity};
}

// The earlier value is the base: its groupId and the order of its participants survive, and the
// later value adds its content and its timestamp. If they do not fit together, the later one is
// returned alone and the earlier one is dropped from the result.
AnyActivityStreamItem groupedWithEarlier(const Grouped& later, const AnyActivityStreamItem& earlier) {
    auto converted = groupedFrom(earlier);
    std::optional<Grouped::Activities> merged;
    if (converted)
        merged = converted->activity.merged(later.activity);
    if (!merged) {
        SVLog::activityStream().error("Cannot group activities — using most recent");
        return later;
    }
    // A merged activity exists only if the conversion succeeded, so converted can be used here
    // without another test.
    converted->timestamp = later.timestamp;
    converted->activity = *merged;
    return *converted;
}

// A resolver without an object also answers false, because casting a null pointer gives null, and
// is then handled like a note's stream.
bool isFolderStream(SVActivityEventResolver& resolver) {
    return std::dynamic_pointer_cast<SVFolder>(resolver.object()) != nullptr;
}

// The share title of the object, with its parent's before it and a folder symbol when the parent
// has one.
std::optional<Text> objectSubtitle(SVActivityEventResolver& resolver,
                                   const SVActivityEventObject& reference) {
    auto object = resolver.resolve(reference);
    auto title = object ? sv_shareTitle(*object) : std::nullopt;
    // Past this point object is known to be set, since a title can only have come from it.
    if (!title)
        return std::nullopt;
    auto parent = object->parentCloudObject();
    auto parentTitle = parent ? sv_shareTitle(*parent) : std::nullopt;
    if (!parentTitle)
        return Text(*title);
    // The three placeholders are the symbol, the parent's title and the object's own title, in
    // that order.
    return Text::localized("%@ %@ \u2014 %@", {TextArgument(Image::systemName("folder.badge.person.crop")),
                                               TextArgument(*parentTitle), TextArgument(*title)});
}

std::vector<ActivityName> uniqueNames(const std::vector<SVActivityEventParticipant>& participants,
                                      SVActivityEventResolver& resolver) {
    // Keyed by record name, so a person listed twice yields one name, from the last entry. The
    // names come out ordered by record name, not in the order of the input.
    std::map<std::string, SVActivityEventParticipant> unique;
    for (const auto& p : participants)
        unique.insert_or_assign(p.recordName, p);
    std::vector<ActivityName> names;
    for (const auto& [recordName, p] : unique)
        names.push_back(p.shortName(resolver));
    return names;
}

Text persistedTitle(const SVPersistedActivityEvent& event, SVActivityEventResolver& resolver) {
    auto actor = event.participant.shortName(resolver);
    auto type = event.object.type;
    // Chooses between two wordings: the definite title if the object can still be resolved, and
    // otherwise one that speaks of its type in general.
    bool the = resolver.resolves(event.object);
    const auto& a = event.activity;
    if (a.as<Activities::Create>())
        return the ? activityTitleCreatedThe(type, actor) : activityTitleCreatedA(type, actor);
    if (auto move = a.as<Activities::Move>()) {
        // The missing source is tested first, then the missing destination, so only a move with
        // both parents reaches the "moved" titles.
        if (!move->fromParent)
            return the ? activityTitleAddedThe(type, actor) : activityTitleAddedA(type, actor);
        if (!move->toParent)
            return the ? activityTitleRemovedThe(type, actor) : activityTitleRemovedCount(type, 1, actor);
        return the ? activityTitleMovedThe(type, actor) : activityTitleMovedA(type, actor);
    }
    if (auto copy = a.as<Activities::Copy>()) {
        if (!copy->fromParent)
            return the ? activityTitleAddedThe(type, actor) : activityTitleAddedA(type, actor);
        // A copy that stays within its parent is a duplicate. The destination is tested before it
        // is read, because it may be absent.
        if (copy->toParent && *copy->fromParent == *copy->toParent)
            return the ? activityTitleDuplicatedThe(type, actor) : activityTitleDuplicatedA(type, actor);
        return the ? activityTitleCopiedThe(type, actor) : activityTitleCopiedA(type, actor);
    }
    if (a.as<Activities::Rename>())
        return the ? activityTitleRenamedThe(type, actor) : activityTitleRenamedA(type, actor);
    if (a.as<Activities::Delete>())
        return the ? activityTitleDeletedThe(type, actor) : activityTitleDeletedCount(type, 1, actor);
    if (auto add = a.as<Activities::AddParticipant>()) {
        std::vector<ActivityName> names{add->participant.shortName(resolver)};
        // An actor who added themselves has joined. The title lists the person added and not the
        // one who added them.
        return add->participant.recordName == event.participant.recordName
                   ? activityTitleJoined(type, names)
                   : activityTitleAddedTo(type, names);
    }
    if (auto remove = a.as<Activities::RemoveParticipant>()) {
        std::vector<ActivityName> names{remove->participant.shortName(resolver)};
        return remove->participant.recordName == event.participant.recordName
                   ? activityTitleLeft(type, names)
                   : activityTitleRemovedFrom(type, names);
    }
    if (a.as<Activities::ToggleChecklistItem>())
        return activityTitleToggledChecklistItem(actor);
    // Whatever passed the tests above is titled as a mention, so a new kind of activity needs its
    // own branch before this line. For anything but a mention the list of names is empty.
    auto mention = a.as<Activities::Mention>();
    return activityTitleMention(
        actor,
        uniqueNames(mention ? mention->participants : std::vector<SVActivityEventParticipant>{}, resolver));
}

std::shared_ptr<SVActivityStreamSelection> mentionSelection(const SVPersistedActivityEvent& event,
                                                            SVActivityEventResolver& resolver) {
    // Without a filter there is no text to select. The null result makes activityItemDestination()
    // return no destination.
    auto filter = TTTextEditFilterWithPersistedEvent(event, resolver);
    if (!filter)
        return nullptr;
    // The same parts in the same order as activityItemIdParts() uses for a persisted event, so the
    // selection carries the id of the item it belongs to. Change both together.
    std::vector<std::string> parts{activityItemIdPart(event.timestamp), activityItemIdPart(event.object),
                                   activityItemIdPart(event.participant)};
    return std::make_shared<SVActivityStreamSelection>(std::set<std::string>{activityItemId(parts)}, filter,
                                                       event.timestamp);
}

} // namespace

AnyActivityStreamItem AnyActivityStreamItem::fromEvent(const SVAnyActivityEvent& event) {
    return std::visit([](const auto& e) { return AnyActivityStreamItem(e); }, event);
}

// Moves the event's contents into the item instead of copying them, which matters for edit events
// that carry maps of edits and text storages.
AnyActivityStreamItem AnyActivityStreamItem::fromEvent(SVAnyActivityEvent&& event) {
    return std::visit([](auto&& e) { return AnyActivityStreamItem(std::move(e)); }, std::move(event));
}

// Takes over the events and keeps their order. The elements of the input are left moved-from.
std::vector<AnyActivityStreamItem>
AnyActivityStreamItem::fromEvents(std::vector<SVAnyActivityEvent>&& events) {
    std::vector<AnyActivityStreamItem> items;
    items.reserve(events.size());
    for (auto& event : events)
        items.push_back(fromEvent(std::move(event)));
    return items;
}

// The time, object and participant identify an event. Fallback events add their title and edit
// events their ranges, so two edits at the same moment with different ranges have different ids.
std::vector<std::string> AnyActivityStreamItem::activityItemIdParts() const {
    return std::visit(
        [](const auto& v) -> std::vector<std::string> {
            using T = std::decay_t<decltype(v)>;
            // Has to be decided at compile time: a group keeps its people in its activity, and the
            // general branch would not fit it.
            if constexpr (std::is_same_v<T, Grouped>) {
                return groupedIdParts(v);
            } else {
                std::vector<std::string> parts{activityItemIdPart(v.timestamp), activityItemIdPart(v.object),
                                               activityItemIdPart(v.participant)};
                if constexpr (std::is_same_v<T, SVFallbackActivityEvent>)
                    parts.push_back(v.localizedFallbackTitle);
                if constexpr (std::is_same_v<T, SVNoteEditActivityEvent>)
                    parts.push_back(activityItemIdPart(v.edits));
                return parts;
            }
        },
        value);
}

std::string AnyActivityStreamItem::activityItemId() const {
    // The leading :: picks the free function, which the member of the same name would otherwise
    // hide.
    return ::activityItemId(activityItemIdParts());
}

NSDate AnyActivityStreamItem::activityItemTimestamp() const {
    return std::visit([](const auto& v) { return v.timestamp; }, value);
}

std::vector<std::string> AnyActivityStreamItem::activityItemGroupIdParts() const {
    if (auto event = std::get_if<SVPersistedActivityEvent>(&value))
        return persistedGroupIdParts(*event);
    // The timestamp and the ranges are left out, so the edits one person makes to one object share
    // a group over time, separated by the kind of edit.
    if (auto edit = std::get_if<SVNoteEditActivityEvent>(&value))
        return {activityItemIdPart(edit->object), activityItemIdPart(edit->participant),
                SVNoteEditActivityEvent::rawValue(edit->kind)};
    return activityItemIdParts();
}

std::string AnyActivityStreamItem::activityItemGroupId() const {
    // A group keeps the id it was given when it was first formed. Computing it again from the
    // content would give another id after each merge.
    if (auto grouped = std::get_if<Grouped>(&value))
        return grouped->groupId;
    return ::activityItemId(activityItemGroupIdParts());
}

// This value is the later one and the argument the earlier one; swapping them would keep the older
// timestamp. Values that cannot be joined are returned as they are, without the earlier one.
AnyActivityStreamItem AnyActivityStreamItem::grouped(const AnyActivityStreamItem& earlier) const {
    if (auto grouped = std::get_if<Grouped>(&value))
        return groupedWithEarlier(*grouped, earlier);
    if (std::holds_alternative<SVPersistedActivityEvent>(value)) {
        auto converted = groupedFrom(*this);
        if (!converted)
            return *this;
        return groupedWithEarlier(*converted, earlier);
    }
    if (auto later = std::get_if<SVNoteEditActivityEvent>(&value)) {
        auto previous = std::get_if<SVNoteEditActivityEvent>(&earlier.value);
        if (!previous) {
            // Only edit events share a group id of this form; keep the later one.
            SVLog::activityStream().error("Cannot group activities — using most recent");
            return *this;
        }
        // Starts from the earlier event, so its remaining fields carry over to the result.
        SVNoteEditActivityEvent merged = *previous;
        merged.timestamp = later->timestamp;
        // The later text storage of an owner replaces the earlier one, while the edits below are
        // collected from both events.
        for (const auto& [owner, storage] : later->textStorages)
            merged.textStorages[owner] = storage;
        for (const auto& [owner, set] : later->edits) {
            auto& into = merged.edits[owner];
            for (const auto& edit : set) {
                // An edit already present for the owner is skipped, so joining overlapping events
                // does not repeat it.
                if (std::find(into.begin(), into.end(), edit) == into.end())
                    into.push_back(edit);
            }
        }
        return merged;
    }
    return *this;
}

namespace {

// An edit as a key of a hashed set: equal keys are equal edits.
struct EditKey {
    // Points at an edit owned by a vector of the run. The key is usable only while that vector
    // keeps its storage.
    const TTTextEdit* edit;
    // Compares the edits themselves and not their addresses, so a key made from an incoming edit
    // finds its equal in the run.
    bool operator==(const EditKey& other) const { return *edit == *other.edit; }
};
struct EditKeyHash {
    // Edits that compare equal must hash alike, so only fields that take part in the comparison of
    // edits may be used here.
    size_t operator()(const EditKey& key) const {
        size_t seed = std::hash<std::string>()(key.edit->replicaID);
        seed = SVActivityHashCombine(seed,
                                     std::hash<double>()(key.edit->timestamp.timeIntervalSinceReferenceDate));
        seed = SVActivityHashCombine(seed, std::hash<NSUInteger>()(key.edit->range.location));
        return SVActivityHashCombine(seed, std::hash<NSUInteger>()(key.edit->range.length));
    }
};

// A run being joined: the value so far, with the record names of its participants or the keys
// of its edits at hand, so that a later value adds only what is new, in place.
class RunJoiner {
public:
    // Needs at least one earlier add(), since it reads the run without a test. The run is moved
    // out, so the joiner is finished afterwards.
    AnyActivityStreamItem take() { return std::move(*_run); }

    // Goes through the same cases as grouped(), but changes the run in place instead of copying it
    // for every value. Values must arrive earliest first, because the last one sets the timestamp.
    void add(const AnyActivityStreamItem& later) {
        if (!_run)
            return restart(later);
        if (std::holds_alternative<Grouped>(later.value) ||
            std::holds_alternative<SVPersistedActivityEvent>(later.value)) {
            auto laterGrouped = groupedFrom(later);
            // An event that cannot be grouped replaces the run.
            if (!laterGrouped)
                return restart(later);
            // A run of one keeps its original event and becomes a group when a second value
            // arrives, so a lone deletion still has its avatar and its own title.
            if (!std::holds_alternative<Grouped>(_run->value)) {
                auto converted = groupedFrom(*_run);
                if (!converted) {
                    SVLog::activityStream().error("Cannot group activities — using most recent");
                    return restart(*laterGrouped);
                }
                // Restarting with the converted value also fills _names with its participant.
                // Without that, the same person could be added a second time.
                restart(*converted);
            }
            // Fetched after the possible restart above, which replaces the value this reference
            // points into.
            auto& run = std::get<Grouped>(_run->value);
            auto& into = run.activity;
            const auto& from = laterGrouped->activity;
            // The actor matters for removals and deletions only. For participant changes,
            // different people are just what the group collects.
            if (into.kind != from.kind || into.objectType != from.objectType ||
                (!into.isParticipantCase() && into.participant.recordName != from.participant.recordName)) {
                SVLog::activityStream().error("Cannot group activities — using most recent");
                return restart(*laterGrouped);
            }
            if (into.isParticipantCase()) {
                // The earlier value of a participant stays.
                for (const auto& p : from.participants) {
                    // insert() reports whether the name is new, so the check and the bookkeeping
                    // take one lookup.
                    if (_names.insert(p.recordName).second)
                        into.participants.push_back(p);
                }
            } else {
                into.count += from.count;
            }
            // The time moves on with each value, while the groupId remains that of the first one.
            run.timestamp = laterGrouped->timestamp;
            return;
        }
        if (auto edit = std::get_if<SVNoteEditActivityEvent>(&later.value)) {
            auto run = std::get_if<SVNoteEditActivityEvent>(&_run->value);
            if (!run) {
                SVLog::activityStream().error("Cannot group activities — using most recent");
                return restart(later);
            }
            run->timestamp = edit->timestamp;
            for (const auto& [owner, storage] : edit->textStorages)
                run->textStorages[owner] = storage;
            for (const auto& [owner, set] : edit->edits) {
                auto& into = run->edits[owner];
                // Both references stay valid during the loop, because std::map does not move its
                // entries and a rebuild refills this same set.
                auto& keys = _edits[owner];
                for (const auto& one : set) {
                    if (!keys.contains(EditKey{&one})) {
                        into.push_back(one);
                        // Keys point into the run's own vectors, which may move as they grow.
                        rebuildKeysIfMoved(owner, into);
                    }
                }
            }
            return;
        }
        // Shares and fallbacks are not combined. Since runKey() gives them a key with their own
        // id, two of them meet here only if their ids are equal, and the later one then stands for
        // both.
        restart(later);
    }

private:
    // Replaces the run and indexes it anew. The value is copied first and the keys are made from
    // the copy, because they must point into the run and not into the caller's value.
    void restart(const AnyActivityStreamItem& value) {
        _run = value;
        _names.clear();
        // The old keys point into the run just replaced, so they have to go before the next
        // lookup.
        _edits.clear();
        if (auto run = std::get_if<Grouped>(&_run->value)) {
            for (const auto& p : run->activity.participants)
                _names.insert(p.recordName);
        } else if (auto edit = std::get_if<SVNoteEditActivityEvent>(&_run->value)) {
            for (const auto& [owner, set] : edit->edits)
                rebuildKeys(owner, set);
        }
    }
    void rebuildKeys(const SVNoteEditActivityEvent::TextStorageOwners& owner,
                     const std::vector<TTTextEdit>& set) {
        auto& keys = _edits[owner];
        keys.clear();
        // Room for as many keys as the vector can hold before it grows, so the single inserts up
        // to then need no rehash.
        keys.reserve(set.capacity());
        for (const auto& one : set)
            keys.insert(EditKey{&one});
        // The address of the storage the keys point into, kept so that a later move can be
        // noticed.
        _bases[owner] = set.data();
    }
    // To be called directly after an edit was appended, as the last element is taken to be the new
    // one. If a vector with room for four edits takes a fifth, its storage moves and all five keys
    // are made again. If the sixth then fits, it costs a single key.
    void rebuildKeysIfMoved(const SVNoteEditActivityEvent::TextStorageOwners& owner,
                            const std::vector<TTTextEdit>& set) {
        if (_bases[owner] != set.data())
            rebuildKeys(owner, set); // the vector grew into new storage: amortised, as its growth is
        else
            _edits[owner].insert(EditKey{&set.back()});
    }

    // Empty until the first add().
    std::optional<AnyActivityStreamItem> _run;
    // Record names of the participants in the run, filled when the run is a group.
    std::unordered_set<std::string> _names;
    // Keys of the run's edits for each owner, pointing into the vectors held by _run.
    std::map<SVNoteEditActivityEvent::TextStorageOwners, std::unordered_set<EditKey, EditKeyHash>> _edits;
    // The storage address each owner's keys were last built from.
    std::map<SVNoteEditActivityEvent::TextStorageOwners, const TTTextEdit*> _bases;
};

} // namespace

namespace {

// Which run of its group a value joins: the same kind of change to the same type of object, and
// for removals and deletions by the same person. A value of no such kind joins none.
std::string runKey(const AnyActivityStreamItem& item) {
    std::optional<Grouped::Activities> activity;
    if (auto grouped = std::get_if<Grouped>(&item.value))
        activity = grouped->activity;
    else if (auto event = std::get_if<SVPersistedActivityEvent>(&item.value))
        activity = Grouped::Activities::fromPersistedEvent(*event);
    if (activity) {
        // Two people's joins to the same type of object get one key, while two people's deletions
        // get two because the actor's record name is added. The test matches the one in
        // RunJoiner::add(), so values with one key can be joined there.
        auto key = std::to_string(static_cast<int>(activity->kind)) + " " +
                   SVActivityEventObject::rawValue(activity->objectType);
        if (!activity->isParticipantCase())
            key += " " + activity->participant.recordName;
        return key;
    }
    // Edits get one key without a look at their object, person or kind. The list should therefore
    // hold values of one group id, which already fixes those three.
    if (std::holds_alternative<SVNoteEditActivityEvent>(item.value))
        return "edits";
    // The id makes the key the item's own, so other items do not join it.
    return "alone " + item.activityItemId();
}

} // namespace

// Makes one pass over the values and returns the runs in the order in which their first values
// appear. The pointers must not be null and are read only during the call.
std::vector<AnyActivityStreamItem>
AnyActivityStreamItem::groupedRuns(const std::vector<const AnyActivityStreamItem*>& earliestFirst) {
    std::unordered_map<std::string, size_t> runOfKey;
    std::vector<RunJoiner> joiners;
    for (const auto* value : earliestFirst) {
        // The size before the insertion is the index of the joiner about to be created. Keys A, B,
        // A give the indexes 0, 1 and 0, so the third value joins the first run and two runs come
        // out.
        auto [found, inserted] = runOfKey.try_emplace(runKey(*value), joiners.size());
        if (inserted)
            joiners.emplace_back();
        // Runs are reached by index, because adding a joiner may move the vector's elements.
        joiners[found->second].add(*value);
    }
    std::vector<AnyActivityStreamItem> runs;
    runs.reserve(joiners.size());
    for (auto& joiner : joiners)
        runs.push_back(joiner.take());
    return runs;
}

// Mentions are the exception: SVResolveActivityStreamItem builds their row again on every request,
// so their snippet and selection are looked up afresh.
bool AnyActivityStreamItem::activityItemIsCacheable() const {
    if (auto event = std::get_if<SVPersistedActivityEvent>(&value))
        return !event->activity.as<Activities::Mention>();
    return true;
}

bool AnyActivityStreamItem::activityItemIsVisible(SVActivityEventResolver& resolver) const {
    // An event from a newer client is shown once the current version has reached the minimum it
    // asks for; an equal version is enough.
    if (auto fallback = std::get_if<SVFallbackActivityEvent>(&value))
        return SVCloudSyncingObject::currentVelloeVersion() >= fallback->minimumSupportedVelloeVersion;
    if (auto grouped = std::get_if<Grouped>(&value)) {
        auto kind = grouped->activity.kind;
        // Matches the rule for single events below, where removals of participants are hidden, so
        // grouping does not bring them back.
        return kind != Grouped::Activities::Kind::leave &&
               kind != Grouped::Activities::Kind::removeParticipants;
    }
    if (auto event = std::get_if<SVPersistedActivityEvent>(&value)) {
        const auto& a = event->activity;
        if (a.as<Activities::RemoveParticipant>() || a.as<Activities::ToggleChecklistItem>())
            return false;
        if (auto mention = a.as<Activities::Mention>()) {
            // One mention whose attachment is found and visible is enough. If there is none, or
            // the list of participants is empty, the event is hidden.
            for (const auto& p : mention->participants) {
                auto attachment = resolver.resolveMention(p, event->object);
                if (attachment && sv_isVisible(*attachment))
                    return true;
            }
            return false;
        }
    }
    return true;
}

Styles AnyActivityStreamItem::activityItemStyle(SVActivityEventResolver& resolver) const {
    if (std::holds_alternative<SVShareActivityEvent>(value) || std::holds_alternative<Grouped>(value))
        return Styles::compact;
    if (auto event = std::get_if<SVPersistedActivityEvent>(&value)) {
        const auto& a = event->activity;
        // The same event can look different in the two streams: a folder's stream makes removals
        // and participant changes compact, while a note's stream keeps the regular style for
        // changes to its content.
        if (isFolderStream(resolver))
            return a.isRemoval() || a.isParticipantChange() ? Styles::compact : Styles::regular;
        return a.isNoteContentChange() ? Styles::regular : Styles::compact;
    }
    return Styles::regular;
}

Text AnyActivityStreamItem::activityItemTitle(SVActivityEventResolver& resolver) const {
    if (auto share = std::get_if<SVShareActivityEvent>(&value))
        return activityTitleShared(share->object.type, share->participant.shortName(resolver));
    if (auto fallback = std::get_if<SVFallbackActivityEvent>(&value))
        return Text::verbatim(fallback->localizedFallbackTitle); // another client's text: never Markdown
    if (auto event = std::get_if<SVPersistedActivityEvent>(&value))
        return persistedTitle(*event, resolver);
    if (auto edit = std::get_if<SVNoteEditActivityEvent>(&value))
        return activityTitleMadeEdits(edit->participant.shortName(resolver));
    // Only groups are left here, and std::get throws for any other value, so a new type of event
    // needs a branch above.
    const auto& a = std::get<Grouped>(value).activity;
    using Kind = Grouped::Activities::Kind;
    if (a.isParticipantCase()) {
        std::vector<ActivityName> names;
        for (const auto& p : a.participants)
            names.push_back(p.shortName(resolver));
        switch (a.kind) {
        case Kind::join:
            return activityTitleJoined(a.objectType, names);
        case Kind::leave:
            return activityTitleLeft(a.objectType, names);
        case Kind::addParticipants:
            return activityTitleAddedTo(a.objectType, names);
        // Stands for removed participants, the one participant kind not named above.
        default:
            return activityTitleRemovedFrom(a.objectType, names);
        }
    }
    auto actor = a.participant.shortName(resolver);
    return a.kind == Kind::removeObjects ? activityTitleRemovedCount(a.objectType, a.count, actor)
                                         : activityTitleDeletedCount(a.objectType, a.count, actor);
}

std::optional<Text> AnyActivityStreamItem::activityItemSubtitle(SVActivityEventResolver& resolver) const {
    bool folderStream = isFolderStream(resolver);
    // In a folder's stream an edit has to say which note it belongs to; in the note's own stream
    // that is already clear.
    if (auto edit = std::get_if<SVNoteEditActivityEvent>(&value))
        return folderStream ? objectSubtitle(resolver, edit->object) : std::nullopt;
    auto event = std::get_if<SVPersistedActivityEvent>(&value);
    if (!event)
        return std::nullopt;
    const auto& a = event->activity;
    auto mention = a.as<Activities::Mention>();
    // In a note's stream a mention is the only persisted event with a subtitle, namely the snippet
    // around it.
    if (!folderStream) {
        if (!mention)
            return std::nullopt;
        auto snippet = resolver.fetchSnippet(mention->participants, event->object);
        return snippet ? std::optional<Text>(Text(*snippet)) : std::nullopt;
    }
    if (a.as<Activities::ToggleChecklistItem>())
        return std::nullopt;
    if (mention) {
        auto snippet = resolver.fetchSnippet(mention->participants, event->object);
        if (!snippet)
            return std::nullopt;
        auto object = resolver.resolve(event->object);
        auto title = object ? sv_shareTitle(*object) : std::nullopt;
        // Without a title the snippet stands alone; without a snippet there is no subtitle, as the
        // test above has already returned.
        if (!title)
            return Text(*snippet);
        return Text::localized("%@ \u2014 %@", {TextArgument(*title), TextArgument(*snippet)});
    }
    return objectSubtitle(resolver, event->object);
}

std::optional<Image> AnyActivityStreamItem::activityItemAvatar(SVActivityEventResolver& resolver) const {
    if (std::holds_alternative<Grouped>(value))
        return std::nullopt;
    // The visitor must compile for each type the value can hold, so groups need a branch although
    // they have already returned.
    auto participant = std::visit(
        [](const auto& v) -> SVActivityEventParticipant {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Grouped>)
                return {};
            else
                return v.participant;
        },
        value);
    auto image = resolver.resolveAvatar(participant);
    return image ? std::optional<Image>(Image(image)) : std::nullopt;
}

std::optional<Color>
AnyActivityStreamItem::activityItemHighlightColor(SVActivityEventResolver& resolver) const {
    if (std::holds_alternative<Grouped>(value))
        return std::nullopt;
    std::string userID = std::visit(
        [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Grouped>)
                return {};
            else
                return v.participant.recordName;
        },
        value);
    // The note serves to reach the share's participants, from whose order the colour is taken. For
    // a folder the first child that is a note is used.
    std::shared_ptr<SVNote> note = std::dynamic_pointer_cast<SVNote>(resolver.object());
    if (auto folder = std::dynamic_pointer_cast<SVFolder>(resolver.object())) {
        for (const auto& child : folder->allChildCloudObjects()) {
            // The assignment is intended: a child that is not a note leaves the pointer null and
            // the search goes on.
            if ((note = std::dynamic_pointer_cast<SVNote>(child)))
                break;
        }
    }
    if (!note)
        return std::nullopt;
    return SVCollaborationHighlightColor(userID, *note);
}

std::optional<Destinations>
AnyActivityStreamItem::activityItemDestination(SVActivityEventResolver& resolver) const {
    // Decides between the two forms of a destination: from a folder's stream the attributions are
    // opened with a flash, from a note's own stream without it.
    bool folderStream = isFolderStream(resolver);
    if (std::holds_alternative<SVShareActivityEvent>(value) || std::holds_alternative<Grouped>(value))
        return std::nullopt;
    if (auto fallback = std::get_if<SVFallbackActivityEvent>(&value))
        return Destinations::toObject(fallback->object);
    if (auto edit = std::get_if<SVNoteEditActivityEvent>(&value)) {
        // The selection carries this item's id along with the filter for its edits and its time,
        // so it can be matched to the row it came from.
        auto selection = std::make_shared<SVActivityStreamSelection>(
            std::set<std::string>{activityItemId()}, TTTextEditFilterWithEditEvent(*edit), edit->timestamp);
        return folderStream ? Destinations::attributionsFlash(edit->object, selection)
                            : Destinations::attributions(edit->object, selection);
    }
    // Everything but persisted events has returned by now; std::get would throw for another type.
    const auto& event = std::get<SVPersistedActivityEvent>(value);
    const auto& a = event.activity;
    if (a.as<Activities::Mention>()) {
        auto selection = mentionSelection(event, resolver);
        if (!selection)
            return std::nullopt;
        return folderStream ? Destinations::attributionsFlash(event.object, selection)
                            : Destinations::attributions(event.object, selection);
    }
    // In a note's stream the remaining events lead nowhere, since their object is not opened from
    // there. In a folder's stream participant changes and checklist items have no destination
    // either.
    if (a.isParticipantChange() || a.as<Activities::ToggleChecklistItem>() || !folderStream)
        return std::nullopt;
    return Destinations::toObject(event.object);
}

// Collects the answers of the methods above into one row. The id and the timestamp come from the
// value alone; the resolver supplies what depends on names, objects and the kind of stream.
ActivityStream::Item AnyActivityStreamItem::activityItem(SVActivityEventResolver& resolver) const {
    ActivityStream::Item item;
    item.id = activityItemId();
    item.timestamp = activityItemTimestamp();
    item.style = activityItemStyle(resolver);
    item.title = activityItemTitle(resolver);
    item.subtitle = activityItemSubtitle(resolver);
    item.avatar = activityItemAvatar(resolver);
    item.highlightColor = activityItemHighlightColor(resolver);
    item.destination = activityItemDestination(resolver);
    item.dividerStyle = ActivityStream::Item::DividerStyles::divider();
    // A new row starts without highlight or selection style, so neither becomes part of what is
    // cached.
    item.isHighlighted = false;
    item.selectionStyle.reset();
    return item;
}

// A caller that already knows the item's id can pass it and save building and hashing the parts
// again. It becomes the cache key, so it must identify this item.
ActivityStream::Item SVResolveActivityStreamItem(SVActivityEventResolver& resolver,
                                                 const AnyActivityStreamItem& item,
                                                 const std::optional<std::string>& id) {
    if (!item.activityItemIsCacheable())
        return item.activityItem(resolver);
    // The cache holds untyped pointers and the cast below is unchecked, so these keys may be used
    // for ActivityStream::Item values only.
    auto cached =
        resolver.itemCache().value(id ? *id : item.activityItemId(), [&]() -> std::shared_ptr<const void> {
            return std::make_shared<const ActivityStream::Item>(item.activityItem(resolver));
        });
    // Returns a copy, so a caller can highlight or select its row without changing the cached one.
    return *static_cast<const ActivityStream::Item*>(cached.get());
}
