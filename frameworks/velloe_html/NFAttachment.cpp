/*
 * Creates and finds attachment records and moves their bytes to and from files in the store
 * folder. A record is first made in its note's context; writeData then puts the bytes on disk and
 * records their size. Reading and writing take their path from the same method, so they agree on
 * the place and both refuse unsafe names. Nothing here saves the context, so changes to a record
 * last only once the caller does.
 */
#include "velloe_html/NFAttachment.h"
#include "coredata/CoreData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fmt/format.h>

std::shared_ptr<NFAttachment> NFAttachment::attachmentWithIdentifier(const std::string& identifier,
                                                                     NSManagedObjectContext& context) {
    if (identifier.empty())
        return nullptr;
    NSFetchRequest request(NFEntityNameAttachment);
    request.setPredicate(NSPredicate::keyPathEquals("identifier", identifier));
    request.setFetchLimit(1);
    auto result = context.fetch<NFAttachment>(request);
    return result && !result->empty() ? result->front() : nullptr;
}

std::shared_ptr<NFAttachment> NFAttachment::newAttachmentInNote(const std::shared_ptr<NFNote>& note,
                                                                const std::string& filename,
                                                                const std::string& mimeType) {
    // The record goes into the note's own context, because a relationship can't join objects of
    // two contexts. The filename is checked before the insertion, so a refused name leaves no
    // half-filled record behind.
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!context || !SVStoreLocation::isSafePathComponent(filename))
        return nullptr;
    auto attachment = context->insertNewObject<NFAttachment>(NFEntityNameAttachment);
    if (!attachment)
        return nullptr;
    attachment->setValue(filename, "filename");
    attachment->setValue(mimeType, "mimeType");
    attachment->setRelatedObject("note", note);
    return attachment;
}

void NFAttachment::awakeFromInsert() {
    // One UUID starts out as both values. The identifier names the folder on disk and the content
    // identifier is what the HTML uses, so changing the latter doesn't move the file.
    auto identifier = NSUUID().UUIDString();
    setValue(identifier, "identifier");
    setValue(identifier, "contentIdentifier");
}

std::string NFAttachment::identifier() const {
    return stringValueForKey("identifier").value_or("");
}
std::string NFAttachment::filename() const {
    return stringValueForKey("filename").value_or("");
}
std::string NFAttachment::mimeType() const {
    return stringValueForKey("mimeType").value_or("");
}
std::string NFAttachment::contentIdentifier() const {
    return stringValueForKey("contentIdentifier").value_or("");
}
void NFAttachment::setContentIdentifier(const std::string& contentIdentifier) {
    setValue(contentIdentifier, "contentIdentifier");
}
int64_t NFAttachment::fileSize() const {
    return integerValueForKey("fileSize");
}
std::shared_ptr<NFNote> NFAttachment::note() const {
    return relatedObject<NFNote>("note");
}

std::optional<std::string> NFAttachment::filePathInStoreDirectory(const std::string& storeDirectory) const {
    auto identifier = this->identifier();
    auto filename = this->filename();
    // Both parts come from the store: never let them lead outside the attachment folder.
    if (!SVStoreLocation::isSafePathComponent(identifier) ||
        !SVStoreLocation::isSafePathComponent(filename)) {
        return std::nullopt;
    }
    // With store directory /S, identifier A1 and filename photo.png this gives
    // /S/HTMLAttachments/A1/photo.png. The folder per identifier keeps attachments with equal
    // filenames apart.
    return (std::filesystem::path(storeDirectory) / kNFAttachmentsDirectoryName / identifier / filename)
        .string();
}

std::expected<void, NSError> NFAttachment::writeData(const NSData& data, const std::string& storeDirectory) {
    auto path = filePathInStoreDirectory(storeDirectory);
    if (!path) {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, NSFileWriteInvalidFileNameError,
                                     "The attachment's file name is not a plain file name."));
    }
    auto manager = NSFileManager::defaultManager();
    // The folder belongs to this attachment alone, so the first write has to create it; passing
    // true also creates missing parents and accepts a folder that already exists.
    auto folder = std::filesystem::path(*path).parent_path().string();
    if (auto created = manager->createDirectoryAtPath(folder, true); !created) {
        return std::unexpected(created.error());
    }
    if (!manager->createFileAtPath(*path, data)) {
        return std::unexpected(
            NSError(NSCocoaErrorDomain, NSFileWriteUnknownError, {{NSFilePathErrorKey, NSAny(*path)}}));
    }
    // Set only once the file is written, so a failed write leaves the recorded size as it was.
    setValue(static_cast<int64_t>(data.length()), "fileSize");
    return {};
}

std::optional<NSData> NFAttachment::readData(const std::string& storeDirectory) const {
    auto path = filePathInStoreDirectory(storeDirectory);
    if (!path)
        return std::nullopt;
    // A file that can't be read gives nullopt, just as an unusable name does, so callers can't
    // tell the two apart.
    return NSFileManager::defaultManager()->contentsAtPath(*path);
}

std::string NFAttachment::description() const {
    auto objectID = this->objectID();
    return fmt::format("<NFAttachment: {} {}>", identifier(), objectID ? objectID->URIRepresentation() : "");
}
