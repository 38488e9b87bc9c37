/*
 * Turns folders and accounts into folder records and brings such records back into the store.
 * Export fills the part common to both containers first and then adds the title and, for a folder,
 * its sorting. Import takes two steps: a lookup finds or makes the target folder and places it,
 * then the apply function writes the record's values to it. The renaming and moving rules at the
 * top decide what either step may change on a folder that already exists.
 */
#include "archive/SVFolderArchive.h"
#include "archive/SVNoteArchive.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"

namespace {
// Marked folders are found too, so that an import can revive them.
std::shared_ptr<SVFolder> findFolder(const std::string& identifier,
                                     const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!context)
        return nullptr;
    // An object of another class under this identifier gives nullptr through the cast, and the
    // callers then make a new folder.
    return std::dynamic_pointer_cast<SVFolder>(
        SVCloudSyncingObject::cloudObjectWithIdentifier(kSVFolderEntityName, identifier, *context));
}

// A template because folders and accounts are both read through the same calls. A container
// without a subfolder order gives an empty list, and activities are filled in only when the
// configuration asks for them.
template <class Container>
SVFolderArchiveModel baseRecord(Container& container, const SVArchiveExporterConfiguration& configuration) {
    SVFolderArchiveModel record;
    record.identifier = container.identifier();
    auto order = container.subFolderIdentifiersOrderedSet();
    record.subfolderIdentifiers = order ? order->allObjects() : std::vector<std::string>{};
    if (configuration.exportsActivities)
        record.activities = SVArchiveActivitiesOf(container);
    return record;
}
} // namespace

bool SVFolderIsRenamableByImport(const SVFolder& folder) {
    return !folder.isDefaultFolderForAccount() && !folder.isTrashFolder() && !folder.isSmartFolder() &&
           !folder.isSharedReadOnly();
}

// Stricter than renaming: a shared folder that the user may change but does not own can get a new
// title, yet stays where it is.
bool SVFolderIsMovableByImport(const SVFolder& folder) {
    return SVFolderIsRenamableByImport(folder) && folder.isOwnedByCurrentUser();
}

SVFolderArchiveModel SVFolderArchiveModelFromFolder(SVFolder& folder,
                                                    const SVArchiveExporterConfiguration& configuration) {
    SVFolderArchiveModel record = baseRecord(folder, configuration);
    record.title = folder.title();
    // Without a custom sort the record's sorting stays unset, which clears the folder's own when
    // the record is applied.
    if (auto sort = folder.customNoteSortType())
        record.noteSorting =
            SVFolderArchiveModel::Sorting::fromStore(sort->isDefault(), sort->order, sort->direction);
    return record;
}

SVFolderArchiveModel SVFolderArchiveModelFromAccount(SVAccount& account,
                                                     const SVArchiveExporterConfiguration& configuration) {
    SVFolderArchiveModel record = baseRecord(account, configuration);
    record.title = account.name();
    return record;
}

std::shared_ptr<SVFolder> SVFolderForArchivedIdentifier(const std::shared_ptr<SVAccount>& account,
                                                        const std::string& identifier,
                                                        const SVArchiveImporterConfiguration& configuration) {
    if (!configuration.retainsIdentifiers)
        return SVFolder::newFolderInAccount(account);
    auto context = account->managedObjectContext();
    auto found = findFolder(identifier, context);
    if (!found)
        return SVFolder::newFolderWithIdentifier(identifier, account);
    // A folder that may not be moved keeps its place and only loses its deletion mark.
    if (SVFolderIsMovableByImport(*found))
        found->setParent(nullptr);
    else
        found->unmarkForDeletion();
    return found;
}

std::expected<std::shared_ptr<SVFolder>, NSError>
SVFolderForArchivedIdentifier(const std::shared_ptr<SVFolder>& parent, const std::string& identifier,
                              const SVArchiveImporterConfiguration& configuration) {
    if (!configuration.retainsIdentifiers)
        return SVFolder::newFolderInParentFolder(parent);
    if (!parent->canMoveAddOrDeleteContents())
        return std::unexpected(
            SVArchiveImporterErrorMake(SVArchiveImporterError::cannotReplaceUnmodifiableObject));
    // The result can be the parent itself, so a caller must not count on getting a separate
    // folder.
    if (!parent->canAddSubfolder())
        return parent;
    auto context = parent->managedObjectContext();
    auto found = findFolder(identifier, context);
    if (!found)
        return SVFolder::newFolderWithIdentifier(identifier, parent);
    // A record nested in a folder may carry that folder's own identifier; making the folder its
    // own parent would close a loop, so it is only revived.
    if (found == parent || !SVFolderIsMovableByImport(*found))
        found->unmarkForDeletion();
    else
        found->setParent(parent);
    return found;
}

void SVFolderArchiveModelApply(const SVFolderArchiveModel& record, SVFolder& folder) {
    // The record's subfolder identifiers are not read here; the old order is just emptied.
    if (auto order = folder.subFolderIdentifiersOrderedSet())
        order->removeAllObjects();
    SVArchiveReplaceActivities(record.activities, folder);
    if (SVFolderIsRenamableByImport(folder))
        folder.setTitle(record.title);
    if (folder.supportsCustomNoteSortType()) {
        // A record without sorting resets the folder to none, so a sort it had before the import
        // does not survive.
        if (record.noteSorting)
            folder.setCustomNoteSortType(SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(
                static_cast<int16_t>(record.noteSorting->storeOrder()),
                static_cast<int16_t>(record.noteSorting->storeDirection())));
        else
            folder.setCustomNoteSortType(std::nullopt);
    }
}
