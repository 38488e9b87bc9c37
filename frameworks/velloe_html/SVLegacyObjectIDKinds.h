#pragma once
// What kind of older-store object an object ID names (by entity and model). The modern kinds are
// in velloe_shared/SVObjectIDKinds.h.
#include "coredata/NSManagedObjectID.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include <memory>

bool sv_isLegacyAccountType(const NSManagedObjectID& objectID);
bool sv_isLegacyFolderType(const NSManagedObjectID& objectID);
bool sv_isLegacyNoteType(const NSManagedObjectID& objectID);
bool sv_isLegacyAttachmentType(const NSManagedObjectID& objectID);
// Any entity of the older store's model.
bool sv_isLegacyObjectType(const NSManagedObjectID& objectID);

// nil-tolerant forms.
inline bool sv_isLegacyAccountType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isLegacyAccountType(*id);
}
inline bool sv_isLegacyFolderType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isLegacyFolderType(*id);
}
inline bool sv_isLegacyNoteType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isLegacyNoteType(*id);
}
inline bool sv_isLegacyAttachmentType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isLegacyAttachmentType(*id);
}
inline bool sv_isLegacyObjectType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isLegacyObjectType(*id);
}
