#include "archive/SVArchiveExporter.h"

#include "archive/SVArchive.h"
#include "archive/SVArchiveFileWriter.h"
#include "archive/SVArchiveImporter.h"
#include "archive/SVArchiveRecords.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

NSError refusedRemoval(const NSURL& url) {
    NSDictionary info{{NSFilePathErrorKey, NSAny(url.path())},
                      {NSLocalizedDescriptionKey,
                       NSAny("Only a package made by the exporter is removed: \"" + url.path() + "\"")}};
    return NSError(NSCocoaErrorDomain, NSFileWriteNoPermissionError, std::move(info));
}

// A standard UUID text of upper-case hexadecimal digits, as the exporter names its folders.
bool isPackageFolderName(const std::string& name) {
    auto uuid = NSUUID::fromString(name);
    return uuid && uuid->UUIDString() == name;
}

// The mark of a package still being written, beside it in its UUID folder. Its writer holds an
// exclusive flock on it for as long as it writes, and removes it once the package is whole, so a
// mark that anyone can lock was left by an export that died on its way (killed, or the machine
// stopped): the next export removes that folder, which nothing will ever use.
constexpr const char* kExportingMarkName = ".exporting";
// A package folder on its way out is renamed so first: ".removing-<UUID>".
constexpr std::string_view kRemovingPrefix = ".removing-";

class ExportingMark {
public:
    // Marks the fresh UUID folder. The mark is locked under another name first and then renamed,
    // so that no one ever sees it unlocked while its writer lives.
    static std::optional<ExportingMark> claim(const std::string& folder) {
        const std::string pending = folder + "/" + kExportingMarkName + ".new";
        const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::nullopt;
        ExportingMark mark(fd, folder + "/" + kExportingMarkName);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(pending.c_str(), mark._path.c_str()) != 0) {
            ::unlink(pending.c_str());
            return std::nullopt;
        }
        return mark;
    }
    ExportingMark(ExportingMark&& other) noexcept
        : _fd(std::exchange(other._fd, -1)), _path(std::move(other._path)) {}
    ExportingMark& operator=(ExportingMark&& other) noexcept {
        if (this != &other) {
            if (_fd >= 0)
                ::close(_fd);
            _fd = std::exchange(other._fd, -1);
            _path = std::move(other._path);
        }
        return *this;
    }
    ~ExportingMark() {
        if (_fd >= 0)
            ::close(_fd); // an unfinished package keeps its mark, now unlocked
    }
    // The package is whole: the mark goes before its lock does.
    void finish() {
        ::unlink(_path.c_str());
        ::close(std::exchange(_fd, -1));
    }

    // Whether `folder` holds the mark of an export that no longer runs.
    static bool isAbandoned(const std::string& folder) {
        const std::string path = folder + "/" + kExportingMarkName;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Locked only now: a mark its writer removed meanwhile (the package is whole) is gone from
        // its folder, or another file by now.
        struct stat opened {
        }, named{};
        const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                               ::lstat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
                               opened.st_dev == named.st_dev;
        ::close(fd);
        return abandoned;
    }

private:
    ExportingMark(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}
    int _fd;
    std::string _path;
};

NSError refusedDestination(const std::string& path, const std::optional<std::string>& stray = std::nullopt) {
    const std::string what =
        stray ? (stray->empty() ? std::string(" (a folder in it cannot be read or lies too deep)")
                                : " (\"" + *stray + "\" is no part of a package)")
              : std::string();
    NSDictionary info{
        {NSFilePathErrorKey, NSAny(path)},
        {NSLocalizedDescriptionKey,
         NSAny("There is something at \"" + path + "\" that is not an archive package" + what +
               "; it is left as it is. Name a place where nothing is, or a package to replace")}};
    return NSError(NSCocoaErrorDomain, NSFileWriteFileExistsError, std::move(info));
}

// The record of a package's directory read as its kind's (`expected`): nothing when it is not
// one. The media file an attachment's record names comes with it.
struct ReadRecord {
    std::optional<std::string> mediaFilename;
};
std::optional<ReadRecord> readRecord(const std::filesystem::path& file, SVArchiveModels expected) {
    auto bytes = SVArchiveFileManager::defaultManager()->contents(NSURL::fileURLWithPath(file.string()),
                                                                  expected == SVArchiveModels::attachment
                                                                      ? kSVArchiveMaximumTableRecordBytes
                                                                      : kSVArchiveMaximumRecordBytes);
    if (!bytes)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->length());
    switch (expected) {
    case SVArchiveModels::folder:
        if (auto record = SVArchiveDecode<SVFolderArchiveModel>(text);
            record && record->typeIdentifier == expected)
            return ReadRecord{};
        return std::nullopt;
    case SVArchiveModels::note:
        if (auto record = SVArchiveDecode<SVNoteArchiveModel>(text);
            record && record->typeIdentifier == expected)
            return ReadRecord{};
        return std::nullopt;
    case SVArchiveModels::attachment:
        if (auto record = SVArchiveDecodeAttachment(std::move(*bytes));
            record && record->typeIdentifier == expected)
            return ReadRecord{record->mediaFilename};
        return std::nullopt;
    case SVArchiveModels::archive:
        break;
    }
    return std::nullopt;
}

// The first entry below `directory` (given as its path inside the destination) that no package
// holds, or "" for a folder that cannot be read or lies deeper than a package may. Every directory
// of a package holds its record, of its kind, and beside it only the directories of its objects
// and, in an attachment's directory, the ziravaz image and the media file its record names.
// Entries are read as the bytes they are named by (a name that is not UTF-8 is someone's, not
// skipped), and links are never followed.
std::optional<std::string> entryNoPackageHolds(const std::filesystem::path& directory,
                                               const std::string& inside, SVArchiveModels kind,
                                               size_t depth) {
    namespace fs = std::filesystem;
    // By its bytes: where it is shown, they are escaped as every path is.
    auto named = [&](const std::string& name) { return inside.empty() ? name : inside + "/" + name; };
    if (depth > kSVArchiveMaximumNesting)
        return std::string();
    const std::string record(kSVArchiveRecordFilename);
    std::error_code error;
    ReadRecord read;
    if (kind != SVArchiveModels::archive) {
        if (fs::symlink_status(directory / record, error).type() != fs::file_type::regular)
            return inside; // an object's folder without its record
        auto found = readRecord(directory / record, kind);
        if (!found)
            return named(record);
        read = std::move(*found);
    }
    const auto& media = read.mediaFilename;
    const std::pair<std::string, SVArchiveModels> objectKinds[] = {
        {"." + std::string(kSVArchiveFolderExtension), SVArchiveModels::folder},
        {"." + std::string(kSVArchiveNoteExtension), SVArchiveModels::note},
        {"." + std::string(kSVArchiveAttachmentExtension), SVArchiveModels::attachment}};
    fs::directory_iterator it(directory, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto type = it->symlink_status(error).type();
        if (error)
            break;
        if (name == record && type == fs::file_type::regular)
            continue;
        const std::string extension = it->path().extension().string();
        auto object = std::find_if(std::begin(objectKinds), std::end(objectKinds),
                                   [&](const auto& known) { return known.first == extension; });
        if (type == fs::file_type::directory && object != std::end(objectKinds)) {
            if (auto stray = entryNoPackageHolds(it->path(), named(name), object->second, depth + 1))
                return stray;
            continue;
        }
        if (type == fs::file_type::regular && kind == SVArchiveModels::attachment &&
            (name == kSVArchiveZiravazImageFilename ||
             (media && (name == *media || name == sv_sanitizedFilenameString(*media)))))
            continue;
        return named(name);
    }
    if (error)
        return std::string();
    return std::nullopt;
}

// Whether a package may be put at the path: nothing is there, or an archive package (a folder whose
// root record is an archive's, whatever its name: `--to` may name a package without the package
// extension, and the same export run again replaces it), which the new one replaces. Anything else
// there (a file, a link, any other folder, a note store, a package that also holds someone's file
// at any depth) is someone's and stays: the refusal names what was found, where it knows.
std::optional<NSError> refusalToReplace(SVFileManaging& fileManager, const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(refusedDestination(path));
    if (!S_ISDIR(status.st_mode))
        return refusedDestination(path);
    const NSURL url = NSURL::fileURLWithPath(path, true);
    auto bytes = fileManager.contents(url.URLByAppendingPathComponent(kSVArchiveRecordFilename),
                                      kSVArchiveMaximumRecordBytes);
    if (!bytes)
        return refusedDestination(path);
    auto root = SVArchiveDecode<SVArchiveModel>(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->length()));
    if (!root || root->typeIdentifier != SVArchiveModels::archive)
        return refusedDestination(path);
    if (auto stray = entryNoPackageHolds(path, "", SVArchiveModels::archive, 0))
        return refusedDestination(path, *stray);
    return std::nullopt;
}

// What an export with a destination keeps beside it while it works, named for its process:
// ".velloe-partial-<pid>-<UUID>" (the copy on its way, then the package it replaced) and, only
// where a file system cannot exchange two names in one step, ".velloe-replaced-<pid>-<UUID>" (the
// package it replaces, between two moves; a kill there leaves it for its owner to find).
constexpr std::string_view kPartialPrefix = ".velloe-partial-";
constexpr std::string_view kReplacedPrefix = ".velloe-replaced-";

// The process a name of those made, when it is one and that process is gone.
bool isLeftByEndedExport(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return false;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || !isPackageFolderName(rest.substr(dash + 1)))
        return false;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0)
        return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

NSError lockedAttachmentsLeftOut(const NSURL& directory, const std::vector<std::string>& identifiers) {
    std::string names;
    for (const auto& identifier : identifiers)
        names += (names.empty() ? "" : ", ") + identifier;
    const std::string what = identifiers.size() == 1
                                 ? std::string("its attachment was")
                                 : fmt::format("its {} attachments were", identifiers.size());
    const std::string description =
        fmt::format("The note is locked: {} left out, as a package carries only the note's sealed text ({})",
                    what, names);
    return NSError(SVArchiveImporterErrorDomain,
                   static_cast<int64_t>(SVArchiveImporterError::unsupportedAttachmentType),
                   NSDictionary{{NSFilePathErrorKey, NSAny(directory.path())},
                                {NSLocalizedDescriptionKey, NSAny(description)}});
}

} // namespace

SVArchiveExporter::SVArchiveExporter(std::shared_ptr<SVObjectProviding> objectProvider,
                                     SVArchiveExporterConfiguration configuration,
                                     std::shared_ptr<SVFileManaging> fileManager)
    : _objectProvider(std::move(objectProvider)), _configuration(std::move(configuration)),
      _fileManager(std::move(fileManager)) {
}

std::shared_ptr<SVArchiveExporter> SVArchiveExporter::make(std::shared_ptr<NSManagedObjectContext> context) {
    return std::make_shared<SVArchiveExporter>(std::make_shared<SVModernObjectProvider>(std::move(context)),
                                               SVArchiveExporterConfiguration::defaultConfiguration(),
                                               SVArchiveFileManager::defaultManager());
}

std::vector<SVStoreObjectReference>
SVArchiveExporter::referencesForObjects(const std::vector<std::shared_ptr<SVCloudSyncingObject>>& objects) {
    std::vector<SVStoreObjectReference> references;
    for (const auto& object : objects) {
        auto context = object ? object->managedObjectContext() : nullptr;
        if (!context)
            continue;
        auto reference = context->performAndWait([&] { return SVStoreObjectReferenceForExport(object); });
        if (reference)
            references.push_back(std::move(*reference));
    }
    return references;
}

std::expected<NSURL, NSError>
SVArchiveExporter::createArchive(const std::vector<SVStoreObjectReference>& references,
                                 const std::shared_ptr<NSProgress>& progress) {
    std::function<void()> finishMark;
    auto package = writeArchive(references, progress, finishMark);
    if (package && finishMark)
        finishMark();
    return package;
}

std::expected<NSURL, NSError>
SVArchiveExporter::writeArchive(const std::vector<SVStoreObjectReference>& references,
                                const std::shared_ptr<NSProgress>& progress,
                                std::function<void()>& finishMark) {
    finishMark = nullptr;
    std::optional<NSURL> packageURL;
    std::optional<ExportingMark> mark;
    bool succeeded = false;
    auto exported = _objectProvider->performAndWait([&]() -> std::expected<void, NSError> {
        removeAbandonedArchives();
        auto url = makePackageURL(references);
        if (!url)
            return std::unexpected(url.error());
        packageURL = *url;
        const NSURL folder = url->URLByDeletingLastPathComponent();
        if (auto made = _fileManager->createDirectory(folder, true); !made)
            return made;
        mark = ExportingMark::claim(folder.path());
        if (!mark)
            SVLog::archiving().error("Could not mark the archive being written {url: %@}", folder.path());
        if (auto made = _fileManager->createDirectory(*url, true); !made)
            return made;
        const auto signpost = SVLog::signpostID(this);
        SVLog::archiving().signpostBegin("Create Archive", signpost, "{url: %@}", url->path());
        int64_t units = 0;
        for (const auto& reference : references)
            units += progressUnits(reference);
        SVLog::archiving().debug("Exporting notes… {noteCount: %d}", units);
        if (progress)
            progress->setTotalUnitCount(units);
        auto written = writePackage(references, *url, progress);
        if (written && progress)
            written = progress->throwIfCancelled();
        SVLog::archiving().signpostEnd("Create Archive", signpost, "");
        if (!written)
            return written;
        succeeded = true;
        return {};
    });
    if (packageURL && !succeeded) {
        (void)removeArchive(*packageURL);
        SVLog::archiving().info("Failed to create archive — removing temporary files {url: %@}",
                                packageURL->path());
    } else if (succeeded) {
        if (mark) {
            auto held = std::make_shared<ExportingMark>(std::move(*mark));
            finishMark = [held] { held->finish(); };
        }
        SVLog::archiving().debug("Created archive {url: %@}", packageURL->path());
    }
    if (!exported)
        return std::unexpected(exported.error());
    return *packageURL;
}

void SVArchiveExporter::removeAbandonedArchives() {
    auto caches = _fileManager->directoryURL(NSCachesDirectory);
    if (!caches)
        return;
    auto folders =
        _fileManager->subdirectories(caches->URLByAppendingPathComponent(kSVArchiveCachesFolderName));
    if (!folders)
        return;
    for (const auto& folder : *folders) {
        const std::string name = folder.lastPathComponent();
        if (name.starts_with(kRemovingPrefix) && isPackageFolderName(name.substr(kRemovingPrefix.size()))) {
            // A removal that did not finish (another export that finds it meanwhile removes it too).
            (void)_fileManager->removeItem(folder);
            continue;
        }
        if (!isPackageFolderName(name) || !ExportingMark::isAbandoned(folder.path()))
            continue;
        SVLog::archiving().info("Removing an archive whose export did not finish {url: %@}", folder.path());
        (void)_fileManager->removeItem(folder);
    }
}

std::expected<NSURL, NSError>
SVArchiveExporter::makePackageURL(const std::vector<SVStoreObjectReference>& references) {
    auto caches = _fileManager->directoryURL(NSCachesDirectory);
    if (!caches)
        return std::unexpected(caches.error());
    return caches->URLByAppendingPathComponent(kSVArchiveCachesFolderName, true)
        .URLByAppendingPathComponent(NSUUID().UUIDString(), true)
        .URLByAppendingPathComponent(SVArchive::archiveFilename(SVArchive::archiveTitle(references)), true);
}

std::expected<void, NSError>
SVArchiveExporter::writePackage(const std::vector<SVStoreObjectReference>& references,
                                const NSURL& packageURL, const std::shared_ptr<NSProgress>& progress) {
    if (_isExporting)
        return std::unexpected(NSError::withDescription(NSCocoaErrorDomain, NSFeatureUnsupportedError,
                                                        "An export is already being written"));
    _isExporting = true;
    _errors.clear();
    _leftOutUnreadable = false;
    // The walk reads the store and makes the directories; two writers write the files meanwhile.
    SVArchiveFileWriter writer(*_fileManager, 2);
    _writer = &writer;
    _defaultNames.clear();
    _numbering = {};
    struct Reset {
        SVArchiveExporter& exporter;
        ~Reset() {
            exporter._isExporting = false;
            exporter._writer = nullptr;
        }
    } reset{*this};

    SVArchiveModel root = SVArchiveModel::make();
    root.createdBy = _configuration.creator;
    std::vector<std::string> folderIdentifiers;
    for (const auto& reference : references) {
        if (reference.kind != SVObjectReferenceKind::folder)
            continue;
        auto object = _objectProvider->object(reference.identifier);
        if (!object)
            return std::unexpected(object.error());
        if (auto folder = std::dynamic_pointer_cast<SVFolder>(*object);
            folder && !folder->identifier().empty())
            folderIdentifiers.push_back(folder->identifier());
    }
    root.folderIdentifiers = std::move(folderIdentifiers);
    // Every media's place is worked out from its account: the accounts stay read throughout.
    std::vector<std::shared_ptr<NSObject>> accounts;
    for (const auto& reference : references)
        if (auto object = _objectProvider->object(reference.identifier); object && *object)
            if (auto account = (*object)->cloudAccount();
                account && std::find(accounts.begin(), accounts.end(), account) == accounts.end())
                accounts.push_back(account);
    auto encoded = SVArchiveEncode(root);
    if (!encoded)
        return std::unexpected(encoded.error());
    writer.createFile(packageURL.URLByAppendingPathComponent(kSVArchiveRecordFilename),
                      NSData::fromString(*encoded));
    for (const auto& reference : references)
        if (auto exported = exportObject(reference, packageURL, progress); !exported) {
            (void)writer.finish();
            return exported;
        }
    return writer.finish();
}

std::expected<void, NSError> SVArchiveExporter::exportObject(const SVStoreObjectReference& reference,
                                                             const NSURL& parent,
                                                             const std::shared_ptr<NSProgress>& progress) {
    const auto signpost = SVLog::signpostID(&reference);
    SVLog::archiving().signpostBegin("Export Object", signpost, "");
    auto object = _objectProvider->object(reference.identifier);
    std::expected<void, NSError> result;
    if (!object) {
        result = std::unexpected(object.error());
    } else if (reference.isContainer()) {
        auto container = *object;
        if (!container || !(std::dynamic_pointer_cast<SVFolder>(container) ||
                            std::dynamic_pointer_cast<SVAccount>(container)))
            SVLog::archiving().fault("Note container to be exported does not exist anymore — skipping");
        else
            result = exportContainer(*container, reference, parent, progress);
    } else if (reference.kind == SVObjectReferenceKind::note) {
        auto note = std::dynamic_pointer_cast<SVNote>(*object);
        if (!note)
            SVLog::archiving().fault("Note to be exported does not exist anymore — skipping");
        else
            result = exportNote(*note, reference, parent, progress);
    } else {
        auto attachment = std::dynamic_pointer_cast<SVAttachment>(*object);
        if (!attachment || attachment->isPasswordProtected())
            SVLog::archiving().fault("Object to be exported does not exist anymore — skipping");
        else
            result = exportAttachment(*attachment, reference, parent, progress);
    }
    SVLog::archiving().signpostEnd("Export Object", signpost, "");
    // Written: its loaded values (a note's text above all) are let go, so that an export holds one
    // record at a time whatever the size of the tree.
    if (object && *object && !reference.isContainer())
        _objectProvider->letGo(**object);
    return result;
}

std::expected<NSURL, NSError>
SVArchiveExporter::writeObjectDirectory(SVCloudSyncingObject& object, SVObjectReferenceKind kind,
                                        const NSURL& parent, const std::shared_ptr<NSProgress>& progress) {
    if (progress)
        if (auto cancelled = progress->throwIfCancelled(); !cancelled)
            return std::unexpected(cancelled.error());
    // A file that could not be written ends the export before the next object.
    if (auto written = _writer->status(); !written)
        return std::unexpected(written.error());
    auto title = SVArchivableTitle(object);
    if (!title) {
        auto known = _defaultNames.find(kind);
        if (known == _defaultNames.end())
            known = _defaultNames.emplace(kind, SVArchive::defaultName(kind)).first;
        title = known->second;
    }
    // The record first: an object without one gets no directory in the package.
    auto data = SVArchivableArchiveData(object, _configuration);
    if (!data)
        return std::unexpected(data.error());
    auto directory = SVArchiveMakeObjectDirectory(*_fileManager, title, kind, parent, &_numbering);
    if (!directory)
        return directory;
    _writer->createFile(directory->URLByAppendingPathComponent(kSVArchiveRecordFilename), std::move(*data));
    return directory;
}

std::expected<void, NSError> SVArchiveExporter::exportChildren(const SVStoreObjectReference& reference,
                                                               const NSURL& directory,
                                                               const std::shared_ptr<NSProgress>& progress) {
    for (const auto& child : reference.children)
        if (auto exported = exportObject(child, directory, progress); !exported)
            return exported;
    return {};
}

std::expected<void, NSError> SVArchiveExporter::exportContainer(SVCloudSyncingObject& container,
                                                                const SVStoreObjectReference& reference,
                                                                const NSURL& parent,
                                                                const std::shared_ptr<NSProgress>& progress) {
    auto directory = writeObjectDirectory(container, SVObjectReferenceKind::folder, parent, progress);
    if (!directory)
        return std::unexpected(directory.error());
    // Each note is read as it is written and let go after (exportObject): reading the container's
    // notes ahead would hold every one of them, text and all, for as long as the container takes.
    if (auto exported = exportChildren(reference, *directory, progress); !exported)
        return exported; // a container counts no units itself
    auto* folder = dynamic_cast<SVFolder*>(&container);
    if (!reference.notesInStore || !folder)
        return {};
    // The notes that were left out of the tree are read a batch at a time as they are written:
    // what the export holds stays a batch of notes, however many the folder has. They count as
    // many units as the list held when counted, whatever another program changed since.
    const int64_t counted = SVArchivableCountNotes(*folder).value_or(0);
    auto notesProgress = progress && counted > 0 ? progress->addingChild(counted, counted) : nullptr;
    std::expected<void, NSError> written;
    auto visited = SVArchivableVisitNotes(*folder, [&](const std::shared_ptr<SVNote>& note) {
        auto noteReference = SVStoreObjectReferenceForObject(note, true);
        if (noteReference)
            written = exportNote(*note, *noteReference, *directory, notesProgress);
        return written.has_value();
    });
    if (!written)
        return written;
    if (!visited)
        return visited;
    if (notesProgress)
        notesProgress->setCompletedUnitCount(counted);
    return {};
}

int64_t SVArchiveExporter::progressUnits(const SVStoreObjectReference& reference) {
    if (!reference.isContainer())
        return reference.progressUnits();
    int64_t units = 0;
    if (reference.notesInStore)
        if (auto object = _objectProvider->object(reference.identifier))
            if (auto folder = std::dynamic_pointer_cast<SVFolder>(*object))
                units += SVArchivableCountNotes(*folder).value_or(0);
    for (const auto& child : reference.children)
        units += progressUnits(child);
    return units;
}

std::expected<void, NSError> SVArchiveExporter::exportNote(SVCloudSyncingObject& note,
                                                           const SVStoreObjectReference& reference,
                                                           const NSURL& parent,
                                                           const std::shared_ptr<NSProgress>& progress) {
    if (progress)
        if (auto cancelled = progress->throwIfCancelled(); !cancelled)
            return cancelled;
    int64_t attachments = 0;
    for (const auto& child : reference.children)
        attachments += child.recursiveAttachmentCount();
    // The note is one unit of the given progress: inside it, one for its record and one for
    // every attachment below it.
    std::shared_ptr<NSProgress> noteProgress = progress ? progress->addingChild(attachments + 1, 1) : nullptr;
    auto directory = writeObjectDirectory(note, SVObjectReferenceKind::note, parent, nullptr);
    if (!directory)
        return std::unexpected(directory.error());
    if (noteProgress)
        noteProgress->addCompletedUnitCount(1);
    // A locked note travels sealed, without its attachments: the package says which ones stayed
    // behind instead of keeping quiet about them.
    if (auto* locked = dynamic_cast<SVNote*>(&note); locked && locked->isPasswordProtected()) {
        std::vector<std::string> leftOut;
        for (const auto& attachment : locked->visibleTopLevelAttachments())
            if (attachment)
                leftOut.push_back(attachment->identifier());
        if (!leftOut.empty()) {
            SVLog::archiving().info("Note is locked — its attachments are left out {count: %d}",
                                    static_cast<int64_t>(leftOut.size()));
            _errors.insert_or_assign(
                directory->path(), std::make_pair(*directory, lockedAttachmentsLeftOut(*directory, leftOut)));
        }
    }
    return exportChildren(reference, *directory, noteProgress);
}

std::expected<void, NSError>
SVArchiveExporter::exportAttachment(SVAttachment& attachment, const SVStoreObjectReference& reference,
                                    const NSURL& parent, const std::shared_ptr<NSProgress>& progress) {
    // The record, the media name and the media's place all ask for the media: it is read once.
    const auto media = attachment.media();
    auto directory = writeObjectDirectory(attachment, SVObjectReferenceKind::attachment, parent, progress);
    if (!directory && directory.error().domain() == SVTableDocumentErrorDomain) {
        // A table that cannot be read whole is left out, not written as an empty one, and the
        // export says so: the rest of the package is still made.
        SVLog::archiving().error("Table cannot be read — leaving it out {identifier: %s}",
                                 attachment.identifier());
        const NSURL place = parent.URLByAppendingPathComponent(attachment.identifier());
        _errors.insert_or_assign(place.path(), std::make_pair(place, directory.error()));
        _leftOutUnreadable = true;
        if (progress)
            progress->addCompletedUnitCount(1);
        return {};
    }
    if (!directory)
        return std::unexpected(directory.error());

    auto mediaName = SVArchivableMediaFilename(attachment);
    auto mediaURL = mediaName ? SVArchivableMediaURL(attachment) : std::nullopt;
    if (!mediaName || !mediaURL) {
        SVLog::archiving().debug("Attachment does not have media — skipping");
    } else {
        SVLog::archiving().debug("Attachment has media URL — attaching media");
        _writer->copyMedia(*mediaURL, directory->URLByAppendingPathComponent(*mediaName));
    }
    if (auto image = SVArchivableZiravazImageData(attachment)) {
        SVLog::archiving().debug("Attachment has ziravaz — attaching ziravaz");
        _writer->createFile(directory->URLByAppendingPathComponent(kSVArchiveZiravazImageFilename),
                            std::move(*image));
    } else {
        SVLog::archiving().debug("Attachment does not have ziravaz — skipping");
    }
    if (progress)
        progress->addCompletedUnitCount(1);
    return exportChildren(reference, *directory, progress);
}

std::expected<void, NSError>
SVArchiveExporter::createArchive(const std::vector<SVStoreObjectReference>& references,
                                 const NSURL& destination, const std::shared_ptr<NSProgress>& progress) {
    const std::string destinationPath = destination.path();
    const NSURL target = NSURL::fileURLWithPath(destinationPath);
    // Refused before anything is written: a mistyped destination must cost nothing.
    if (auto refused = refusalToReplace(*_fileManager, destinationPath))
        return std::unexpected(std::move(*refused));
    // The package keeps its mark of being written until it is in place: one whose copy a kill
    // stopped is removed by the next export, and one that cannot be put in place is removed here.
    std::function<void()> finishMark;
    auto package = writeArchive(references, progress, finishMark);
    if (!package)
        return std::unexpected(package.error());
    auto fail = [&](NSError error) -> std::expected<void, NSError> {
        (void)removeArchive(*package);
        return std::unexpected(std::move(error));
    };
    // Copy beside the destination first: what is there is replaced only by a whole copy.
    const NSURL parent = target.URLByDeletingLastPathComponent();
    removeLeftBesideDestination(parent);
    const std::string tag = fmt::format("{}-{}", ::getpid(), NSUUID().UUIDString());
    const NSURL partial = parent.URLByAppendingPathComponent(std::string(kPartialPrefix) + tag);
    if (auto copied = _fileManager->copyItem(*package, partial); !copied) {
        (void)_fileManager->removeItem(partial);
        return fail(copied.error());
    }
    // Asked again now that the copy is whole: something else may have been put there meanwhile.
    if (auto refused = refusalToReplace(*_fileManager, destinationPath)) {
        (void)_fileManager->removeItem(partial);
        return fail(std::move(*refused));
    }
    // The copy and the package it replaces change places in one step, so that no kill leaves the
    // destination empty; the old package, now under the copy's name, goes after.
    if (::renameat2(AT_FDCWD, partial.path().c_str(), AT_FDCWD, destinationPath.c_str(), RENAME_EXCHANGE) ==
        0) {
        (void)_fileManager->removeItem(partial);
    } else if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) {
        const int error = errno;
        (void)_fileManager->removeItem(partial);
        return fail(NSError(
            NSPOSIXErrorDomain, error,
            NSDictionary{{NSFilePathErrorKey, NSAny(destinationPath)},
                         {NSLocalizedDescriptionKey, NSAny("Cannot put the package in place: " +
                                                           std::generic_category().message(error))}}));
    } else {
        // Nothing there yet (or a file system that cannot exchange two names): moved by name.
        const NSURL previous = parent.URLByAppendingPathComponent(std::string(kReplacedPrefix) + tag);
        const bool hadPrevious = _fileManager->moveItem(target, previous).has_value();
        if (auto moved = _fileManager->moveItem(partial, target); !moved) {
            if (hadPrevious)
                (void)_fileManager->moveItem(previous, target);
            (void)_fileManager->removeItem(partial);
            return fail(moved.error());
        }
        if (hadPrevious)
            (void)_fileManager->removeItem(previous);
    }
    (void)removeArchive(*package);
    // What was left out is named where the package now is.
    const std::string from = package->path();
    std::map<std::string, std::pair<NSURL, NSError>> moved;
    for (auto& [path, entry] : _errors) {
        std::string now = path.starts_with(from) ? destinationPath + path.substr(from.size()) : path;
        moved.insert_or_assign(now, std::make_pair(NSURL::fileURLWithPath(now), std::move(entry.second)));
    }
    _errors = std::move(moved);
    return {};
}

void SVArchiveExporter::removeLeftBesideDestination(const NSURL& parent) {
    auto folders = _fileManager->subdirectories(parent);
    if (!folders)
        return;
    for (const auto& folder : *folders) {
        const std::string name = folder.lastPathComponent();
        if (isLeftByEndedExport(name, kPartialPrefix)) {
            SVLog::archiving().info("Removing a copy whose export did not finish {url: %@}", folder.path());
            (void)_fileManager->removeItem(folder);
        }
    }
}

std::expected<void, NSError> SVArchiveExporter::removeArchive(const NSURL& packageURL) {
    SVLog::archiving().debug("Removing archive… {url: %@}", packageURL.path());
    const NSURL package = NSURL::fileURLWithPath(packageURL.path());
    const NSURL folder = package.URLByDeletingLastPathComponent();
    auto caches = _fileManager->directoryURL(NSCachesDirectory);
    if (!caches)
        return std::unexpected(caches.error());
    const std::string archives = caches->URLByAppendingPathComponent(kSVArchiveCachesFolderName).path();
    const bool isOurs = package.pathExtension() == SVArchive::packageExtension() &&
                        isPackageFolderName(folder.lastPathComponent()) &&
                        folder.URLByDeletingLastPathComponent().path() == archives &&
                        package.lastPathComponent() != ".." && package.lastPathComponent() != ".";
    if (!isOurs) {
        SVLog::archiving().error("Not an archive made by the exporter — not removing {url: %@}",
                                 packageURL.path());
        return std::unexpected(refusedRemoval(packageURL));
    }
    // Taken out of the exporter's folders in one step, then removed: a removal stopped half way
    // (the process killed) leaves a folder that the next export recognises and removes, not one
    // that lost its mark first and stays for good.
    const NSURL removing = folder.URLByDeletingLastPathComponent().URLByAppendingPathComponent(
        std::string(kRemovingPrefix) + folder.lastPathComponent(), true);
    if (_fileManager->moveItem(folder, removing))
        return _fileManager->removeItem(removing);
    return _fileManager->removeItem(folder);
}
