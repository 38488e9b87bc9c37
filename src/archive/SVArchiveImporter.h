#pragma once
// The archive importer: lists a package into object references and imports it into a folder or
// an account of one context, object by object. A failing object is recorded in `errors` under
// its directory URL and the import goes on; cancellation, an unreadable root record or one of
// another type, and a failed final save end it.
//
//   auto importer = SVArchiveImporter::make(context);
//   auto imported = importer->importArchive(packageURL, container->objectID(), progress);
//   for (const auto& [url, error] : importer->errors()) ...
//
// Everything read from the package is checked: record files are plain files no larger than the
// record limit, the walk follows no link and stops at a depth limit, and a media file must be a
// plain file of one plain name inside its attachment's directory (otherwise the attachment is
// imported without it, and `errors` says so under the attachment's directory).
#include "archive/SVArchiveListing.h"
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveSettings.h"
#include "archive/SVFileManaging.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSObject.h"
#include "foundation/NSProgress.h"
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NSManagedObjectContext;
class SVAttachment;
class SVCloudSyncingObject;
class SVNote;

// Notes completed between two intermediate saves of a whole-package import.
inline constexpr int64_t kSVArchiveSaveBatchSize = 128;
// A batch is saved sooner once it holds this many bytes read from the package (records and
// media): a batch of large notes is held in memory as a few notes, not 128 of them.
inline constexpr size_t kSVArchiveSaveBatchBytes = 512 * 1024;

class SVArchiveImporter : public NSObject {
public:
    SVArchiveImporter(std::shared_ptr<NSManagedObjectContext> context,
                      SVArchiveImporterConfiguration configuration,
                      std::shared_ptr<SVFileManaging> fileManager);
    // The default configuration and file manager.
    [[nodiscard]] static std::shared_ptr<SVArchiveImporter>
    make(std::shared_ptr<NSManagedObjectContext> context);

    const std::shared_ptr<NSManagedObjectContext>& context() const { return _context; }
    const SVArchiveImporterConfiguration& configuration() const { return _configuration; }
    const std::shared_ptr<SVFileManaging>& fileManager() const { return _fileManager; }
    // Failures of single objects, by directory path: the URL and the error.
    const std::map<std::string, std::pair<NSURL, NSError>>& errors() const { return _errors; }
    // The identifiers of the folders, notes and attachments the last import made (not those it
    // found and updated), in the order it made them; some may name objects deleted again since (an
    // attachment the note's text does not show, a gallery page without its gallery). Identifiers
    // only: an import lets go of each saved batch, so what it made is looked up again by whoever
    // reads it, one object at a time. Cleared when an import starts.
    std::vector<std::shared_ptr<NSManagedObjectID>> madeObjectIDs() const;
    // Takes each folder, note and attachment the import makes once the batch that made it is
    // saved (its values still loaded), in the order they were made; the import then keeps
    // nothing of it, and madeObjectIDs() names none of them. For a reader of what was made that
    // would otherwise hold an identifier of every object of a large package.
    void setMadeObjectHandler(std::function<void(SVCloudSyncingObject&)> handler) {
        _madeObjectHandler = std::move(handler);
    }

    // The package's listing: every object, in the order an import walks them. Reads names only.
    [[nodiscard]] std::expected<SVArchiveListing, NSError> listing(const NSURL& archiveURL);
    // The references of the package's top level, sorted, each with its subtree (the listing made
    // into a tree: for small packages).
    [[nodiscard]] std::expected<std::vector<SVArchiveObjectReference>, NSError>
    objects(const NSURL& archiveURL);

    // Imports a whole package into the note container (folder or account) with the identifier,
    // on the context's queue; the caller waits.
    [[nodiscard]] std::expected<void, NSError>
    importArchive(const NSURL& archiveURL, const std::shared_ptr<NSManagedObjectID>& containerID,
                  const std::shared_ptr<NSProgress>& progress = nullptr);
    // The same with the package already listed; call on the context's queue.
    [[nodiscard]] std::expected<void, NSError>
    importObjects(const SVArchiveListing& listing, const NSURL& archiveURL,
                  const std::shared_ptr<SVCloudSyncingObject>& container,
                  const std::shared_ptr<NSProgress>& progress);

    struct Imported {
        std::string oldIdentifier; // the record's "identifier"
        std::shared_ptr<SVCloudSyncingObject> object;
    };
    // One object of the listing (and what lies below it) into a parent, on the context's queue.
    // A failure is recorded in `errors` and answered; the user-cancelled error is answered
    // unrecorded.
    [[nodiscard]] std::expected<Imported, NSError>
    importObject(const SVArchiveListing& listing, size_t index,
                 const std::shared_ptr<SVCloudSyncingObject>& parent,
                 const std::shared_ptr<NSProgress>& progress);

    // Whether an error is the user-cancelled one (which ends an import).
    static bool isCancellation(const NSError& error);

private:
    // An object of the listing as the import steps read it.
    struct At {
        const SVArchiveListing& listing;
        size_t index;
        NSURL url;
    };
    // The children of the object at `parentIndex` (kNoParent: the package's top level).
    [[nodiscard]] std::expected<std::map<std::string, std::shared_ptr<SVCloudSyncingObject>>, NSError>
    importChildren(const SVArchiveListing& listing, uint32_t parentIndex,
                   const std::shared_ptr<SVCloudSyncingObject>& parent,
                   const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<Imported, NSError>
    importFolder(const SVFolderArchiveModel& record, const At& at,
                 const std::shared_ptr<SVCloudSyncingObject>& parent,
                 const std::shared_ptr<NSProgress>& progress, bool& accounted);
    [[nodiscard]] std::expected<Imported, NSError>
    importNote(const SVNoteArchiveModel& record, const At& at,
               const std::shared_ptr<SVCloudSyncingObject>& parent,
               const std::shared_ptr<NSProgress>& progress, bool& accounted);
    [[nodiscard]] std::expected<Imported, NSError>
    importAttachment(SVAttachmentArchiveModel& record, const At& at,
                     const std::shared_ptr<SVCloudSyncingObject>& parent,
                     const std::shared_ptr<NSProgress>& progress, bool& accounted);
    void attachMedia(const SVAttachmentArchiveModel& record, const NSURL& directory,
                     const std::shared_ptr<SVAttachment>& attachment);
    void deleteDanglingAttachments(SVNote& note, const std::vector<std::shared_ptr<SVAttachment>>& kept);
    [[nodiscard]] std::expected<void, NSError> saveBatchIfNeeded(int64_t completedUnitCount);
    void recordError(const NSURL& url, const NSError& error);
    // Keeps the object in madeObjectIDs() when this import has just made it.
    void noteIfMade(const std::shared_ptr<SVCloudSyncingObject>& object);
    // After a save: the objects made since the last one go to the handler, or are kept by their
    // (now permanent) identifiers alone.
    void keepSavedMadeObjectsAsIDs();
    // Whether another record of this import already wrote the object; the first record's
    // directory is remembered for the message that names it.
    void noteWrittenFrom(const std::shared_ptr<SVCloudSyncingObject>& object, const NSURL& directory);

    std::shared_ptr<NSManagedObjectContext> _context;
    SVArchiveImporterConfiguration _configuration;
    double _configuredTimestampOffset = 0;
    std::shared_ptr<SVFileManaging> _fileManager;
    bool _isImporting = false;
    std::map<std::string, std::pair<NSURL, NSError>> _errors;
    // What this import made: the identifiers of the saved ones, and the objects made since the
    // last save (they have no lasting identifier before it), at most a batch.
    std::vector<std::shared_ptr<NSManagedObjectID>> _made;
    std::vector<std::shared_ptr<SVCloudSyncingObject>> _madeSinceSave;
    std::function<void(SVCloudSyncingObject&)> _madeObjectHandler;
    // Where identifiers are kept, two records that carry one identifier end in one object, which
    // errors() then names: the objects this import wrote, by kind and identifier, with the name
    // of the directory of the record each came from first. (Without kept identifiers every
    // record makes an object of its own, and nothing is remembered.)
    std::map<std::string, std::string> _writtenFrom;
    // Bytes read from the package since the last save.
    size_t _bytesSinceSave = 0;
};
