#include "foundation/NSDate.h"
// ISO 8601 conversions are implemented with the rest of the date helpers.
