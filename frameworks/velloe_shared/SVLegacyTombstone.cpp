/*
 * Records that an imported note or folder was deleted, and takes that record back when the
 * deletion is undone. Notes and folders share two helpers, which work in the object's own context
 * and differ only in the type and hash passed to them. Both helpers find an existing record
 * through the same lookup by object identifier. Nothing here saves, so the caller's save of the
 * context makes an addition or removal last.
 */
#include "velloe_shared/SVLegacyTombstone.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote+Organizing.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVOrganizingStoreKeys.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"

namespace OrgKey = SVOrganizingStoreKey;

namespace {

std::shared_ptr<SVLegacyTombstone> addTombstone(const SVCloudSyncingObject& object, int16_t type,
                                                const std::optional<std::string>& hash) {
    auto context = object.managedObjectContext();
    // The identifier is the key of the record, so an object without one gets none; otherwise such
    // objects would all share the record of "".
    if (!context || object.identifier().empty())
        return nullptr;
    // Looking first keeps one tombstone per identifier. An existing one comes back as it stands:
    // its type, account and hash are not updated from this call.
    if (auto existing = SVLegacyTombstone::tombstoneForObjectIdentifier(object.identifier(), *context))
        return existing;
    auto tombstone = context->insertNewObject<SVLegacyTombstone>(kSVLegacyTombstoneEntityName);
    if (!tombstone)
        return nullptr;
    tombstone->setValue(object.identifier(), OrgKey::objectIdentifier);
    tombstone->setValue(static_cast<int64_t>(type), OrgKey::objectType);
    auto account = object.cloudAccount();
    // A missing account or hash is stored as an empty value. It reads back as "" from
    // accountIdentifier() but as nullopt from contentHash().
    tombstone->setValue(account ? NSAny(account->identifier()) : NSAny(), OrgKey::accountIdentifier);
    tombstone->setValue(hash ? NSAny(*hash) : NSAny(), OrgKey::contentHash);
    return tombstone;
}

void removeTombstone(const SVCloudSyncingObject& object) {
    auto context = object.managedObjectContext();
    if (!context)
        return;
    // Only the identifier is matched, not the stored type, so the note and folder forms of removal
    // do the same work.
    if (auto tombstone = SVLegacyTombstone::tombstoneForObjectIdentifier(object.identifier(), *context))
        context->deleteObject(tombstone);
}

} // namespace

std::shared_ptr<SVLegacyTombstone> SVLegacyTombstone::addLegacyTombstoneForNote(const SVNote& note) {
    return addTombstone(note, SVLegacyTombstoneTypeNote, legacyContentHashAtImport(note));
}

std::shared_ptr<SVLegacyTombstone> SVLegacyTombstone::addLegacyTombstoneForFolder(const SVFolder& folder) {
    return addTombstone(folder, SVLegacyTombstoneTypeFolder, std::nullopt);
}

void SVLegacyTombstone::removeLegacyTombstoneForNote(const SVNote& note) {
    removeTombstone(note);
}

void SVLegacyTombstone::removeLegacyTombstoneForFolder(const SVFolder& folder) {
    removeTombstone(folder);
}

std::shared_ptr<SVLegacyTombstone>
SVLegacyTombstone::tombstoneForObjectIdentifier(const std::string& identifier,
                                                NSManagedObjectContext& context) {
    auto found = SVStoreSupport::fetchAs<SVLegacyTombstone>(
        context, kSVLegacyTombstoneEntityName,
        NSPredicate::keyPathEquals(OrgKey::objectIdentifier, NSAny(identifier)));
    // A tombstone deleted in this context but not yet saved may still be fetched. Passing over it
    // lets a removal followed by an addition, with no save between, insert a new one.
    for (auto& tombstone : found) {
        if (!tombstone->isDeleted())
            return tombstone;
    }
    return nullptr;
}

std::vector<std::shared_ptr<SVLegacyTombstone>>
SVLegacyTombstone::allTombstonesInContext(NSManagedObjectContext& context) {
    // The null predicate sets no condition, so both types and all accounts are included.
    return SVStoreSupport::fetchAs<SVLegacyTombstone>(context, kSVLegacyTombstoneEntityName, nullptr);
}

std::string SVLegacyTombstone::objectIdentifier() const {
    return stringValueForKey(OrgKey::objectIdentifier).value_or("");
}

int16_t SVLegacyTombstone::objectType() const {
    return static_cast<int16_t>(integerValueForKey(OrgKey::objectType));
}

std::string SVLegacyTombstone::accountIdentifier() const {
    return stringValueForKey(OrgKey::accountIdentifier).value_or("");
}

std::optional<std::string> SVLegacyTombstone::contentHash() const {
    return stringValueForKey(OrgKey::contentHash);
}
