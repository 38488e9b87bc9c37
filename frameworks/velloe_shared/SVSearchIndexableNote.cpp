#include "velloe_shared/SVSearchIndexableNote.h"

#include "foundation/ConstantInitialization.h"

// The constants SVSearchIndexableNote.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVNoteIsPinnedKey = "isPinned";
VELLOE_CONSTANT_INIT const std::string kSVNoteModificationDateKey = "modificationDate";
VELLOE_CONSTANT_INIT const std::string kSVNoteCreationDateKey = "creationDate";
VELLOE_CONSTANT_INIT const std::string kSVNoteTitleKey = "title";
