#pragma once
// How deep a list paragraph may be indented. Deeper levels would leave its lines no room in a
// window, so a level read from a stored note or a package is held to the deepest one.
#include "foundation/NSTypes.h"
#include <cstdint>

inline constexpr NSUInteger TTMaximumParagraphIndent = 10;

inline NSUInteger TTClampedParagraphIndent(uint64_t indent) {
    return indent > TTMaximumParagraphIndent ? TTMaximumParagraphIndent : static_cast<NSUInteger>(indent);
}
