#include "swiftui/Image.h"
