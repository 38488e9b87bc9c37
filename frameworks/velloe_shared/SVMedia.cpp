#include "velloe_shared/SVMedia.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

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

// What marks a pending media file, followed by the writer's process id.
constexpr const char* kPendingMarker = ".velloe-pending-";

std::mutex& pendingMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The pending files of this process's live media objects.
std::set<std::string>& pendingFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

// Pending files of this process written without being forced to disk yet.
std::set<std::string>& unflushedFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

// Every process that writes media first leaves a mark in the media folder's writers folder: an
// empty file named by its process id. Only a writer that is gone can have left pending files, so
// the clean-up walks the media folders only when a mark is of a process that is gone (or this
// process dropped a pending file of its own), rather than at every save: the cost of a save then
// does not grow with the media the store holds. A media folder without a writers folder is from
// before the marks, or was never cleaned: it is walked once, and then has one.
constexpr const char* kWritersFolder = ".writers";

// Whether this process let go of a pending file of its own that no save moved into place (under
// pendingMutex()).
bool& droppedOwnPendingFile() {
    static bool dropped = false;
    return dropped;
}

// The process id a name begins with: the whole name, or (`orBeforeDot`) followed by a "." and more.
std::optional<pid_t> processIDIn(std::string_view name, bool orBeforeDot = false) {
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    const bool whole = end == name.data() + name.size();
    if (parsed != std::errc() || pid <= 0 || !(whole || (orBeforeDot && *end == '.')))
        return std::nullopt;
    return pid;
}

bool processIsGone(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Leaves this process's mark in the media folder, once per folder, before its first pending file.
std::expected<void, NSError> markAsWriter(const std::filesystem::path& mediaDirectory) {
    static auto* marked = new std::set<std::string>;
    std::lock_guard lock(pendingMutex());
    if (marked->contains(mediaDirectory.string()))
        return {};
    const auto writers = mediaDirectory / kWritersFolder;
    std::error_code error;
    std::filesystem::create_directories(writers, error);
    const auto mark = writers / std::to_string(::getpid());
    int fd = error ? -1 : ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(mediaError("The media folder cannot be marked as written to."));
    ::close(fd);
    marked->insert(mediaDirectory.string());
    return {};
}

// Forces every unflushed pending file to disk: one sync of the file system they are on, else
// each file on its own.
void flushUnflushedFiles(const std::string& anyOfThem) {
    std::lock_guard lock(pendingMutex());
    auto& files = unflushedFiles();
    if (files.empty())
        return;
    const std::string folder = std::filesystem::path(anyOfThem).parent_path().string();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        for (const auto& path : files) {
            int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (file < 0 || ::fsync(file) != 0)
                SVStoreSupport::coreDataLog().error("Cannot force a media file to disk {path: %@}", path);
            if (file >= 0)
                ::close(file);
        }
    files.clear();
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
                          const std::shared_ptr<SVAttachment>& attachment, SVMediaDurability durability) {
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
    if (auto written = media->writeData(data, durability); !written) {
        attachment->setMedia(nullptr);
        context->deleteObject(media);
        return std::unexpected(written.error());
    }
    return media;
}

std::expected<std::shared_ptr<SVMedia>, NSError>
SVMedia::newMediaWithFileURL(const NSURL& fileURL, const std::shared_ptr<SVAttachment>& attachment) {
    if (!fileURL.isFileURL())
        return std::unexpected(mediaError("The file cannot be read: " + fileURL.absoluteString()));
    auto data = NSDataWithContentsOfPlainFile(fileURL.path(), SVAttachmentFileReadingOptions());
    if (!data)
        return std::unexpected(mediaError("The file cannot be read: " + fileURL.path() + " (" +
                                              NSFileErrorReason(data.error()) + ")",
                                          data.error()));
    return newMediaWithData(*data, fileURL.lastPathComponent(), attachment);
}

std::string SVMedia::filename() const {
    return stringValueForKey(K::filename).value_or("file");
}

std::shared_ptr<SVAttachment> SVMedia::attachment() const {
    return relatedObject<SVAttachment>(K::attachment);
}

namespace {
// Media of the in-memory account (archive previews) stay out of the store's folder: they live in
// a temporary folder of this process.
// The media of the preview's in-memory account live in a folder of this process alone: made once
// with a name no other process can have chosen first (mode 0700), and removed as the process ends,
// so previews leave nothing behind and never write into the user's store.
std::optional<std::filesystem::path> previewMediaDirectory() {
    struct Folder {
        std::optional<std::filesystem::path> path;
        Folder() {
            std::error_code error;
            const auto temporary = std::filesystem::temp_directory_path(error);
            std::string pattern =
                ((error ? std::filesystem::path("/tmp") : temporary) / "velloe-preview-media-XXXXXX")
                    .string();
            if (::mkdtemp(pattern.data()))
                path = pattern;
        }
        ~Folder() {
            std::error_code error;
            if (path)
                std::filesystem::remove_all(*path, error);
        }
    };
    static Folder folder;
    return folder.path;
}

bool belongsToInMemoryAccount(const SVMedia& media) {
    auto attachment = media.attachment();
    auto note = attachment ? attachment->note() : nullptr;
    auto account = note ? note->account() : nullptr;
    return account && account->isInMemoryAccount();
}
} // namespace

namespace {
std::map<std::string, std::vector<SVUnstoredFile>>& unstoredFiles() {
    static auto* files = new std::map<std::string, std::vector<SVUnstoredFile>>;
    return *files;
}
} // namespace

void SVRecordUnstoredFile(const SVNote& note, std::string name, const NSError& why) {
    std::lock_guard lock(pendingMutex());
    unstoredFiles()[note.identifier()].push_back({std::move(name), NSFileErrorReason(why)});
}

std::vector<SVUnstoredFile> SVTakeUnstoredFiles(const SVNote& note) {
    std::lock_guard lock(pendingMutex());
    auto found = unstoredFiles().find(note.identifier());
    if (found == unstoredFiles().end())
        return {};
    auto files = std::move(found->second);
    unstoredFiles().erase(found);
    return files;
}

std::expected<void, NSError> SVMediaFolderTakesFilesOfNote(const SVNote& note) {
    auto context = note.managedObjectContext();
    if (!context)
        return std::unexpected(mediaError("The note is not in a store."));
    std::filesystem::path folder;
    if (auto account = note.account(); account && account->isInMemoryAccount()) {
        auto preview = previewMediaDirectory();
        if (!preview)
            return std::unexpected(mediaError("The media has no place in the store."));
        folder = *preview;
    } else {
        folder = SVMedia::mediaDirectoryForContext(*context);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(mediaError("The media folder cannot be made: " + error.message()));
    return markAsWriter(folder);
}

std::optional<std::string> SVMedia::finalPath() const {
    auto context = managedObjectContext();
    std::string identifier = this->identifier();
    if (!context || !SVStoreLocation::isSafePathComponent(identifier))
        return std::nullopt;
    std::filesystem::path directory;
    if (belongsToInMemoryAccount(*this)) {
        auto preview = previewMediaDirectory();
        if (!preview)
            return std::nullopt;
        directory = *preview;
    } else {
        directory = mediaDirectoryForContext(*context);
    }
    return (directory / identifier / SVStoreSupport::sanitizedFilename(filename(), "file")).string();
}

std::optional<NSURL> SVMedia::mediaURL() const {
    if (!_pendingPath.empty())
        return NSURL::fileURLWithPath(_pendingPath);
    auto path = finalPath();
    if (!path)
        return std::nullopt;
    return NSURL::fileURLWithPath(*path);
}

void SVMedia::setPendingPath(std::string path) {
    if (path == _pendingPath)
        return;
    std::lock_guard lock(pendingMutex());
    if (!_pendingPath.empty()) {
        pendingFiles().erase(_pendingPath);
        unflushedFiles().erase(_pendingPath);
        // Replaced by a file of another name before any save moved it: left for the clean-up.
        if (!path.empty())
            droppedOwnPendingFile() = true;
    }
    _pendingPath = std::move(path);
    if (!_pendingPath.empty())
        pendingFiles().insert(_pendingPath);
}

SVMedia::~SVMedia() {
    // A pending file that was never saved stays for the next clean-up; this process no longer
    // claims it.
    std::lock_guard lock(pendingMutex());
    if (!_pendingPath.empty()) {
        pendingFiles().erase(_pendingPath);
        unflushedFiles().erase(_pendingPath);
        droppedOwnPendingFile() = true;
    }
}

size_t SVMedia::removeLeftoverPendingFiles(NSManagedObjectContext& context) {
    const std::string mediaDirectory = mediaDirectoryForContext(context);
    std::error_code error;
    if (!std::filesystem::is_directory(mediaDirectory, error))
        return 0;
    const auto writers = std::filesystem::path(mediaDirectory) / kWritersFolder;
    bool walk = !std::filesystem::is_directory(writers, error);
    std::vector<std::pair<std::filesystem::path, pid_t>> goneWriters;
    if (!walk) {
        for (std::filesystem::directory_iterator it(writers, error), end; !error && it != end;
             it.increment(error)) {
            auto pid = processIDIn(it->path().filename().string());
            if (pid && processIsGone(*pid))
                goneWriters.emplace_back(it->path(), *pid);
        }
        walk = !goneWriters.empty() || error;
        error.clear();
    }
    {
        std::lock_guard lock(pendingMutex());
        walk = walk || droppedOwnPendingFile();
        droppedOwnPendingFile() = false;
    }
    if (!walk)
        return 0;
    size_t removed = 0;
    std::set<std::filesystem::path> folders;
    for (auto it = std::filesystem::recursive_directory_iterator(
             mediaDirectory, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path() == writers) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(error)) {
            folders.insert(it->path());
            continue;
        }
        const std::string name = it->path().filename().string();
        auto marker = name.rfind(kPendingMarker);
        if (marker == std::string::npos)
            continue;
        // A writer killed while writing leaves its atomic write's own temporary file: the pending
        // name with a "." and random letters after it.
        auto writer = processIDIn(std::string_view(name).substr(marker + std::strlen(kPendingMarker)), true);
        if (!writer)
            continue;
        const pid_t pid = *writer;
        bool abandoned;
        if (pid == ::getpid()) {
            std::lock_guard lock(pendingMutex());
            abandoned = !pendingFiles().contains(it->path().string());
        } else {
            abandoned = processIsGone(pid);
        }
        if (!abandoned)
            continue;
        // The saved media of this folder, with the file the pending one was to become.
        auto media = mediaWithIdentifier(it->path().parent_path().filename().string(), context);
        auto place = media ? media->finalPath() : std::nullopt;
        if (place && std::filesystem::path(*place).filename() == name.substr(0, marker) &&
            !std::filesystem::exists(*place, error)) {
            std::filesystem::rename(it->path(), *place, error);
        } else if (std::filesystem::remove(it->path(), error)) {
            ++removed;
        }
        error.clear();
    }
    // Folders a killed writer made and left empty (deepest first).
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code ignored;
        if (std::filesystem::is_empty(*folder, ignored))
            std::filesystem::remove(*folder, ignored);
    }
    // What the writers that are gone left is cleared: their marks go (each checked once more, so
    // that a new process given the same id since keeps its mark), and a folder walked for the
    // first time gets its writers folder.
    for (const auto& [mark, pid] : goneWriters) {
        std::error_code ignored;
        if (processIsGone(pid))
            std::filesystem::remove(mark, ignored);
    }
    std::error_code ignored;
    std::filesystem::create_directories(writers, ignored);
    if (removed > 0)
        SVStoreSupport::coreDataLog().info("Removed leftover media files {count: %@}",
                                           std::to_string(removed));
    return removed;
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
    auto before = finalPath();
    setValue(std::string(kSealedMediaFilename), K::filename);
    auto written = writeData(clearBytes);
    if (!written)
        return written;
    // The file in the clear goes once the sealed one is recorded.
    if (auto after = finalPath(); before && after && *before != *after)
        _fileToRemoveOnSave = *before;
    return {};
}

std::expected<void, NSError> SVMedia::writeData(const NSData& data, SVMediaDurability durability) {
    auto place = finalPath();
    if (!place)
        return std::unexpected(mediaError("The media has no place in the store."));
    // Written beside its place; the save moves it there.
    auto pending = *place + kPendingMarker + std::to_string(::getpid());
    const auto folder = std::filesystem::path(*place).parent_path();
    std::error_code error;
    const bool madeFolder = !std::filesystem::exists(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(mediaError("The media folder cannot be made: " + error.message()));
    // A write that fails leaves no folder of its own behind in the store's media (it would stay
    // there empty, since no save records it); one that was there already stays.
    auto failed = [&](NSError why) -> std::expected<void, NSError> {
        if (madeFolder) {
            std::error_code ignored;
            std::filesystem::remove(folder, ignored); // only while empty
        }
        return std::unexpected(std::move(why));
    };
    // <media>/<identifier>/<file>: the mark goes in <media>, before the file can be left behind.
    if (auto marked = markAsWriter(folder.parent_path()); !marked)
        return failed(marked.error());
    std::optional<NSData> sealed;
    if (isPasswordProtected()) {
        auto note = sealingNote(*this);
        if (!note)
            return failed(mediaError("The media's note is gone."));
        auto result = SVCryptor::sealDetachedData(note->identifier(), note->cryptoRecord(), data);
        if (!result)
            return failed(mediaError("The media of a locked note cannot be sealed.", result.error()));
        sealed = std::move(*result);
    }
    // The pending name is this process's alone and no reader takes it for the media before the
    // save, so a file flushed with the save needs no write-and-rename of its own.
    const bool flushWithSave = durability == SVMediaDurability::withSave && !sealed;
    auto written = NSDataWriteToFile(sealed ? *sealed : data, pending, !flushWithSave);
    if (!written)
        return failed(mediaError("The media file cannot be written.", written.error()));
    setPendingPath(pending);
    {
        std::lock_guard lock(pendingMutex());
        if (flushWithSave)
            unflushedFiles().insert(pending);
        else
            unflushedFiles().erase(pending);
    }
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
    // The bytes reach the disk before the row that names them is committed.
    if (!_pendingPath.empty()) {
        bool unflushed = false;
        {
            std::lock_guard lock(pendingMutex());
            unflushed = unflushedFiles().contains(_pendingPath);
        }
        if (unflushed)
            flushUnflushedFiles(_pendingPath);
    }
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
    if (!_pendingPath.empty()) {
        // The save recorded the new contents: they take their place.
        auto place = finalPath();
        std::error_code error;
        if (place)
            std::filesystem::rename(_pendingPath, *place, error);
        if (!place || error) {
            SVStoreSupport::coreDataLog().error("Cannot move a media file into place {media: %@}",
                                                identifier());
        } else {
            setPendingPath({});
        }
    }
    if (!_fileToRemoveOnSave.empty()) {
        std::error_code error;
        std::filesystem::remove(_fileToRemoveOnSave, error);
        _fileToRemoveOnSave.clear();
    }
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

// The constants SVMedia.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVMediaEntityName = "SVMedia";
