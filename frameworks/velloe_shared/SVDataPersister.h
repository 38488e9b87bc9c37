#pragma once
// Carries the data of a text's attachments along with the text when the text leaves its note
// (copied to the pasteboard): for each attachment the text refers to, its kind, titles, size,
// link, metadata, its own data (a table's or drawing's document), its media file's bytes and
// name, and its gallery pages; for each inline attachment its type and texts. Reading the text
// back into a note makes new attachments from these records (see SVNotePasteboardData.h).
//
// Byte form (versioned, little endian): "SVDP" u16 version, u8 flags (bit 0: for the
// pasteboard), an optional object identifier, then the records. Reading never trusts a count or
// a length: malformed bytes are an error, never a crash or a partial persister.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;
class SVAttachment;
class SVInlineAttachment;

extern const NSErrorDomain SVDataPersisterErrorDomain;
enum : int64_t {
    SVDataPersisterErrorMalformed = 1,          // the bytes are no persister of ours
    SVDataPersisterErrorUnsupportedVersion = 2, // written by a newer version
};

// What is kept of one attachment or inline attachment.
struct SVPersistedAttachment {
    std::string identifier; // the identifier in the note it was copied from
    std::string typeUTI;
    bool isInline = false;
    // Attachments
    int16_t attachmentType = 0;
    std::optional<std::string> title;
    std::optional<std::string> userTitle;
    std::optional<std::string> summary;
    std::optional<std::string> urlString;
    NSDictionary metadata; // plain values only
    NSSize size{};
    int16_t orientation = 0;
    std::optional<NSData> mergeableData;
    std::optional<std::string> mediaFilename;
    std::optional<NSData> mediaData;
    std::vector<SVPersistedAttachment> subAttachments; // gallery pages, in order
    // Inline attachments
    std::optional<std::string> altText;
    std::optional<std::string> tokenContentIdentifier;

    bool operator==(const SVPersistedAttachment&) const = default;
};

class SVDataPersister : public NSObject {
public:
    // initWithObjectIdentifier:forPasteboard: the identifier of the note the data comes from
    // (nullopt when there is none).
    SVDataPersister(std::optional<std::string> objectIdentifier, bool forPasteboard)
        : _objectIdentifier(std::move(objectIdentifier)), _forPasteboard(forPasteboard) {}
    [[nodiscard]] static std::shared_ptr<SVDataPersister> make(std::optional<std::string> objectIdentifier,
                                                               bool forPasteboard) {
        return std::make_shared<SVDataPersister>(std::move(objectIdentifier), forPasteboard);
    }

    const std::optional<std::string>& objectIdentifier() const { return _objectIdentifier; }
    bool isForPasteboard() const { return _forPasteboard; }

    // Records an attachment (with its media and gallery pages) or an inline attachment; a second
    // call for the same identifier keeps the first record. Run on the object's context queue.
    void persistAttachment(const SVAttachment& attachment);
    void persistInlineAttachment(const SVInlineAttachment& attachment);
    void addRecord(SVPersistedAttachment record);
    // The record kept for an identifier; nullptr when there is none.
    const SVPersistedAttachment* recordForIdentifier(const std::string& identifier) const;
    const std::map<std::string, SVPersistedAttachment>& records() const { return _records; }

    NSData serializedData() const;
    // Drops the attachment data the persister carries (once the text it came with has arrived).
    void deleteDataFiles();
    [[nodiscard]] static std::expected<std::shared_ptr<SVDataPersister>, NSError>
    fromData(const NSData& data);

private:
    std::optional<std::string> _objectIdentifier;
    bool _forPasteboard = false;
    std::map<std::string, SVPersistedAttachment> _records;
};
