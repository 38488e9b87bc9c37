/*
 * Reads an archive package into the store by walking its listing depth first. importArchive finds
 * the container and lists the package, importObjects checks the destination and reads the root
 * record, and importChildren and importObject then call each other for everything below. A record
 * that fails is entered in the errors under its directory and its siblings go on, while a
 * cancellation ends the walk. Saves happen in batches on the way, so an import that stops early
 * can leave finished notes in the store. Errors, made objects and the bytes since the last save
 * are shared by the whole walk and reset when an import starts.
 */
#include "archive/SVArchiveImporter.h"

#include "archive/SVArchive.h"
#include "archive/SVAttachmentArchive.h"
#include "archive/SVFolderArchive.h"
#include "archive/SVNoteArchive.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVTableCellLimit.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <set>

namespace {

// Media files are read whole into the store; one larger than this is left out.
constexpr size_t kMaximumMediaBytes = size_t(1) << 31;

NSError error(SVArchiveImporterError code) {
    return SVArchiveImporterErrorMake(code);
}

// Describes media that is missing from an attachment which is itself still imported. The reason
// stands only in the description, as the code is the same for every cause.
NSError mediaLeftOut(const NSURL& directory, const std::string& name, const std::string& reason) {
    return NSError(SVArchiveImporterErrorDomain,
                   static_cast<int64_t>(SVArchiveImporterError::unsupportedAttachmentType),
                   NSDictionary{{NSFilePathErrorKey, NSAny(directory.path())},
                                {NSLocalizedDescriptionKey,
                                 NSAny("The media file \"" + name + "\" was left out: " + reason)}});
}

NSError tableTooLarge(const NSURL& directory, const SVNote& note, size_t cells) {
    // The note's text (and so its title) comes in after its attachments: until then the name of
    // its folder in the package names it.
    std::string title = note.title();
    // Goes up from the table's directory to the one holding it and drops the extension: for
    // "Trip.x/Table.y" the title becomes "Trip".
    if (title.empty())
        title = directory.URLByDeletingLastPathComponent().URLByDeletingPathExtension().lastPathComponent();
    // The table's own "too many cells", as every table past the limit is refused, not an
    // attachment of a type the importer does not know.
    return NSError(
        SVTableDocumentErrorDomain, SVTableDocumentErrorTooManyCells,
        NSDictionary{{NSFilePathErrorKey, NSAny(directory.path())},
                     {NSLocalizedDescriptionKey,
                      NSAny(fmt::format("The table in the note \"{}\" was left out: it has {} cells, more "
                                        "than the {} a table may have",
                                        title, cells, SVTableMaximumCellCount))}});
}

// The view borrows the bytes instead of copying them, so the data has to stay alive until decoding
// returns.
template <class Record> std::expected<Record, NSError> decodeRecord(const NSData& bytes) {
    return SVArchiveDecode<Record>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
}

// The result goes into log lines and also into the keys of noteWrittenFrom, so two kinds must not
// share a word. A null object fails every cast and gives "object".
std::string kindName(const std::shared_ptr<SVCloudSyncingObject>& object) {
    if (std::dynamic_pointer_cast<SVAccount>(object))
        return "account";
    if (std::dynamic_pointer_cast<SVFolder>(object))
        return "folder";
    if (std::dynamic_pointer_cast<SVNote>(object))
        return "note";
    if (std::dynamic_pointer_cast<SVAttachment>(object))
        return "attachment";
    return "object";
}

} // namespace

// The timestamp offset is stored twice because importObjects overwrites the one inside
// _configuration with the age of the package it reads.
SVArchiveImporter::SVArchiveImporter(std::shared_ptr<NSManagedObjectContext> context,
                                     SVArchiveImporterConfiguration configuration,
                                     std::shared_ptr<SVFileManaging> fileManager)
    : _context(std::move(context)), _configuration(configuration),
      _configuredTimestampOffset(configuration.timestampOffset), _fileManager(std::move(fileManager)) {
}

std::shared_ptr<SVArchiveImporter> SVArchiveImporter::make(std::shared_ptr<NSManagedObjectContext> context) {
    return std::make_shared<SVArchiveImporter>(std::move(context),
                                               SVArchiveImporterConfiguration::defaultConfiguration(),
                                               SVArchiveFileManager::defaultManager());
}

// Separates the one error that must end the whole walk from those that cost a single object. The
// domain is compared too, since the same code number can mean something else in another domain.
bool SVArchiveImporter::isCancellation(const NSError& error) {
    return error.domain() == NSCocoaErrorDomain && error.code() == NSUserCancelledError;
}

// Holds one error per directory: a second error for the same path takes the place of the first.
void SVArchiveImporter::recordError(const NSURL& url, const NSError& error) {
    _errors.insert_or_assign(url.path(), std::make_pair(url, error));
}

// Has to be called between the lookup of an object and the next save, because after that save a
// new object can no longer be told from a found one.
void SVArchiveImporter::noteIfMade(const std::shared_ptr<SVCloudSyncingObject>& object) {
    // Found objects were in the store before; a new one is inserted until the next save.
    if (object && object->isInserted())
        _madeSinceSave.push_back(object);
}

// To be called right after a successful save, when the inserted objects have received their
// permanent identifiers. Keeping identifiers in place of the objects lets saved notes leave memory
// during a long import. When a handler is set it receives each object instead, and _made stays
// empty.
void SVArchiveImporter::keepSavedMadeObjectsAsIDs() {
    for (const auto& object : _madeSinceSave) {
        // One deleted again before the save never reached the store: its identifier names nothing.
        auto objectID = object->objectID();
        if (!objectID || objectID->isTemporaryID())
            continue;
        if (_madeObjectHandler)
            _madeObjectHandler(*object);
        else
            _made.push_back(std::move(objectID));
    }
    _madeSinceSave.clear();
}

// Joins what was saved with what was made since, so it also answers after an import that stopped
// before its last save. The identifiers from that second group may still be temporary.
std::vector<std::shared_ptr<NSManagedObjectID>> SVArchiveImporter::madeObjectIDs() const {
    auto identifiers = _made;
    for (const auto& object : _madeSinceSave)
        if (auto objectID = object->objectID())
            identifiers.push_back(std::move(objectID));
    return identifiers;
}

// Detects two records of one package that ended up in the same object, which concerns only imports
// that retain identifiers. importObject calls it after each record that succeeded; the first
// directory is remembered, and a later one for the same object is reported although its import
// counts as successful.
void SVArchiveImporter::noteWrittenFrom(const std::shared_ptr<SVCloudSyncingObject>& object,
                                        const NSURL& directory) {
    if (!_configuration.retainsIdentifiers || object->identifier().empty())
        return;
    // The kind is part of the key, so a folder and a note that carry the same identifier are not
    // taken for a merge: "folder A" and "note A" are separate entries.
    const std::string kind = kindName(object);
    auto [first, isFirst] =
        _writtenFrom.try_emplace(kind + " " + object->identifier(), directory.lastPathComponent());
    if (isFirst)
        return;
    SVLog::archiving().error("Two records share one identifier — merged {url: %@}", directory.path());
    recordError(directory,
                NSError(NSCocoaErrorDomain, NSManagedObjectMergeError,
                        NSDictionary{{NSFilePathErrorKey, NSAny(directory.path())},
                                     {NSLocalizedDescriptionKey,
                                      NSAny(fmt::format("It carries the identifier of \"{}\": the two "
                                                        "records were merged into one {}",
                                                        first->second, kind))}}));
}

// ---- listing ------------------------------------------------------------------------------------

std::expected<SVArchiveListing, NSError> SVArchiveImporter::listing(const NSURL& archiveURL) {
    // The interval is closed before the result is looked at, so a listing that fails ends it as
    // well.
    const auto signpost = SVLog::signpostID(this);
    SVLog::archiving().signpostBegin("Objects for Archive", signpost, "{url: %@}", archiveURL.path());
    auto listed = SVArchiveListing::list(archiveURL, *_fileManager);
    SVLog::archiving().signpostEnd("Objects for Archive", signpost, "");
    return listed;
}

std::expected<std::vector<SVArchiveObjectReference>, NSError>
SVArchiveImporter::objects(const NSURL& archiveURL) {
    auto listed = listing(archiveURL);
    if (!listed)
        return std::unexpected(listed.error());
    std::vector<SVArchiveObjectReference> references;
    // endAt gives the index just past everything below an entry, so only top-level entries are
    // visited. With a folder at 0 holding a note at 1, and another folder at 2, endAt(0) is 2 and
    // the references are those of 0 and 2.
    for (size_t index = 0; index < listed->size(); index = listed->endAt(index))
        references.push_back(listed->referenceAt(index));
    return references;
}

// ---- whole packages -----------------------------------------------------------------------------

std::expected<void, NSError>
SVArchiveImporter::importArchive(const NSURL& archiveURL,
                                 const std::shared_ptr<NSManagedObjectID>& containerID,
                                 const std::shared_ptr<NSProgress>& progress) {
    if (!_context)
        return std::unexpected(error(SVArchiveImporterError::objectNotFoundAtURL));
    // The whole import runs as one block on the context's queue. Capturing the arguments by
    // reference holds because performAndWait returns only after the block has finished.
    return _context->performAndWait([&]() -> std::expected<void, NSError> {
        auto found = _context->existingObjectWithID(containerID);
        if (!found)
            return std::unexpected(found.error());
        auto container = std::dynamic_pointer_cast<SVCloudSyncingObject>(*found);
        // Only a folder or an account can receive a package. A note or an attachment is turned
        // away here, before the package is even listed.
        if (!std::dynamic_pointer_cast<SVFolder>(container) &&
            !std::dynamic_pointer_cast<SVAccount>(container))
            return std::unexpected(error(SVArchiveImporterError::incompatibleParentType));
        auto listed = listing(archiveURL);
        if (!listed)
            return std::unexpected(listed.error());
        // A progress of its own stands in for a missing one, because importObjects uses the
        // pointer without testing it.
        return importObjects(*listed, archiveURL, container, progress ? progress : NSProgress::make());
    });
}

// Imports a listed package into a container of this importer's context. The order matters:
// refusals come before any state is touched, the root record is checked before the first object is
// made, and the order of the top-level folders is set only once those folders exist. Failures of
// single objects do not show in the result; they are found in the errors afterwards.
std::expected<void, NSError>
SVArchiveImporter::importObjects(const SVArchiveListing& listing, const NSURL& archiveURL,
                                 const std::shared_ptr<SVCloudSyncingObject>& container,
                                 const std::shared_ptr<NSProgress>& progress) {
    auto noteContainer = std::dynamic_pointer_cast<SVNoteContainer>(container);
    // A second import started while one is running, for instance from the handler for made
    // objects, would clear the lists the running one still fills.
    if (_isImporting || !noteContainer || container->managedObjectContext() != _context)
        return std::unexpected(error(SVArchiveImporterError::incompatibleParentType));
    // The check every writer makes, on the destination as the caller read it under the store's
    // write lock: what went into a deleted folder, the trash or a read-only folder would live on
    // there hidden, or be written where the user may not write.
    if (auto folder = std::dynamic_pointer_cast<SVFolder>(container)) {
        if (auto refused = folder->destinationRefusal())
            return std::unexpected(NSError(
                SVArchiveImporterErrorDomain,
                static_cast<int64_t>(SVArchiveImporterError::incompatibleParentType),
                NSDictionary{
                    {NSLocalizedDescriptionKey,
                     NSAny(SVDestinationRefusalText(*refused, "\"" + folder->localizedTitle() + "\"") +
                           "; nothing was imported")}}));
    } else if (!noteContainer->canMoveAddOrDeleteContents()) {
        // A folder has been dealt with above, so the container here is an account.
        return std::unexpected(
            NSError(SVArchiveImporterErrorDomain,
                    static_cast<int64_t>(SVArchiveImporterError::incompatibleParentType),
                    NSDictionary{{NSLocalizedDescriptionKey,
                                  NSAny(std::string("the account is deleted; nothing was imported"))}}));
    }
    _isImporting = true;
    const auto signpost = SVLog::signpostID(this);
    SVLog::archiving().signpostBegin("Import Objects from Archive", signpost, "{url: %@}", archiveURL.path());
    // Clears the flag and closes the signpost on every way out from here. It is declared after the
    // refusals, so a call refused because an import is running does not reset that import's flag.
    struct End {
        SVArchiveImporter& importer;
        SVSignpostID signpost;
        ~End() {
            SVLog::archiving().signpostEnd("Import Objects from Archive", signpost, "");
            importer._isImporting = false;
        }
    } end{*this, signpost};

    _errors.clear();
    _made.clear();
    _madeSinceSave.clear();
    _writtenFrom.clear();
    _bytesSinceSave = 0;
    // One unit per note, and one per attachment outside any note (it fails, but counts).
    const int64_t notes = listing.progressUnits();
    SVLog::archiving().debug("Importing archive… {noteCount: %d}", notes);
    if (auto cancelled = progress->throwIfCancelled(); !cancelled)
        return cancelled;
    progress->setTotalUnitCount(notes);

    // The root record describes the package as a whole. If it cannot be read or decoded the import
    // ends here, before anything has been inserted.
    auto bytes = _fileManager->contents(archiveURL.URLByAppendingPathComponent(kSVArchiveRecordFilename),
                                        kSVArchiveMaximumRecordBytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto root = decodeRecord<SVArchiveModel>(*bytes);
    if (!root)
        return std::unexpected(root.error());
    if (root->typeIdentifier != SVArchiveModels::archive) {
        SVLog::archiving().error("Velloe archive specifies unknown type identifier — aborting");
        return std::unexpected(error(SVArchiveImporterError::unknownArchiveFileType));
    }
    // Every import starts from the configured offset: one package's age never moves the dates of
    // the next.
    _configuration.timestampOffset = _configuredTimestampOffset;
    if (_configuration.importsRelativeTimestamps) {
        // timeIntervalSinceNow is negative for a past date, so the sign is turned to get the
        // package's age: one made an hour ago gives -3600 and an offset of 3600 seconds.
        if (root->createdAt)
            _configuration.timestampOffset = -root->createdAt->timeIntervalSinceNow();
        else
            SVLog::archiving().debug(
                "Velloe archive doesn't have a creation date — fallback back to configuration's "
                "timestamp offset");
    }

    // What comes back is keyed by the identifiers in the package, which is how the folder order
    // below finds its folders.
    auto imported = importChildren(listing, SVArchiveListing::kNoParent, container, progress);
    if (!imported)
        return std::unexpected(imported.error());

    if (root->folderIdentifiers) {
        SVLog::archiving().debug("Using custom sorting of top-level folders as supplied by archive");
        if (auto order = noteContainer->subFolderIdentifiersOrderedSet()) {
            // The record lists archived identifiers, while the order must hold those the folders
            // have in the store, which can differ. A folder that failed to import is not in the
            // map and is passed over: for A, B, C with B failed, the folders made from A and C are
            // added in that order.
            for (const auto& identifier : *root->folderIdentifiers) {
                auto it = imported->find(identifier);
                if (it != imported->end() && it->second && !it->second->identifier().empty())
                    order->addObject(it->second->identifier());
            }
            noteContainer->setSubFolderOrderMergeableDataDirty(true);
            noteContainer->saveSubFolderMergeableDataIfNeeded();
        }
    } else {
        SVLog::archiving().info(
            "Archive does not specify order of top-level folders — using default sorting");
    }
    // The last point at which a cancellation is heeded. It skips only the save below; batches
    // saved during the walk stay in the store.
    if (auto cancelled = progress->throwIfCancelled(); !cancelled)
        return cancelled;
    // Stores what came after the last batch along with the folder order. If it fails, the objects
    // made since then stay in _madeSinceSave, so madeObjectIDs still names them.
    auto saved = _context->save();
    if (saved)
        keepSavedMadeObjectsAsIDs();
    return saved;
}

// Imports the direct children of one entry, or the top level for kNoParent, and answers the
// folders and attachments among them by archived identifier. Where two children carry the same
// identifier the first is kept in the map. The only error it returns is a cancellation.
std::expected<std::map<std::string, std::shared_ptr<SVCloudSyncingObject>>, NSError>
SVArchiveImporter::importChildren(const SVArchiveListing& listing, uint32_t parentIndex,
                                  const std::shared_ptr<SVCloudSyncingObject>& parent,
                                  const std::shared_ptr<NSProgress>& progress) {
    std::map<std::string, std::shared_ptr<SVCloudSyncingObject>> imported;
    const bool top = parentIndex == SVArchiveListing::kNoParent;
    const size_t end = top ? listing.size() : listing.endAt(parentIndex);
    // An entry's descendants follow it directly in the listing. For a parent at 4 with endAt 9,
    // and children at 5 (with 6 and 7 below it) and 8, the loop visits 5 and 8; importing 5 takes
    // care of 6 and 7.
    for (size_t child = top ? 0 : parentIndex + 1; child < end; child = listing.endAt(child)) {
        auto result = importObject(listing, child, parent, progress);
        // importObject has already recorded and counted the failure, so the loop only has to go on
        // to the next sibling.
        if (!result) {
            if (isCancellation(result.error()))
                return std::unexpected(result.error());
            continue;
        }
        // Only folders (for the order of their parent's subfolders) and attachments (for their
        // note's text and their gallery) are looked up afterwards: a folder's notes are let go as
        // their batch is saved, not held until the folder is done.
        if (!std::dynamic_pointer_cast<SVNote>(result->object))
            imported.try_emplace(result->oldIdentifier, result->object);
    }
    return imported;
}

namespace {

// ELOOP is what POSIX systems report when a link is met where none may be followed, so this
// refusal looks like one from the file system.
NSError linkNotFollowed(const NSURL& url) {
    // Worded as a refused file is, for the same listing of errors.
    const std::string path = url.path();
    return NSError(
        NSCocoaErrorDomain, NSFileReadErrorCodeForPOSIXError(ELOOP),
        NSDictionary{{NSFilePathErrorKey, NSAny(path)},
                     {NSLocalizedDescriptionKey, NSAny(fmt::format("\u201c{}\u201d was not read: a link.",
                                                                   NSString::lastPathComponent(path)))}});
}

} // namespace

// The frame around every record: it checks for cancellation, reads and decodes the record, hands
// it to the import for its kind, and then settles errors and progress in one place. Folders, notes
// and galleries come back here through importChildren for what they hold.
std::expected<SVArchiveImporter::Imported, NSError>
SVArchiveImporter::importObject(const SVArchiveListing& listing, size_t index,
                                const std::shared_ptr<SVCloudSyncingObject>& parent,
                                const std::shared_ptr<NSProgress>& progress) {
    if (progress)
        if (auto cancelled = progress->throwIfCancelled(); !cancelled)
            return std::unexpected(cancelled.error());
    // Set by the import for the kind once it counts progress itself. It stays false when the
    // record cannot be read or decoded, or when a folder is refused, and the units are then added
    // below in one step, including those of notes under a folder that will not be visited.
    bool accounted = false;
    const At at{listing, index, listing.urlAt(index)};
    // A starting value only, since each branch below assigns the result.
    std::expected<Imported, NSError> result = std::unexpected(NSError());
    // Refused by its size before it is read; an attachment's may be a table's, the largest. A link
    // is not read through: what it leads to is not the package's.
    auto bytes = listing.isLinkAt(index)
                     ? std::expected<NSData, NSError>(std::unexpected(linkNotFollowed(at.url)))
                     : _fileManager->contents(at.url.URLByAppendingPathComponent(kSVArchiveRecordFilename),
                                              listing.kindAt(index) == SVObjectReferenceKind::attachment
                                                  ? kSVArchiveMaximumTableRecordBytes
                                                  : kSVArchiveMaximumRecordBytes);
    // Records weigh towards the next batch save just as media do, so a few very large notes are
    // saved sooner than the note count alone would have it.
    if (bytes)
        _bytesSinceSave += bytes->length();
    if (!bytes) {
        result = std::unexpected(bytes.error());
    } else if (listing.isContainerAt(index)) {
        auto record = decodeRecord<SVFolderArchiveModel>(*bytes);
        result = record ? importFolder(*record, at, parent, progress, accounted)
                        : std::expected<Imported, NSError>(std::unexpected(record.error()));
    } else if (listing.kindAt(index) == SVObjectReferenceKind::note) {
        auto record = decodeRecord<SVNoteArchiveModel>(*bytes);
        result = record ? importNote(*record, at, parent, progress, accounted)
                        : std::expected<Imported, NSError>(std::unexpected(record.error()));
    } else {
        // A table's record can be tens of megabytes: its bytes and parsed JSON go as they are read.
        auto record = SVArchiveDecodeAttachment(std::move(*bytes), _configuration.makesTablesToShowOnly);
        result = record ? importAttachment(*record, at, parent, progress, accounted)
                        : std::expected<Imported, NSError>(std::unexpected(record.error()));
    }
    if (result) {
        if (result->object)
            noteWrittenFrom(result->object, at.url);
        return result;
    }
    // A cancellation is neither recorded nor counted: it says nothing about this object and is
    // passed up as it is.
    if (isCancellation(result.error()))
        return result;
    SVLog::archiving().error("Cannot import model {error: %@, containerUrl: %@}",
                             result.error().localizedDescription(), at.url.path());
    recordError(at.url, result.error());
    // Only this object's own units are counted as done: a failure finishes neither its parent's
    // progress nor the import's.
    if (progress && !accounted)
        progress->addCompletedUnitCount(listing.progressUnitsAt(index));
    return result;
}

// Finds or makes the folder, applies its record, and only then imports what lies in it, since the
// children need the folder as their parent. The order of subfolders comes last because it needs
// the identifiers those folders received.
std::expected<SVArchiveImporter::Imported, NSError>
SVArchiveImporter::importFolder(const SVFolderArchiveModel& record, const At& at,
                                const std::shared_ptr<SVCloudSyncingObject>& parent,
                                const std::shared_ptr<NSProgress>& progress, bool& accounted) {
    std::shared_ptr<SVFolder> folder;
    if (auto account = std::dynamic_pointer_cast<SVAccount>(parent)) {
        folder = SVFolderForArchivedIdentifier(account, record.identifier, _configuration);
    } else if (auto parentFolder = std::dynamic_pointer_cast<SVFolder>(parent)) {
        auto found = SVFolderForArchivedIdentifier(parentFolder, record.identifier, _configuration);
        if (!found)
            return std::unexpected(found.error());
        folder = *found;
    } else {
        SVLog::archiving().error("Folder must be imported into note container — aborting {parent: %@}",
                                 kindName(parent));
        return std::unexpected(error(SVArchiveImporterError::incompatibleParentType));
    }
    // A lookup that yields no folder is reported as one that may not be replaced. Its children are
    // not visited, so importObject counts their units.
    if (!folder)
        return std::unexpected(error(SVArchiveImporterError::cannotReplaceUnmodifiableObject));
    noteIfMade(folder);
    SVFolderArchiveModelApply(record, *folder);
    auto children = importChildren(at.listing, static_cast<uint32_t>(at.index), folder, progress);
    accounted = true; // the children counted their own units
    if (!children)
        return std::unexpected(children.error());
    if (record.subfolderIdentifiers) {
        SVLog::archiving().debug("Using custom sorting of subfolders {parent: %@}", kindName(parent));
        if (auto order = folder->subFolderIdentifiersOrderedSet()) {
            // Translates archived identifiers into those of the imported folders, as importObjects
            // does for the top level. The cast also passes over entries that are not folders.
            for (const auto& identifier : *record.subfolderIdentifiers) {
                auto it = children->find(identifier);
                if (it != children->end() && std::dynamic_pointer_cast<SVFolder>(it->second))
                    order->addObject(it->second->identifier());
            }
            folder->setSubFolderOrderMergeableDataDirty(true);
            folder->saveSubFolderMergeableDataIfNeeded();
        }
    } else {
        SVLog::archiving().info(
            "Archive does not specify order of subfolders — using default sorting {parent: %@}",
            kindName(parent));
    }
    // Hands back the identifier from the package, not the folder's own, because the parent's
    // record refers to it by that one.
    return Imported{record.identifier, folder};
}

// Applies the note's record, imports its attachments, and sets the text last, because the text
// refers to attachments by archived identifiers that must first be matched to the new ones. A
// batch is saved only after all of this, so no batch ends in the middle of a note.
std::expected<SVArchiveImporter::Imported, NSError>
SVArchiveImporter::importNote(const SVNoteArchiveModel& record, const At& at,
                              const std::shared_ptr<SVCloudSyncingObject>& parent,
                              const std::shared_ptr<NSProgress>& progress, bool& accounted) {
    auto account = std::dynamic_pointer_cast<SVAccount>(parent);
    auto folder = std::dynamic_pointer_cast<SVFolder>(parent);
    if (!account && !folder) {
        SVLog::archiving().error("Note must be imported into note container — aborting {parent: %@}",
                                 kindName(parent));
        return std::unexpected(error(SVArchiveImporterError::incompatibleParentType));
    }
    const int64_t attachmentCount = at.listing.attachmentCountAt(at.index);
    SVLog::archiving().debug("Importing note… {attachmentCount: %d}", attachmentCount);
    // Taken before this note adds anything, so it tells how many units were done when the note
    // began. saveBatchIfNeeded uses it to find the batch boundaries.
    const int64_t completedBefore = progress ? progress->completedUnitCount() : 0;
    // The note is one unit of its parent's progress, split into one per attachment and one for the
    // note itself. With three attachments the child has 4 units, and the last is added only after
    // the text is in place and any batch save has succeeded.
    auto noteProgress =
        progress ? progress->addingChild(attachmentCount + 1, 1) : NSProgress::make(attachmentCount + 1);
    accounted = true;
    // Fills up the note's own progress on failure, so that the parent's unit is completed although
    // attachments or the text were not reached. A cancellation does not go through here.
    auto fail = [&](NSError failure) -> std::expected<Imported, NSError> {
        noteProgress->setCompletedUnitCount(noteProgress->totalUnitCount());
        return std::unexpected(std::move(failure));
    };

    std::shared_ptr<SVNote> note;
    if (account) {
        note = SVNoteForArchivedIdentifier(account);
    } else {
        auto found = SVNoteForArchivedIdentifier(folder, record.identifier, _configuration);
        if (!found)
            return fail(found.error());
        note = *found;
    }
    // Nothing has been written yet at this point, so a refused note leaves the store as it was.
    if (!note)
        return fail(error(SVArchiveImporterError::cannotReplaceUnmodifiableObject));
    noteIfMade(note);
    SVNoteArchiveModelApply(record, *note, _configuration);

    auto children = importChildren(at.listing, static_cast<uint32_t>(at.index), note, noteProgress);
    if (!children) {
        if (isCancellation(children.error()))
            return std::unexpected(children.error());
        return fail(children.error());
    }
    // Both are built from attachments that were imported successfully. The map leads from the
    // archived identifier to the new identifier and type, for rewriting the text; the vector keeps
    // the objects for the clean-up after it.
    std::vector<std::shared_ptr<SVAttachment>> kept;
    std::map<std::string, SVArchiveAttachmentReference> attachments;
    for (const auto& [identifier, object] : *children) {
        if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object)) {
            kept.push_back(attachment);
            attachments[identifier] =
                SVArchiveAttachmentReference{attachment->identifier(), attachment->typeUTI()};
        }
    }
    // Without new text there is nothing to compare attachments with, so the clean-up is skipped
    // along with the text. Run against a locked note or a record without content, it could delete
    // attachments that belong there.
    if (record.content && !note->isPasswordProtected()) {
        SVNoteArchiveModelApplyContent(record, *note, _configuration, attachments);
        deleteDanglingAttachments(*note, kept);
    }
    if (auto saved = saveBatchIfNeeded(completedBefore); !saved)
        return fail(saved.error());
    noteProgress->addCompletedUnitCount(1);
    return Imported{record.identifier, note};
}

// Imports one attachment and, for a gallery, its pages. It answers for the progress of everything
// below it from the start, so each way out that is not a cancellation has to bring the count up to
// `units` exactly once.
std::expected<SVArchiveImporter::Imported, NSError>
SVArchiveImporter::importAttachment(SVAttachmentArchiveModel& record, const At& at,
                                    const std::shared_ptr<SVCloudSyncingObject>& parent,
                                    const std::shared_ptr<NSProgress>& progress, bool& accounted) {
    accounted = true;
    // Counts this attachment and those below it: 1 for a plain attachment, 4 for a gallery of
    // three pages.
    const int64_t units = at.listing.attachmentCountAt(at.index);
    auto note = std::dynamic_pointer_cast<SVNote>(parent);
    auto parentAttachment = std::dynamic_pointer_cast<SVAttachment>(parent);
    // A gallery page has the gallery as its parent, so the note is taken from there. The checks on
    // the note below then hold for pages as well.
    if (parentAttachment)
        note = parentAttachment->note();
    if (!note) {
        SVLog::archiving().error(
            "Attachment must be imported into note or attachment — aborting {parent: %@}", kindName(parent));
        if (progress)
            progress->addCompletedUnitCount(units);
        return std::unexpected(error(SVArchiveImporterError::incompatibleParentType));
    }
    if (note->isPasswordProtected()) {
        // A locked note's attachments are sealed with it: plain ones from a package are refused.
        if (progress)
            progress->addCompletedUnitCount(units);
        return std::unexpected(error(SVArchiveImporterError::cannotReplaceUnmodifiableObject));
    }
    // Checked before the attachment is looked up or made, so a table over the limit leaves no
    // empty attachment behind.
    if (const size_t cells = SVAttachmentArchiveModelTableCellCount(record);
        cells > SVTableMaximumCellCount) {
        if (progress)
            progress->addCompletedUnitCount(units);
        return std::unexpected(tableTooLarge(at.url, *note, cells));
    }
    // For a gallery page the last argument is its gallery; for an attachment directly in a note it
    // is null.
    auto attachment =
        SVAttachmentForArchivedIdentifier(note, record.identifier, _configuration, parentAttachment);
    if (!attachment) {
        if (progress)
            progress->addCompletedUnitCount(units);
        return std::unexpected(error(SVArchiveImporterError::unsupportedAttachmentType));
    }
    noteIfMade(attachment);
    if (auto applied = SVAttachmentArchiveModelApply(record, *attachment, _configuration); !applied) {
        if (progress)
            progress->addCompletedUnitCount(units);
        return std::unexpected(applied.error());
    }
    // Media that cannot be attached does not fail the attachment: attachMedia records the reason
    // and the import goes on without it.
    if (record.mediaFilename) {
        SVLog::archiving().debug("Attachment has media — attaching media {identifier: %@}",
                                 record.identifier);
        attachMedia(record, at.url, attachment);
    } else {
        SVLog::archiving().debug("Attachment does not have media — skipping {identifier: %@}",
                                 record.identifier);
    }
    // Keeps pages from being counted twice. A gallery of three pages has 4 units; the pages add 3
    // during importChildren, and the line at the end adds 4 - 3 = 1 for the gallery itself.
    int64_t pagesCounted = 0;
    if (attachment->isGallery()) {
        SVLog::archiving().debug("Attachment is a gallery — adding subattachments {identifier: %@}",
                                 record.identifier);
        auto pages = importChildren(at.listing, static_cast<uint32_t>(at.index), attachment, progress);
        if (!pages)
            return std::unexpected(pages.error()); // only the cancellation comes back here
        pagesCounted = units - 1;                  // the attachments below this one
        // Pages are added in the order the record gives, not in that of the listing or the map.
        // Identifiers whose page failed to import are passed over.
        if (record.subattachmentIdentifiers)
            for (const auto& identifier : *record.subattachmentIdentifiers) {
                auto it = pages->find(identifier);
                if (it == pages->end())
                    continue;
                if (auto page = std::dynamic_pointer_cast<SVAttachment>(it->second))
                    attachment->addSubAttachment(page);
            }
        // A page that has no parent attachment by now is not held by the gallery, for instance
        // when the record does not list it, and is deleted so that it does not stay behind in the
        // note.
        for (const auto& [identifier, object] : *pages)
            if (auto page = std::dynamic_pointer_cast<SVAttachment>(object);
                page && !page->parentAttachment())
                _context->deleteObject(page);
    } else {
        SVLog::archiving().debug("Attachment is not a gallery — skipping subattachments {identifier: %@}",
                                 record.identifier);
    }
    // Reached for galleries and plain attachments alike; for the latter pagesCounted is 0 and all
    // units are added.
    if (progress)
        progress->addCompletedUnitCount(units - pagesCounted);
    return Imported{record.identifier, attachment};
}

// Gives an attachment its media file from the package. The checks run from cheap to costly: the
// name, the kind of file, the size, and only then the bytes. Each failure is recorded under the
// attachment's directory and leaves the attachment in place. The record must have a media
// filename, as it is read without a test.
void SVArchiveImporter::attachMedia(const SVAttachmentArchiveModel& record, const NSURL& directory,
                                    const std::shared_ptr<SVAttachment>& attachment) {
    const std::string& name = *record.mediaFilename;
    auto leaveOut = [&](const std::string& reason) {
        SVLog::archiving().error("Cannot attach media file — skipping {identifier: %@, reason: %@}",
                                 record.identifier, reason);
        recordError(directory, mediaLeftOut(directory, name, reason));
    };
    // The name comes from the package: it must name a plain file inside this very directory.
    if (!SVArchiveIsPlainFilename(name)) {
        leaveOut("the name is not one plain file name");
        return;
    }
    NSURL url = directory.URLByAppendingPathComponent(name);
    // The name as written is tried first, and the sanitized form only when no plain file answers
    // to it.
    if (!_fileManager->isPlainFile(url)) {
        // Packages whose record kept the name before it was made safe for a file.
        NSURL sanitized = directory.URLByAppendingPathComponent(sv_sanitizedFilenameString(name));
        if (!_fileManager->isPlainFile(sanitized)) {
            leaveOut("there is no plain file of that name beside the record");
            return;
        }
        url = sanitized;
    }
    // The size is checked before the bytes are read: a file over the attachment limit costs
    // nothing, where reading it first cost its whole size in memory.
    size_t limit = kMaximumMediaBytes;
    auto note = attachment->note();
    if (note) {
        // With 100 bytes allowed the limit is 99, so a file of exactly 100 is already refused. An
        // allowance of 0 sets no limit here: the 2 GiB limit stays, and the test also keeps 0 - 1
        // from wrapping round to a huge number.
        const uint64_t allowed = SVCloudConfiguration::sharedConfiguration().maximumAttachmentSizeBytes();
        if (allowed > 0)
            limit = static_cast<size_t>(std::min<uint64_t>(limit, allowed - 1));
    }
    auto bytes = _fileManager->contents(url, limit);
    // Gives a file stopped by the limit the same wording as one refused by the note's own check
    // below. Without a note, the file manager's own message is used.
    if (!bytes && bytes.error().code() == NSFileReadTooLargeError && note) {
        leaveOut("the file is larger than an attachment may be");
        return;
    }
    if (!bytes) {
        leaveOut(bytes.error().localizedDescription());
        return;
    }
    // The note's own rule decides on the number of bytes really read, whatever limit was worked
    // out above.
    if (note && note->attachmentExceedsMaxSizeAllowed(bytes->length())) {
        leaveOut("the file is larger than an attachment may be");
        return;
    }
    // An import writes many media: their bytes reach the disk once, with the batch save, and
    // are held until then.
    _bytesSinceSave += bytes->length();
    // Has to be read before the new media is made, since afterwards the attachment no longer leads
    // to the old one. If making the new media fails, the function returns early and the old media
    // is not deleted.
    const auto previous = attachment->media();
    auto media = SVMedia::newMediaWithData(*bytes, name, attachment, SVMediaDurability::withSave);
    if (!media) {
        leaveOut(media.error().localizedDescription());
        return;
    }
    // A found attachment (identifiers retained) had media of its own: the new media replaces it,
    // and the old one goes with its file rather than staying behind with no attachment.
    if (previous && previous != attachment->media() && previous->managedObjectContext() == _context)
        _context->deleteObject(previous);
}

// Deletes the attachments of a note that its text does not show. It compares against the text as
// it now stands, so it must run after the new content is applied; run earlier, it would take the
// newly imported attachments for unused.
void SVArchiveImporter::deleteDanglingAttachments(SVNote& note,
                                                  const std::vector<std::shared_ptr<SVAttachment>>& kept) {
    std::set<std::string> shown;
    NSAttributedString text = note.attributedString();
    // Goes over the whole text and collects the identifiers of its attachments. Attribute values
    // of another type, or without an identifier, are passed over.
    text.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, text.length()), {},
                            [&](const NSAny& value, NSRange, bool&) {
                                if (auto attachment = value.object<TTAttachment>())
                                    if (auto identifier = attachment->attachmentIdentifier())
                                        shown.insert(*identifier);
                            });
    // Starts from the attachments the note itself names, which can include some it had before the
    // import, and adds those just imported that are not among them. The loop below runs over this
    // separate vector, so deleting does not disturb it.
    std::vector<std::shared_ptr<SVAttachment>> candidates = note.attachments();
    for (const auto& attachment : kept)
        if (std::find(candidates.begin(), candidates.end(), attachment) == candidates.end())
            candidates.push_back(attachment);
    for (const auto& attachment : candidates) {
        // Gallery pages stand in their gallery, not in the text.
        if (!attachment || attachment->parentAttachment() || attachment->markedForDeletion())
            continue;
        if (!shown.contains(attachment->identifier())) {
            SVLog::archiving().info("Found dangling attachment — deleting");
            // The deletion reaches the store with the next save, which may be the batch save right
            // after this or the one at the end of the import.
            _context->deleteObject(attachment);
        }
    }
}

// Saves when either the number of finished units or the bytes gathered since the last save call
// for it. With a batch size of 10, notes that began at 0, 10 or 20 finished units would trigger a
// save, so the first note is saved at once; any other note does so only when the bytes have
// reached their limit.
std::expected<void, NSError> SVArchiveImporter::saveBatchIfNeeded(int64_t completedUnitCount) {
    if (completedUnitCount % kSVArchiveSaveBatchSize != 0 && _bytesSinceSave < kSVArchiveSaveBatchBytes)
        return {};
    SVLog::archiving().debug("Saving batch of imported notes…");
    // Taken before the save, because the context's set of inserted objects is empty once they are
    // saved.
    auto inserted = _context->insertedObjects();
    if (auto saved = _context->save(); !saved)
        return saved;
    // Reset only after a successful save. When one fails the bytes stay counted, so a batch that
    // was over the byte limit is tried again with the next note.
    _bytesSinceSave = 0;
    keepSavedMadeObjectsAsIDs();
    // Turns the saved objects back into faults, so their texts and media need not stay in memory.
    // The changes are already stored, so passing false, which discards the values in memory, loses
    // nothing; a folder still being filled loads its values again when it is next used.
    for (const auto& object : inserted)
        _context->refreshObject(object, false);
    return {};
}
