#pragma once
// The table kept in a table attachment of the store: the attachment's mergeableData holds the
// table's versioned document (SVTableVersionedDocument bytes). Call on the attachment's context
// queue.
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVAttachment;
class SVTable;
struct NSUUID;

// What tells one stored form of a table from another without keeping it: its length and a hash
// of its bytes. A table with no stored form has the fingerprint of no bytes.
struct SVTableStoredFormFingerprint {
    size_t length = 0;
    size_t hash = 0;
    [[nodiscard]] static SVTableStoredFormFingerprint of(const NSData& data);
    bool operator==(const SVTableStoredFormFingerprint&) const = default;
};

class SVAttachmentTableModel : public NSObject {
public:
    explicit SVAttachmentTableModel(const std::shared_ptr<SVAttachment>& attachment)
        : _attachment(attachment) {}
    [[nodiscard]] static std::shared_ptr<SVAttachmentTableModel>
    make(const std::shared_ptr<SVAttachment>& attachment) {
        return std::make_shared<SVAttachmentTableModel>(attachment);
    }
    std::shared_ptr<SVAttachment> attachment() const { return _attachment.lock(); }

    // The stored table as a table of a new replica (`replicaID`, a fresh one when empty): an empty
    // table when the attachment has no data yet; an error for data that is no table document, and
    // for a table past the cell limit (refused before its cells are read, naming the note).
    [[nodiscard]] std::expected<std::shared_ptr<SVTable>, NSError> table(std::string replicaID = {}) const;
    // The stored table's document, read as table() reads it: nothing when no table is stored.
    // `read`, when given, learns the fingerprint of the stored form read.
    [[nodiscard]] std::optional<std::expected<SVTableVersionedDocument, NSError>>
    storedDocument(std::string replicaID = {}, SVTableStoredFormFingerprint* read = nullptr) const;
    // The fingerprint of the stored form the attachment holds now, read where it is held.
    [[nodiscard]] SVTableStoredFormFingerprint storedFormFingerprint() const;
    // The same read only to be shown (SVTableVersionedDocument::fromDataForShowing): what a view
    // of the table needs, without a document of every cell; refused where storedDocument refuses.
    [[nodiscard]] std::optional<std::expected<SVTableVersionedDocument, NSError>>
    storedDocumentForShowing() const;
    // A table made from text: lines are rows, tabs separate cells. Text that would make a table
    // past the cell limit is refused before any of it is built, naming the note `noteTitle`; so is
    // one that `check` refuses for its shape.
    [[nodiscard]] static std::expected<std::shared_ptr<SVTable>, NSError>
    tableFromAttributedString(const NSAttributedString& string,
                              const std::shared_ptr<NSManagedObjectContext>& context, std::string replicaID,
                              const std::string& noteTitle, const SVTableShapeCheck& check = {});
    // Merges a serialized table into the stored one and stores the result. Stored data that is no
    // table document is never replaced: it fails, as malformed incoming data does, and nothing
    // changes.
    [[nodiscard]] std::expected<void, NSError> updateAttachmentByMergingWithTableData(const NSData& data);
    // The same for a table document in memory, which also makes the attachment's summary from the
    // merged table: the stored table is read once and the result written once. `merged`, when
    // given, learns what the stored table changed in the document.
    [[nodiscard]] std::expected<void, NSError>
    updateAttachmentByMergingWithDocument(SVTableVersionedDocument document,
                                          SVTableVersionedDocument::MergeResult* merged = nullptr);
    // Makes the attachment's searchable text (its summary) the text of its cells.
    void regenerateTextContentInNote();

private:
    std::weak_ptr<SVAttachment> _attachment;
};

// Makes the attachment a table attachment holding the table.
void SVSetTableOfAttachment(SVAttachment& attachment, const SVTable& table);
// The same for a table's stored form and its text (its cells joined as the table joins them).
void SVSetTableDataOfAttachment(SVAttachment& attachment, NSData storedForm, const std::string& text);

// Marks the attachments (block and inline) that the text of table cells refers to as deleted
// (`mark`) or brings them back: a column or row that goes takes its cells' attachments with it,
// and one that comes back (an undo) restores them.
void SVMarkAttachmentsInCellTextForDeletion(const NSAttributedString& text, NSManagedObjectContext& context,
                                            bool mark);
// A cell's text went from `before` to `after` (typed over, cut, pasted, undone): the attachments
// it no longer refers to are marked deleted, and those it refers to again are brought back.
void SVMarkAttachmentsLeavingCellText(const NSAttributedString& before, const NSAttributedString& after,
                                      NSManagedObjectContext& context);
// The same for every cell of a column (isColumn) or row of the table.
void SVMarkAttachmentsInTableCellsForDeletion(const SVTable& table, bool isColumn,
                                              const NSUUID& columnOrRowID, NSManagedObjectContext& context,
                                              bool mark);
