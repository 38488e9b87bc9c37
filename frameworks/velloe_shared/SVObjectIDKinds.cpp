/*
 * Tells from an object ID's entity which kind of modern-store object it names. The kind tests pass
 * an entity name to one helper, which looks it up in the modern model and climbs from the ID's
 * entity towards the root. The whole-store test compares models instead, and the proxy test needs
 * no lookup.
 */
#include "velloe_shared/SVObjectIDKinds.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectModel.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"

namespace {

// Whether the ID's entity is the modern store's entity of that name (or one below it).
bool isModernKind(const NSManagedObjectID& objectID, const std::string& entityName) {
    auto entity = objectID.entity();
    if (!entity)
        return false;
    auto modern = SVNoteStoreManagedObjectModel()->entityNamed(entityName);
    if (!modern)
        return false;
    // Starts at the entity itself, so an exact match counts; an entity two levels below the named
    // one matches on the third pass.
    for (auto current = entity; current; current = current->superentity()) {
        // Compares entity objects, not names, so another model's entity of the same name doesn't
        // match.
        if (current.get() == modern.get())
            return true;
    }
    return false;
}

} // namespace

bool sv_isModernNoteType(const NSManagedObjectID& objectID) {
    return isModernKind(objectID, kSVNoteEntityName);
}
bool sv_isModernFolderType(const NSManagedObjectID& objectID) {
    return isModernKind(objectID, kSVFolderEntityName);
}
bool sv_isModernAccountType(const NSManagedObjectID& objectID) {
    return isModernKind(objectID, kSVAccountEntityName);
}
bool sv_isModernAccountProxyType(const NSManagedObjectID&) {
    return false;
}
bool sv_isModernAttachmentType(const NSManagedObjectID& objectID) {
    return isModernKind(objectID, kSVAttachmentEntityName);
}
bool sv_isModernInlineAttachmentType(const NSManagedObjectID& objectID) {
    return isModernKind(objectID, kSVInlineAttachmentEntityName);
}
bool sv_isModernObjectType(const NSManagedObjectID& objectID) {
    auto entity = objectID.entity();
    return entity && entity->managedObjectModel() == SVNoteStoreManagedObjectModel();
}
