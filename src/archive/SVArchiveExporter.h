#pragma once
// The archive exporter: writes folders, accounts, notes and attachments of the store into a new
// package in the caches directory (<caches>/Archives/<UUID>/<title>.velloearchive), depth first,
// one record at a time. A failed export removes what it wrote; what an export that died on its way
// (killed) left there is removed by the next export.
//
//   auto exporter = SVArchiveExporter::make(context);
//   auto package = exporter->createArchive(references, progress);   // URL or error
//   ... exporter->removeArchive(*package);
//
// Progress counts one unit per note (its record and each attachment below it inside it) and one
// per attachment that lies outside any note; folders count nothing.
#include "archive/SVArchivable.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveSettings.h"
#include "archive/SVFileManaging.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSObject.h"
#include "foundation/NSProgress.h"
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class NSManagedObjectContext;
class SVArchiveFileWriter;

class SVArchiveExporter : public NSObject {
public:
    SVArchiveExporter(std::shared_ptr<SVObjectProviding> objectProvider,
                      SVArchiveExporterConfiguration configuration,
                      std::shared_ptr<SVFileManaging> fileManager);
    // Over a context with the default configuration and file manager.
    [[nodiscard]] static std::shared_ptr<SVArchiveExporter>
    make(std::shared_ptr<NSManagedObjectContext> context);

    const std::shared_ptr<SVObjectProviding>& objectProvider() const { return _objectProvider; }
    const SVArchiveExporterConfiguration& configuration() const { return _configuration; }
    const std::shared_ptr<SVFileManaging>& fileManager() const { return _fileManager; }

    // The new package's URL.
    [[nodiscard]] std::expected<NSURL, NSError>
    createArchive(const std::vector<SVStoreObjectReference>& references,
                  const std::shared_ptr<NSProgress>& progress = nullptr);
    // Makes the package and puts it at `destination`, which must be free or hold an archive
    // package: anything else there (a file, a link, another folder) is refused before anything
    // is written, and stays as it was. The package is copied beside the destination first, and a
    // package there is replaced only once the copy is whole. The package in the caches directory
    // is removed in every case: once the copy is in place, or when it cannot be put there.
    [[nodiscard]] std::expected<void, NSError>
    createArchive(const std::vector<SVStoreObjectReference>& references, const NSURL& destination,
                  const std::shared_ptr<NSProgress>& progress = nullptr);
    // Removes a package made by createArchive with its UUID folder. Anything else (a URL that is
    // not a package directly inside a UUID-named folder of <caches>/Archives) is refused.
    [[nodiscard]] std::expected<void, NSError> removeArchive(const NSURL& packageURL);

    // What the last export left out, by the directory of the object it belongs to (for a table,
    // the place its directory would have had, named by its identifier): the URL and an error
    // naming what was left out (the attachments of a locked note, a table that cannot be read
    // whole). Cleared when an export starts.
    const std::map<std::string, std::pair<NSURL, NSError>>& errors() const { return _errors; }
    // Whether the last export left out a table it could not read: the package lacks something
    // the store holds, so the export did not do all that was asked.
    bool leftOutUnreadable() const { return _leftOutUnreadable; }

    // The store objects' trees as an export walks them (SVStoreObjectReferenceForExport; objects
    // without one are passed over).
    static std::vector<SVStoreObjectReference>
    referencesForObjects(const std::vector<std::shared_ptr<SVCloudSyncingObject>>& objects);

private:
    // createArchive, handing out how to clear the package's mark of being written (the package
    // is whole; until then the next export takes it for abandoned once this process is gone).
    [[nodiscard]] std::expected<NSURL, NSError>
    writeArchive(const std::vector<SVStoreObjectReference>& references,
                 const std::shared_ptr<NSProgress>& progress, std::function<void()>& finishMark);
    // The units of progress a tree stands for, its folders' notes read from the store counted.
    int64_t progressUnits(const SVStoreObjectReference& reference);
    // Removes the UUID folders of exports that stopped before their package was whole.
    void removeAbandonedArchives();
    // Removes the copies that exports which ended before finishing left in a destination's folder.
    void removeLeftBesideDestination(const NSURL& parent);
    [[nodiscard]] std::expected<NSURL, NSError>
    makePackageURL(const std::vector<SVStoreObjectReference>& references);
    [[nodiscard]] std::expected<void, NSError>
    writePackage(const std::vector<SVStoreObjectReference>& references, const NSURL& packageURL,
                 const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<void, NSError> exportObject(const SVStoreObjectReference& reference,
                                                            const NSURL& parent,
                                                            const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<void, NSError> exportContainer(SVCloudSyncingObject& container,
                                                               const SVStoreObjectReference& reference,
                                                               const NSURL& parent,
                                                               const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<void, NSError> exportNote(SVCloudSyncingObject& note,
                                                          const SVStoreObjectReference& reference,
                                                          const NSURL& parent,
                                                          const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<void, NSError> exportAttachment(SVAttachment& attachment,
                                                                const SVStoreObjectReference& reference,
                                                                const NSURL& parent,
                                                                const std::shared_ptr<NSProgress>& progress);
    // What every object begins with: the cancellation check, its directory and its record.
    [[nodiscard]] std::expected<NSURL, NSError>
    writeObjectDirectory(SVCloudSyncingObject& object, SVObjectReferenceKind kind, const NSURL& parent,
                         const std::shared_ptr<NSProgress>& progress);
    [[nodiscard]] std::expected<void, NSError> exportChildren(const SVStoreObjectReference& reference,
                                                              const NSURL& directory,
                                                              const std::shared_ptr<NSProgress>& progress);

    std::shared_ptr<SVObjectProviding> _objectProvider;
    SVArchiveExporterConfiguration _configuration;
    std::shared_ptr<SVFileManaging> _fileManager;
    bool _isExporting = false;
    SVArchiveFileWriter* _writer = nullptr; // the files of the export being written
    // The names of untitled objects by kind, looked up once per export.
    std::map<SVObjectReferenceKind, std::string> _defaultNames;
    SVArchiveNumbering _numbering; // the numbers taken in the package being written
    std::map<std::string, std::pair<NSURL, NSError>> _errors;
    bool _leftOutUnreadable = false;
};
