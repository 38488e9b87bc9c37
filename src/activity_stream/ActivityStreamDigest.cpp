/*
 * Works out what happened to an object since its recent updates were generated and puts it into
 * sentences, selections and ranges. The constructor gathers the visible later events, newest
 * first; unseen state, recent selection and recent summary start from that list. The recent
 * selection in turn feeds the text range and the test for a mention of the current user. A summary
 * collects people by kind of event and joins the sentences worded for them. The last part links
 * mention attachments to the stored events that refer to them.
 */
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "activity_stream/TTTextEditFilter+Activity.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTTextEditGrouper.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>
#include <set>

using Activities = SVPersistedActivityEvent::Activities;

namespace {

constexpr CGFloat kSubheadlineSize = 11;

const SVActivityEventParticipant& participantOf(const SVAnyActivityEvent& event) {
    return std::visit([](const auto& e) -> const SVActivityEventParticipant& { return e.participant; },
                      event);
}

std::set<std::string> attachmentIdsOf(const SVAnyActivityEvent& event) {
    return std::visit([](const auto& e) { return e.associatedAttachmentIds(); }, event);
}

// Participants without repeats (by record name), the first of each kept.
ActivityStreamDigest::Participants uniqued(const ActivityStreamDigest::Participants& participants) {
    ActivityStreamDigest::Participants out;
    std::set<std::string> seen;
    for (const auto& p : participants) {
        if (seen.insert(p.recordName).second)
            out.push_back(p);
    }
    return out;
}

} // namespace

// Only a note has a generation date here, so for another kind of object, as for null, _recent
// stays empty. It stays empty too for a note without such a date.
ActivityStreamDigest::ActivityStreamDigest(std::shared_ptr<SVCloudSyncingObject> object) : _resolver(object) {
    auto note = std::dynamic_pointer_cast<SVNote>(object);
    if (note) {
        _lastViewed = note->lastActivitySummaryViewedDate();
        if (auto generated = note->recentUpdatesGenerationDate())
            _generated = NSDate(std::floor(generated->timeIntervalSinceReferenceDate));
    } else {
        SVLog::activityStream().info("Object does not support activity digests {objectID: %@}",
                                     object ? SVActivityObjectIDText(*object) : std::string("(null)"));
    }
    if (!object || !_generated)
        return;
    // Each later event is kept only when it is shown: no list of all of them beside the kept ones.
    auto gather = [&](SVAnyActivityEvent&& event) {
        if (AnyActivityStreamItem::fromEvent(event).activityItemIsVisible(_resolver))
            _recent.push_back(std::move(event));
    };
    for (auto& event : SVSharedRootActivityEvents(*object)) {
        if (event.timestamp > *_generated)
            gather(std::move(event));
    }
    const auto stored = SVPersistedActivityEventsShared(*object);
    for (const auto& any : *stored) {
        if (std::visit([&](const auto& e) { return e.timestamp > *_generated; }, any))
            gather(std::visit([](const auto& e) { return SVAnyActivityEvent(e); }, any));
    }
    if (note) {
        // Edits later than the generation date; trusted times only, as the edit events decide.
        if (auto storage = TTTextStorage::textStorageForNote(note)) {
            // The generation date goes in as the lower bound, so edits need no time test here,
            // unlike the events above.
            for (auto& edit : SVNoteEditActivityEvent::events(
                     storage, SVNoteEditActivityEvent::TextStorageOwners::forNote(note), _generated,
                     std::nullopt))
                gather(std::move(edit));
        }
        for (const auto& attachment : note->visibleAttachments()) {
            for (auto& edit :
                 SVNoteEditActivityEvent::eventsForTableAttachment(attachment, _generated, std::nullopt))
                gather(std::move(edit));
        }
    }
    // recentUpdatesSelection() takes the front as the newest event, so this order must hold.
    // Events of equal time keep the order they were gathered in.
    std::stable_sort(_recent.begin(), _recent.end(), [](const auto& a, const auto& b) {
        return SVActivityEventTimestamp(a) > SVActivityEventTimestamp(b);
    });
}

std::optional<std::string> ActivityStreamDigest::currentUserRecordName() const {
    auto object = _resolver.object();
    auto account = object ? object->cloudAccount() : nullptr;
    if (!account)
        return std::nullopt;
    return account->userRecordName();
}

bool ActivityStreamDigest::isByCurrentUser(const SVAnyActivityEvent& event) const {
    auto me = currentUserRecordName();
    return me && participantOf(event).recordName == *me;
}

// Spans the time from the generation date to the newest kept event, so edits made after the digest
// was built fall outside it. Null when nothing is new. _generated is set whenever _recent has
// events, as the constructor gathers none without it.
std::shared_ptr<SVActivityStreamSelection> ActivityStreamDigest::recentUpdatesSelection() {
    return _selection.value([&]() -> std::shared_ptr<SVActivityStreamSelection> {
        if (_recent.empty())
            return nullptr;
        NSDate newest = SVActivityEventTimestamp(_recent.front());
        auto filter =
            TTTextEditFilterWithValues(std::nullopt, std::nullopt, false, false, _generated, newest);
        return std::make_shared<SVActivityStreamSelection>(std::nullopt, filter, newest);
    });
}

// recentUpdatesRange() and isCurrentUserMentionedInRecentSummary() work from
// recentUpdatesSelection(), so set a selection before asking them.
void ActivityStreamDigest::setRecentUpdatesSelection(std::shared_ptr<SVActivityStreamSelection> selection) {
    _selection.set(std::move(selection));
}

// The user's own events do not count, and without a viewing date the answer is false. Last viewed
// at 100, with an own edit at 120 and another person's mention at 110, the answer is true for
// editsOnly false and false for editsOnly true.
bool ActivityStreamDigest::isUnseen(bool editsOnly) {
    if (!_lastViewed)
        return false;
    for (const auto& event : _recent) {
        if (!(SVActivityEventTimestamp(event) > *_lastViewed) || isByCurrentUser(event))
            continue;
        if (!editsOnly || std::holds_alternative<SVNoteEditActivityEvent>(event))
            return true;
    }
    return false;
}

bool ActivityStreamDigest::hasUnseenHighlights() {
    return _hasUnseenHighlights.value([&] { return isUnseen(true); });
}

bool ActivityStreamDigest::hasUnseenSummary() {
    return _hasUnseenSummary.value([&] { return isUnseen(false); });
}

// One range over the grouped edits, so unedited text between them is inside it: edits at 10 to 15
// and 40 to 50 give 10 to 50. Nothing for an object that is not a note or when there is no recent
// selection.
std::optional<NSRange> ActivityStreamDigest::recentUpdatesRange() {
    return _range.value([&]() -> std::optional<NSRange> {
        auto note = std::dynamic_pointer_cast<SVNote>(_resolver.object());
        auto selection = recentUpdatesSelection();
        if (!note || !selection)
            return std::nullopt;
        TTTextEditGrouper grouper(note);
        grouper.setJoinsWhitespaceAndNewlineGaps(true);
        grouper.setFilter(selection->filter());
        std::vector<NSRange> ranges;
        for (const auto& group : grouper.groupedEdits())
            ranges.push_back(group.range);
        return NSRangeUnion(ranges);
    });
}

std::optional<NSRange> ActivityStreamDigest::recentUpdatesRangeValue() {
    return _rangeValue.value([&] { return recentUpdatesRange(); });
}

// A condition the filter lacks lets the event pass. Both time limits are inclusive, so the newest
// event, whose own time is the recent selection's upper limit, still matches.
bool ActivityStreamDigest::activityEventMatches(const SVAnyActivityEvent& event,
                                                const TTTextEditFilter& filter) {
    if (filter.allowedUserIDs() && !filter.allowedUserIDs()->count(participantOf(event).recordName))
        return false;
    if (const auto& allowed = filter.allowedAttachmentIDs()) {
        auto ids = attachmentIdsOf(event);
        // One shared attachment is enough. An event without attachments fails here, since none_of
        // is true of an empty set.
        if (std::none_of(ids.begin(), ids.end(),
                         [&](const std::string& id) { return allowed->count(id) != 0; }))
            return false;
    }
    NSDate at = SVActivityEventTimestamp(event);
    if (filter.fromDate() && at < *filter.fromDate())
        return false;
    if (filter.toDate() && at > *filter.toDate())
        return false;
    return true;
}

namespace {

// The stored events of the object and of every object below it, as SVActivityEvents gathers them.
template <class Visit> void forEachStoredEventAtOrBelow(SVCloudSyncingObject& object, Visit&& visit) {
    // The event passed on is only sure to exist during the visit, so a visitor copies what it
    // keeps. An object's own events come before those of its children, at each level.
    const auto stored = SVPersistedActivityEventsShared(object);
    for (const auto& event : *stored)
        visit(event);
    for (const auto& child : object.allChildCloudObjects())
        if (child)
            forEachStoredEventAtOrBelow(*child, visit);
}

} // namespace

// Only the selection's filter is used, not its item ids, and it must have one. A mention of
// everyone counts as one of the current user. The kind is tested before the filter, so events
// other than mentions are not converted at all.
bool ActivityStreamDigest::isCurrentUserMentioned(const SVActivityStreamSelection& selection) {
    // Only mentions name the people mentioned: they alone are kept of the events the selection
    // matches (a long history is not copied for them), in the order the stream has them.
    std::vector<SVAnyActivityEvent> matching;
    if (auto object = _resolver.object()) {
        forEachStoredEventAtOrBelow(*object, [&](const SVAnyStoredActivityEvent& stored) {
            auto persisted = std::get_if<SVPersistedActivityEvent>(&stored);
            if (!persisted || !persisted->activity.as<Activities::Mention>())
                return;
            SVAnyActivityEvent event(*persisted);
            if (activityEventMatches(event, *selection.filter()))
                matching.push_back(std::move(event));
        });
    }
    std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
        return SVActivityEventTimestamp(a) > SVActivityEventTimestamp(b);
    });
    auto people = summaryParticipants(mentionParticipants(matching).second);
    return people.containsCurrentUser || people.containsEveryone;
}

bool ActivityStreamDigest::isCurrentUserMentionedInRecentSummary() {
    return _mentionedInRecent.value([&] {
        auto selection = recentUpdatesSelection();
        return selection ? isCurrentUserMentioned(*selection) : false;
    });
}

std::optional<NSAttributedString> ActivityStreamDigest::recentUpdatesSummary() {
    return _summary.value([&]() -> std::optional<NSAttributedString> {
        auto made = summary(_recent, Formats::long_);
        if (!made)
            return std::nullopt;
        return made->text;
    });
}

// First those who wrote a mention, then those named in one, repeats kept: A naming B and C and
// then B again gives A, A and B, C, B. The two lists do not line up, so they cannot be read in
// pairs.
std::pair<ActivityStreamDigest::Participants, ActivityStreamDigest::Participants>
ActivityStreamDigest::mentionParticipants(const std::vector<SVAnyActivityEvent>& events) const {
    Participants mentioning, mentioned;
    for (const auto& event : events) {
        auto persisted = std::get_if<SVPersistedActivityEvent>(&event);
        auto mention = persisted ? persisted->activity.as<Activities::Mention>() : nullptr;
        if (!mention)
            continue;
        mentioning.push_back(persisted->participant);
        mentioned.insert(mentioned.end(), mention->participants.begin(), mention->participants.end());
    }
    return {mentioning, mentioned};
}

// The short form keeps one sentence, so people who wrote mentions are counted with the editors,
// provided there was an edit. An edit by A and a mention by B give A in the long form and A, B in
// the short one. With mentions only, the list stays empty.
ActivityStreamDigest::Participants
ActivityStreamDigest::editorParticipants(const std::vector<SVAnyActivityEvent>& events,
                                         Formats format) const {
    Participants editors;
    for (const auto& event : events) {
        if (auto edit = std::get_if<SVNoteEditActivityEvent>(&event))
            editors.push_back(edit->participant);
    }
    if (format == Formats::short_ && !editors.empty()) {
        auto mentioning = mentionParticipants(events).first;
        editors.insert(editors.end(), mentioning.begin(), mentioning.end());
    }
    return editors;
}

// Takes the participant inside the AddParticipant activity, the one added, not the participant of
// the event itself.
ActivityStreamDigest::Participants
ActivityStreamDigest::addedParticipants(const std::vector<SVAnyActivityEvent>& events) const {
    Participants added;
    for (const auto& event : events) {
        auto persisted = std::get_if<SVPersistedActivityEvent>(&event);
        if (auto add = persisted ? persisted->activity.as<Activities::AddParticipant>() : nullptr)
            added.push_back(add->participant);
    }
    return added;
}

ActivityStreamDigest::Participants
ActivityStreamDigest::sharerParticipants(const std::vector<SVAnyActivityEvent>& events) const {
    Participants sharers;
    for (const auto& event : events) {
        if (auto share = std::get_if<SVShareActivityEvent>(&event))
            sharers.push_back(share->participant);
    }
    return sharers;
}

// userIds has one entry for each distinct person, while names has only those with a real name; the
// others show up in the flags or the unknown count. The current user, one unknown person and two
// named ones give four userIds, two names and an unknownUserCount of 1.
ActivityStreamDigest::Summary::Participants
ActivityStreamDigest::summaryParticipants(const Participants& participants) {
    Summary::Participants out;
    for (const auto& p : uniqued(participants)) {
        out.userIds.push_back(p.recordName);
        auto name = p.shortName(_resolver);
        switch (name.kind) {
        case SVActivityEventParticipant::Names::Kind::you:
            out.containsCurrentUser = true;
            break;
        case SVActivityEventParticipant::Names::Kind::all:
            out.containsEveryone = true;
            break;
        case SVActivityEventParticipant::Names::Kind::somebody:
            ++out.unknownUserCount;
            break;
        case SVActivityEventParticipant::Names::Kind::name:
            out.names.push_back(name.name);
            break;
        }
    }
    return out;
}

NSAttributes ActivityStreamDigest::summaryTextAttributes() {
    return {
        {NSFontAttributeName,
         NSAny(std::static_pointer_cast<NSObject>(NSFont::systemFontOfSize(kSubheadlineSize)))},
        {NSForegroundColorAttributeName, NSAny(std::static_pointer_cast<NSObject>(NSColor::labelColor()))}};
}

NSAttributes ActivityStreamDigest::summaryBoldTextAttributes() {
    return {
        {NSFontAttributeName,
         NSAny(std::static_pointer_cast<NSObject>(NSFont::boldSystemFontOfSize(kSubheadlineSize)))},
        {NSForegroundColorAttributeName, NSAny(std::static_pointer_cast<NSObject>(NSColor::labelColor()))}};
}

// The long form can join edits, mentions and one of joins or shares; the short form keeps a single
// sentence. The participants follow the order in which sentences were made, not the order shown,
// and nothing is returned when there is no sentence.
std::optional<ActivityStreamDigest::Summary>
ActivityStreamDigest::summary(const std::vector<SVAnyActivityEvent>& input, Formats format) {
    auto events = input;
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return SVActivityEventTimestamp(a) > SVActivityEventTimestamp(b);
    });
    auto editors = editorParticipants(events, format);
    auto [mentioning, mentioned] = mentionParticipants(events);
    auto withoutEditors = [&](Participants list) {
        std::erase_if(list, [&](const SVActivityEventParticipant& p) {
            return std::any_of(editors.begin(), editors.end(),
                               [&](const auto& e) { return e.recordName == p.recordName; });
        });
        return list;
    };
    auto joiners = withoutEditors(addedParticipants(events));
    auto sharers = withoutEditors(sharerParticipants(events));

    std::vector<Text> lines;
    Participants people;
    // Only edits and mentions set this, so a summary of joins or shares alone is not navigable.
    bool navigable = false;
    if (auto edits = editsSummaryText(editors, format)) {
        lines.push_back(*edits);
        people.insert(people.end(), editors.begin(), editors.end());
        navigable = true;
    }
    if (auto mentions = mentionsSummaryText(mentioning, mentioned, format)) {
        auto me = currentUserRecordName();
        bool meMentioned = me && std::any_of(mentioned.begin(), mentioned.end(),
                                             [&](const auto& p) { return p.recordName == *me; });
        Participants others = mentioning;
        if (me)
            std::erase_if(others, [&](const auto& p) { return p.recordName == *me; });
        // The long form opens with a mention of the current user. In the short form an edits
        // sentence stays in front and the cut below removes the mention, whose writer
        // editorParticipants() has already counted among the editors.
        if (meMentioned && format == Formats::long_)
            lines.insert(lines.begin(), *mentions);
        else
            lines.push_back(*mentions);
        // Leaves the user out of people in an exchange between two. If A mentions the user and the
        // user mentions A, mentioning and mentioned both hold two people, so others, which is just
        // A, is taken. With others empty, mentioning is used and the list is not left without
        // anyone.
        bool pair = uniqued(mentioned).size() == 2 || uniqued(mentioning).size() == 2;
        const Participants& added = meMentioned && !others.empty() && pair ? others : mentioning;
        people.insert(people.end(), added.begin(), added.end());
        navigable = true;
    }
    if (format == Formats::long_) {
        if (auto joins = joinsSummaryText(joiners)) {
            lines.push_back(*joins);
            people.insert(people.end(), joiners.begin(), joiners.end());
        } else if (auto shares = sharesSummaryText(sharers)) {
            lines.push_back(*shares);
            people.insert(people.end(), sharers.begin(), sharers.end());
        }
    } else if (lines.size() > 1) {
        lines.erase(lines.begin() + 1, lines.end());
    }
    if (lines.empty())
        return std::nullopt;
    // The sentences were read as Markdown with their names filled in afterwards, so a name shows
    // as typed; joining them keeps each one's bold runs.
    std::string pattern;
    std::vector<TextArgument> arguments;
    for (size_t i = 0; i < lines.size(); ++i) {
        pattern += (i ? " %" : "%") + std::to_string(i + 1) + "$@";
        arguments.emplace_back(lines[i]);
    }
    Text joined = Text::format(pattern, arguments);
    NSMutableAttributedString text;
    auto plain = summaryTextAttributes(), bold = summaryBoldTextAttributes();
    for (const auto& run : joined.runs()) {
        if (!run.text.empty())
            text.appendAttributedString(NSAttributedString(run.text, run.bold ? bold : plain));
    }
    Summary result;
    result.format = format;
    result.text = text;
    result.participants = summaryParticipants(people);
    result.isNavigable = navigable;
    return result;
}

// Starts from nothing on each call. To make selections for many mentions keep one
// SVMentionSelections, which reuses its indexes.
std::shared_ptr<SVActivityStreamSelection>
SVActivityStreamSelectionWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    return SVMentionSelections().selectionWithMentions(mentions);
}

// Maps an attachment identifier to the stored events that refer to it. Built on the first request
// for a note and not refreshed, so events stored later stay unknown to this SVMentionSelections;
// make a new one for them. The note must not be null.
const SVMentionSelections::Index& SVMentionSelections::indexOf(const std::shared_ptr<SVNote>& note) {
    auto [found, inserted] = _indexes.try_emplace(note);
    if (inserted) {
        const auto events = SVPersistedActivityEventsShared(*note);
        for (const auto& stored : *events) {
            auto ids = std::visit([](const auto& e) { return e.associatedAttachmentIds(); }, stored);
            if (ids.empty())
                continue;
            // The id has to come from the stream item, because ActivityStream::apply() matches
            // selection ids against row ids, and the row of a lone value carries this one.
            auto item = std::visit([](const auto& e) { return AnyActivityStreamItem(e); }, stored);
            Referring referring{item.activityItemId(), item.activityItemTimestamp()};
            for (const auto& id : ids)
                found->second[id].push_back(referring);
        }
    }
    return found->second;
}

std::shared_ptr<SVActivityStreamSelection>
SVMentionSelections::selectionWithMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    // The selection depends on which attachments there are, not on their order or repeats.
    auto key = mentions;
    std::erase(key, nullptr);
    // Sorted by address, so that equal sets make equal keys and repeats lie side by side for
    // std::unique: b, null, a, b becomes a, b.
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    auto found = _selections.find(key);
    if (found == _selections.end())
        found = _selections.emplace(key, makeSelection(key)).first;
    return found->second;
}

// Looks up each identifier in each note involved and collects the ids of the events found. The
// selection carries the latest of their times: if events at 100 and 130 refer to the mentions, it
// is 130. Null when no stored event refers to them.
std::shared_ptr<SVActivityStreamSelection>
SVMentionSelections::makeSelection(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    std::vector<std::shared_ptr<SVNote>> notes;
    std::set<std::string> identifiers;
    for (const auto& mention : mentions) {
        if (!mention)
            continue;
        if (auto note = mention->note(); note && std::find(notes.begin(), notes.end(), note) == notes.end())
            notes.push_back(note);
        if (!mention->identifier().empty())
            identifiers.insert(mention->identifier());
    }
    std::set<std::string> itemIDs;
    std::optional<NSDate> newest;
    for (const auto& note : notes) {
        const auto& index = indexOf(note);
        for (const auto& identifier : identifiers) {
            auto found = index.find(identifier);
            if (found == index.end())
                continue;
            for (const auto& referring : found->second) {
                itemIDs.insert(referring.itemID);
                if (!newest || referring.timestamp > *newest)
                    newest = referring.timestamp;
            }
        }
    }
    if (!newest)
        return nullptr;
    return std::make_shared<SVActivityStreamSelection>(itemIDs, TTTextEditFilterWithMentions(mentions),
                                                       *newest);
}

// Reads the object's own events, not those of objects below it, and hands over one row for each
// stored mention as soon as it is made, in stored order. Without an object, visit is not called.
void SVForEachMentionRecordRow(ActivityStreamDigest& digest,
                               const std::function<void(SVMentionRecordRow&&)>& visit) {
    auto note = digest.resolver().object();
    if (!note)
        return;
    // One for the whole walk, so a note's events are indexed once and not again for each mention.
    SVMentionSelections selections;
    const auto events = SVPersistedActivityEventsShared(*note);
    for (const auto& stored : *events) {
        auto event = std::get_if<SVPersistedActivityEvent>(&stored);
        auto mention = event ? event->activity.as<Activities::Mention>() : nullptr;
        if (!mention)
            continue;
        std::vector<SVAnyActivityEvent> one{*event};
        auto [mentioning, mentioned] = digest.mentionParticipants(one);
        using Formats = ActivityStreamDigest::Formats;
        SVMentionRecordRow row{*event, digest.mentionsSummaryText(mentioning, mentioned, Formats::long_),
                               digest.mentionsSummaryText(mentioning, mentioned, Formats::short_), nullptr};
        std::vector<std::shared_ptr<SVInlineAttachment>> attachments;
        // People whose mention finds no attachment are left out. If that leaves none,
        // selectionWithMentions() gets an empty list and returns null, and the row is still
        // visited without a selection.
        for (const auto& participant : mention->participants) {
            if (auto attachment = digest.resolver().resolveMention(participant, event->object))
                attachments.push_back(std::move(attachment));
        }
        row.selection = selections.selectionWithMentions(attachments);
        visit(std::move(row));
    }
}

// Holds the rows together; for a long history SVForEachMentionRecordRow() needs only one at a
// time.
std::vector<SVMentionRecordRow> SVMentionRecordRows(ActivityStreamDigest& digest) {
    std::vector<SVMentionRecordRow> rows;
    SVForEachMentionRecordRow(digest, [&](SVMentionRecordRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}
