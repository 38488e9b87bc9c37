#pragma once
// What kind of modern-store object an object ID names (by entity). The older store's kinds
// (sv_isLegacyNoteType, ...) come with the older store.
#include "coredata/NSManagedObjectID.h"
#include <memory>

bool sv_isModernNoteType(const NSManagedObjectID& objectID);
bool sv_isModernFolderType(const NSManagedObjectID& objectID);
bool sv_isModernAccountType(const NSManagedObjectID& objectID);
// The modern store keeps no account proxies: always false.
bool sv_isModernAccountProxyType(const NSManagedObjectID& objectID);
bool sv_isModernAttachmentType(const NSManagedObjectID& objectID);
bool sv_isModernInlineAttachmentType(const NSManagedObjectID& objectID);
// Any entity of the modern store's model.
bool sv_isModernObjectType(const NSManagedObjectID& objectID);

// nil-tolerant forms.
inline bool sv_isModernNoteType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isModernNoteType(*id);
}
inline bool sv_isModernFolderType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isModernFolderType(*id);
}
inline bool sv_isModernAccountType(const std::shared_ptr<NSManagedObjectID>& id) {
    return id && sv_isModernAccountType(*id);
}
inline bool sv_isModernAccountProxyType(const std::shared_ptr<NSManagedObjectID>&) {
    return false;
}
