#pragma once
// Small geometry and range helpers shared by the views and the text code.
#include "foundation/NSGeometry.h"
#include "foundation/NSRange.h"

// Tolerance of the "nearly equal" comparisons, in points.
inline constexpr CGFloat TSDNearlyEqualTolerance = 0.01;

// Both dimensions differ by less than the tolerance.
bool TSDNearlyEqualSizes(NSSize a, NSSize b);

constexpr NSPoint TSDAddPoints(NSPoint a, NSPoint b) {
    return NSPoint{a.x + b.x, a.y + b.y};
}
constexpr NSPoint TSDSubtractPoints(NSPoint a, NSPoint b) {
    return NSPoint{a.x - b.x, a.y - b.y};
}

// Distance from a point to the nearest point of a rectangle; 0 inside or on its edge.
CGFloat TSDDistanceToRect(NSPoint point, const NSRect& rect);

// No component is NaN or infinite.
bool TSDRectIsFinite(const NSRect& rect);

// A rectangle of the size whose top-left (top-right) corner is at (x, y). The top is the max-y
// edge in an unflipped (y-up) coordinate system and the min-y edge in a flipped one.
NSRect TSDRectWithTopLeftPoint(CGFloat width, CGFloat height, CGFloat x, CGFloat y, bool flipped);
NSRect TSDRectWithTopRightPoint(CGFloat width, CGFloat height, CGFloat x, CGFloat y, bool flipped);

// A rectangle fit to be a frame: a non-finite component becomes 0 and a negative width or
// height becomes 0 (the origin stays).
NSRect TSDSanitizeRect(const NSRect& rect);

// `range` limited to `bounds`: the location is moved into [bounds.location, NSMaxRange(bounds)]
// and the length cut so that the range ends inside `bounds`. A location of NSNotFound lands at
// the end of `bounds`.
NSRange TSUClampRange(NSRange range, NSRange bounds);
