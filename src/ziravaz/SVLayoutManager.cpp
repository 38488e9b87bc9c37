#include "ziravaz/SVLayoutManager.h"
