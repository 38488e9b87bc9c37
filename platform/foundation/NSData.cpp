#include "foundation/NSData.h"
// base64 is implemented with the rest of the value helpers.
