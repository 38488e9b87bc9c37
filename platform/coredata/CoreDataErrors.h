#pragma once
// Error codes of the Core Data stand-in (NSCocoaErrorDomain) beyond those of foundation/NSError.h,
// and the user-info keys its errors carry.
#include "foundation/NSError.h"
#include <cstdint>
#include <string>

enum : int64_t {
    NSValidationMissingMandatoryPropertyError = 1570,
    NSValidationRelationshipDeniedDeleteError = 1600,
    NSManagedObjectReferentialIntegrityError = 133000,
    NSManagedObjectExternalRelationshipError = 133010,
    NSManagedObjectConstraintMergeError = 133021,
    NSPersistentStoreIncompatibleSchemaError = 134020,
    NSPersistentStoreOperationError = 134070,
    NSPersistentStoreTimeoutError = 134090,
    NSCoreDataError = 134060,
};

// Merge conflicts of a failed save (NSManagedObjectMergeError): an NSArray of the object IDs whose
// stored version changed under the context.
extern const std::string NSPersistentStoreSaveConflictsErrorKey;
// The object ID (NSManagedObjectID) an error is about.
extern const std::string NSAffectedObjectsErrorKey;
// The store's SQLite result code and message, when SQLite refused.
extern const std::string NSSQLiteErrorDomain;
