/*
 * Derives activity events from the edit records that a note's text storage and its table cells
 * keep. Each storage goes through one filter that names the author, decides whether the edit's
 * time can be relied on, cuts its range to the current text and drops edits that show only white
 * space. Each event it builds carries one edit, keyed by the owner of the text, and shares the
 * storage so that its text can be cut out later. The note-level function joins the events of text
 * and tables, removes those from before sharing and sorts them; the check for recent external
 * edits reads that list.
 */
#include "activity/SVNoteEditActivityEvent.h"
#include "activity/SVActivityCollections.h"
#include "activity/SVActivityEventResolver.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>
#include <cmath>
#include <set>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unordered_map>

// Steps by code point rather than by unit and stops at the first visible one. Empty text gives
// false, which is how zero-length edits get filtered out further down.
bool sv_containsNonWhitespaceCharacters(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        if (!u_isUWhiteSpace(c))
            return true;
    }
    return false;
}

std::string SVNoteEditActivityEvent::rawValue(Kinds kind) {
    switch (kind) {
    case Kinds::default_:
        return "default";
    case Kinds::recent:
        return "recent";
    case Kinds::other:
        return "other";
    }
    return "default";
}

// Compares against rawValue itself, so the two directions cannot drift apart. A new kind has to be
// added to this list as well, or its name will not be recognised.
std::optional<SVNoteEditActivityEvent::Kinds>
SVNoteEditActivityEvent::kindFromRawValue(std::string_view raw) {
    for (auto kind : {Kinds::default_, Kinds::recent, Kinds::other}) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

namespace {

// The part of `range` inside a text of `length` units; nullopt when nothing of it is.
std::optional<NSRange> clampedRange(NSRange range, NSUInteger length) {
    if (range.location >= length)
        return std::nullopt;
    // Compares with the room that is left instead of adding first, because location + length could
    // overflow for a very large length. Range {5, 10} in a text of 8 units: 10 > 3, so the end is
    // 8 and the result {5, 3}.
    NSUInteger end = range.length > length - range.location ? length : range.location + range.length;
    return NSRange{range.location, end - range.location};
}

bool sameEdits(std::vector<TTTextEdit> a, std::vector<TTTextEdit> b) {
    if (a.size() != b.size())
        return false;
    for (const auto& edit : a) {
        if (std::find(b.begin(), b.end(), edit) == b.end())
            return false;
    }
    return true;
}

} // namespace

// Reads the times in the edit records, not the event's own. An event of kind `other` has
// distantPast as its timestamp, yet its edit keeps the recorded time and that is what comes back
// here.
SVDateInterval SVNoteEditActivityEvent::timeInterval() const {
    std::optional<NSDate> start, end;
    for (const auto& [owner, set] : edits) {
        for (const auto& edit : set) {
            if (!start || edit.timestamp < *start)
                start = edit.timestamp;
            if (!end || edit.timestamp > *end)
                end = edit.timestamp;
        }
    }
    return {start.value_or(timestamp), end.value_or(timestamp)};
}

// Goes by the owners of the storages, so many edited cells of one table collapse to a single
// identifier. Note owners and tables with an empty identifier add nothing.
std::set<std::string> SVNoteEditActivityEvent::associatedAttachmentIds() const {
    std::set<std::string> ids;
    for (const auto& [owner, storage] : textStorages) {
        if (owner.isTable() && !owner.attachment->identifier().empty())
            ids.insert(owner.attachment->identifier());
    }
    return ids;
}

std::map<SVNoteEditActivityEvent::TextStorageOwners, NSAttributedString>
SVNoteEditActivityEvent::texts() const {
    std::map<TextStorageOwners, NSAttributedString> result;
    for (const auto& [owner, set] : edits) {
        if (set.empty())
            continue;
        auto found = textStorages.find(owner);
        if (found == textStorages.end() || !found->second)
            continue;
        NSUInteger start = set.front().range.location,
                   end = set.front().range.location + set.front().range.length;
        // Widens one span over all edits of the owner: {2, 3} and {10, 4} give start 2 and end 14.
        // In a text of 12 units, the range {2, 12} is then cut to {2, 10}.
        for (const auto& edit : set) {
            start = std::min(start, edit.range.location);
            end = std::max(end, edit.range.location + edit.range.length);
        }
        // Edits from other devices may name ranges past the current text: cut at its end.
        auto range = clampedRange({start, end - start}, found->second->length());
        // An owner whose span starts past the current text still gets an entry, with an empty
        // string, unlike an owner without edits or storage.
        result.emplace(owner,
                       range ? found->second->attributedSubstringFromRange(*range) : NSAttributedString());
    }
    return result;
}

// Neither `kind` nor the storages take part, so an edit listed once as recent and once as default
// compares equal. hash() leaves them out too and has to stay in step with this.
bool SVNoteEditActivityEvent::operator==(const SVNoteEditActivityEvent& other) const {
    if (!(timestamp == other.timestamp && object == other.object && participant == other.participant))
        return false;
    if (edits.size() != other.edits.size())
        return false;
    for (const auto& [owner, set] : edits) {
        auto found = other.edits.find(owner);
        if (found == other.edits.end() || !sameEdits(set, found->second))
            return false;
    }
    return true;
}

size_t SVNoteEditActivityEvent::hash() const {
    size_t seed = SVActivityHashCombine(0, std::hash<double>()(timestamp.timeIntervalSinceReferenceDate));
    seed = SVActivityHash(object, seed);
    seed = SVActivityHashCombine(seed, std::hash<std::string>()(participant.recordName));
    // Independent of the order of owners and of edits within a set.
    size_t editsHash = 0;
    for (const auto& [owner, set] : edits) {
        // The owner's object address goes into the hash, so the value has meaning only within the
        // running process and must not be stored.
        size_t ownerHash = std::hash<const void*>()(std::get<1>(owner.key()));
        ownerHash = SVActivityHashCombine(ownerHash, std::hash<std::string>()(owner.columnId.UUIDString()));
        ownerHash = SVActivityHashCombine(ownerHash, std::hash<std::string>()(owner.rowId.UUIDString()));
        // Adding the edit hashes makes their order irrelevant, as does the sum over owners below.
        // A range {2, 3} contributes 2 * 31 + 3 = 65.
        for (const auto& edit : set)
            ownerHash += std::hash<std::string>()(edit.replicaID) ^
                         std::hash<double>()(edit.timestamp.timeIntervalSinceReferenceDate) ^
                         (edit.range.location * 31 + edit.range.length);
        editsHash += ownerHash;
    }
    return SVActivityHashCombine(seed, editsHash);
}

namespace {

// Runs over the edits twice: first to look up each replica's author once, then to filter and build
// events. The map's keys point into `edits`, so that vector must stay unchanged until the function
// returns. A null storage, a missing note or an object that cannot be made gives an empty list.
std::vector<SVNoteEditActivityEvent> eventsForEdits(const std::shared_ptr<TTTextStorage>& storage,
                                                    const std::vector<TTTextEdit>& edits,
                                                    const SVNoteEditActivityEvent::TextStorageOwners& owner,
                                                    std::optional<NSDate> afterDate,
                                                    std::optional<NSDate> recentSinceDate) {
    std::vector<SVNoteEditActivityEvent> events;
    auto note = owner.isTable() ? owner.attachment->note() : owner.note;
    if (!note || !storage)
        return events;
    auto object = SVActivityEventObject::make(*note);
    if (!object || edits.empty())
        return events;

    // One lookup per distinct replica, keyed by the edits' own strings (which outlive the map):
    // a note edited from thousands of replicas makes no copy of each replica's name.
    struct Author {
        std::optional<std::string> user; // nothing when the maps mark the replica's user unknown
        bool trusted = false;
    };
    std::unordered_map<std::string_view, Author> authors;
    // Only the up-front allocation is capped at 1024; the map still grows if there are more
    // replicas.
    authors.reserve(std::min<size_t>(edits.size(), 1024));
    for (const auto& edit : edits) {
        auto [found, inserted] = authors.try_emplace(edit.replicaID);
        if (!inserted)
            continue;
        auto user = note->userIDForReplicaID(edit.replicaID).value_or(std::string());
        if (user == CR_unknown)
            continue;
        // Reached only for a known user. For CR_unknown the entry stays without a user, and the
        // second loop skips that replica's edits.
        found->second = {std::move(user), note->trustsTimestampsFromReplicaID(edit.replicaID)};
    }

    // No edit is later than distantFuture, so without a recent-since date no event becomes
    // `recent`.
    NSDate recentSince = recentSinceDate.value_or(NSDate::distantFuture());
    const auto& text = storage->string();
    for (const auto& edit : edits) {
        // The lookup cannot miss, because the first loop made an entry for every replica in the
        // same vector.
        const Author& author = authors.find(edit.replicaID)->second;
        if (!author.user)
            continue;
        // Stays empty for a replica whose timestamps are not trusted. Such an edit cannot pass an
        // after date; without one it becomes kind `other`.
        std::optional<NSDate> time;
        if (author.trusted)
            time = edit.timestamp;
        if (afterDate && (!time || !(*time > *afterDate)))
            continue;
        // A range past the text (an edit record from another device) is cut at its end, or skipped.
        auto range = clampedRange(edit.range, text.size());
        if (!range || !sv_containsNonWhitespaceCharacters(
                          std::u16string_view(text).substr(range->location, range->length)))
            continue;
        SVNoteEditActivityEvent event;
        event.kind = !time ? SVNoteEditActivityEvent::Kinds::other
                           : (*time > recentSince ? SVNoteEditActivityEvent::Kinds::recent
                                                  : SVNoteEditActivityEvent::Kinds::default_);
        // An event without a reliable time sorts behind the dated ones and never counts as newer
        // than a viewing date.
        event.timestamp = time.value_or(NSDate::distantPast());
        event.object = *object;
        event.participant = {*author.user, std::nullopt};
        event.textStorages.emplace(owner, storage);
        event.edits.emplace(owner, std::vector<TTTextEdit>{edit});
        events.push_back(std::move(event));
    }
    return events;
}

} // namespace

std::vector<SVNoteEditActivityEvent>
SVNoteEditActivityEvent::events(const std::shared_ptr<TTTextStorage>& textStorage,
                                const TextStorageOwners& owner, std::optional<NSDate> afterDate,
                                std::optional<NSDate> recentSinceDate) {
    if (!textStorage)
        return {};
    return eventsForEdits(textStorage, textStorage->edits(), owner, afterDate, recentSinceDate);
}

std::vector<SVNoteEditActivityEvent>
SVNoteEditActivityEvent::eventsForTableAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                                  std::optional<NSDate> afterDate,
                                                  std::optional<NSDate> recentSinceDate) {
    std::vector<SVNoteEditActivityEvent> result;
    if (!attachment || !attachment->isTable())
        return result;
    auto table = SVAttachmentTableModel(attachment).table();
    if (!table || !*table)
        return result;
    // A cell's edits are the table's edit records of the cell (ranges in the cell's text), placed
    // at the cell in its column storage and cut to it: the storage is what the texts are cut from.
    const auto& document = (*table)->document();
    (*table)->enumerateTextStoragesForColumnIndexes(
        NSIndexSet::indexSetWithIndexesInRange({0, (*table)->columnCount()}),
        NSIndexSet::indexSetWithIndexesInRange({0, (*table)->rowCount()}),
        [&](SVTableColumnTextStorage& storage, const NSUUID& rowID, NSRange cell) {
            std::vector<TTTextEdit> cellEdits;
            // Copies each record, since its range is rewritten from cell coordinates to storage
            // coordinates. With the cell at {10, 4}, an edit {2, 5} is cut to length 2 and becomes
            // {12, 2}; an edit at location 4 lies outside and is skipped.
            for (auto edit : document.cellEdits(storage.columnID(), rowID)) {
                if (edit.range.location >= cell.length)
                    continue;
                // The subtraction cannot wrap below zero, as the location was just checked to be
                // less than the cell's length.
                NSUInteger length = std::min(edit.range.length, cell.length - edit.range.location);
                if (length == 0)
                    continue;
                edit.range = {cell.location + edit.range.location, length};
                cellEdits.push_back(edit);
            }
            auto owner = TextStorageOwners::forTable(attachment, storage.columnID(), rowID);
            // The events need shared ownership of the column storage, while the callback receives
            // only a reference. Should the cast give null, eventsForEdits returns no events for
            // this cell.
            auto shared = std::dynamic_pointer_cast<TTTextStorage>(storage.shared_from_this());
            auto events = eventsForEdits(shared, cellEdits, owner, afterDate, recentSinceDate);
            result.insert(result.end(), events.begin(), events.end());
        });
    return result;
}

std::vector<SVNoteEditActivityEvent> SVEditActivityEvents(const std::shared_ptr<SVNote>& note) {
    std::vector<SVNoteEditActivityEvent> events;
    if (!note || !note->isSharedViaSkyvault())
        return events;
    NSDate start = SVShareTimestamp(*note).value_or(NSDate::distantPast());
    std::optional<NSDate> recentSince;
    // Rounding down makes edits from the same second count as recent: with a date of 100.75 the
    // limit is 100, so an edit at 100.5 qualifies.
    if (auto date = note->recentUpdatesGenerationDate())
        recentSince = NSDate(std::floor(date->timeIntervalSinceReferenceDate)); // whole seconds, as stored
    // No after date is passed, although `start` is known: it would drop every edit without a
    // trusted time. The cut at the share time happens below, where kind `other` is spared and an
    // edit exactly at `start` stays.
    events = SVNoteEditActivityEvent::events(TTTextStorage::textStorageForNote(note),
                                             SVNoteEditActivityEvent::TextStorageOwners::forNote(note),
                                             std::nullopt, recentSince);
    for (const auto& attachment : note->visibleAttachments()) {
        auto tableEvents =
            SVNoteEditActivityEvent::eventsForTableAttachment(attachment, std::nullopt, recentSince);
        events.insert(events.end(), tableEvents.begin(), tableEvents.end());
    }
    std::erase_if(events, [&](const SVNoteEditActivityEvent& e) {
        return e.kind != SVNoteEditActivityEvent::Kinds::other && e.timestamp < start;
    });
    // Stability matters for ties. Events of kind `other` all share distantPast, so they end up
    // last in the order they were collected, the note's text before its tables.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    return events;
}

bool hasRecentExternalEdits(const std::shared_ptr<SVNote>& note) {
    if (!note)
        return false;
    SVActivityEventResolver resolver(note);
    for (const auto& event : SVEditActivityEvents(note)) {
        // A note never viewed is compared with distantPast, so any dated edit after that passes.
        // Events of kind `other` carry distantPast themselves and cannot pass, so they never make
        // the answer true.
        if (!(event.timestamp > note->lastActivityRecentUpdatesViewedDate().value_or(NSDate::distantPast())))
            continue;
        auto account = resolver.object() ? resolver.object()->cloudAccount() : nullptr;
        // Without an account there is no user to recognise as oneself, so any newer edit counts as
        // external.
        if (!account || event.participant.recordName != account->userRecordName())
            return true;
    }
    return false;
}
