/*
 * Turns notes into note records and applies such records to notes. Export writes either the sealed
 * bytes of a locked note or the rich text of an open one, not both. Import goes in order: find or
 * make the note, apply the record's values, then apply its content. The content step has to come
 * last, because it asks the note whether it is locked, and the values step is what sets or lifts
 * that lock.
 */
#include "archive/SVNoteArchive.h"
#include "archive/SVArchiveRichText.h"
#include "archive/SVAttachmentArchive.h"
#include "foundation/NSJSON.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTTextEdit.h"
#include "velloe_support/SVLog.h"

namespace {
// The offset is in seconds: a date at 700 with an offset of 60 becomes 760. A missing date stays
// missing.
std::optional<NSDate> shifted(const std::optional<NSDate>& date, double offset) {
    if (!date)
        return std::nullopt;
    return NSDate(date->timeIntervalSinceReferenceDate + offset);
}

// Maps replicas to authors. The stored dictionary only supplies the replica identifiers; the
// author of each is asked of the note. Keys that are not UUIDs and replicas of the unknown user
// are left out, and missing or unreadable data gives an empty map, not an error.
SVArchiveUUIDMap authorMap(const SVNote& note) {
    SVArchiveUUIDMap map;
    auto data = note.replicaIDToUserIDDictData();
    if (!data)
        return map;
    auto json = NSJSONSerialization::JSONObjectWithData(*data);
    if (!json || !json->dictionary())
        return map;
    for (const auto& [key, value] : *json->dictionary()) {
        auto uuid = NSUUID::fromString(key);
        if (!uuid)
            continue;
        std::string user = note.userIDForReplicaID(key).value_or("");
        if (user == kSVUnknownUserIdentifier)
            continue;
        map.set(*uuid, user);
    }
    return map;
}

// A note may be moved by an import when the current user may change where it lives.
bool isMovable(const SVNote& note) {
    return !note.isSharedReadOnly() && note.isOwnedByCurrentUser();
}
} // namespace

SVNoteArchiveModel SVNoteArchiveModelFromNote(SVNote& note,
                                              const SVArchiveExporterConfiguration& configuration) {
    SVNoteArchiveModel record;
    record.identifier = note.identifier();
    record.createdAt = note.creationDate();
    record.modifiedAt = note.modificationDate();
    record.isPinned = note.isPinned();
    int64_t paper = note.paperStyleType();
    record.paperStyle = SVNoteArchiveModel::paperStyleForStore(paper);
    // Zero is the store's value for no special style, so only a nonzero value without an archive
    // counterpart is logged. The record then leaves the style unset, and an import writes that
    // back as 0.
    if (paper != 0 && !record.paperStyle)
        SVLog::archiving().fault("Unknown paper style — returning nil");
    int64_t background = note.preferredBackgroundType();
    record.preferredBackground = SVNoteArchiveModel::backgroundForStore(background);
    if (background != 0 && !record.preferredBackground)
        SVLog::archiving().fault("Unknown preferred background color — returning nil");
    switch (note.attachmentViewType()) {
    case 0:
        record.attachmentViewType = SVNoteArchiveModel::AttachmentViewTypes::ziravaz;
        break;
    case 1:
        record.attachmentViewType = SVNoteArchiveModel::AttachmentViewTypes::thumbnail;
        break;
    // Unlike the paper style and background, an unknown view type is replaced by a usable value
    // instead of being left unset.
    default:
        SVLog::archiving().fault("Unknown attachment view type — returning ziravaz");
        record.attachmentViewType = SVNoteArchiveModel::AttachmentViewTypes::ziravaz;
    }
    if (configuration.exportsViewDates) {
        record.viewedAt = note.lastOpenedDate();
        record.activitySummaryViewedAt = note.lastActivitySummaryViewedDate();
        record.recentUpdatesViewedAt = note.lastActivityRecentUpdatesViewedDate();
        record.recentUpdatesGeneratedAt = note.recentUpdatesGenerationDate();
        record.attributionsViewedAt = note.lastAttributionsViewedDate();
    }

    if (note.isPasswordProtected()) {
        // Only the sealed bytes and the values needed to open them again: never the text, even
        // when the note is open in this process.
        SVNoteArchiveModel::EncryptedData encrypted;
        encrypted.iterationCount = note.cryptoIterationCount();
        // Missing values become empty ones, so the record does not tell a value that was absent
        // from one that was empty.
        encrypted.salt = note.cryptoSalt().value_or(NSData());
        encrypted.initializationVector = note.cryptoInitializationVector().value_or(NSData());
        encrypted.tag = note.cryptoTag().value_or(NSData());
        encrypted.wrappedKey = note.cryptoWrappedKey().value_or(NSData());
        encrypted.passwordHint = note.passwordHint().value_or("");
        encrypted.data = note.noteData().value_or(NSData());
        record.encryptedData = std::move(encrypted);
        // Only a locked note's record gets a title here. An open note's record has none, and
        // applying it leaves the title to the note.
        record.title = note.title();
    } else if (auto text = note.mergeableString()) {
        record.content =
            SVArchiveAttributedStringFromText(*text, configuration, note.managedObjectContext().get());
    } else {
        // The record is still returned, without content; the content step then does nothing for
        // it.
        SVLog::archiving().error("Note doesn't have a text storage — skipping {identifier: %s}",
                                 record.identifier);
    }
    if (configuration.exportsActivities)
        record.activities = SVArchiveActivitiesOf(note);
    // Without this option the map stays unset, and an import adds no authors.
    if (configuration.exportsAttributions)
        record.deviceIdentifiersToAuthorIdentifier = authorMap(note);
    return record;
}

std::expected<std::shared_ptr<SVNote>, NSError>
SVNoteForArchivedIdentifier(const std::shared_ptr<SVFolder>& folder, const std::string& identifier,
                            const SVArchiveImporterConfiguration& configuration) {
    // Without kept identifiers the archived one is ignored and each call makes another note, so
    // importing the same record twice gives two notes.
    if (!configuration.retainsIdentifiers)
        return SVNote::newEmptyNoteInFolder(folder);
    if (!folder->canMoveAddOrDeleteContents())
        return std::unexpected(
            SVArchiveImporterErrorMake(SVArchiveImporterError::cannotReplaceUnmodifiableObject));
    auto context = folder->managedObjectContext();
    // Marked notes are found too, so that an import can revive them.
    auto found = context ? std::dynamic_pointer_cast<SVNote>(SVCloudSyncingObject::cloudObjectWithIdentifier(
                               kSVNoteEntityName, identifier, *context))
                         : nullptr;
    if (!found)
        return SVNote::newNoteWithIdentifier(identifier, folder);
    // A note the user may not move stays in its folder and is only revived, so the note returned
    // need not be in the folder passed in.
    if (isMovable(*found))
        found->setFolder(folder);
    else
        found->unmarkForDeletion();
    return found;
}

// Takes no identifier, so it makes a new note in the default folder on each call.
std::shared_ptr<SVNote> SVNoteForArchivedIdentifier(const std::shared_ptr<SVAccount>& account) {
    return SVNote::newEmptyNoteInFolder(account->defaultFolder());
}

// Writes everything but the text, which SVNoteArchiveModelApplyContent adds afterwards. Most
// fields are overwritten even when the record lacks them, so that a note found by its identifier
// does not keep old values; the title and the attachment view type are kept when the record has
// none.
void SVNoteArchiveModelApply(const SVNoteArchiveModel& record, SVNote& note,
                             const SVArchiveImporterConfiguration& configuration) {
    const double offset = configuration.timestampOffset;
    // Creation and modification dates fall back to the current time, and the offset applies to
    // that as well. The view dates below have no fallback: a missing one clears the note's.
    note.setCreationDate(shifted(record.createdAt.value_or(NSDate::now()), offset));
    note.setModificationDate(shifted(record.modifiedAt.value_or(NSDate::now()), offset));
    if (record.title)
        note.setTitle(*record.title);
    note.setIsPinned(record.isPinned);
    note.setPaperStyleType(
        record.paperStyle ? static_cast<int16_t>(SVNoteArchiveModel::storeValue(*record.paperStyle)) : 0);
    note.setPreferredBackgroundType(
        record.preferredBackground
            ? static_cast<int16_t>(SVNoteArchiveModel::storeValue(*record.preferredBackground))
            : 0);
    if (record.attachmentViewType)
        note.setAttachmentViewType(
            *record.attachmentViewType == SVNoteArchiveModel::AttachmentViewTypes::thumbnail ? 1 : 0);
    note.setLastOpenedDate(shifted(record.viewedAt, offset));
    note.setLastActivitySummaryViewedDate(shifted(record.activitySummaryViewedAt, offset));
    note.setLastActivityRecentUpdatesViewedDate(shifted(record.recentUpdatesViewedAt, offset));
    note.setRecentUpdatesGenerationDate(shifted(record.recentUpdatesGeneratedAt, offset));
    note.setLastAttributionsViewedDate(shifted(record.attributionsViewedAt, offset));
    SVArchiveReplaceActivities(record.activities, note);

    // The sealed bytes are of use only with the salt, vector, tag, wrapped key and iteration count
    // they were made with, so all of them are replaced together.
    if (const auto& encrypted = record.encryptedData) {
        note.setIsPasswordProtected(true);
        note.setCryptoIterationCount(encrypted->iterationCount);
        note.setCryptoSalt(encrypted->salt);
        note.setCryptoInitializationVector(encrypted->initializationVector);
        note.setCryptoTag(encrypted->tag);
        note.setCryptoWrappedKey(encrypted->wrappedKey);
        note.setPasswordHint(encrypted->passwordHint);
        note.setNoteData(encrypted->data);
    } else {
        if (note.isPasswordProtected()) {
            // The record brings plain content: keeping the lock with no sealed bytes would leave
            // a note nobody can open.
            note.setIsPasswordProtected(false);
            note.setCryptoIterationCount(0);
            note.setCryptoSalt(std::nullopt);
            note.setCryptoInitializationVector(std::nullopt);
            note.setCryptoTag(std::nullopt);
            note.setCryptoWrappedKey(std::nullopt);
            note.setPasswordHint(std::nullopt);
        }
        // Drops the stored bytes of an open note as well, so that old content does not remain when
        // the record brings none.
        note.setNoteData(std::nullopt);
    }
    // Authors are added to those the note already knows; none is removed.
    if (const auto& authors = record.deviceIdentifiersToAuthorIdentifier)
        for (const auto& [replica, author] : authors->pairs)
            note.addUserID(author, replica.UUIDString());
}

// Must run after SVNoteArchiveModelApply on the same note: before it, a note whose lock the record
// lifts would still count as locked and get no text. The attachments map has to be filled by then
// too, as the text is built with it.
void SVNoteArchiveModelApplyContent(const SVNoteArchiveModel& record, SVNote& note,
                                    const SVArchiveImporterConfiguration& configuration,
                                    const std::map<std::string, SVArchiveAttachmentReference>& attachments) {
    if (!record.content || note.isPasswordProtected())
        return;
    // The note must already be held by a shared_ptr, or shared_from_this throws. The cast is
    // needed because it returns a pointer to a base class.
    auto owner = std::static_pointer_cast<SVNote>(note.shared_from_this());
    // Inline attachments are found or made while the text is converted, through the callback. No
    // parent is passed, since these belong to the note's text and not to a table's cells.
    NSMutableAttributedString text(SVArchiveAttributedStringToText(
        *record.content, attachments, configuration,
        [&](const SVArchiveAttributedString::InlineAttachment& inlineRecord) {
            return SVInlineAttachmentForArchivedRecord(owner, inlineRecord, configuration);
        }));
    // Who wrote what and when travels as the runs' device and time; the store keeps them as
    // edit records.
    std::vector<TTTextEdit> edits = SVArchiveTakeAuthorEdits(text);
    // The edits are taken out of the text before it is set, and put on the note's string only
    // after it holds the text they describe.
    note.setAttributedString(text);
    if (edits.empty())
        return;
    // The replicas whose edit times were imported are trusted for them, as the note's own are.
    for (const auto& edit : edits)
        note.setVelloeVersion(kSVMinimumSupportedVersionForActivityStream, edit.replicaID);
    if (auto mergeable = note.mergeableString())
        mergeable->setEdits(std::move(edits));
}
