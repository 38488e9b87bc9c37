/*
 * Lists the activity records and edit events of notes and folders, moves a note while recording
 * the move, and takes the last move back. Listings find their object and run in the context's
 * block through one shared helper; the move and the undo take the write lock first and enter the
 * block themselves. After its save the move leaves a JSON journal in the store's directory, from
 * which the undo learns the note, the old folder, the copy if there was one and the records to
 * remove. Records and edits become pairs of text and JSON, and the output settings choose between
 * them.
 */
#include "VelloeActivityTool.h"
#include "VelloeStoreStores.h"
#include "activity/SVActivityCollections.h"
#include "activity/SVNoteEditActivityEvent.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSJSON.h"
#include "foundation/NSJSONValue.h"
#include "host_kit/VelloeHostKit.h"
#include "organize/SVMoveDecision.h"
#include "organize/SVNote+UndoSupport.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_ui/TTTextStorage.h"
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

using json = NSJSONValue;
using Activities = SVPersistedActivityEvent::Activities;

namespace {

// Shifts the date by the zone's offset, prints it as if it were UTC, and replaces the final Z with
// the offset. With an offset of 19800 seconds, 10:00 UTC is printed as 15:30 with +05:30.
std::string dateText(NSDate date, const NSTimeZone& zone) {
    // The distant past stands for a missing time. JSON dates come from this function too, so they
    // can hold this phrase instead of a date.
    if (date == NSDate::distantPast())
        return "(no time)";
    auto offset = zone.secondsFromGMTForDate(date);
    auto text = date.dateByAddingTimeInterval(static_cast<double>(offset)).iso8601String();
    // At offset zero the Z is already right and stays, which is the form the JSON output gets by
    // passing UTC.
    if (offset == 0)
        return text;
    text.pop_back(); // the Z
    // Hours and minutes are taken from the positive amount and the sign is written once: -12600
    // gives 3 hours and 30 minutes, printed as -03:30.
    auto magnitude = std::llabs(offset);
    return text +
           fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

// The note (or, unless `notesOnly`, the folder) a name of the command line names, in any of the
// names every program takes.
std::shared_ptr<SVCloudSyncingObject> findObject(NSManagedObjectContext& context, const std::string& name,
                                                 bool notesOnly = false) {
    // A name can lead to an object of some other type. That, or a folder when only notes are
    // wanted, counts as not found, so callers have just the null case to handle.
    auto object = VelloeHostModernObjectNamed(context, name);
    if (std::dynamic_pointer_cast<SVNote>(object) ||
        (!notesOnly && std::dynamic_pointer_cast<SVFolder>(object)))
        return std::dynamic_pointer_cast<SVCloudSyncingObject>(object);
    return nullptr;
}

std::string objectText(const SVActivityEventObject& object) {
    return SVActivityEventObject::rawValue(object.type) + " " + object.recordName;
}
// A missing object is put into words here, so the payload lines below need no test of their own
// for a parent that is not there.
std::string objectText(const std::optional<SVActivityEventObject>& object) {
    return object ? objectText(*object) : std::string("(outside the share)");
}

json objectJSON(const SVActivityEventObject& object) {
    return json{{"type", SVActivityEventObject::rawValue(object.type)}, {"recordName", object.recordName}};
}
json participantJSON(const SVActivityEventParticipant& participant) {
    // The mention record name is left out when absent, not written as null.
    json value{{"recordName", participant.recordName}};
    if (participant.mentionRecordName)
        value["mentionRecordName"] = *participant.mentionRecordName;
    return value;
}

// Tries the activity types one after another and words the first that matches. A type without a
// branch gives an empty string, which leaves a gap in the record's line but does not fail.
std::string payloadText(const Activities& activity) {
    if (auto c = activity.as<Activities::Create>())
        return "in " + objectText(c->inParent);
    if (auto m = activity.as<Activities::Move>())
        return "from " + objectText(m->fromParent) + " to " + objectText(m->toParent);
    if (auto c = activity.as<Activities::Copy>())
        return "of " + objectText(c->original) + " from " + objectText(c->fromParent) + " to " +
               objectText(c->toParent);
    if (auto d = activity.as<Activities::Delete>())
        return "from " + objectText(d->fromParent);
    if (auto a = activity.as<Activities::AddParticipant>())
        return "participant " + a->participant.recordName;
    if (auto r = activity.as<Activities::RemoveParticipant>())
        return "participant " + r->participant.recordName;
    if (auto t = activity.as<Activities::ToggleChecklistItem>())
        return "item " + t->identifier.UUIDString() + (t->isDone ? " done" : " not done");
    if (auto m = activity.as<Activities::Mention>()) {
        std::string names;
        for (const auto& p : m->participants)
            names += (names.empty() ? "" : ", ") + p.recordName;
        return "of " + (names.empty() ? std::string("nobody") : names);
    }
    return "";
}

// The set is already sorted and free of duplicates, so the same IDs always print in the same
// order; an empty set prints as "-".
std::string joined(const std::set<std::string>& values) {
    std::string text;
    for (const auto& value : values)
        text += (text.empty() ? "" : ", ") + value;
    return text.empty() ? "-" : text;
}

// Both forms of one entry are built together, so a list can be collected first and its format
// chosen later in render().
struct RecordView {
    std::string text;
    json value;
};

// Reads a record in three steps: as a known event, then as a fallback event, and last as
// unreadable. The text uses the requested time zone and the JSON uses UTC. The text is left
// unescaped, since render() escapes whole lines.
RecordView describe(const SVCloudSyncingObjectActivityEvent& record, const VelloeActivityOutput& output) {
    if (auto event = SVPersistedActivityEventFor(record)) {
        auto kind = Activities::rawValue(event->activity.type());
        // The payload exactly as stored, re-read from the record's own JSON.
        json stored = json::parse(record.data.toString()).value_or(json());
        // Data that does not parse, or has no "activity" key, gives an empty object here, so the
        // payload keeps its shape.
        json activity =
            stored.isObject() && stored.contains("activity") ? stored["activity"] : json::object();
        auto ids = event->associatedAttachmentIds();
        return {fmt::format("{}  {}  {}  by {}  {}  attachments: {}",
                            dateText(event->timestamp, output.timeZone), kind, objectText(event->object),
                            event->participant.recordName, payloadText(event->activity), joined(ids)),
                json{{"kind", kind},
                     {"timestamp", dateText(event->timestamp, NSTimeZone::UTC())},
                     {"object", objectJSON(event->object)},
                     {"participant", participantJSON(event->participant)},
                     {"payload", activity},
                     {"associatedAttachmentIds", json(std::vector<std::string>(ids.begin(), ids.end()))}}};
    }
    // Reached when the record could not be read as a known event. In the JSON, "listed" is true
    // when the current version is at least the minimum the record asks for, equal versions
    // included.
    if (auto fallback = SVFallbackActivityEventFor(record)) {
        // The title was written by another client: plain text, never a format.
        return {fmt::format("{}  fallback {}  {}  by {}  \"{}\"  (from version {})",
                            dateText(fallback->timestamp, output.timeZone), fallback->typeName,
                            objectText(fallback->object), fallback->participant.recordName,
                            fallback->localizedFallbackTitle, fallback->minimumSupportedVelloeVersion),
                json{{"kind", "fallback"},
                     {"typeName", fallback->typeName},
                     {"timestamp", dateText(fallback->timestamp, NSTimeZone::UTC())},
                     {"object", objectJSON(fallback->object)},
                     {"participant", participantJSON(fallback->participant)},
                     {"title", fallback->localizedFallbackTitle},
                     {"minimumSupportedVelloeVersion", fallback->minimumSupportedVelloeVersion},
                     {"listed", kSVCurrentVelloeVersion >= fallback->minimumSupportedVelloeVersion}}};
    }
    // An unreadable record keeps its place in the list, so the number of entries still matches the
    // number of records.
    return {"(a record that cannot be read)", json{{"kind", "unreadable"}}};
}

std::string render(const std::vector<RecordView>& views, const VelloeActivityOutput& output,
                   const std::string& none) {
    // The `none` sentence belongs to the text form; in JSON an empty list says the same.
    if (output.json) {
        json list = json::array();
        for (const auto& view : views)
            list.push_back(view.value);
        return VelloeHostJSONText(list);
    }
    if (views.empty())
        return none + "\n";
    std::string text;
    // Each line is escaped whole, titles and names included, before its line break is added.
    for (const auto& view : views)
        text += VelloeHostEscapedText(view.text) + "\n";
    return text;
}

// Gives null when the modern store is not open, and each caller turns that into its own error
// before touching the store.
std::shared_ptr<NSManagedObjectContext> contextOf(VelloeStores& stores) {
    return stores.modern ? stores.modern->managedObjectContext() : nullptr;
}

} // namespace

// One fixed name per store directory means one journal at a time: a later move replaces it, so
// only the latest move can be undone.
std::string VelloeActivityUndoJournalPath(const std::string& storeDirectory) {
    return storeDirectory + "/velloe-activity-undo.json";
}

// Finds the object by name and runs `body` on it inside the context's block, waiting for it to
// finish. The managed object is to be used within that block, so callers do their reading and
// formatting in `body` and return finished text.
std::expected<std::string, std::string>
VelloeActivityWithObject(VelloeStores& stores, const std::string& identifier, bool notesOnly,
                         const std::function<std::expected<std::string, std::string>(
                             const std::shared_ptr<SVCloudSyncingObject>&)>& body) {
    auto context = contextOf(stores);
    if (!context)
        return std::unexpected(std::string("the note store is not open"));
    std::expected<std::string, std::string> result;
    // A default result already counts as a success with an empty string, so a separate flag is
    // needed to tell "not found" from a body that returned nothing.
    bool found = false;
    context->performBlockAndWait([&] {
        auto object = findObject(*context, identifier, notesOnly);
        if ((found = object != nullptr))
            result = body(object);
    });
    if (!found)
        return std::unexpected(VelloeNotFoundCause(
            stores, VelloeHostNothingNamed(notesOnly ? "note" : "note or folder", identifier)));
    return result;
}

std::expected<std::string, std::string>
VelloeActivityRecords(VelloeStores& stores, const std::string& objectID, const VelloeActivityOutput& output) {
    return VelloeActivityWithObject(
        stores, objectID, false, [&](const std::shared_ptr<SVCloudSyncingObject>& object) {
            std::vector<RecordView> views;
            // Records are listed in the order the object holds them; nothing is sorted here.
            for (const auto& record : object->cloudSyncingObjectActivityEvents())
                views.push_back(describe(record, output));
            return std::expected<std::string, std::string>(render(views, output, "No activity records."));
        });
}

// Checks both ends under the write lock, moves or copies the note, records the activity, saves,
// and only then writes the undo journal. Every refusal comes before the save, so a refused move
// leaves the stored note as it was.
std::expected<std::string, std::string> VelloeActivityMove(VelloeStores& stores, const std::string& noteID,
                                                           const std::string& folderID,
                                                           const VelloeActivityOutput& output) {
    auto context = contextOf(stores);
    if (!context)
        return std::unexpected(std::string("the note store is not open"));
    // The lock stays in scope until the function returns, so it covers the checks, the save and
    // the writing of the journal.
    auto lock = stores.modern->lockForWriting();
    if (!lock)
        return std::unexpected(lock.error().localizedDescription());
    std::expected<std::string, std::string> result;
    context->performBlockAndWait([&] {
        // Naming a folder where a note is expected gives null through the cast and is reported as
        // no such note. A note inside a deleted folder is turned away as well, because its
        // ancestors are checked.
        auto note = std::dynamic_pointer_cast<SVNote>(VelloeHostModernObjectNamed(*context, noteID));
        auto folder = std::dynamic_pointer_cast<SVFolder>(VelloeHostModernObjectNamed(*context, folderID));
        if (!note || note->isMarkedForDeletionIncludingAncestors()) {
            result = std::unexpected(VelloeHostNothingNamed("note", noteID));
            return;
        }
        if (!folder) {
            result = std::unexpected(VelloeHostNothingNamed("folder", folderID));
            return;
        }
        // The check every writer makes, on what the store holds under the write lock.
        if (auto refused = folder->destinationRefusal()) {
            result =
                std::unexpected("the note was not moved: " +
                                SVDestinationRefusalText(
                                    *refused, "\"" + VelloeHostEscapedText(folder->localizedTitle()) + "\""));
            return;
        }
        auto from = note->folder();
        // Stops before anything is recorded, so moving a note to where it already is leaves
        // neither an activity nor a new journal.
        if (from == folder) {
            result = std::unexpected(std::string("the note is in that folder already"));
            return;
        }
        // Made while the note is still in its old folder. That folder is not passed in, so the
        // note is the only place the action can learn it from, and after setFolder() it would be
        // gone.
        auto action = SVCloudSyncingObjectMoveAction::initWithNote(note, folder, false);
        // Across accounts and into or out of a share the note is copied there and the source
        // deleted, as the organizing operations move it: the store never moves a note between
        // such places.
        std::shared_ptr<SVNote> moved = note;
        if (SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(note, folder)) {
            // Tested before the copy is created, so there is nothing to roll back when a locked
            // note is refused.
            if (note->isPasswordProtected()) {
                result =
                    std::unexpected(std::string("the note is locked: it can be moved there only when open"));
                return;
            }
            auto copy = SVNote::newEmptyNoteInFolder(folder);
            // A copy that was created but could not be filled is discarded, and the rollback drops
            // whatever else is unsaved in the context.
            if (!copy || !copyValuesToNote(note, copy)) {
                SVDiscardUnsavedNote(copy);
                context->rollback();
                result =
                    std::unexpected(std::string("the note could not be copied there; it stays where it was"));
                return;
            }
            copy->updateChangeCount();
            // The source is marked for deletion but keeps its folder, which is what lets the undo
            // bring it back by removing the mark.
            SVMarkNoteAndAttachmentsForDeletion(*note);
            moved = copy;
        } else {
            note->setFolder(folder);
        }
        std::vector<SVRecordedActivityEvent> written;
        // Gets both the source and the note that ended up in the new folder; after a plain move
        // these are the same object. Without an action nothing is recorded and the move still goes
        // ahead.
        if (action)
            written = undoablyPersistActivityEventsForMoveAction(*action, note, moved, nullptr);
        // The move and its activity records are saved together, so a failure rolls back both. The
        // journal has not been touched yet, and an earlier one stays usable.
        if (auto saved = context->save(); !saved) {
            context->rollback();
            result =
                std::unexpected("the note store could not be saved: " + saved.error().localizedDescription());
            return;
        }
        SVTidyAfterLockedSave(*context);
        // A note that had no folder still gets a "from" string, because the undo refuses a journal
        // in which that field is missing.
        json journal{{"note", note->identifier()},
                     {"from", from ? from->identifier() : std::string()},
                     {"to", folder->identifier()},
                     {"records", json::array()}};
        // The presence of this key tells the undo that the note was copied and its source marked
        // for deletion; without it the undo simply sets the folder back.
        if (moved != note)
            journal["copy"] = moved->identifier();
        std::vector<RecordView> views;
        for (const auto& recorded : written) {
            // Keeps the record's own bytes, as base64 since JSON holds text only. The undo
            // rebuilds the record from them and removes it from the holder, which it finds by
            // entity name and identifier.
            json entry{{"holder", recorded.holder->identifier()},
                       {"holderEntity", std::dynamic_pointer_cast<SVNote>(recorded.holder)
                                            ? kSVNoteEntityName
                                            : kSVFolderEntityName},
                       {"data", recorded.record.data.base64EncodedString()}};
            if (recorded.record.fallbackData)
                entry["fallbackData"] = recorded.record.fallbackData->base64EncodedString();
            journal["records"].push_back(entry);
            views.push_back(describe(recorded.record, output));
        }
        std::ofstream file(VelloeActivityUndoJournalPath(stores.directory), std::ios::trunc);
        file << journal.dump();
        // The move is already saved by now, so a failed write reports the lost undo and leaves the
        // note in its new folder.
        if (!file) {
            result = std::unexpected(std::string("the move was saved, but its undo could not be remembered"));
            return;
        }
        // An empty list of records is normal here and is answered with a sentence saying that the
        // move went through.
        result = render(views, output, "Moved; no activity recorded (neither folder is shared).");
    });
    return result;
}

// Reads the journal, checks that the move still stands, removes the records it added, puts the
// note back and saves. The journal file is deleted last, so a failure at any earlier step leaves
// it in place for another try.
std::expected<std::string, std::string> VelloeActivityUndo(VelloeStores& stores,
                                                           const VelloeActivityOutput& output) {
    auto context = contextOf(stores);
    if (!context)
        return std::unexpected(std::string("the note store is not open"));
    auto path = VelloeActivityUndoJournalPath(stores.directory);
    std::ifstream file(path);
    if (!file)
        return std::unexpected(std::string("there is no move to undo"));
    std::stringstream text;
    text << file.rdbuf();
    // Depth is tested on the raw text, before the parser gets to work on it.
    if (NSJSONSerialization::nestsTooDeeply(text.str()))
        return std::unexpected(std::string("the undo journal cannot be read"));
    json journal = json::parse(text.str()).value_or(json());
    // These three fields are required from the start. The others are checked where they are used,
    // so one bad record entry does not make the whole journal unreadable.
    if (!journal.isObject() || !journal.contains("note") || !journal["note"].isString() ||
        !journal.contains("from") || !journal["from"].isString() || !journal.contains("records") ||
        !journal["records"].isArray())
        return std::unexpected(std::string("the undo journal cannot be read"));
    // A missing key and a value of another type both give an empty string.
    auto field = [&](const char* key) {
        return journal.contains(key) && journal[key].isString() ? journal[key].get<std::string>()
                                                                : std::string();
    };
    auto lock = stores.modern->lockForWriting();
    if (!lock)
        return std::unexpected(lock.error().localizedDescription());
    std::expected<std::string, std::string> result;
    context->performBlockAndWait([&] {
        // The move is taken back only while it stands as it left it: a note deleted, moved or
        // brought back since, or a folder it came from that was deleted since, is left alone
        // (putting the note back would pull it out of the trash or hide it in a deleted folder).
        auto note = std::dynamic_pointer_cast<SVNote>(
            SVCloudSyncingObject::cloudObjectWithIdentifier(kSVNoteEntityName, field("note"), *context));
        auto from = std::dynamic_pointer_cast<SVFolder>(
            SVCloudSyncingObject::cloudObjectWithIdentifier(kSVFolderEntityName, field("from"), *context));
        auto to = field("to");
        std::shared_ptr<SVNote> copy;
        if (journal.contains("copy"))
            copy = std::dynamic_pointer_cast<SVNote>(
                SVCloudSyncingObject::cloudObjectWithIdentifier(kSVNoteEntityName, field("copy"), *context));
        // A journal that names a copy needs that copy to be found. Otherwise the code below would
        // take the move for a plain one and set the folder of a source that is still marked for
        // deletion.
        if (!note || (journal.contains("copy") && !copy)) {
            result = std::unexpected(std::string("the note or its folders changed since the move (deleted, "
                                                 "moved or restored); nothing was undone"));
            return;
        }
        // The same rule as the organizing undo: a move is taken back only while it stands, and
        // never over an edit made to the moved copy since.
        if (auto refused = SVMoveUndoRefusal(*note, copy.get(), from.get(), to)) {
            // An edit made since the move is given as the reason on its own; any other refusal
            // also gets the general explanation in brackets.
            result = std::unexpected(
                refused->editedSince
                    ? VelloeHostEscapedText(refused->reason) + "; nothing was undone"
                    : VelloeHostEscapedText(refused->reason) +
                          " (the note or its folders changed since the move (deleted, moved or restored); "
                          "nothing was undone)");
            return;
        }
        std::vector<RecordView> views;
        const auto& records = journal["records"];
        // Reverse order of recording, as an undo group runs.
        for (auto it = records.arrayValue().rbegin(); it != records.arrayValue().rend(); ++it) {
            const auto& entry = *it;
            // A malformed entry is passed over and the rest are still undone; the same goes for
            // the checks further down.
            if (!entry.isObject() || !entry.contains("holder") || !entry["holder"].isString() ||
                !entry.contains("data") || !entry["data"].isString())
                continue;
            // An entry without an entity name is taken to belong to a folder. Names other than the
            // note and folder entities do not reach the lookup.
            auto entity = entry.value("holderEntity", kSVFolderEntityName);
            if (entity != kSVNoteEntityName && entity != kSVFolderEntityName)
                continue;
            auto holder = SVCloudSyncingObject::cloudObjectWithIdentifier(
                entity, entry["holder"].get<std::string>(), *context);
            auto data = NSData::fromBase64(entry["data"].get<std::string>());
            std::optional<NSData> fallback;
            if (entry.contains("fallbackData") && entry["fallbackData"].isString())
                fallback = NSData::fromBase64(entry["fallbackData"].get<std::string>());
            // Skips a record whose holder no longer exists or whose data is not valid base64.
            if (!holder || !data)
                continue;
            SVCloudSyncingObjectActivityEvent record(*data, fallback);
            // Only records that the holder really gave up are listed, so one that has already gone
            // does not appear in the output.
            if (holder->removeWithCloudSyncingObjectActivityEvent(record))
                views.push_back(describe(record, output));
        }
        // After a copy the source never left its folder, so swapping the deletion marks is enough:
        // the source comes back and the copy goes. A plain move has one note, which returns to its
        // old folder.
        if (copy) {
            SVUnmarkNoteAndAttachmentsForDeletion(*note);
            SVMarkNoteAndAttachmentsForDeletion(*copy);
        } else {
            note->setFolder(from);
        }
        // The rollback restores both the removed records and the note's place, and the journal
        // remains for a later attempt.
        if (auto saved = context->save(); !saved) {
            context->rollback();
            result =
                std::unexpected("the note store could not be saved: " + saved.error().localizedDescription());
            return;
        }
        SVTidyAfterLockedSave(*context);
        // Deleted only after the save has succeeded; from then on another undo reports that there
        // is no move to undo.
        std::remove(path.c_str());
        result = render(views, output, "Moved back; no activity records to remove.");
    });
    return result;
}

// Lists who edited what and when in a note. With a date it gathers the edits made after it from
// the text and the tables; without one it takes the note's full list of edit events.
std::expected<std::string, std::string> VelloeActivityEdits(VelloeStores& stores, const std::string& noteID,
                                                            std::optional<NSDate> after,
                                                            const VelloeActivityOutput& output) {
    return VelloeActivityWithObject(
        stores, noteID, true, [&](const std::shared_ptr<SVCloudSyncingObject>& object) {
            // A static cast is enough because the lookup was limited to notes and returns nothing
            // else.
            auto note = std::static_pointer_cast<SVNote>(object);
            std::vector<SVNoteEditActivityEvent> events;
            if (after) {
                // As the activity summary asks: every edit after the date, trusted times only.
                events = SVNoteEditActivityEvent::events(
                    TTTextStorage::textStorageForNote(note),
                    SVNoteEditActivityEvent::TextStorageOwners::forNote(note), after, std::nullopt);
                // Edits in tables are kept with their attachments, not in the note's text, so they
                // are asked for separately. They are appended after the text edits, and the
                // combined list is not sorted by time.
                for (const auto& attachment : note->visibleAttachments()) {
                    auto more =
                        SVNoteEditActivityEvent::eventsForTableAttachment(attachment, after, std::nullopt);
                    events.insert(events.end(), more.begin(), more.end());
                }
            } else {
                events = SVEditActivityEvents(note);
            }
            std::vector<RecordView> views;
            for (const auto& event : events) {
                std::string texts;
                json textList = json::array();
                // One event can touch several texts. They are joined with " | " on the text line
                // and kept as separate strings in the JSON; the owner of each is not printed.
                for (const auto& [owner, text] : event.texts()) {
                    auto plain = text.utf8String();
                    texts += (texts.empty() ? "" : " | ") + plain;
                    textList.push_back(plain);
                }
                // The same span is formatted twice, in the requested zone for the text and in UTC
                // for the JSON.
                auto span = event.timeInterval();
                auto kind = SVNoteEditActivityEvent::rawValue(event.kind);
                views.push_back(
                    {fmt::format("{}  {}  \"{}\"  {} – {}", kind, event.participant.recordName, texts,
                                 dateText(span.start, output.timeZone), dateText(span.end, output.timeZone)),
                     json{{"kind", kind},
                          {"participant", event.participant.recordName},
                          {"texts", textList},
                          {"start", dateText(span.start, NSTimeZone::UTC())},
                          {"end", dateText(span.end, NSTimeZone::UTC())}}});
            }
            return std::expected<std::string, std::string>(render(views, output, "No edit events."));
        });
}
