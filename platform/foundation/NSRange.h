#pragma once
// A range of indexes (UTF-16 code units for text). A location of NSNotFound means "no range".
#include "foundation/NSTypes.h"
#include <optional>
#include <string>
#include <string_view>

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;

    constexpr bool operator==(const NSRange&) const = default;
};

using NSRangePointer = NSRange*;

constexpr NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    return NSRange{location, length};
}
constexpr NSUInteger NSMaxRange(NSRange range) {
    return range.location + range.length;
}
constexpr bool NSEqualRanges(NSRange a, NSRange b) {
    return a == b;
}
// True when `location` lies inside the range (never for an empty range).
constexpr bool NSLocationInRange(NSUInteger location, NSRange range) {
    return location >= range.location && location - range.location < range.length;
}
// The overlap of two ranges. Ranges that do not meet give {0, 0}; ranges that only touch give an
// empty range at the touching location.
NSRange NSIntersectionRange(NSRange a, NSRange b);
// The smallest range that covers both.
NSRange NSUnionRange(NSRange a, NSRange b);

// "{location, length}"
std::string NSStringFromRange(NSRange range);
// Reads the first two unsigned numbers of the text ("{3, 4}", "3 4"); missing numbers read as 0.
NSRange NSRangeFromString(std::string_view text);

// The range {NSNotFound, 0} that searches answer when nothing was found.
inline constexpr NSRange NSNotFoundRange{NSNotFound, 0};
constexpr bool NSRangeIsNotFound(NSRange range) {
    return range.location == NSNotFound;
}

// True when the range lies inside [0, length) (an empty range may sit at `length`), without the
// overflow of location + length that NSMaxRange could hit.
constexpr bool NSRangeIsWithin(NSRange range, NSUInteger length) {
    return range.location <= length && range.length <= length - range.location;
}
// The part of the range that lies inside [0, length): the location is clamped to `length`, the
// length shortened to fit. Overflowing ranges are handled.
constexpr NSRange NSClampRange(NSRange range, NSUInteger length) {
    NSUInteger location = range.location < length ? range.location : length;
    NSUInteger room = length - location;
    NSUInteger clampedLength = range.location < length ? (range.length < room ? range.length : room) : 0;
    return NSRange{location, clampedLength};
}
