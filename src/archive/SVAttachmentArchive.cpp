#include "archive/SVAttachmentArchive.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveRichText.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableCellLimit.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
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

std::expected<std::shared_ptr<SVTable>, NSError> SVAttachmentArchiveTableForRecord(SVAttachment& attachment) {
    auto table =
        SVAttachmentTableModel::make(std::static_pointer_cast<SVAttachment>(attachment.shared_from_this()))
            ->table();
    if (table || table.error().code() == SVTableDocumentErrorTooManyCells)
        return table; // the limit's refusal names the note and the limit already
    SVLog::archiving().error("Cannot read table {identifier: %s}", attachment.identifier());
    return std::unexpected(NSError::withDescription(SVTableDocumentErrorDomain, table.error().code(),
                                                    fmt::format("{} cannot be read ({})",
                                                                SVAttachmentArchiveTableName(attachment),
                                                                table.error().localizedDescription())));
}

std::string SVAttachmentArchiveTableName(SVAttachment& attachment) {
    auto note = attachment.note();
    const std::string title = note ? note->title() : "";
    return title.empty() ? std::string("The table") : fmt::format("The table in the note \"{}\"", title);
}

std::expected<SVAttachmentArchiveModel, NSError>
SVAttachmentArchiveModelFromAttachment(SVAttachment& attachment,
                                       const SVArchiveExporterConfiguration& configuration) {
    if (attachment.isPasswordProtected())
        return std::unexpected(
            NSError::withDescription(SVArchiveImporterErrorDomain,
                                     static_cast<int64_t>(SVArchiveImporterError::unsupportedAttachmentType),
                                     "An attachment of a locked note has no archive record"));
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
        auto table = SVAttachmentArchiveTableForRecord(attachment);
        // A record without the table's cells would import as an empty table: a table that cannot
        // be read whole gives no record at all.
        if (!table)
            return std::unexpected(table.error());
        std::vector<std::vector<SVArchiveAttributedString>> rows;
        for (const auto& rowID : (*table)->rowIdentifiers()) {
            std::vector<SVArchiveAttributedString> row;
            for (const auto& columnID : (*table)->columnIdentifiers()) {
                auto cell = (*table)->mergeableStringForColumnID(columnID, rowID);
                row.push_back(SVArchiveAttributedStringFromText(cell ? *cell : TTMergeableAttributedString(),
                                                                configuration,
                                                                attachment.managedObjectContext().get()));
            }
            rows.push_back(std::move(row));
        }
        record.isRightToLeft = (*table)->isRightToLeft();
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

size_t SVAttachmentArchiveModelTableCellCount(const SVAttachmentArchiveModel& record) {
    const auto shape = SVAttachmentArchiveModelTableShape(record);
    return shape ? SVTableCellCount(shape->columns, shape->rows) : 0;
}

std::expected<void, NSError>
SVAttachmentArchiveModelApply(SVAttachmentArchiveModel& record, SVAttachment& attachment,
                              const SVArchiveImporterConfiguration& configuration) {
    if (const size_t cells = SVAttachmentArchiveModelTableCellCount(record);
        cells > SVTableMaximumCellCount) {
        auto note = attachment.note();
        return std::unexpected(SVTableCellLimitError(cells, note ? note->title() : "", false));
    }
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
    if (record.hasRows() && attachment.isTable()) {
        // As wide as its widest row: a shorter row (even an empty first one) leaves its last
        // cells empty, and no row's cells are dropped.
        const auto shape = SVAttachmentArchiveModelTableShape(record).value_or(SVArchiveTableShape{});
        const NSUInteger columns = shape.columns;
        const bool rightToLeft = record.isRightToLeft.value_or(false);
        // The stored form is written cell by cell as the record gives them up: a table at the cell
        // limit is held as its record and its stored form, never also as a table of every cell. A
        // preview makes the table it shows instead, with no stored form made and read back.
        std::optional<SVTableStoredFormWriter> stored;
        std::optional<SVTableShownFormBuilder> shown;
        if (configuration.makesTablesToShowOnly)
            shown.emplace(columns, shape.rows, rightToLeft);
        else
            stored.emplace(columns, shape.rows);
        auto setCell = [&](NSUInteger c, NSUInteger r, const NSAttributedString& text,
                           std::vector<TTTextEdit> edits) {
            if (shown)
                shown->setCell(c, r, text, std::move(edits));
            else
                stored->setCell(c, r, text, std::move(edits));
        };
        // The attachment's searchable text: its cells in reading order, tabs between the cells of a
        // row, line feeds between rows (as a table's joined text).
        std::u16string summary;
        // Tokens in cells (hashtags, mentions) belong to the table attachment, in its note.
        auto note = attachment.note();
        auto tableAttachment = std::static_pointer_cast<SVAttachment>(attachment.shared_from_this());
        const SVArchiveInlineAttachmentContainer inlineAttachments =
            [&](const SVArchiveAttributedString::InlineAttachment& inlineRecord) {
                return SVInlineAttachmentForArchivedRecord(note, inlineRecord, configuration,
                                                           tableAttachment);
            };
        std::set<std::string> replicas;
        // A right-to-left table's row is written in reading order (its last column first) once
        // it has been read; a left-to-right one's cells as they come.
        struct Cell {
            NSAttributedString text;
            std::vector<TTTextEdit> edits;
        };
        std::vector<Cell> row;
        size_t summaryRow = SIZE_MAX;
        auto startRow = [&](size_t r) {
            if (summaryRow != r && r > 0)
                summary += u'\n';
            summaryRow = r;
        };
        auto taken = SVAttachmentArchiveModelTakeCells(
            record,
            [&](size_t r, size_t c, SVArchiveAttributedString cellRecord) {
                NSMutableAttributedString text(
                    SVArchiveAttributedStringToText(cellRecord, {}, configuration, inlineAttachments));
                cellRecord = {};
                // A cell keeps who wrote it, as the note's text does.
                auto edits = SVArchiveTakeAuthorEdits(text);
                for (const auto& edit : edits)
                    replicas.insert(edit.replicaID);
                if (rightToLeft) {
                    row.push_back({NSAttributedString(std::move(text)), std::move(edits)});
                    return;
                }
                startRow(r);
                if (c > 0)
                    summary += u'\t';
                summary += text.string();
                setCell(c, r, NSAttributedString(std::move(text)), std::move(edits));
            },
            [&](size_t r, size_t length) {
                startRow(r);
                if (!rightToLeft) {
                    // A row shorter than the table ends in empty cells.
                    for (size_t c = std::max<size_t>(length, 1); c < columns; ++c)
                        summary += u'\t';
                    return;
                }
                for (NSUInteger i = 0; i < columns; ++i) {
                    const NSUInteger c = columns - 1 - i;
                    if (i > 0)
                        summary += u'\t';
                    if (c >= row.size())
                        continue;
                    summary += row[c].text.string();
                    setCell(c, r, row[c].text, std::move(row[c].edits));
                }
                row.clear();
            });
        if (!taken)
            return std::unexpected(taken.error());
        // The replicas whose edit times were imported are trusted for them, as the note's own are.
        if (note)
            for (const auto& replica : replicas)
                note->setVelloeVersion(kSVMinimumSupportedVersionForActivityStream, replica);
        if (shown) {
            attachment.setTypeUTI(kSVUTITable);
            attachment.setSummary(NSUTF8(summary));
            SVTableAttachmentProvider::keepShownTableOfAttachment(
                attachment.identifier(), SVTable::makeWithDocument(std::move(*shown).finish()));
        } else {
            SVSetTableDataOfAttachment(attachment, std::move(*stored).finish(rightToLeft), NSUTF8(summary));
        }
    } else {
        attachment.setMergeableData(record.data);
    }
    return {};
}
