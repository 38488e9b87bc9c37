/*
 * Computes overlap, union and text forms of index ranges by plain arithmetic on the start and end
 * of each range.
 */
#include "foundation/NSRange.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

NSRange NSIntersectionRange(NSRange a, NSRange b) {
    NSUInteger aMax = NSMaxRange(a);
    NSUInteger bMax = NSMaxRange(b);
    // The strict comparison keeps the subtraction below from wrapping under zero. {0, 5} and {5,
    // 3} pass and give {5, 0}.
    if (aMax < b.location || bMax < a.location) {
        return NSRange{0, 0};
    }
    NSUInteger location = std::max(a.location, b.location);
    return NSRange{location, std::min(aMax, bMax) - location};
}

NSRange NSUnionRange(NSRange a, NSRange b) {
    NSUInteger location = std::min(a.location, b.location);
    return NSRange{location, std::max(NSMaxRange(a), NSMaxRange(b)) - location};
}

std::string NSStringFromRange(NSRange range) {
    return fmt::format("{{{}, {}}}", range.location, range.length);
}

NSRange NSRangeFromString(std::string_view text) {
    NSUInteger values[2] = {0, 0};
    size_t found = 0;
    size_t i = 0;
    while (i < text.size() && found < 2) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            NSUInteger value = 0;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                value = value * 10 + static_cast<NSUInteger>(text[i] - '0');
                ++i;
            }
            values[found++] = value;
        } else {
            // Characters other than digits only separate numbers, and a minus sign is one of them:
            // "{3, -4}" reads as {3, 4}.
            ++i;
        }
    }
    return NSRange{values[0], values[1]};
}
