#pragma once
// Note records of store notes: building one from a note, and applying one to a note found or
// made in a folder or account.
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveRichText.h"
#include "archive/SVArchiveSettings.h"
#include <expected>
#include <map>
#include <memory>

class SVAccount;
class SVFolder;
class SVNote;
class SVCloudSyncingObject;
struct SVCloudSyncingObjectActivityEvent;

// The record of a note. A locked note gives its sealed contents and crypto values and its
// title, never its text; any other note gives its text. Never fails.
SVNoteArchiveModel SVNoteArchiveModelFromNote(SVNote& note,
                                              const SVArchiveExporterConfiguration& configuration);

// The note a record is applied to: in an account always a new note in its default folder; in
// a folder a new note, or with `retainsIdentifiers` the note that has the archived identifier
// (moved into the folder when it can be moved, else revived where it is), or a new note with
// that identifier. Fails with the importer's error 2 for a folder whose contents cannot change.
[[nodiscard]] std::expected<std::shared_ptr<SVNote>, NSError>
SVNoteForArchivedIdentifier(const std::shared_ptr<SVFolder>& folder, const std::string& identifier,
                            const SVArchiveImporterConfiguration& configuration);
std::shared_ptr<SVNote> SVNoteForArchivedIdentifier(const std::shared_ptr<SVAccount>& account);

// Applies the record's dates, paper, view settings, activities, lock data and authors to the
// note. A record without encrypted data over a locked note unlocks it in the store: its crypto
// values and sealed bytes are dropped, so that the plain content written next can be opened
// (never a locked note without anything to open).
void SVNoteArchiveModelApply(const SVNoteArchiveModel& record, SVNote& note,
                             const SVArchiveImporterConfiguration& configuration);

// Writes the record's "content" into the note's text (a locked note's text is never written).
// `attachments` maps the archived identifiers of imported attachments to the store's; an
// attachment character without an entry stays a plain character.
void SVNoteArchiveModelApplyContent(
    const SVNoteArchiveModel& record, SVNote& note, const SVArchiveImporterConfiguration& configuration,
    const std::map<std::string, SVArchiveAttachmentReference>& attachments = {});

// Archived activity records of stored ones and back. The stored bytes travel unchanged.
SVArchiveActivity SVArchiveActivityFromStored(const SVCloudSyncingObjectActivityEvent& event);
std::optional<SVCloudSyncingObjectActivityEvent> SVArchiveActivityToStored(const SVArchiveActivity& activity);
// All of an object's stored activity records, and replacing them with an archived list (an
// absent list empties them).
std::vector<SVArchiveActivity> SVArchiveActivitiesOf(const SVCloudSyncingObject& object);
void SVArchiveReplaceActivities(const std::optional<std::vector<SVArchiveActivity>>& activities,
                                SVCloudSyncingObject& object);
