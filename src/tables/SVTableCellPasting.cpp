#include "tables/SVTableCellPasting.h"

#include "foundation/ConstantInitialization.h"

// Defined once for the whole program; a copy of kSVUTITable, so built after it (see
// ConstantInitialization.h).
VELLOE_DERIVED_CONSTANT_INIT const std::string SVTablePasteboardUTI = kSVUTITable;
