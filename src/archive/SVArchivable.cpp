/*
 * Turns accounts, folders, notes and attachments into what an archive is made of: a tree of
 * references, encoded records, media names and pictures of drawings. The tree is built by
 * referenceFor and addFolderChildren calling each other down the hierarchy; for an export, a
 * folder's notes are only marked in it and can be walked later with SVArchivableVisitNotes. That
 * walk reads notes in pages and lets go of each one's loaded values after its visit, so memory
 * does not grow with the folder. SVModernObjectProvider turns the references' identifiers back
 * into live objects.
 */
#include "archive/SVArchivable.h"

#include "archive/SVArchive.h"
#include "archive/SVAttachmentArchive.h"
#include "archive/SVFolderArchive.h"
#include "archive/SVNoteArchive.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include "velloe_ui/SVGalleryAttachmentImages.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

NSSize drawingPixelSize(const SVDrawing& drawing) {
    // At full resolution, a pixel for each point of the drawing's canvas; a canvas larger than a
    // picture may sensibly be is drawn smaller, keeping its shape.
    constexpr CGFloat kLongestSide = 2048;
    NSSize size = drawing.fullBounds().size;
    // Written as a negated test so that NaN, which fails every comparison, also falls through to
    // the next choice: full bounds, then bounds, then the default size.
    if (!(size.width > 0 && size.height > 0))
        size = drawing.bounds().size;
    if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)))
        size = SVDrawing::defaultSize();
    // Never above 1, so small drawings are not enlarged. A 4096 by 1024 canvas gets 0.5 and
    // becomes 2048 by 512.
    const CGFloat scale = std::min<CGFloat>(1, kLongestSide / std::max(size.width, size.height));
    // The floor of 1 matters for very thin canvases: 10000 by 1 scales to 2048 by 0.2, which would
    // round to a height of 0.
    return NSMakeSize(std::max<CGFloat>(1, std::round(size.width * scale)),
                      std::max<CGFloat>(1, std::round(size.height * scale)));
}

// Notes read from the store at once while a folder's notes are walked.
constexpr size_t kNotesReadAtOnce = 128;

// Used for note titles, so that an untitled note has no title rather than an empty one.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

// A reference without children; referenceFor adds those afterwards when they are asked for.
SVStoreObjectReference leaf(SVObjectReferenceKind kind, const SVCloudSyncingObject& object,
                            std::optional<std::string> title) {
    SVStoreObjectReference reference;
    reference.kind = kind;
    reference.identifier = object.objectID();
    reference.title = std::move(title);
    return reference;
}

// Declared ahead because it and addFolderChildren call each other.
std::optional<SVStoreObjectReference> referenceFor(const std::shared_ptr<SVCloudSyncingObject>& object,
                                                   bool recursivelyIncludeChildren, bool notesInStore);

// A container's subfolders, then its notes (or, for an export's tree, the mark that its notes are
// read as it is written).
void addFolderChildren(SVStoreObjectReference& reference,
                       const std::vector<std::shared_ptr<SVFolder>>& folders, SVFolder* notesOf,
                       bool notesInStore) {
    // Subfolders that referenceFor refuses (deleted, trash or smart ones) simply do not appear
    // among the children.
    for (const auto& folder : folders)
        if (auto child = referenceFor(folder, true, notesInStore))
            reference.children.push_back(std::move(*child));
    // An account passes null here, since only folders list notes of their own.
    if (!notesOf)
        return;
    if (notesInStore) {
        reference.notesInStore = true;
        return;
    }
    // Notes are asked for with notesInStore false: the other case has already returned, and the
    // mark has a meaning for folders only.
    auto visited = SVArchivableVisitNotes(*notesOf, [&](const std::shared_ptr<SVNote>& note) {
        if (auto child = referenceFor(note, true, false))
            reference.children.push_back(std::move(*child));
        return true;
    });
    // A failed read is logged, not passed on: the reference keeps the children gathered before the
    // failure, so the tree may be incomplete without its caller being told.
    if (!visited)
        SVLog::archiving().error("Cannot read the notes of a folder {error: %@}",
                                 visited.error().localizedDescription());
}

// The name the user gave an attachment, else the one it came with.
std::optional<std::string> attachmentTitle(const SVAttachment& attachment) {
    if (auto title = attachment.userTitle())
        return title;
    return attachment.title();
}

} // namespace

namespace {

// The notes of a folder's list, in the store's order (the list's) when the fetch has no sorts.
NSFetchRequest notesRequest(SVFolder& folder) {
    // Shared by the walk and the count, so both start from the same membership test. It takes a
    // shared pointer from the folder, which therefore has to be owned by one already.
    NSFetchRequest request(kSVNoteEntityName);
    request.setPredicate(NSPredicate::keyPathEquals(
        SVNoteStoreKey::folder, NSAny(std::static_pointer_cast<SVFolder>(folder.shared_from_this()))));
    return request;
}

} // namespace

std::expected<void, NSError>
SVArchivableVisitNotes(SVFolder& folder, const std::function<bool(const std::shared_ptr<SVNote>&)>& visit) {
    auto context = folder.managedObjectContext();
    // A folder without a context counts as having nothing to visit, which is success and not an
    // error.
    if (!context)
        return {};
    // Read a page at a time, each page after the last: no identifier of every member is made
    // ahead. A page holds what tells whether a note travels; the rest of a note (its text above
    // all) is read as it is visited.
    NSFetchRequest request = notesRequest(folder);
    request.setPropertiesToFetch({SVNoteStoreKey::markedForDeletion});
    return context->enumerateFetchRequest(request, kNotesReadAtOnce, [&](auto& batch) {
        for (const auto& object : batch) {
            auto note = std::dynamic_pointer_cast<SVNote>(object);
            // The predicate tests the folder alone, so deleted and trashed notes do arrive in the
            // pages and are left out here, before the visitor sees them.
            if (!note || note->isDeletedOrInTrash())
                continue;
            // The answer is kept in a variable so that the note's values are let go even when the
            // visitor wants to stop. A visitor should copy what it needs during the call, as later
            // reads of the note would load it again.
            const bool goOn = visit(note);
            SVLetGoOfLoadedValues(*note);
            if (!goOn)
                return false;
        }
        return true;
    });
}

// An upper bound for the walk rather than its exact number: deleted and trashed notes are counted
// too. With 10 notes in the folder, 2 of them trashed, this gives 10 while the walk visits 8.
std::expected<int64_t, NSError> SVArchivableCountNotes(SVFolder& folder) {
    auto context = folder.managedObjectContext();
    if (!context)
        return 0;
    auto counted = context->countForFetchRequest(notesRequest(folder));
    if (!counted)
        return std::unexpected(counted.error());
    return static_cast<int64_t>(*counted);
}

// Reads notes into the tree at once when children are wanted. The export variant below leaves them
// in the store and marks the folder instead, which keeps the tree small for large folders.
std::optional<SVStoreObjectReference>
SVStoreObjectReferenceForObject(const std::shared_ptr<SVCloudSyncingObject>& object,
                                bool recursivelyIncludeChildren) {
    return referenceFor(object, recursivelyIncludeChildren, false);
}

std::optional<SVStoreObjectReference>
SVStoreObjectReferenceForExport(const std::shared_ptr<SVCloudSyncingObject>& object) {
    return referenceFor(object, true, true);
}

namespace {

std::optional<SVStoreObjectReference> referenceFor(const std::shared_ptr<SVCloudSyncingObject>& object,
                                                   bool recursivelyIncludeChildren, bool notesInStore) {
    // Refusing a deleted object here also drops everything below it, since its children are never
    // looked at.
    if (!object || object->markedForDeletion())
        return std::nullopt;
    if (auto account = std::dynamic_pointer_cast<SVAccount>(object)) {
        auto reference = leaf(SVObjectReferenceKind::account, *account, account->name());
        if (recursivelyIncludeChildren)
            addFolderChildren(reference, account->visibleSubFolders(), nullptr, notesInStore);
        return reference;
    }
    if (auto folder = std::dynamic_pointer_cast<SVFolder>(object)) {
        // Holds for the object first asked for as well as for subfolders, so a caller can get
        // nothing even for a folder that exists.
        if (folder->isTrashFolder() || folder->isSmartFolder())
            return std::nullopt;
        auto reference = leaf(SVObjectReferenceKind::folder, *folder, folder->title());
        if (recursivelyIncludeChildren)
            addFolderChildren(reference, folder->visibleSubFolders(), folder.get(), notesInStore);
        return reference;
    }
    if (auto note = std::dynamic_pointer_cast<SVNote>(object)) {
        auto reference = leaf(SVObjectReferenceKind::note, *note, nonEmpty(note->title()));
        if (!recursivelyIncludeChildren)
            return reference;
        // A locked note still gets its own reference; only its attachments are left out.
        if (note->isPasswordProtected()) {
            SVLog::archiving().info("Note is locked — skipping its attachments {identifier: %s}",
                                    note->identifier());
            return reference;
        }
        auto attachments = note->visibleTopLevelAttachments();
        // Each attachment is paired with its place in the text, because the children are to follow
        // reading order.
        std::vector<std::pair<NSUInteger, std::shared_ptr<SVAttachment>>> placed;
        for (const auto& attachment : attachments)
            placed.emplace_back(note->rangeForAttachment(*attachment).location, attachment);
        // Compares locations only, so pointers never decide the order, and the stable sort keeps
        // equal locations as they came: places 40, 7, 7 become the two at 7 in their old order,
        // then 40.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [location, attachment] : placed)
            if (auto child = referenceFor(attachment, true, false))
                reference.children.push_back(std::move(*child));
        return reference;
    }
    if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object)) {
        // Unlike a locked note, a locked attachment gets no reference at all, and so neither do
        // its sub-attachments.
        if (attachment->isPasswordProtected())
            return std::nullopt;
        auto reference = leaf(SVObjectReferenceKind::attachment, *attachment, attachmentTitle(*attachment));
        reference.hasMedia = attachment->hasMedia();
        if (recursivelyIncludeChildren)
            for (const auto& page : attachment->subAttachments())
                if (auto child = referenceFor(page, true, false))
                    reference.children.push_back(std::move(*child));
        return reference;
    }
    return std::nullopt;
}

} // namespace

// Gives the same titles as referenceFor puts into references, but without its checks: a deleted,
// trashed or locked object still gets its title here. A change to how one kind is titled belongs
// in both.
std::optional<std::string> SVArchivableTitle(SVCloudSyncingObject& object) {
    if (auto* account = dynamic_cast<SVAccount*>(&object))
        return account->name();
    if (auto* folder = dynamic_cast<SVFolder*>(&object))
        return folder->title();
    if (auto* note = dynamic_cast<SVNote*>(&object))
        return nonEmpty(note->title());
    if (auto* attachment = dynamic_cast<SVAttachment*>(&object))
        return attachmentTitle(*attachment);
    return std::nullopt;
}

std::expected<NSData, NSError> SVArchivableArchiveData(SVCloudSyncingObject& object,
                                                       const SVArchiveExporterConfiguration& configuration) {
    // Starts as an error only because the type needs a value; each branch below either assigns it
    // or returns.
    std::expected<std::string, NSError> encoded = std::unexpected(NSError());
    // Accounts and folders share one kind of record, the folder model, made by different
    // functions.
    if (auto* account = dynamic_cast<SVAccount*>(&object)) {
        encoded = SVArchiveEncode(SVFolderArchiveModelFromAccount(*account, configuration));
    } else if (auto* folder = dynamic_cast<SVFolder*>(&object)) {
        encoded = SVArchiveEncode(SVFolderArchiveModelFromFolder(*folder, configuration));
    } else if (auto* note = dynamic_cast<SVNote*>(&object)) {
        encoded = SVArchiveEncode(SVNoteArchiveModelFromNote(*note, configuration));
    } else if (auto* attachment = dynamic_cast<SVAttachment*>(&object)) {
        // The one model here whose making can itself fail, so its error is returned before
        // anything is encoded.
        auto record = SVAttachmentArchiveModelFromAttachment(*attachment, configuration);
        if (!record)
            return std::unexpected(record.error());
        encoded = SVArchiveEncode(*record);
        // A table record no import would read is no record of the table: it is left out by name.
        if (encoded && record->rows && encoded->size() > kSVArchiveMaximumTableRecordBytes) {
            return std::unexpected(NSError::withDescription(
                SVTableDocumentErrorDomain, SVTableDocumentErrorTooManyCells,
                fmt::format("{} is too large to travel: its record would be {} bytes, more than the {} "
                            "a table's record may be",
                            SVAttachmentArchiveTableName(*attachment), encoded->size(),
                            kSVArchiveMaximumTableRecordBytes)));
        }
    } else {
        return std::unexpected(
            NSError::withDescription(SVArchiveImporterErrorDomain,
                                     static_cast<int64_t>(SVArchiveImporterError::unsupportedAttachmentType),
                                     "The object cannot be archived"));
    }
    if (!encoded)
        return std::unexpected(encoded.error());
    return NSData::fromString(*encoded);
}

std::optional<std::string> SVArchivableMediaFilename(SVAttachment& attachment) {
    auto media = attachment.media();
    if (!media)
        return std::nullopt;
    // No result means the attachment has no media. Media without a usable archive name goes
    // through the sanitizer as empty text instead, so the caller still gets a string.
    return sv_sanitizedFilenameString(SVArchive::archiveMediaFilename(media->filename()).value_or(""));
}

std::optional<NSURL> SVArchivableMediaURL(SVAttachment& attachment) {
    return attachment.mediaURL();
}

std::optional<NSData> SVArchivableZiravazImageData(SVAttachment& attachment) {
    if (!attachment.isInlineDrawing())
        return std::nullopt;
    // Made from the drawing itself, not taken from the previews the store happens to hold: a
    // drawing an import made has none until something shows it, and its package would go without
    // the picture other readers show in its place.
    auto model = attachment.drawingModel();
    // A missing model and a model without a drawing end the same way, with no picture.
    auto drawing = model ? model->drawing() : nullptr;
    if (!drawing)
        return std::nullopt;
    return SVDrawingPreviewPNGData(*drawing, drawingPixelSize(*drawing));
}

// Without a context the task is not run at all, and the caller gets an error rather than a silent
// success.
std::expected<void, NSError>
SVModernObjectProvider::performAndWait(const std::function<std::expected<void, NSError>()>& task) {
    if (!_context)
        return std::unexpected(NSError(NSCocoaErrorDomain, NSPersistentStoreOperationError));
    return _context->performAndWait([&] { return task(); });
}

// Every return here holds a value, so a caller has to test the pointer too: null stands for no
// context, no identifier, a failed lookup, an object of another type or one marked for deletion.
std::expected<std::shared_ptr<SVCloudSyncingObject>, NSError>
SVModernObjectProvider::object(const std::shared_ptr<NSManagedObjectID>& identifier) {
    if (!_context || !identifier)
        return std::shared_ptr<SVCloudSyncingObject>();
    auto found = _context->existingObjectWithID(identifier);
    if (!found)
        return std::shared_ptr<SVCloudSyncingObject>(); // gone since the references were made
    auto object = std::dynamic_pointer_cast<SVCloudSyncingObject>(*found);
    if (!object || object->markedForDeletion())
        return std::shared_ptr<SVCloudSyncingObject>();
    return object;
}

// Turns the object back into an unloaded one, whose values are fetched again at the next read.
// Refreshing without merging throws unsaved changes away, which is why an object that has any is
// left alone.
void SVLetGoOfLoadedValues(SVCloudSyncingObject& object) {
    auto context = object.managedObjectContext();
    if (!context || object.hasChanges())
        return;
    if (auto shared = std::dynamic_pointer_cast<NSManagedObject>(object.shared_from_this()))
        context->refreshObject(shared, false);
}

// Objects of another context are ignored, so the provider refreshes only what belongs to the
// context it works in.
void SVModernObjectProvider::letGo(SVCloudSyncingObject& object) {
    if (_context && object.managedObjectContext() == _context)
        SVLetGoOfLoadedValues(object);
}
