/*
 * Answers the questions that arise when folders are moved, renamed or deleted, and extends the
 * store's model with the attributes and entities this needs. The functions keep no state of their
 * own: they work from the folder tree and from values stored on the folder. The title date and the
 * import mark live in attributes that SVAddOrganizingEntitiesToModel adds, so the model must have
 * been through it before their accessors are used.
 */
#include "coredata/NSManagedObjectModel.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVHashtag.h"
#include "velloe_shared/SVLegacyTombstone.h"
#include "velloe_shared/SVNoteContainer.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVOrganizingStoreKeys.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <set>

namespace OrgKey = SVOrganizingStoreKey;

NSUInteger folderDepthLimit() {
    return kSVFolderDepthLimit;
}

// Null entries are skipped. For a folder holding B, which holds C, the distance is 2 and the
// result 3; a lone folder beside it adds nothing, since the largest value wins. Subfolders marked
// for deletion do not count, as maximumDistanceToLeafFolder passes over them.
NSUInteger maximumDistanceToLeafFolderOfFolders(const std::vector<std::shared_ptr<SVFolder>>& folders) {
    NSUInteger distance = 0;
    for (auto& folder : folders) {
        if (folder)
            distance = std::max(distance, folder->maximumDistanceToLeafFolder() + 1);
    }
    return distance;
}

// With neither a parent nor an account there are no siblings, and the title comes back unchanged.
// With "work" and "Work 2" taken, "Work" becomes "Work 3".
std::string deduplicatingTitle(const std::string& title, const std::shared_ptr<SVFolder>& folder,
                               const std::shared_ptr<SVFolder>& newParent,
                               const std::shared_ptr<SVAccount>& account) {
    std::vector<std::shared_ptr<SVFolder>> siblings;
    if (newParent)
        siblings = newParent->visibleSubFolders();
    else if (account)
        siblings = account->visibleSubFolders();
    std::set<std::string> taken;
    for (auto& sibling : siblings) {
        // Leaving out the folder itself lets it keep its title, or change only its case, without
        // gaining a number. Siblings count by the title they show, so one without a stored title
        // still occupies its localized name.
        if (sibling && sibling != folder)
            taken.insert(NSString::lowercaseString(sibling->localizedTitle()));
    }
    if (!taken.contains(NSString::lowercaseString(title)))
        return title;
    // Ends because the set of taken titles is finite and each number gives a new candidate.
    for (unsigned number = 2;; ++number) {
        std::string candidate = title + " " + std::to_string(number);
        if (!taken.contains(NSString::lowercaseString(candidate)))
            return candidate;
    }
}

std::shared_ptr<SVFolder> rootSharingFolder(const SVFolder& folder) {
    return std::dynamic_pointer_cast<SVFolder>(folder.sharedRootObject());
}

bool isSharedViaSharedFolder(const SVCloudSyncingObject& object, const SVFolder& folder) {
    auto root = object.sharedRootObject();
    // The null test matters: two objects that are not shared both have a null root, and would
    // otherwise count as sharing.
    return root && root == folder.sharedRootObject();
}

// Duplicates are judged after standardizing, so tags written differently but with the same
// standardized content give one entry, at the place of the first.
std::vector<std::string> smartFolderTagIdentifiers(const SVFolder& folder) {
    std::vector<std::string> identifiers;
    if (!folder.isSmartFolder())
        return identifiers;
    for (auto& tag : folder.smartFolderTags()) {
        auto content = SVHashtag::standardizedContentForText(tag);
        if (!content.empty() &&
            std::find(identifiers.begin(), identifiers.end(), content) == identifiers.end())
            identifiers.push_back(std::move(content));
    }
    return identifiers;
}

bool isDeletableFolder(const SVFolder& folder) {
    if (folder.isTrashFolder() || folder.isScrapleafFolder() || folder.isDefaultFolderForAccount())
        return false;
    // In a read-only share only the folders below the root are held back; the shared root itself
    // may be deleted.
    return !(folder.isSharedReadOnly() && !folder.isSharedRootObject());
}

std::optional<NSDate> dateForLastTitleModification(const SVFolder& folder) {
    return folder.dateValueForKey(OrgKey::dateForLastTitleModification);
}

void setDateForLastTitleModification(SVFolder& folder, std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(folder, OrgKey::dateForLastTitleModification, date);
}

bool importedFromLegacy(const SVFolder& folder) {
    return folder.boolValueForKey(OrgKey::importedFromLegacy);
}

void setImportedFromLegacy(SVFolder& folder, bool imported) {
    folder.setValue(imported, OrgKey::importedFromLegacy);
}

std::vector<std::shared_ptr<SVFolder>> visibleNoteContainerChildren(const SVNoteContainer& container) {
    return container.visibleSubFolders();
}

NSUInteger visibleChildrenCount(const SVNoteContainer& container) {
    return container.visibleSubFolders().size();
}

// Run this after the folder and note entities are in the model: when one is not found, its
// attributes are skipped without an error. The hashtag and tombstone entities are created here.
void SVAddOrganizingEntitiesToModel(NSManagedObjectModel& model) {
    auto attribute = [](const std::string& name, NSAttributeType type, NSAny defaultValue = {},
                        bool indexed = false) {
        NSAttributeDescription description;
        description.name = name;
        description.type = type;
        description.defaultValue = std::move(defaultValue);
        description.indexed = indexed;
        return description;
    };
    using T = NSAttributeType;
    if (auto folder = model.entityNamed(kSVFolderEntityName)) {
        folder->addAttribute(attribute(OrgKey::dateForLastTitleModification, T::Date));
        folder->addAttribute(attribute(OrgKey::importedFromLegacy, T::Boolean, false));
    }
    if (auto note = model.entityNamed("SVNote")) {
        note->addAttribute(attribute(OrgKey::folderModificationDate, T::Date));
        note->addAttribute(attribute(OrgKey::legacyContentHashAtImport, T::String));
    }
    // Hashtags inherit the attributes of the cloud-syncing entity.
    auto hashtag = NSEntityDescription::make(kSVHashtagEntityName);
    hashtag->setSuperentityName(kSVCloudSyncingObjectEntityName);
    hashtag->setManagedObjectClass<SVHashtag>();
    // Not indexed: an account's hashtags are fetched by the account and picked by content in memory.
    hashtag->addAttribute(attribute(OrgKey::standardizedContent, T::String));
    hashtag->addAttribute(attribute(OrgKey::displayText, T::String));
    hashtag->addAttribute(attribute(OrgKey::accountIdentifier, T::String, {}, true));
    model.addEntity(hashtag);

    // No superentity is named here, so a tombstone has just the attributes listed below. The
    // object identifier is the indexed one.
    auto tombstone = NSEntityDescription::make(kSVLegacyTombstoneEntityName);
    tombstone->setManagedObjectClass<SVLegacyTombstone>();
    tombstone->addAttribute(attribute(OrgKey::objectIdentifier, T::String, {}, true));
    tombstone->addAttribute(attribute(OrgKey::objectType, T::Integer16, int64_t(0)));
    tombstone->addAttribute(attribute(OrgKey::accountIdentifier, T::String));
    tombstone->addAttribute(attribute(OrgKey::contentHash, T::String));
    model.addEntity(tombstone);
}
