#pragma once
// The note pasteboard type and its payload: a note text (serialised with its stored attributes)
// together with an SVDataPersister that carries the data of the text's attachments. The note
// text view writes it when it copies and reads it when it pastes or takes a drop; the table
// pasteboard reads it too.
//
// Payload bytes (persistenceData, versioned, little endian):
//   "SVNP" u16 version, u64 length + the serialised text, u64 length + the persister's bytes.
// The serialised text is the note text document of TTMergeableAttributedString.
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "velloe_shared/SVDataPersister.h"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVNote;

extern const std::string SVNotePasteboardUTI;

class SVNotePasteboardData : public NSObject {
public:
    // initWithAttributedStringData:dataPersister:
    SVNotePasteboardData(NSData attributedStringData, std::shared_ptr<SVDataPersister> dataPersister)
        : _attributedStringData(std::move(attributedStringData)), _dataPersister(std::move(dataPersister)) {}
    [[nodiscard]] static std::shared_ptr<SVNotePasteboardData>
    make(NSData attributedStringData, std::shared_ptr<SVDataPersister> dataPersister) {
        return std::make_shared<SVNotePasteboardData>(std::move(attributedStringData),
                                                      std::move(dataPersister));
    }

    const NSData& attributedStringData() const { return _attributedStringData; }
    // Never nullptr for a payload read back (an empty persister when none was written).
    std::shared_ptr<SVDataPersister> dataPersister() const { return _dataPersister; }

    // The bytes that go on the pasteboard under SVNotePasteboardUTI.
    NSData persistenceData() const;
    // The payload of such bytes; nullptr for anything malformed or of a newer version.
    static std::shared_ptr<SVNotePasteboardData> pasteboardDataFromPersistenceData(const NSData& data);

private:
    NSData _attributedStringData;
    std::shared_ptr<SVDataPersister> _dataPersister;
};

// ---- Serialising note text for the pasteboard ----

// Flags of TT_serializeWithFlags.
enum : uint32_t {
    // Record the data of every attachment of the text in the data persister.
    TTSerializationFlagPersistAttachments = 1,
};

// The text in the note text model's form (stored attributes; attachments as TTAttachment
// values) as a note text document. With TTSerializationFlagPersistAttachments, each attachment
// the text refers to is looked up in `context` and recorded in `dataPersister`. Runs on the
// context's queue.
NSData TT_serializeWithFlags(const NSAttributedString& text, uint32_t flags,
                             const std::shared_ptr<SVDataPersister>& dataPersister,
                             const std::shared_ptr<NSManagedObjectContext>& context);

// Errors of TT_attributedStringWithData (domain SVNotePasteboardErrorDomain).
extern const NSErrorDomain SVNotePasteboardErrorDomain;
// userInfo key of SVNotePasteboardErrorAttachmentsNotSupportedForPasswordProtectedNote: how many
// attachments cannot go into the locked note (unsigned integer).
extern const std::string SVErrorAttachmentCountKey;
enum : int64_t {
    SVNotePasteboardErrorMalformedData = 200,
    // The note cannot take that many more attachments.
    SVNotePasteboardErrorAttachmentLimitExceeded = 202,
    // Attachments of types a locked note cannot hold.
    SVNotePasteboardErrorAttachmentsNotSupportedForPasswordProtectedNote = 205,
};

// The text of a note text document, in the note text model's form. With a note, every
// attachment of the text becomes a new attachment of that note made from the persister's record
// (attachment characters with no record are left out); the note's attachment limit and, for a
// locked note, the types it can hold (of every record and of its gallery pages) are checked
// first and nothing is made when they fail.
// Without a note the attachment values refer to the attachments the text was copied from.
// Malformed bytes answer SVNotePasteboardErrorMalformedData. Runs on the note's context queue.
[[nodiscard]] std::expected<NSAttributedString, NSError>
TT_attributedStringWithData(const NSData& data, const std::shared_ptr<SVDataPersister>& dataPersister,
                            const std::shared_ptr<SVNote>& createNewAttachmentsInNote);

// ---- Values the store keeps about notes and attachments while pasting ----

// Pasted media larger than this (bytes) is added to the note in the background.
inline constexpr uint64_t kSVMaxBytesBeforeBackgroundMediaCreation = 5ull * 1024 * 1024;

// The text of a table's cells in reading order (its table's joined attributed string over all
// columns and rows), read from the table attachment's record. The table code, which owns the
// table's data format, registers the reader; without one, or for a record without a readable
// table, there is no text (nullopt). A table too large to read (past the table code's cell limit)
// is an error, before its cells are read: the caller refuses what it was doing with it.
using SVTableTextReader = std::function<std::expected<std::optional<NSAttributedString>, NSError>(
    const SVPersistedAttachment& table)>;
void SVRegisterTableTextReader(SVTableTextReader reader);
[[nodiscard]] std::expected<std::optional<NSAttributedString>, NSError>
SVTableJoinedAttributedString(const SVPersistedAttachment& table);
