#include "velloe_shared/SVMedia.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <filesystem>
#include <map>
#include <mutex>

namespace K = SVNoteStoreKey;

namespace {

// Never destroyed: the shared note context can outlive static destruction at process exit and
// unregisters its coordinator then.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<const NSPersistentStoreCoordinator*, std::string>& registry() {
    static auto* map = new std::map<const NSPersistentStoreCoordinator*, std::string>;
    return *map;
}

NSError mediaError(const std::string& description, const std::optional<NSError>& underlying = std::nullopt) {
    NSDictionary info{{NSLocalizedDescriptionKey, NSAny(description)}};
    if (underlying)
        info[NSUnderlyingErrorKey] =
            NSAny(NSError::make(underlying->domain(), underlying->code(), underlying->userInfo()));
    return NSError(SVErrorDomain, SVErrorCodeMediaFile, std::move(info));
}

// The file name of sealed media: the name in the clear could tell what the file is.
constexpr const char* kSealedMediaFilename = "Sealed";

std::shared_ptr<SVNote> sealingNote(const SVMedia& media) {
    auto attachment = media.attachment();
    return attachment ? attachment->note() : nullptr;
}

} // namespace

void SVStoreSupport::registerMediaDirectory(const NSPersistentStoreCoordinator* coordinator,
                                            const std::string& directory) {
    std::lock_guard lock(registryMutex());
    registry()[coordinator] = directory;
}

void SVStoreSupport::unregisterMediaDirectory(const NSPersistentStoreCoordinator* coordinator) {
    std::lock_guard lock(registryMutex());
    registry().erase(coordinator);
}

std::string SVStoreSupport::sanitizedFilename(const std::string& name, const std::string& fallback) {
    std::string result;
    for (char c : std::filesystem::path(name).filename().string()) {
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            continue;
        result.push_back(c);
    }
    while (!result.empty() && result.front() == '.')
        result.erase(result.begin());
    if (result.empty())
        return fallback;
    return result;
}

std::string SVMedia::mediaDirectoryForContext(const NSManagedObjectContext& context) {
    auto coordinator = context.persistentStoreCoordinator();
    if (coordinator) {
        {
            std::lock_guard lock(registryMutex());
            auto it = registry().find(coordinator.get());
            if (it != registry().end())
                return it->second;
        }
        for (auto& store : coordinator->persistentStores()) {
            if (store->type() == NSSQLiteStoreType && !store->path().empty()) {
                return (std::filesystem::path(store->path()).parent_path() / "Media").string();
            }
        }
        auto stores = coordinator->persistentStores();
        if (!stores.empty()) {
            return (std::filesystem::temp_directory_path() / ("velloe-media-" + stores.front()->identifier()))
                .string();
        }
    }
    return (std::filesystem::temp_directory_path() / "velloe-media").string();
}

std::shared_ptr<SVMedia> SVMedia::mediaWithIdentifier(const std::string& identifier,
                                                      NSManagedObjectContext& context) {
    return std::dynamic_pointer_cast<SVMedia>(
        cloudObjectWithIdentifier(kSVMediaEntityName, identifier, context));
}

std::expected<std::shared_ptr<SVMedia>, NSError>
SVMedia::newMediaWithData(const NSData& data, const std::string& filename,
                          const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return std::unexpected(mediaError("There is no attachment for the media."));
    auto context = attachment->managedObjectContext();
    if (!context)
        return std::unexpected(mediaError("The attachment is not in a store."));
    auto media = context->insertNewObject<SVMedia>(kSVMediaEntityName);
    if (!media)
        return std::unexpected(mediaError("This store keeps no media."));
    media->setValue(SVStoreSupport::sanitizedFilename(filename, "file"), K::filename);
    attachment->setMedia(media);
    if (auto written = media->writeData(data); !written) {
        attachment->setMedia(nullptr);
        context->deleteObject(media);
        return std::unexpected(written.error());
    }
    return media;
}

std::expected<std::shared_ptr<SVMedia>, NSError>
SVMedia::newMediaWithFileURL(const NSURL& fileURL, const std::shared_ptr<SVAttachment>& attachment) {
    auto data = NSDataWithContentsOfURL(fileURL);
    if (!data)
        return std::unexpected(mediaError("The file cannot be read: " + fileURL.path(), data.error()));
    return newMediaWithData(*data, fileURL.lastPathComponent(), attachment);
}

std::string SVMedia::filename() const {
    return stringValueForKey(K::filename).value_or("file");
}

std::shared_ptr<SVAttachment> SVMedia::attachment() const {
    return relatedObject<SVAttachment>(K::attachment);
}

std::optional<NSURL> SVMedia::mediaURL() const {
    auto context = managedObjectContext();
    std::string identifier = this->identifier();
    if (!context || !SVStoreLocation::isSafePathComponent(identifier))
        return std::nullopt;
    auto path = std::filesystem::path(mediaDirectoryForContext(*context)) / identifier /
                SVStoreSupport::sanitizedFilename(filename(), "file");
    return NSURL::fileURLWithPath(path.string());
}

bool SVMedia::hasFile() const {
    auto url = mediaURL();
    std::error_code error;
    return url && std::filesystem::is_regular_file(url->path(), error);
}

std::optional<NSData> SVMedia::data() const {
    auto url = mediaURL();
    if (!url)
        return std::nullopt;
    auto data = NSDataWithContentsOfURL(*url);
    if (!data)
        return std::nullopt;
    if (isPasswordProtected()) {
        auto note = sealingNote(*this);
        if (!note)
            return std::nullopt;
        auto opened = SVCryptor::openDetachedData(note->identifier(), note->cryptoRecord(), *data);
        if (!opened)
            return std::nullopt;
        return std::move(*opened);
    }
    return std::move(*data);
}

std::expected<void, NSError> SVMedia::sealForLockedNote(const NSData& clearBytes) {
    auto before = mediaURL();
    setValue(std::string(kSealedMediaFilename), K::filename);
    auto written = writeData(clearBytes);
    if (!written)
        return written;
    if (auto after = mediaURL(); before && after && before->path() != after->path()) {
        std::error_code error;
        std::filesystem::remove(before->path(), error);
    }
    return {};
}

std::expected<void, NSError> SVMedia::writeData(const NSData& data) {
    auto url = mediaURL();
    if (!url)
        return std::unexpected(mediaError("The media has no place in the store."));
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(url->path()).parent_path(), error);
    if (error)
        return std::unexpected(mediaError("The media folder cannot be made: " + error.message()));
    std::optional<NSData> sealed;
    if (isPasswordProtected()) {
        auto note = sealingNote(*this);
        if (!note)
            return std::unexpected(mediaError("The media's note is gone."));
        auto result = SVCryptor::sealDetachedData(note->identifier(), note->cryptoRecord(), data);
        if (!result)
            return std::unexpected(mediaError("The media of a locked note cannot be sealed.", result.error()));
        sealed = std::move(*result);
    }
    auto written = NSDataWriteToFile(sealed ? *sealed : data, url->path(), true);
    if (!written)
        return std::unexpected(mediaError("The media file cannot be written.", written.error()));
    _postDidLoad = true;
    updateChangeCount();
    return {};
}

std::optional<uint64_t> SVMedia::fileSize() const {
    auto url = mediaURL();
    std::error_code error;
    if (!url)
        return std::nullopt;
    auto size = std::filesystem::file_size(url->path(), error);
    if (error)
        return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::shared_ptr<SVCloudSyncingObject> SVMedia::parentCloudObject() const {
    return attachment();
}

std::shared_ptr<SVAccount> SVMedia::cloudAccount() const {
    auto attachment = this->attachment();
    return attachment ? attachment->cloudAccount() : nullptr;
}

bool SVMedia::isPasswordProtected() const {
    auto attachment = this->attachment();
    return attachment && attachment->isPasswordProtected();
}

void SVMedia::willSave() {
    SVCloudSyncingObject::willSave();
    if (isInserted())
        _postDidLoad = true;
}

void SVMedia::didSave() {
    SVCloudSyncingObject::didSave();
    if (isDeleted()) {
        if (!_directoryToRemove.empty()) {
            std::error_code error;
            std::filesystem::remove_all(_directoryToRemove, error);
            _directoryToRemove.clear();
        }
        return;
    }
    _directoryToRemove.clear();
    if (_postDidLoad) {
        _postDidLoad = false;
        if (auto objectID = this->objectID())
            SVStoreSupport::post(SVMediaDidLoadNotification, NSAny(objectID));
    }
}

void SVMedia::prepareForDeletion() {
    SVCloudSyncingObject::prepareForDeletion();
    auto url = mediaURL();
    if (url)
        _directoryToRemove = std::filesystem::path(url->path()).parent_path().string();
}
