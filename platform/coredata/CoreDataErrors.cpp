#include "coredata/CoreDataErrors.h"

#include "foundation/ConstantInitialization.h"

// The constants CoreDataErrors.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSPersistentStoreSaveConflictsErrorKey = "conflictList";
VELLOE_CONSTANT_INIT const std::string NSAffectedObjectsErrorKey = "NSAffectedObjectsErrorKey";
VELLOE_CONSTANT_INIT const std::string NSSQLiteErrorDomain = "NSSQLiteErrorDomain";
