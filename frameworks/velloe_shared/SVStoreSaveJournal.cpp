/*
 * Makes a save into two stores hold in both or be undone. A journal file names a token, the second
 * store, and the files and objects being added; recovery looks for the token in the second store's
 * metadata. If it is there, the journal goes; if not, the recorded objects and files are deleted
 * first. This works only when the records are written before the first store is saved, and the
 * second store is saved last, with the token. finish() ends the pair, and begin() settles a
 * leftover journal before it starts a new one.
 */
#include "velloe_shared/SVStoreSaveJournal.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A journal names a few objects and files per note: a bigger file is not one of ours.
constexpr off_t kMaximumJournalSize = 256 * 1024 * 1024;

std::mutex& liveMutex() {
    static std::mutex mutex;
    return mutex;
}
// The journals of pairs this process is writing now: not to be settled under its feet.
std::set<std::string>& liveJournals() {
    // Never freed, so a journal destroyed late at exit still finds the set.
    static auto* journals = new std::set<std::string>;
    return *journals;
}

NSError journalError(const std::string& what, int code = 0) {
    std::string description = what;
    if (code != 0)
        description += std::string(": ") + std::strerror(code);
    return NSError::withDescription(NSCocoaErrorDomain, NSFileWriteUnknownError, description);
}

std::string journalPath(const std::string& storeDirectory) {
    return (std::filesystem::path(storeDirectory) / kSVStoreSaveJournalFilename).string();
}

// A path relative to the store folder whose every component is a plain name: what a journal
// may name (it is a file in the folder, and anyone who can write there can write it).
bool isSafeRelativePath(const std::string& relative) {
    // "Media/a.png" passes; "../a.png", "/a.png" and "Media/" do not, the last because a trailing
    // slash yields an empty component.
    std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute())
        return false;
    for (auto& component : path) {
        if (!SVStoreLocation::isSafePathComponent(component.string()))
            return false;
    }
    return true;
}

// An empty token means that no whole first record was found. Paths and URIs are kept in the order
// they were recorded.
struct JournalContents {
    std::string token;
    std::string second;
    std::vector<std::string> files;
    std::vector<std::string> objects;
};

// The journal's records; a line that is not a whole record (the last one of a writer killed while
// appending) is skipped. nullopt when the file cannot be read as a journal.
std::expected<std::optional<JournalContents>, NSError> readJournal(const std::string& path) {
    // No file means nothing to settle and gives an empty optional. A symbolic link under this name
    // is not followed and ends in an error.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<JournalContents>();
        return std::unexpected(journalError("The store's save journal cannot be read", errno));
    }
    struct stat info {};
    // Checked before the size is used to allocate the text below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaximumJournalSize) {
        ::close(fd);
        return std::unexpected(journalError("The store's save journal is not a journal"));
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // The file may have become shorter since its size was taken; without the cut, the zero bytes
    // left over would count as text.
    text.resize(done);

    JournalContents contents;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a record is whole once its line break is written
        auto record = NSJSONValue::parse(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (!record || !record->isObject())
            continue;
        auto field = [&](const char* key) -> std::optional<std::string> {
            const NSJSONValue* found = record->find(key);
            if (!found || !found->isString())
                return std::nullopt;
            return found->string();
        };
        // The first token wins. A record without one of these three keys is passed over, such as
        // the {"objects":0} that recordInsertedObjects() writes for an empty list.
        if (auto token = field("token"); token && contents.token.empty()) {
            contents.token = *token;
            contents.second = field("second").value_or("");
        } else if (auto file = field("file")) {
            contents.files.push_back(*file);
        } else if (auto object = field("object")) {
            contents.objects.push_back(*object);
        }
    }
    return std::optional<JournalContents>(std::move(contents));
}

// Whether the second store's save committed: its metadata holds the token.
std::expected<bool, NSError> secondSaveCommitted(const std::string& storeDirectory,
                                                 const JournalContents& contents) {
    // A missing or unusable name counts as not committed, so recovery goes on to undo the pair.
    if (!SVStoreLocation::isSafePathComponent(contents.second))
        return false;
    const auto path = (std::filesystem::path(storeDirectory) / contents.second).string();
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return false;
    // Unreadable metadata is an error and not a "no": a "no" would delete objects of a save that
    // may have held.
    auto metadata = NSPersistentStoreCoordinator::metadataForPersistentStoreOfType(NSSQLiteStoreType, path);
    if (!metadata)
        return std::unexpected(metadata.error());
    auto found = metadata->find(kSVStoreSaveJournalTokenKey);
    // Each journal has a fresh UUID as its token, so one left in the metadata by an earlier pair
    // does not match.
    return found != metadata->end() && found->second.string() == contents.token;
}

// Deletes the recorded objects of the first store that are there, in one save.
std::expected<size_t, NSError> deleteRecordedObjects(const JournalContents& contents,
                                                     NSManagedObjectContext& context) {
    // The block may write to this local by reference because the call returns only after the block
    // has run.
    std::expected<size_t, NSError> result = size_t{0};
    context.performBlockAndWait([&] {
        auto coordinator = context.persistentStoreCoordinator();
        if (!coordinator) {
            result = std::unexpected(journalError("The note store is not open"));
            return;
        }
        size_t deleted = 0;
        for (auto& uri : contents.objects) {
            auto objectID = coordinator->managedObjectIDForURIRepresentation(uri);
            // An object that is not there is no failure: the writer may have stopped before the
            // first save, or an earlier recovery may have deleted it already. This lets the undo
            // be repeated.
            if (!objectID)
                continue;
            auto object = context.existingObjectWithID(objectID);
            if (object && *object && !(*object)->isDeleted()) {
                context.deleteObject(*object);
                ++deleted;
            }
        }
        if (!context.hasChanges()) {
            result = deleted;
            return;
        }
        // Save and rollback cover the whole context, so other unsaved changes in it would be saved
        // or lost along with the deletions. Hand in a context that has none.
        if (auto saved = context.save(); !saved) {
            context.rollback();
            result = std::unexpected(saved.error());
            return;
        }
        result = deleted;
    });
    return result;
}

} // namespace

std::expected<SVStoreSaveJournal, NSError> SVStoreSaveJournal::begin(const std::string& storeDirectory,
                                                                     const std::string& secondStoreFilename,
                                                                     NSManagedObjectContext& firstContext) {
    if (!SVStoreLocation::isSafePathComponent(secondStoreFilename))
        return std::unexpected(journalError("The second store is not a file of the store folder"));
    // Has to come before the file is made, because O_EXCL refuses a leftover journal. If this
    // process is still writing a pair in the same folder, recovery leaves that journal alone and
    // the open below fails, so two pairs never share one file.
    if (auto recovered = recoverIfNeeded(storeDirectory, firstContext); !recovered)
        return std::unexpected(recovered.error());
    const std::string path = journalPath(storeDirectory);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(journalError("The store's save journal cannot be made", errno));
    {
        std::lock_guard lock(liveMutex());
        liveJournals().insert(path);
    }
    SVStoreSaveJournal journal(storeDirectory, path, NSUUID().UUIDString(), fd);
    NSJSONValue record{{"second", secondStoreFilename}, {"token", journal._token}};
    // Synced, so that the token is on disk before the caller writes anything the journal has to
    // undo. On failure finish() removes the file, which would otherwise wait for recovery.
    if (auto written = journal.append(record.dump(), true); !written) {
        journal.finish();
        return std::unexpected(written.error());
    }
    return journal;
}

// Leaves the source with no descriptor and no path, so its destructor neither closes the file nor
// takes the journal off the live set while the new owner uses it.
SVStoreSaveJournal::SVStoreSaveJournal(SVStoreSaveJournal&& other) noexcept
    : _directory(std::move(other._directory)), _path(std::move(other._path)), _token(std::move(other._token)),
      _fd(std::exchange(other._fd, -1)) {
    other._path.clear();
}

// Leaves the file on disk: a journal dropped without finish() stays for recoverIfNeeded(), which
// may now settle it even in this process.
SVStoreSaveJournal::~SVStoreSaveJournal() {
    if (_fd >= 0)
        ::close(_fd);
    if (!_path.empty()) {
        std::lock_guard lock(liveMutex());
        liveJournals().erase(_path);
    }
}

std::expected<void, NSError> SVStoreSaveJournal::append(const std::string& line, bool sync) {
    if (_fd < 0)
        return std::unexpected(journalError("The store's save journal is closed"));
    // The line break goes last, so a record cut off by a kill lacks it and readJournal() ignores
    // it.
    const std::string record = line + "\n";
    size_t done = 0;
    while (done < record.size()) {
        ssize_t wrote = ::write(_fd, record.data() + done, record.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return std::unexpected(journalError("The store's save journal cannot be written", errno));
        done += static_cast<size_t>(wrote);
    }
    // A kill loses nothing written; a power cut must not lose what precedes the first save.
    if (sync && ::fsync(_fd) != 0)
        return std::unexpected(journalError("The store's save journal cannot be written", errno));
    return {};
}

std::expected<void, NSError> SVStoreSaveJournal::recordFile(const std::string& path) {
    std::error_code error;
    // With the store in "/s", "/s/Media/a" becomes "Media/a", while "/t/a" becomes "../t/a" and is
    // refused.
    auto relative = std::filesystem::path(path).lexically_relative(_directory).lexically_normal().string();
    if (!isSafeRelativePath(relative))
        return std::unexpected(journalError("A file outside the store folder cannot be recorded: " + path));
    // JSON text holds UTF-8 only: a name that is not would be recorded altered and never found again.
    if (!NSIsValidUTF8(relative))
        return std::unexpected(journalError("A file whose name is not UTF-8 cannot be recorded: " + path));
    // No sync here: the one in recordInsertedObjects() covers the whole file, and with it the file
    // records before it. Files therefore have to be recorded first.
    return append(NSJSONValue{{"file", relative}}.dump(), false);
}

// Joins all records into one append, so there is one sync however many objects there are. Call it
// before the first store is saved; objects saved without a record could not be undone.
std::expected<void, NSError> SVStoreSaveJournal::recordInsertedObjects(const std::vector<std::string>& uris) {
    std::string lines;
    for (auto& uri : uris) {
        if (!lines.empty())
            lines += "\n";
        lines += NSJSONValue{{"object", uri}}.dump();
    }
    // Even with no objects something is appended, because the sync has to bring the earlier file
    // records to disk.
    if (lines.empty())
        return append(NSJSONValue{{"objects", 0}}.dump(), true);
    return append(lines, true);
}

void SVStoreSaveJournal::finish() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    // A second call, or one on a journal that was moved from, ends here.
    if (_path.empty())
        return;
    ::unlink(_path.c_str());
    // The path leaves the live set only after the file is gone, so no recovery in this process can
    // pick up a pair that is just ending.
    std::lock_guard lock(liveMutex());
    liveJournals().erase(_path);
    _path.clear();
}

// True means a journal was settled, by keeping or by undoing the pair. False means there was none,
// or that this process is still writing it. On an error the journal stays, so the next call tries
// again.
std::expected<bool, NSError> SVStoreSaveJournal::recoverIfNeeded(const std::string& storeDirectory,
                                                                 NSManagedObjectContext& firstContext) {
    const std::string path = journalPath(storeDirectory);
    {
        std::lock_guard lock(liveMutex());
        if (liveJournals().contains(path))
            return false;
    }
    auto contents = readJournal(path);
    if (!contents)
        return std::unexpected(contents.error());
    if (!*contents)
        return false;
    auto& journal = **contents;
    auto& log = SVStoreSupport::coreDataLog();
    if (journal.token.empty()) {
        // Killed before its first record: nothing was written yet.
        ::unlink(path.c_str());
        return true;
    }
    auto committed = secondSaveCommitted(storeDirectory, journal);
    if (!committed) {
        log.error("Cannot tell whether an interrupted save held: %@", committed.error().description());
        return std::unexpected(committed.error());
    }
    if (*committed) {
        log.info("An interrupted save into both stores held; its journal goes");
        ::unlink(path.c_str());
        return true;
    }
    // Objects go before files: if their deletion fails, the files they may refer to are still
    // there. The journal goes last, so a kill in between only makes the next recovery repeat the
    // steps.
    auto deleted = deleteRecordedObjects(journal, firstContext);
    if (!deleted) {
        log.error("Cannot undo an interrupted save: %@", deleted.error().description());
        return std::unexpected(deleted.error());
    }
    size_t removed = 0;
    for (auto& file : journal.files) {
        // One unusable path is passed over and does not keep the others from being removed.
        if (!isSafeRelativePath(file))
            continue;
        std::error_code error;
        removed +=
            std::filesystem::remove_all(std::filesystem::path(storeDirectory) / file, error) > 0 ? 1 : 0;
    }
    log.info("Undid an interrupted save into both stores {objects: %@, files: %@}", std::to_string(*deleted),
             std::to_string(removed));
    ::unlink(path.c_str());
    return true;
}

// The constants SVStoreSaveJournal.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVStoreSaveJournalFilename = "NoteStoreSaveJournal";
// Has to keep its text: under another key, the token of a pair that held would not be found, and
// recovery would undo that pair.
VELLOE_CONSTANT_INIT const std::string kSVStoreSaveJournalTokenKey = "SVStoreSaveJournalToken";
