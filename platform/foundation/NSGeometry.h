#pragma once
// Points, sizes, rectangles, edge insets and affine transforms.
//
// Two families of rectangle functions live here, with the platform's two sets of semantics:
//  - NS... functions take rectangles as given (negative sizes are not normalised). A rectangle is
//    empty when its width or height is <= 0. NSIntersectionRect answers NSZeroRect when the
//    rectangles do not overlap, NSUnionRect ignores empty rectangles, NSIntegralRect answers
//    NSZeroRect for an empty rectangle.
//  - CG... functions normalise negative sizes first and know the null rectangle (CGRectNull, an
//    infinite origin): CGRectIntersection answers CGRectNull for disjoint rectangles, CGRectUnion
//    treats the null rectangle as "nothing", CGRectInset answers CGRectNull when the inset eats
//    the rectangle, CGRectIntegral keeps a null rectangle null.
// NSPoint/CGPoint, NSSize/CGSize and NSRect/CGRect are the same types.
#include "foundation/NSTypes.h"
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    constexpr bool operator==(const NSPoint&) const = default;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
    constexpr bool operator==(const NSSize&) const = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    constexpr bool operator==(const NSRect&) const = default;
};

using CGPoint = NSPoint;
using CGSize = NSSize;
using CGRect = NSRect;
using CGVector = NSPoint;

enum NSRectEdge : int { NSMinXEdge = 0, NSMinYEdge = 1, NSMaxXEdge = 2, NSMaxYEdge = 3 };
using CGRectEdge = NSRectEdge;
inline constexpr NSRectEdge CGRectMinXEdge = NSMinXEdge;
inline constexpr NSRectEdge CGRectMinYEdge = NSMinYEdge;
inline constexpr NSRectEdge CGRectMaxXEdge = NSMaxXEdge;
inline constexpr NSRectEdge CGRectMaxYEdge = NSMaxYEdge;

inline constexpr NSPoint NSZeroPoint{};
inline constexpr NSSize NSZeroSize{};
inline constexpr NSRect NSZeroRect{};
inline constexpr NSPoint CGPointZero{};
inline constexpr NSSize CGSizeZero{};
inline constexpr NSRect CGRectZero{};
// The null rectangle: "no rectangle at all", distinct from the zero rectangle.
inline constexpr NSRect CGRectNull{
    {std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()}, {0, 0}};
inline constexpr NSRect NSNullRect = CGRectNull;
// An unbounded rectangle (every point is inside).
inline constexpr NSRect CGRectInfinite{
    {-std::numeric_limits<CGFloat>::max() / 2, -std::numeric_limits<CGFloat>::max() / 2},
    {std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()}};

constexpr NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return NSPoint{x, y};
}
constexpr NSSize NSMakeSize(CGFloat width, CGFloat height) {
    return NSSize{width, height};
}
constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return NSRect{{x, y}, {width, height}};
}
constexpr NSPoint CGPointMake(CGFloat x, CGFloat y) {
    return NSPoint{x, y};
}
constexpr NSSize CGSizeMake(CGFloat width, CGFloat height) {
    return NSSize{width, height};
}
constexpr NSRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return NSRect{{x, y}, {width, height}};
}

// --- NS family (rectangles as given) ---
constexpr CGFloat NSMinX(const NSRect& r) {
    return r.origin.x;
}
constexpr CGFloat NSMinY(const NSRect& r) {
    return r.origin.y;
}
constexpr CGFloat NSMaxX(const NSRect& r) {
    return r.origin.x + r.size.width;
}
constexpr CGFloat NSMaxY(const NSRect& r) {
    return r.origin.y + r.size.height;
}
constexpr CGFloat NSMidX(const NSRect& r) {
    return r.origin.x + r.size.width / 2;
}
constexpr CGFloat NSMidY(const NSRect& r) {
    return r.origin.y + r.size.height / 2;
}
constexpr CGFloat NSWidth(const NSRect& r) {
    return r.size.width;
}
constexpr CGFloat NSHeight(const NSRect& r) {
    return r.size.height;
}

constexpr bool NSEqualPoints(NSPoint a, NSPoint b) {
    return a == b;
}
constexpr bool NSEqualSizes(NSSize a, NSSize b) {
    return a == b;
}
constexpr bool NSEqualRects(const NSRect& a, const NSRect& b) {
    return a == b;
}
// Width or height <= 0 (a null rectangle is empty too).
constexpr bool NSIsEmptyRect(const NSRect& r) {
    return !(r.size.width > 0 && r.size.height > 0);
}
bool NSRectIsNull(const NSRect& r);

NSRect NSInsetRect(const NSRect& r, CGFloat dx, CGFloat dy);
NSRect NSOffsetRect(const NSRect& r, CGFloat dx, CGFloat dy);
// Origin rounded down and far edges rounded up; NSZeroRect for an empty rectangle.
NSRect NSIntegralRect(const NSRect& r);
// NSZeroRect when they do not overlap (touching edges do not overlap).
NSRect NSIntersectionRect(const NSRect& a, const NSRect& b);
// Empty rectangles do not count; both empty gives NSZeroRect.
NSRect NSUnionRect(const NSRect& a, const NSRect& b);
// Whether `inner` is non-empty and lies completely inside `outer`.
bool NSContainsRect(const NSRect& outer, const NSRect& inner);
// Whether the rectangles overlap with a non-empty area.
bool NSIntersectsRect(const NSRect& a, const NSRect& b);
// Hit-testing. In a flipped (y-down) coordinate system the top and left edges are inside and the
// bottom and right edges are not; unflipped, the bottom (min y) edge is outside and the max-y edge
// inside. NSPointInRect is the flipped form (as the platform defines it).
bool NSMouseInRect(NSPoint point, const NSRect& rect, bool flipped);
bool NSPointInRect(NSPoint point, const NSRect& rect);
// Cuts `amount` off the `edge` side of `rect` into `slice`, the rest into `remainder`.
void NSDivideRect(const NSRect& rect, NSRect* slice, NSRect* remainder, CGFloat amount, NSRectEdge edge);

// "{x, y}", "{w, h}", "{{x, y}, {w, h}}" with the shortest exact number text ("10", "0.5").
std::string NSStringFromPoint(NSPoint point);
std::string NSStringFromSize(NSSize size);
std::string NSStringFromRect(const NSRect& rect);
// Read the numbers of the texts above back in order; missing numbers read as 0.
NSPoint NSPointFromString(std::string_view text);
NSSize NSSizeFromString(std::string_view text);
NSRect NSRectFromString(std::string_view text);

// --- CG family (normalised, null-aware) ---
bool CGRectIsNull(const CGRect& r);
bool CGRectIsEmpty(const CGRect& r); // null, or zero width or height
bool CGRectIsInfinite(const CGRect& r);
CGRect CGRectStandardize(const CGRect& r); // positive width and height
CGFloat CGRectGetMinX(const CGRect& r);
CGFloat CGRectGetMinY(const CGRect& r);
CGFloat CGRectGetMaxX(const CGRect& r);
CGFloat CGRectGetMaxY(const CGRect& r);
CGFloat CGRectGetMidX(const CGRect& r);
CGFloat CGRectGetMidY(const CGRect& r);
CGFloat CGRectGetWidth(const CGRect& r);                  // always >= 0
CGFloat CGRectGetHeight(const CGRect& r);                 // always >= 0
bool CGRectEqualToRect(const CGRect& a, const CGRect& b); // compares standardised rectangles
bool CGPointEqualToPoint(CGPoint a, CGPoint b);
bool CGSizeEqualToSize(CGSize a, CGSize b);
CGRect CGRectInset(const CGRect& r, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy);
CGRect CGRectIntegral(const CGRect& r);
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
CGRect CGRectUnion(const CGRect& a, const CGRect& b);
bool CGRectContainsPoint(const CGRect& r, CGPoint point); // min edges inside, max edges outside
bool CGRectContainsRect(const CGRect& outer, const CGRect& inner);
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b);
void CGRectDivide(const CGRect& rect, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge);

// --- Edge insets ---
struct NSEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;
    constexpr bool operator==(const NSEdgeInsets&) const = default;
};
inline constexpr NSEdgeInsets NSEdgeInsetsZero{};
constexpr NSEdgeInsets NSEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
    return NSEdgeInsets{top, left, bottom, right};
}
constexpr bool NSEdgeInsetsEqual(const NSEdgeInsets& a, const NSEdgeInsets& b) {
    return a == b;
}
// The rectangle shrunk by the insets. In a flipped system `top` is taken off the min-y side,
// unflipped off the max-y side.
NSRect NSRectByApplyingInsets(const NSRect& rect, const NSEdgeInsets& insets, bool flipped);

// --- Affine transform ---
// x' = m11*x + m21*y + tX, y' = m12*x + m22*y + tY.
struct NSAffineTransformStruct {
    CGFloat m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;
    constexpr bool operator==(const NSAffineTransformStruct&) const = default;
};

// A transform as a value. translate/scale/rotate act in the transform's current coordinate space
// (they are applied before the existing transform), as when drawing into a context:
//   t.scaleBy(2); t.translateXBy(10, 0);  t.transformPoint({0, 0}) == {20, 0}
class NSAffineTransform {
public:
    constexpr NSAffineTransform() = default;
    constexpr explicit NSAffineTransform(const NSAffineTransformStruct& m) : _m(m) {}

    const NSAffineTransformStruct& transformStruct() const { return _m; }
    void setTransformStruct(const NSAffineTransformStruct& m) { _m = m; }
    bool isIdentity() const { return _m == NSAffineTransformStruct{}; }

    void translateXBy(CGFloat dx, CGFloat dy);
    void scaleBy(CGFloat scale);
    void scaleXBy(CGFloat sx, CGFloat sy);
    void rotateByDegrees(CGFloat degrees);
    void rotateByRadians(CGFloat radians);
    // Applies `other` after this transform.
    void appendTransform(const NSAffineTransform& other);
    // Applies `other` before this transform.
    void prependTransform(const NSAffineTransform& other);
    // Inverts in place; a singular transform is left unchanged and false is answered.
    bool invert();

    NSPoint transformPoint(NSPoint point) const;
    // Sizes ignore the translation.
    NSSize transformSize(NSSize size) const;
    // The bounding box of the transformed corners (null stays null).
    NSRect transformRect(const NSRect& rect) const;

    bool operator==(const NSAffineTransform&) const = default;

private:
    NSAffineTransformStruct _m;
};
