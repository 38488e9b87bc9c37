/*
 * Moves tables between an attachment's stored bytes and in-memory documents, and keeps the
 * attachment's summary in step with the cells' text. Reads go through one helper that hands the
 * stored bytes to a decoder in place; a write archives the document, stores the bytes and then
 * sets the summary. Merging reads the stored table first and gives up before writing if that read
 * fails. The functions at the end follow the attachments that cell text refers to, marking them
 * deleted or bringing them back as text, rows and columns come and go.
 */
#include "velloe_tables/SVAttachmentTableModel.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableCellLimit.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <algorithm>
#include <functional>
#include <string_view>

namespace {
// The table's stored form, moved into the value the attachment keeps: it is several times the size
// of the cells' text, and setMergeableData would make one more copy of it.
void storeTableData(SVAttachment& attachment, NSData data) {
    attachment.setValue(NSAny(std::move(data)), SVNoteStoreKey::mergeableData);
}
std::string utf8(const std::u16string& text) {
    return NSUTF8(text);
}
} // namespace

namespace {
// The attachment's stored table read by `read` (given the bytes and the note's title) where the
// attachment holds it: a copy of a large table's stored form would be held beside the table made
// from it. Nothing when no table is stored.
std::optional<std::expected<SVTableVersionedDocument, NSError>> readStoredTable(
    const std::shared_ptr<SVAttachment>& attachment,
    const std::function<std::expected<SVTableVersionedDocument, NSError>(const NSData&, const std::string&)>&
        read) {
    // Two layers of result: an empty optional means that nothing is stored, which covers a missing
    // attachment, a value that is not data and data of zero bytes; an error inside it means that
    // bytes are there but were refused. Callers must test the outer layer first.
    std::optional<std::expected<SVTableVersionedDocument, NSError>> document;
    if (attachment)
        attachment->readValueForKey(SVNoteStoreKey::mergeableData, [&](const NSAny& value) {
            if (const NSData* data = value.data(); data && !data->bytes.empty()) {
                auto note = attachment->note();
                document = read(*data, note ? note->title() : "");
            }
        });
    return document;
}
} // namespace

// The bytes are hashed where they lie, without a copy. std::hash promises equal results only
// within one run of the program, so a fingerprint must not be saved and compared in a later run.
// Different bytes can share a hash, so equal fingerprints make equal content very likely but do
// not prove it.
SVTableStoredFormFingerprint SVTableStoredFormFingerprint::of(const NSData& data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.length());
    return {data.length(), std::hash<std::string_view>{}(bytes)};
}

std::optional<std::expected<SVTableVersionedDocument, NSError>>
SVAttachmentTableModel::storedDocument(std::string replicaID, SVTableStoredFormFingerprint* read) const {
    // Set to the fingerprint of no bytes first, because the callback below does not run when
    // nothing is stored and the caller's old value would otherwise remain.
    if (read)
        *read = SVTableStoredFormFingerprint::of(NSData());
    return readStoredTable(_attachment.lock(), [&](const NSData& data, const std::string& title) {
        // Taken before decoding, so the caller learns which bytes were read even when they turn
        // out to be unreadable.
        if (read)
            *read = SVTableStoredFormFingerprint::of(data);
        return SVTableVersionedDocument::fromDataWithinCellLimit(data, std::move(replicaID), title);
    });
}

// Answers the fingerprint of no bytes when the attachment is gone or holds no data, just as
// storedDocument reports it through `read`, so the two can be compared to see whether the stored
// form has changed since it was read.
SVTableStoredFormFingerprint SVAttachmentTableModel::storedFormFingerprint() const {
    auto fingerprint = SVTableStoredFormFingerprint::of(NSData());
    if (auto attachment = _attachment.lock())
        attachment->readValueForKey(SVNoteStoreKey::mergeableData, [&](const NSAny& value) {
            if (const NSData* data = value.data())
                fingerprint = SVTableStoredFormFingerprint::of(*data);
        });
    return fingerprint;
}

std::optional<std::expected<SVTableVersionedDocument, NSError>>
SVAttachmentTableModel::storedDocumentForShowing() const {
    return readStoredTable(_attachment.lock(), SVTableVersionedDocument::fromDataForShowing);
}

std::expected<std::shared_ptr<SVTable>, NSError> SVAttachmentTableModel::table(std::string replicaID) const {
    // replicaID is copied here, not moved, because the empty table made below still needs it when
    // nothing is stored.
    auto document = storedDocument(replicaID);
    if (!document)
        return SVTable::make(std::move(replicaID));
    // Bytes that could not be read are passed on as an error. Answering an empty table instead
    // would make a damaged table look like a new one.
    if (!*document)
        return std::unexpected(document->error());
    return SVTable::makeWithDocument(std::move(**document));
}

std::expected<std::shared_ptr<SVTable>, NSError> SVAttachmentTableModel::tableFromAttributedString(
    const NSAttributedString& string, const std::shared_ptr<NSManagedObjectContext>& context,
    std::string replicaID, const std::string& noteTitle, const SVTableShapeCheck& check) {
    (void)context; // the cells hold text only: nothing of the store is needed
    // The shape is counted from the text alone, so both refusals below come before any cell is
    // built. Text with two lines of three tab-separated cells has the shape 3 columns by 2 rows.
    const SVTableTextShape shape = SVTableShapeOfText(string.string());
    if (SVTableExceedsCellLimit(shape.columns, shape.rows))
        return std::unexpected(
            SVTableCellLimitError(SVTableCellCount(shape.columns, shape.rows), noteTitle, true));
    // The caller's own check is optional and runs after the cell limit, so it sees only shapes
    // that are within the limit.
    if (check)
        if (auto refused = check(shape.columns, shape.rows))
            return std::unexpected(std::move(*refused));
    return SVTable::makeWithText(string.string(), std::move(replicaID));
}

std::expected<void, NSError>
SVAttachmentTableModel::updateAttachmentByMergingWithTableData(const NSData& data) {
    // The incoming bytes are decoded before the attachment is looked at, so malformed data fails
    // with nothing changed.
    auto incoming = SVTableVersionedDocument::fromData(data);
    if (!incoming)
        return std::unexpected(incoming.error());
    return updateAttachmentByMergingWithDocument(std::move(*incoming));
}

std::expected<void, NSError>
SVAttachmentTableModel::updateAttachmentByMergingWithDocument(SVTableVersionedDocument document,
                                                              SVTableVersionedDocument::MergeResult* result) {
    // A table read only to be shown holds no stamps and no cells of its own: stored, it would
    // write a table without its cells over the attachment's.
    if (document.isShownOnly())
        return std::unexpected(NSError::withDescription(SVTableDocumentErrorDomain,
                                                        SVTableDocumentErrorMalformed,
                                                        "A table read only to be shown is never stored"));
    auto attachment = _attachment.lock();
    if (!attachment)
        return std::unexpected(NSError::withDescription(
            SVTableDocumentErrorDomain, SVTableDocumentErrorMalformed, "The table attachment is gone"));
    // With nothing stored there is nothing to merge: the document is written as it came, and
    // `result` is left untouched.
    if (auto current = storedDocument(document.replicaID())) {
        // A stored table this program cannot read (damaged, written by a newer version, or past
        // the cell limit) is kept as it is: writing over it would lose every cell it holds.
        if (!*current)
            return std::unexpected(current->error());
        // The stored table is merged into the incoming document, not the other way round, so
        // `document` holds the combined table from here on and is what gets written.
        auto merged = document.merge(**current, SVTableCellConflict::savedVersionWins);
        if (result)
            *result = std::move(merged);
    }
    // The archive has to be made before the next line, which moves the document into the table
    // that supplies the summary text.
    storeTableData(*attachment, document.archivedData());
    auto table = SVTable::makeWithDocument(std::move(document));
    attachment->setSummary(utf8(table->joinedAttributedString().string()));
    return {};
}

void SVAttachmentTableModel::regenerateTextContentInNote() {
    auto attachment = _attachment.lock();
    if (!attachment)
        return;
    // With nothing stored, table() gives an empty table and the summary becomes that table's text.
    // If the stored table cannot be read, the old summary stays.
    auto stored = table();
    if (!stored)
        return;
    attachment->setSummary(utf8((*stored)->joinedAttributedString().string()));
}

void SVSetTableOfAttachment(SVAttachment& attachment, const SVTable& table) {
    if (table.document().isShownOnly()) {
        SVLog::tables().error("A table read only to be shown was not stored into attachment %@",
                              attachment.identifier());
        return;
    }
    // This replaces whatever the attachment stored, without a merge;
    // updateAttachmentByMergingWithDocument is the way to keep the stored cells.
    SVSetTableDataOfAttachment(attachment, table.document().archivedData(),
                               utf8(table.joinedAttributedString().string()));
}

void SVSetTableDataOfAttachment(SVAttachment& attachment, NSData storedForm, const std::string& text) {
    attachment.setTypeUTI(kSVUTITable);
    storeTableData(attachment, std::move(storedForm));
    attachment.setSummary(text);
}

namespace {
// The store objects of the attachments (block and inline) that a cell's text refers to.
std::vector<std::shared_ptr<SVCloudSyncingObject>>
cellTextAttachmentObjects(const NSAttributedString& text, NSManagedObjectContext& context) {
    // An object is listed once for each stretch of text that refers to it, so the list may hold
    // duplicates. References whose object is not found are left out.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> objects;
    text.enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, text.length()),
                            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                                // Text can carry an attachment in two forms: a model that must be
                                // looked up in the context, first as inline and then as block, or
                                // a shown attachment that already knows its store object.
                                if (auto model = value.object<TTAttachment>()) {
                                    if (auto found = model->inlineAttachmentInContext(context))
                                        objects.push_back(found);
                                    else if (auto block = model->attachmentInContext(context))
                                        objects.push_back(block);
                                } else if (auto shown = value.object<SVAbstractTextAttachment>()) {
                                    if (auto base = shown->baseAttachment())
                                        objects.push_back(base);
                                }
                            });
    return objects;
}
} // namespace

void SVMarkAttachmentsInCellTextForDeletion(const NSAttributedString& text, NSManagedObjectContext& context,
                                            bool mark) {
    for (const auto& object : cellTextAttachmentObjects(text, context))
        mark ? object->markForDeletion() : object->unmarkForDeletion();
}

void SVMarkAttachmentsLeavingCellText(const NSAttributedString& before, const NSAttributedString& after,
                                      NSManagedObjectContext& context) {
    // Attachments sit in the text as a special character, so a plain search for it spares ordinary
    // typing the attribute walk and the store lookups.
    const bool beforeHolds = before.string().find(NSAttachmentCharacter) != std::u16string::npos;
    const bool afterHolds = after.string().find(NSAttachmentCharacter) != std::u16string::npos;
    if (!beforeHolds && !afterHolds)
        return;
    const auto left = beforeHolds ? cellTextAttachmentObjects(before, context)
                                  : std::vector<std::shared_ptr<SVCloudSyncingObject>>{};
    const auto held = afterHolds ? cellTextAttachmentObjects(after, context)
                                 : std::vector<std::shared_ptr<SVCloudSyncingObject>>{};
    // Compares pointers, not identifiers: two separate objects for the same attachment would count
    // as different.
    auto holds = [](const std::vector<std::shared_ptr<SVCloudSyncingObject>>& objects,
                    const std::shared_ptr<SVCloudSyncingObject>& object) {
        return std::find(objects.begin(), objects.end(), object) != objects.end();
    };
    // Only what changed sides is touched: an attachment the edit kept stays as it is.
    for (const auto& object : left)
        if (!holds(held, object))
            object->markForDeletion();
    // If the text went from attachments A and B to B and C, the loop above marks A, B is left
    // alone, and C is brought back here only if it was marked deleted.
    for (const auto& object : held)
        if (!holds(left, object) && object->markedForDeletion())
            object->unmarkForDeletion();
}

void SVMarkAttachmentsInTableCellsForDeletion(const SVTable& table, bool isColumn,
                                              const NSUUID& columnOrRowID, NSManagedObjectContext& context,
                                              bool mark) {
    // Walks the other dimension: for a column, the row identifiers, and for a row, the column
    // identifiers. The lookup takes the column first in both cases, which is why the arguments
    // swap places.
    for (const auto& other : isColumn ? table.rowIdentifiers() : table.columnIdentifiers()) {
        const NSAttributedString text = isColumn ? table.attributedStringForColumnID(columnOrRowID, other)
                                                 : table.attributedStringForColumnID(other, columnOrRowID);
        // Cells without an attachment character are skipped, which saves a lookup for each plain
        // cell of a long row or column.
        if (text.string().find(NSAttachmentCharacter) != std::u16string::npos)
            SVMarkAttachmentsInCellTextForDeletion(text, context, mark);
    }
}
