#include "ziravaz/SVMacBaseTextView.h"
