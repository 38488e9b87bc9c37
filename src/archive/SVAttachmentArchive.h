#pragma once
// Attachment records of store attachments: building one, and applying one to an attachment of
// a note. Tables travel as their cells' rich text; galleries as their pages' identifiers.
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveSettings.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>

class SVAttachment;
class SVInlineAttachment;
class SVNote;
class SVTable;

// The table of a table attachment, as every record of it is made from: the stored table read
// whole, or an error of SVTableDocumentErrorDomain naming the note (its stored form damaged or
// cut short, or the table past the cell limit, SVTableCellLimit.h).
[[nodiscard]] std::expected<std::shared_ptr<SVTable>, NSError>
SVAttachmentArchiveTableForRecord(SVAttachment& attachment);
// How a message names a table attachment: by its note ("The table in the note "T"").
std::string SVAttachmentArchiveTableName(SVAttachment& attachment);

// An error for an attachment of a locked note (its values are sealed with the note) and for a
// table that cannot be read whole (SVAttachmentArchiveTableForRecord).
std::expected<SVAttachmentArchiveModel, NSError>
SVAttachmentArchiveModelFromAttachment(SVAttachment& attachment,
                                       const SVArchiveExporterConfiguration& configuration);

// The attachment of a note (a page of `parentAttachment`, a gallery of that note, when given) for
// an archived identifier: with `retainsIdentifiers` the one that has it, revived, moved to the
// note and given that parent (none: its parent is cleared); else a new one with a fresh
// identifier and no parent (the importer adds a page to its gallery).
std::shared_ptr<SVAttachment>
SVAttachmentForArchivedIdentifier(const std::shared_ptr<SVNote>& note, const std::string& identifier,
                                  const SVArchiveImporterConfiguration& configuration,
                                  const std::shared_ptr<SVAttachment>& parentAttachment = nullptr);

// The inline attachment of a note's text (or, with a parent attachment, of that table's cells)
// for an archived one, with the record's values: with `retainsIdentifiers` the one that has its
// identifier (revived and moved to the note and under the parent, or out of any), else a new one
// with a fresh identifier. nullptr when the note is in no store.
std::shared_ptr<SVInlineAttachment>
SVInlineAttachmentForArchivedRecord(const std::shared_ptr<SVNote>& note,
                                    const SVArchiveAttributedString::InlineAttachment& record,
                                    const SVArchiveImporterConfiguration& configuration,
                                    const std::shared_ptr<SVAttachment>& parentAttachment = nullptr);

// The cells of a table record, counted as every table is: its rows times its widest row (the
// rebuild makes a row of every row it lists, however empty). 0 for a record without rows.
size_t SVAttachmentArchiveModelTableCellCount(const SVAttachmentArchiveModel& record);

// Sets the record's values on the attachment; a table record rebuilds the table's cells, taking
// them out of the record as it goes (its rows are left empty), so that a large table is not held
// twice. A table record past the cell limit is refused before anything is set.
[[nodiscard]] std::expected<void, NSError>
SVAttachmentArchiveModelApply(SVAttachmentArchiveModel& record, SVAttachment& attachment,
                              const SVArchiveImporterConfiguration& configuration);
