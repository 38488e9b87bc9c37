#pragma once
// What an export asks of store objects: reference trees, and for each object its title, its
// record bytes, and for attachments their media and ziravaz image. Folders, accounts, notes and
// attachments answer; other objects are not archivable.
#include "archive/SVArchiveSettings.h"
#include "archive/SVObjectReferences.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;
class SVAttachment;
class SVCloudSyncingObject;
class SVFolder;
class SVNote;

// The tree of a store object (its descendants when `recursivelyIncludeChildren`): an account's
// and a folder's visible subfolders, then their visible notes; a note's attachments in the
// order of its text (none for a locked note: their values are sealed with it); a gallery's
// pages. Nothing for an object of another kind or one marked for deletion.
std::optional<SVStoreObjectReference>
SVStoreObjectReferenceForObject(const std::shared_ptr<SVCloudSyncingObject>& object,
                                bool recursivelyIncludeChildren);

// The tree an export walks: the same, its descendants included, except that a folder's notes
// are not in it (the folder is marked `notesInStore`): the export reads them as it writes the
// folder, so that the tree costs the folders, whatever the number of notes.
std::optional<SVStoreObjectReference>
SVStoreObjectReferenceForExport(const std::shared_ptr<SVCloudSyncingObject>& object);

// Visits the folder's notes that travel (neither deleted nor in the trash) in the order of the
// folder's list, reading them from the store a batch at a time; each is let go once visited, so
// that a folder of any number of notes holds a batch of them. Stops when `visit` answers false.
[[nodiscard]] std::expected<void, NSError>
SVArchivableVisitNotes(SVFolder& folder, const std::function<bool(const std::shared_ptr<SVNote>&)>& visit);

// How many notes the folder's list holds, those that do not travel included: a count the store
// makes without reading them.
[[nodiscard]] std::expected<int64_t, NSError> SVArchivableCountNotes(SVFolder& folder);

// The title an object directory is named by; nothing for a note or attachment without one.
std::optional<std::string> SVArchivableTitle(SVCloudSyncingObject& object);
// The object's whole JSON record. An attachment of a locked note has none (an error).
[[nodiscard]] std::expected<NSData, NSError>
SVArchivableArchiveData(SVCloudSyncingObject& object, const SVArchiveExporterConfiguration& configuration);
// The media file name an attachment's record carries (after the reserved-name rule and the
// sanitizer, so that it names the file actually written); nothing without media.
std::optional<std::string> SVArchivableMediaFilename(SVAttachment& attachment);
std::optional<NSURL> SVArchivableMediaURL(SVAttachment& attachment);
// PNG bytes of an inline drawing's image, drawn from its strokes at full resolution (its canvas
// a pixel a point, at most 2,048 pixels on a side); nothing for other attachments.
std::optional<NSData> SVArchivableZiravazImageData(SVAttachment& attachment);

// Store objects of one context, looked up by identifier inside the context's queue.
class SVObjectProviding {
public:
    virtual ~SVObjectProviding() = default;
    // Runs the task synchronously on the provider's queue and answers what it answered.
    [[nodiscard]] virtual std::expected<void, NSError>
    performAndWait(const std::function<std::expected<void, NSError>()>& task) = 0;
    // The live object of an identifier; nullptr when it is gone or marked for deletion.
    [[nodiscard]] virtual std::expected<std::shared_ptr<SVCloudSyncingObject>, NSError>
    object(const std::shared_ptr<NSManagedObjectID>& identifier) = 0;
    // Lets go of what was loaded for an object that has been written and has no changes of its
    // own (it loads again when next used). Providers that cannot do so keep it.
    virtual void letGo(SVCloudSyncingObject& object) { (void)object; }
};

// Lets go of what was loaded for a store object that has no changes of its own (its values load
// again when next used): a walk over many objects that reads each once holds one at a time.
void SVLetGoOfLoadedValues(SVCloudSyncingObject& object);

class SVModernObjectProvider : public SVObjectProviding {
public:
    explicit SVModernObjectProvider(std::shared_ptr<NSManagedObjectContext> context)
        : _context(std::move(context)) {}
    [[nodiscard]] std::expected<void, NSError>
    performAndWait(const std::function<std::expected<void, NSError>()>& task) override;
    [[nodiscard]] std::expected<std::shared_ptr<SVCloudSyncingObject>, NSError>
    object(const std::shared_ptr<NSManagedObjectID>& identifier) override;
    void letGo(SVCloudSyncingObject& object) override;
    const std::shared_ptr<NSManagedObjectContext>& context() const { return _context; }

private:
    std::shared_ptr<NSManagedObjectContext> _context;
};
