#pragma once
// An attachment of a note of the older store. Its bytes live in a file of their own under the
// store's attachment folder (HTMLAttachments/<identifier>/<filename>); the note's HTML refers to
// it as "cid:<contentIdentifier>".
#include "coredata/NSManagedObject.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "velloe_html/Forward.h"
#include <expected>
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;

class NFAttachment final : public NSManagedObject {
public:
    static std::shared_ptr<NFAttachment> attachmentWithIdentifier(const std::string& identifier,
                                                                  NSManagedObjectContext& context);
    // A new attachment of the note. `filename` must be a plain file name (no folders).
    static std::shared_ptr<NFAttachment> newAttachmentInNote(const std::shared_ptr<NFNote>& note,
                                                             const std::string& filename,
                                                             const std::string& mimeType);

    std::string identifier() const;
    std::string filename() const;
    std::string mimeType() const;
    // What the note's HTML names the attachment by (without "cid:"); unique within the note.
    // A fresh UUID unless set.
    std::string contentIdentifier() const;
    void setContentIdentifier(const std::string& contentIdentifier);
    int64_t fileSize() const;

    std::shared_ptr<NFNote> note() const;

    // The file of the attachment's bytes in a store folder; nullopt when the stored name is not a
    // plain file name.
    std::optional<std::string> filePathInStoreDirectory(const std::string& storeDirectory) const;
    // Writes the bytes into the store folder and records their size.
    [[nodiscard]] std::expected<void, NSError> writeData(const NSData& data,
                                                         const std::string& storeDirectory);
    std::optional<NSData> readData(const std::string& storeDirectory) const;

    std::string description() const override;

protected:
    void awakeFromInsert() override;
};
