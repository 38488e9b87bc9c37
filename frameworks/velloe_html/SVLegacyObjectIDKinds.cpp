#include "velloe_html/SVLegacyObjectIDKinds.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectModel.h"
#include "velloe_html/NFPersistenceManager.h"

namespace {

// The ID's entity is `entityName` of the older store's model, or one of its subentities. An
// entity of the same name in another model does not count.
bool isLegacyKind(const NSManagedObjectID& objectID, const std::string& entityName) {
    auto entity = objectID.entity();
    if (!entity || entity->managedObjectModel() != NFPersistenceManager::managedObjectModel())
        return false;
    auto kind = NFPersistenceManager::managedObjectModel()->entityNamed(entityName);
    return kind && entity->isKindOfEntity(*kind);
}

} // namespace

bool sv_isLegacyAccountType(const NSManagedObjectID& objectID) {
    return isLegacyKind(objectID, NFEntityNameAccount);
}
bool sv_isLegacyFolderType(const NSManagedObjectID& objectID) {
    return isLegacyKind(objectID, NFEntityNameFolder);
}
bool sv_isLegacyNoteType(const NSManagedObjectID& objectID) {
    return isLegacyKind(objectID, NFEntityNameNote);
}
bool sv_isLegacyAttachmentType(const NSManagedObjectID& objectID) {
    return isLegacyKind(objectID, NFEntityNameAttachment);
}
bool sv_isLegacyObjectType(const NSManagedObjectID& objectID) {
    auto entity = objectID.entity();
    return entity && entity->managedObjectModel() == NFPersistenceManager::managedObjectModel();
}
