#include "archive/SVAttachmentArchive.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveRichText.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <cmath>
#include <set>

namespace {
constexpr double kMaximumAttachmentExtent = 100000;

// Coordinates beyond this are no place in an image or a note (and infinities from huge JSON
// numbers are no coordinates at all).
bool isPlausibleExtent(double value, bool mayBeNegative) {
    return std::isfinite(value) && value <= kMaximumAttachmentExtent &&
           value >= (mayBeNegative ? -kMaximumAttachmentExtent : 0);
}

std::optional<NSDate> shiftedFromNowIfAbsent(std::optional<NSDate> date, double offset) {
    NSDate base = date.value_or(NSDate::now());
    return NSDate(base.timeIntervalSinceReferenceDate + offset);
}
} // namespace

std::optional<SVAttachmentArchiveModel>
SVAttachmentArchiveModelFromAttachment(SVAttachment& attachment,
                                       const SVArchiveExporterConfiguration& configuration) {
    if (attachment.isPasswordProtected())
        return std::nullopt;
    SVAttachmentArchiveModel record;
    record.identifier = attachment.identifier();
    record.attachmentTypeIdentifier = attachment.typeUTI();
    // The record names the media file as it is written into the package (reserved names
    // renamed, then sanitized), so that a reader finds it under that name.
    if (auto media = attachment.media())
        record.mediaFilename =
            sv_sanitizedFilenameString(SVAttachmentArchiveModel::recordedMediaFilename(media->filename()));
    record.createdAt = attachment.creationDate();
    record.modifiedAt = attachment.modificationDate();
    record.title = attachment.title();
    if (const NSRect bounds = attachment.bounds(); !NSEqualRects(bounds, NSZeroRect))
        record.bounds = bounds;
    // A page without a quad of its own is shown whole, as with the default quad.
    if (auto quad = attachment.croppingQuad()) {
        SVAttachmentArchiveModel::Cropping cropping{quad->topLeft, quad->topRight, quad->bottomRight,
                                                    quad->bottomLeft};
        if (!cropping.isDefault())
            record.cropping = cropping;
    }
    record.orientation = SVAttachmentArchiveModel::orientationForStore(attachment.orientation());
    record.imageFilter = SVAttachmentArchiveModel::imageFilterForStore(attachment.imageFilterType());
    if (auto place = attachment.location())
        record.coordinate = SVAttachmentArchiveModel::Coordinate{place->latitude, place->longitude};
    if (auto url = attachment.urlString())
        if (auto parsed = NSURL::URLWithString(*url))
            record.url = *parsed;

    if (attachment.isTable()) {
        auto table = SVAttachmentTableModel::make(
                         std::static_pointer_cast<SVAttachment>(attachment.shared_from_this()))
                         ->table();
        std::vector<std::vector<SVArchiveAttributedString>> rows;
        if (table) {
            for (const auto& rowID : (*table)->rowIdentifiers()) {
                std::vector<SVArchiveAttributedString> row;
                for (const auto& columnID : (*table)->columnIdentifiers()) {
                    auto cell = (*table)->mergeableStringForColumnID(columnID, rowID);
                    row.push_back(SVArchiveAttributedStringFromText(
                        cell ? *cell : TTMergeableAttributedString(), configuration,
                        attachment.managedObjectContext().get()));
                }
                rows.push_back(std::move(row));
            }
            record.isRightToLeft = (*table)->isRightToLeft();
        } else {
            SVLog::archiving().error("Cannot read table — writing no rows {identifier: %s}",
                                     record.identifier);
        }
        record.rows = std::move(rows);
    } else if (auto gallery = attachment.galleryModel()) {
        std::vector<std::string> pages;
        gallery->enumerateSubAttachmentsWithBlock([&](const std::shared_ptr<SVAttachment>&,
                                                      const std::string& identifier,
                                                      bool&) { pages.push_back(identifier); });
        record.subattachmentIdentifiers = std::move(pages);
    } else {
        record.data = attachment.mergeableData();
    }
    return record;
}

std::shared_ptr<SVAttachment>
SVAttachmentForArchivedIdentifier(const std::shared_ptr<SVNote>& note, const std::string& identifier,
                                  const SVArchiveImporterConfiguration& configuration,
                                  const std::shared_ptr<SVAttachment>& parentAttachment) {
    if (configuration.retainsIdentifiers) {
        if (auto context = note->managedObjectContext()) {
            if (auto found =
                    std::dynamic_pointer_cast<SVAttachment>(SVCloudSyncingObject::cloudObjectWithIdentifier(
                        kSVAttachmentEntityName, identifier, *context))) {
                found->unmarkForDeletion();
                found->setNote(note);
                // A found attachment leaves the gallery it was a page of, or joins this one.
                found->setParentAttachment(parentAttachment);
                return found;
            }
        }
        return SVAttachment::newAttachmentWithIdentifier(identifier, note);
    }
    return SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
}

std::shared_ptr<SVInlineAttachment>
SVInlineAttachmentForArchivedRecord(const std::shared_ptr<SVNote>& note,
                                    const SVArchiveAttributedString::InlineAttachment& record,
                                    const SVArchiveImporterConfiguration& configuration,
                                    const std::shared_ptr<SVAttachment>& parentAttachment) {
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const std::string typeUTI = record.attachmentTypeIdentifier.value_or("");
    std::shared_ptr<SVInlineAttachment> inlineAttachment;
    if (configuration.retainsIdentifiers) {
        inlineAttachment = SVInlineAttachment::inlineAttachmentWithIdentifier(record.identifier, *context);
        if (inlineAttachment) {
            inlineAttachment->unmarkForDeletion();
            inlineAttachment->setNote(note);
        } else {
            inlineAttachment =
                SVInlineAttachment::newInlineAttachmentWithIdentifier(record.identifier, typeUTI, note);
        }
    } else {
        inlineAttachment =
            SVInlineAttachment::newInlineAttachmentWithIdentifier(NSUUID().UUIDString(), typeUTI, note);
    }
    if (!inlineAttachment)
        return nullptr;
    inlineAttachment->setParentAttachment(parentAttachment);
    inlineAttachment->setTypeUTI(typeUTI);
    inlineAttachment->setCreationDate(
        shiftedFromNowIfAbsent(record.createdAt, configuration.timestampOffset));
    inlineAttachment->setTokenContentIdentifier(record.contentIdentifier);
    inlineAttachment->setAltText(record.altText);
    return inlineAttachment;
}

std::expected<void, NSError>
SVAttachmentArchiveModelApply(SVAttachmentArchiveModel& record, SVAttachment& attachment,
                              const SVArchiveImporterConfiguration& configuration) {
    attachment.setTypeUTI(record.attachmentTypeIdentifier.value_or(""));
    attachment.setCreationDate(shiftedFromNowIfAbsent(record.createdAt, configuration.timestampOffset));
    attachment.setModificationDate(shiftedFromNowIfAbsent(record.modifiedAt, configuration.timestampOffset));
    attachment.setTitle(record.title);
    // Geometry from a package is taken only when a view could have it.
    NSRect bounds = record.bounds.value_or(NSZeroRect);
    if (!isPlausibleExtent(bounds.origin.x, true) || !isPlausibleExtent(bounds.origin.y, true) ||
        !isPlausibleExtent(bounds.size.width, false) || !isPlausibleExtent(bounds.size.height, false)) {
        SVLog::archiving().error("Attachment bounds are out of range — using zero rectangle {identifier: %s}",
                                 record.identifier);
        bounds = NSZeroRect;
    }
    attachment.setBounds(bounds);
    if (const auto& cropping = record.cropping) {
        const NSPoint corners[] = {cropping->topLeft, cropping->topRight, cropping->bottomRight,
                                   cropping->bottomLeft};
        if (!std::all_of(std::begin(corners), std::end(corners), [](NSPoint p) {
                return isPlausibleExtent(p.x, true) && isPlausibleExtent(p.y, true);
            }))
            SVLog::archiving().error("Cropping quad is out of range — skipping {identifier: %s}",
                                     record.identifier);
        else if (cropping->isDefault())
            attachment.setCroppingQuad(std::nullopt);
        else
            attachment.setCroppingQuad(SVCroppingQuad{cropping->topLeft, cropping->topRight,
                                                      cropping->bottomLeft, cropping->bottomRight});
    }
    attachment.setOrientation(SVAttachmentArchiveModel::storeValue(record.orientation));
    attachment.setImageFilterType(SVAttachmentArchiveModel::storeValue(record.imageFilter));
    attachment.setUrlString(record.url ? std::optional<std::string>(record.url->absoluteString())
                                       : std::nullopt);
    if (record.coordinate &&
        !attachment.addLocationWithLatitude(record.coordinate->latitude, record.coordinate->longitude))
        SVLog::archiving().error("Attachment location is not a place — skipping {identifier: %s}",
                                 record.identifier);
    if (record.rows && attachment.isTable()) {
        auto table = SVTable::make();
        auto& rows = *record.rows;
        const NSUInteger columns = rows.empty() ? 0 : rows.front().size();
        table->insertRows(rows.size(), 0);
        table->insertColumns(columns, 0);
        // Tokens in cells (hashtags, mentions) belong to the table attachment, in its note.
        auto note = attachment.note();
        auto tableAttachment = std::static_pointer_cast<SVAttachment>(attachment.shared_from_this());
        const SVArchiveInlineAttachmentContainer inlineAttachments =
            [&](const SVArchiveAttributedString::InlineAttachment& inlineRecord) {
                return SVInlineAttachmentForArchivedRecord(note, inlineRecord, configuration,
                                                           tableAttachment);
            };
        std::set<std::string> replicas;
        for (NSUInteger r = 0; r < rows.size(); ++r) {
            for (NSUInteger c = 0; c < rows[r].size() && c < columns;
                 ++c) { // cells past the first row's width are dropped
                NSMutableAttributedString text(
                    SVArchiveAttributedStringToText(rows[r][c], {}, configuration, inlineAttachments));
                // A cell keeps who wrote it, as the note's text does.
                auto edits = SVArchiveTakeAuthorEdits(text);
                for (const auto& edit : edits)
                    replicas.insert(edit.replicaID);
                table->setAttributedString(text, std::move(edits), c, r);
                rows[r][c] = {}; // the cell is in the table now
            }
            rows[r] = {};
        }
        rows = {};
        // The replicas whose edit times were imported are trusted for them, as the note's own are.
        if (note)
            for (const auto& replica : replicas)
                note->setVelloeVersion(kSVMinimumSupportedVersionForActivityStream, replica);
        if (record.isRightToLeft && *record.isRightToLeft != table->isRightToLeft())
            table->reverseColumnDirection();
        SVSetTableOfAttachment(attachment, *table);
    } else {
        attachment.setMergeableData(record.data);
    }
    return {};
}
