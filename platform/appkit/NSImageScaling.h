#pragma once
// How an image is fitted into a rectangle: by image views and by a layout manager's attachments.
#include "foundation/NSTypes.h"

enum class NSImageScaling : NSUInteger {
    ProportionallyDown = 0,
    AxesIndependently = 1,
    None = 2,
    ProportionallyUpOrDown = 3,
};
