/*
 * Compares, measures, builds and cleans up sizes and rectangles, and fits index ranges into
 * bounds. The functions keep no state and do not call one another.
 */
#include "velloe_support/SVGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool TSDNearlyEqualSizes(NSSize a, NSSize b) {
    // The limit itself counts as different, and so does NaN.
    return std::fabs(a.width - b.width) < TSDNearlyEqualTolerance &&
           std::fabs(a.height - b.height) < TSDNearlyEqualTolerance;
}

CGFloat TSDDistanceToRect(NSPoint point, const NSRect& rect) {
    // Works for rectangles with negative sizes too: measure against the normalised edges.
    CGFloat minX = std::min(rect.origin.x, rect.origin.x + rect.size.width);
    CGFloat maxX = std::max(rect.origin.x, rect.origin.x + rect.size.width);
    CGFloat minY = std::min(rect.origin.y, rect.origin.y + rect.size.height);
    CGFloat maxY = std::max(rect.origin.y, rect.origin.y + rect.size.height);
    // Within the edges the offset is 0. Origin x 10 with width -4 gives edges 6 and 10, so a point
    // at x 3 has dx 3; with dy 4 the distance is 5.
    CGFloat dx = point.x < minX ? minX - point.x : point.x > maxX ? point.x - maxX : 0;
    CGFloat dy = point.y < minY ? minY - point.y : point.y > maxY ? point.y - maxY : 0;
    return std::hypot(dx, dy);
}

bool TSDRectIsFinite(const NSRect& rect) {
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

NSRect TSDRectWithTopLeftPoint(CGFloat width, CGFloat height, CGFloat x, CGFloat y, bool flipped) {
    // In flipped coordinates y grows downward, so the top edge is the origin; otherwise the origin
    // lies one height below it.
    return NSMakeRect(x, flipped ? y : y - height, width, height);
}

NSRect TSDRectWithTopRightPoint(CGFloat width, CGFloat height, CGFloat x, CGFloat y, bool flipped) {
    return NSMakeRect(x - width, flipped ? y : y - height, width, height);
}

NSRect TSDSanitizeRect(const NSRect& rect) {
    auto finite = [](CGFloat value) { return std::isfinite(value) ? value : 0.0; };
    NSRect result = NSMakeRect(finite(rect.origin.x), finite(rect.origin.y), finite(rect.size.width),
                               finite(rect.size.height));
    // A negative size becomes 0 and the origin stays; the rectangle is not normalised.
    result.size.width = std::max<CGFloat>(0, result.size.width);
    result.size.height = std::max<CGFloat>(0, result.size.height);
    return result;
}

NSRange TSUClampRange(NSRange range, NSRange bounds) {
    NSUInteger lower = bounds.location;
    NSUInteger upper = bounds.length > std::numeric_limits<NSUInteger>::max() - lower
                           ? std::numeric_limits<NSUInteger>::max() // an overflowing bounds range
                           : lower + bounds.length;
    NSUInteger location = std::clamp(range.location, lower, upper);
    // Measure the end without overflow: a huge length just runs to the upper bound.
    NSUInteger available = upper - location;
    // A range starting past the upper bound becomes empty at that bound: {20, 3} in {4, 10} gives
    // {14, 0}.
    NSUInteger length = range.location > location ? 0 : std::min(range.length, available);
    if (range.location < lower) {
        // Part of the range before the bounds is cut away.
        NSUInteger cut = lower - range.location;
        // For {2, 5} in {4, 10} the cut is 2 and 3 remain, giving {4, 3}. A range ending at or
        // before the lower bound becomes empty, and the test keeps the unsigned subtraction from
        // wrapping.
        length = range.length > cut ? std::min(range.length - cut, available) : 0;
    }
    return NSMakeRange(location, length);
}
