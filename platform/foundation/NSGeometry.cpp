/*
 * Does rectangle arithmetic, text conversion of points, sizes and rects, and 2D affine transforms
 * as pure value math. Two rectangle families differ in edge cases: the NS functions that combine
 * rects treat an empty one as nothing and answer NSZeroRect, while the CG ones flip negative sizes
 * upright through CGRectStandardize and answer CGRectNull for no result. Both families share one
 * divide helper, and both point and rect parsing run through readNumbers. The transform methods
 * each build a small matrix and fold it into _m with multiply, where the argument order decides
 * which step a point meets first.
 */
#include "foundation/NSGeometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

// --- NS family ---

bool NSRectIsNull(const NSRect& r) {
    return CGRectIsNull(r);
}

// Nothing stops the size from going negative: {0, 0, 10, 10} inset by 6 gives {6, 6, -2, -2}.
// CGRectInset relies on this, reading the sign of the result to detect an inset that is too large.
NSRect NSInsetRect(const NSRect& r, CGFloat dx, CGFloat dy) {
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

NSRect NSOffsetRect(const NSRect& r, CGFloat dx, CGFloat dy) {
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

NSRect NSIntegralRect(const NSRect& r) {
    if (NSIsEmptyRect(r)) {
        return NSZeroRect;
    }
    // The edges are rounded outward, not the size, so the result covers the whole input: x 0.5
    // with width 1 spans 0.5 to 1.5 and becomes x 0, width 2.
    CGFloat minX = std::floor(NSMinX(r));
    CGFloat minY = std::floor(NSMinY(r));
    CGFloat maxX = std::ceil(NSMaxX(r));
    CGFloat maxY = std::ceil(NSMaxY(r));
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}

NSRect NSIntersectionRect(const NSRect& a, const NSRect& b) {
    if (NSIsEmptyRect(a) || NSIsEmptyRect(b)) {
        return NSZeroRect;
    }
    CGFloat minX = std::max(NSMinX(a), NSMinX(b));
    CGFloat minY = std::max(NSMinY(a), NSMinY(b));
    CGFloat maxX = std::min(NSMaxX(a), NSMaxX(b));
    CGFloat maxY = std::min(NSMaxY(a), NSMaxY(b));
    // Rects that merely touch share no area, so equality counts as no overlap here.
    // CGRectIntersection differs and keeps the zero-width strip.
    if (maxX <= minX || maxY <= minY) {
        return NSZeroRect;
    }
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}

NSRect NSUnionRect(const NSRect& a, const NSRect& b) {
    bool aEmpty = NSIsEmptyRect(a);
    bool bEmpty = NSIsEmptyRect(b);
    if (aEmpty && bEmpty) {
        return NSZeroRect;
    }
    // An empty rect must not pull the union towards its origin: the union of {0, 0, 0, 0} and {50,
    // 50, 10, 10} is the second rect unchanged, not {0, 0, 60, 60}.
    if (aEmpty) {
        return b;
    }
    if (bEmpty) {
        return a;
    }
    CGFloat minX = std::min(NSMinX(a), NSMinX(b));
    CGFloat minY = std::min(NSMinY(a), NSMinY(b));
    CGFloat maxX = std::max(NSMaxX(a), NSMaxX(b));
    CGFloat maxY = std::max(NSMaxY(a), NSMaxY(b));
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}

// An empty inner rect is contained in nothing, even when its origin lies inside outer;
// CGRectContainsRect accepts it.
bool NSContainsRect(const NSRect& outer, const NSRect& inner) {
    return !NSIsEmptyRect(inner) && !NSIsEmptyRect(outer) && NSMinX(outer) <= NSMinX(inner) &&
           NSMinY(outer) <= NSMinY(inner) && NSMaxX(inner) <= NSMaxX(outer) && NSMaxY(inner) <= NSMaxY(outer);
}

bool NSIntersectsRect(const NSRect& a, const NSRect& b) {
    return !NSIsEmptyRect(a) && !NSIsEmptyRect(b) && NSMinX(a) < NSMaxX(b) && NSMinX(b) < NSMaxX(a) &&
           NSMinY(a) < NSMaxY(b) && NSMinY(b) < NSMaxY(a);
}

// In x the left edge is in and the right edge is out. In y the included edge is the visually upper
// one: the minimum when flipped, the maximum otherwise. Rects stacked edge to edge therefore never
// both claim a point on the shared edge.
bool NSMouseInRect(NSPoint point, const NSRect& rect, bool flipped) {
    if (NSIsEmptyRect(rect)) {
        return false;
    }
    bool inX = point.x >= NSMinX(rect) && point.x < NSMaxX(rect);
    if (flipped) {
        return inX && point.y >= NSMinY(rect) && point.y < NSMaxY(rect);
    }
    return inX && point.y > NSMinY(rect) && point.y <= NSMaxY(rect);
}

bool NSPointInRect(NSPoint point, const NSRect& rect) {
    return NSMouseInRect(point, rect, true);
}

namespace {
// Cuts a strip of thickness `amount` off the given edge. Taking 30 from the NSMaxXEdge of {0, 0,
// 100, 50} gives slice {70, 0, 30, 50} and remainder {0, 0, 70, 50}. The rect comes by value and
// results are written last, so either output may point at the caller's own rect.
void divide(NSRect rect, NSRect* slice, NSRect* remainder, CGFloat amount, NSRectEdge edge) {
    NSRect s = rect;
    NSRect rest = rect;
    bool horizontal = edge == NSMinXEdge || edge == NSMaxXEdge;
    CGFloat extent = horizontal ? rect.size.width : rect.size.height;
    // An amount beyond the extent takes the whole rect and leaves a remainder of zero thickness.
    // The inner max keeps the upper bound from falling below 0 for a negative extent, which
    // std::clamp does not allow.
    amount = std::clamp(amount, CGFloat(0), std::max(extent, CGFloat(0)));
    switch (edge) {
    case NSMinXEdge:
        s.size.width = amount;
        rest.origin.x += amount;
        rest.size.width -= amount;
        break;
    case NSMaxXEdge:
        s.origin.x = NSMaxX(rect) - amount;
        s.size.width = amount;
        rest.size.width -= amount;
        break;
    case NSMinYEdge:
        s.size.height = amount;
        rest.origin.y += amount;
        rest.size.height -= amount;
        break;
    case NSMaxYEdge:
        s.origin.y = NSMaxY(rect) - amount;
        s.size.height = amount;
        rest.size.height -= amount;
        break;
    }
    // Either output may be null when the caller wants just the other part.
    if (slice) {
        *slice = s;
    }
    if (remainder) {
        *remainder = rest;
    }
}

std::string number(CGFloat value) {
    if (value == 0) {
        return "0"; // no "-0"
    }
    return fmt::format("{}", value);
}

// Reads up to `count` numbers of the text in order.
void readNumbers(std::string_view text, CGFloat* out, size_t count) {
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    std::string buffer(text);
    const char* p = buffer.c_str();
    size_t found = 0;
    while (*p && found < count) {
        char c = *p;
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
            char* end = nullptr;
            double value = std::strtod(p, &end);
            // A sign or dot that starts no number, such as a lone "-", leaves `end` at `p`; the
            // character is then skipped like braces and commas, so the loop still moves on.
            if (end != p) {
                out[found++] = value;
                p = end;
                continue;
            }
        }
        ++p;
    }
    // Missing numbers become 0, so "{5}" read as a point gives (5, 0) and empty text gives zeros;
    // the callers' arrays start uninitialized and depend on this.
    for (; found < count; ++found) {
        out[found] = 0;
    }
}
} // namespace

void NSDivideRect(const NSRect& rect, NSRect* slice, NSRect* remainder, CGFloat amount, NSRectEdge edge) {
    divide(rect, slice, remainder, amount, edge);
}

std::string NSStringFromPoint(NSPoint point) {
    // Doubled braces are literal ones in a fmt format, so the point (1, 2) prints as "{1, 2}".
    // NSStringFromRect nests two of these, and readNumbers reads the four values back in the same
    // order.
    return fmt::format("{{{}, {}}}", number(point.x), number(point.y));
}

std::string NSStringFromSize(NSSize size) {
    return fmt::format("{{{}, {}}}", number(size.width), number(size.height));
}

std::string NSStringFromRect(const NSRect& rect) {
    return fmt::format("{{{}, {}}}", NSStringFromPoint(rect.origin), NSStringFromSize(rect.size));
}

NSPoint NSPointFromString(std::string_view text) {
    CGFloat v[2];
    readNumbers(text, v, 2);
    return NSMakePoint(v[0], v[1]);
}

NSSize NSSizeFromString(std::string_view text) {
    CGFloat v[2];
    readNumbers(text, v, 2);
    return NSMakeSize(v[0], v[1]);
}

NSRect NSRectFromString(std::string_view text) {
    CGFloat v[4];
    readNumbers(text, v, 4);
    return NSMakeRect(v[0], v[1], v[2], v[3]);
}

// --- CG family ---

bool CGRectIsNull(const CGRect& r) {
    // An infinite origin coordinate of either sign marks a null rect; the size is not looked at.
    // The CG functions test for this before doing arithmetic, as infinities would turn into NaN or
    // meaningless edges.
    return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

bool CGRectIsEmpty(const CGRect& r) {
    // Just an exact zero counts as empty. A negative size still describes an area, which
    // CGRectStandardize turns upright.
    return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}

bool CGRectIsInfinite(const CGRect& r) {
    return r == CGRectInfinite;
}

CGRect CGRectStandardize(const CGRect& r) {
    if (CGRectIsNull(r)) {
        return CGRectNull;
    }
    CGRect s = r;
    // The origin moves to the opposite edge before the sign flips, so the covered area stays the
    // same: x 10 with width -4 becomes x 6 with width 4.
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}

CGFloat CGRectGetMinX(const CGRect& r) {
    return CGRectStandardize(r).origin.x;
}
CGFloat CGRectGetMinY(const CGRect& r) {
    return CGRectStandardize(r).origin.y;
}
CGFloat CGRectGetMaxX(const CGRect& r) {
    return NSMaxX(CGRectStandardize(r));
}
CGFloat CGRectGetMaxY(const CGRect& r) {
    return NSMaxY(CGRectStandardize(r));
}
CGFloat CGRectGetMidX(const CGRect& r) {
    return NSMidX(CGRectStandardize(r));
}
CGFloat CGRectGetMidY(const CGRect& r) {
    return NSMidY(CGRectStandardize(r));
}
CGFloat CGRectGetWidth(const CGRect& r) {
    return std::abs(r.size.width);
}
CGFloat CGRectGetHeight(const CGRect& r) {
    return std::abs(r.size.height);
}

bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
    bool aNull = CGRectIsNull(a);
    bool bNull = CGRectIsNull(b);
    // All null rects are equal whatever their other values. Other rects compare by covered area,
    // so {10, 0, -10, 5} equals {0, 0, 10, 5}.
    if (aNull || bNull) {
        return aNull && bNull;
    }
    return CGRectStandardize(a) == CGRectStandardize(b);
}

bool CGPointEqualToPoint(CGPoint a, CGPoint b) {
    return a == b;
}
bool CGSizeEqualToSize(CGSize a, CGSize b) {
    return a == b;
}

CGRect CGRectInset(const CGRect& r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) {
        return CGRectNull;
    }
    CGRect s = CGRectStandardize(r);
    s = NSInsetRect(s, dx, dy);
    // An inset past the middle gives null, while one that exactly reaches it keeps a zero-size
    // rect: {0, 0, 10, 10} inset by 5 gives {5, 5, 0, 0}.
    if (s.size.width < 0 || s.size.height < 0) {
        return CGRectNull;
    }
    return s;
}

CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) {
        return CGRectNull;
    }
    return NSOffsetRect(CGRectStandardize(r), dx, dy);
}

CGRect CGRectIntegral(const CGRect& r) {
    if (CGRectIsNull(r)) {
        return CGRectNull;
    }
    CGRect s = CGRectStandardize(r);
    // Unlike NSIntegralRect, an empty rect is rounded too: zero width at x 0.5 becomes x 0, width
    // 1.
    CGFloat minX = std::floor(NSMinX(s));
    CGFloat minY = std::floor(NSMinY(s));
    CGFloat maxX = std::ceil(NSMaxX(s));
    CGFloat maxY = std::ceil(NSMaxY(s));
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) {
        return CGRectNull;
    }
    CGRect sa = CGRectStandardize(a);
    CGRect sb = CGRectStandardize(b);
    CGFloat minX = std::max(NSMinX(sa), NSMinX(sb));
    CGFloat minY = std::max(NSMinY(sa), NSMinY(sb));
    CGFloat maxX = std::min(NSMaxX(sa), NSMaxX(sb));
    CGFloat maxY = std::min(NSMaxY(sa), NSMaxY(sb));
    // The strict comparison keeps touching rects: {0, 0, 10, 10} and {10, 0, 5, 10} meet in {10,
    // 0, 0, 10}, which is empty but not null.
    if (maxX < minX || maxY < minY) {
        return CGRectNull;
    }
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectUnion(const CGRect& a, const CGRect& b) {
    // Null is the neutral element, so a union can be accumulated starting from CGRectNull. A
    // zero-size rect, by contrast, still extends the result to its position.
    if (CGRectIsNull(a)) {
        return CGRectStandardize(b);
    }
    if (CGRectIsNull(b)) {
        return CGRectStandardize(a);
    }
    CGRect sa = CGRectStandardize(a);
    CGRect sb = CGRectStandardize(b);
    CGFloat minX = std::min(NSMinX(sa), NSMinX(sb));
    CGFloat minY = std::min(NSMinY(sa), NSMinY(sb));
    CGFloat maxX = std::max(NSMaxX(sa), NSMaxX(sb));
    CGFloat maxY = std::max(NSMaxY(sa), NSMaxY(sb));
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

bool CGRectContainsPoint(const CGRect& r, CGPoint point) {
    if (CGRectIsNull(r)) {
        return false;
    }
    CGRect s = CGRectStandardize(r);
    // Minimum edges are inside and maximum edges outside, so adjoining rects do not share a point.
    return point.x >= NSMinX(s) && point.x < NSMaxX(s) && point.y >= NSMinY(s) && point.y < NSMaxY(s);
}

bool CGRectContainsRect(const CGRect& outer, const CGRect& inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner)) {
        return false;
    }
    CGRect o = CGRectStandardize(outer);
    CGRect i = CGRectStandardize(inner);
    return NSMinX(o) <= NSMinX(i) && NSMinY(o) <= NSMinY(i) && NSMaxX(i) <= NSMaxX(o) &&
           NSMaxY(i) <= NSMaxY(o);
}

bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) {
    CGRect i = CGRectIntersection(a, b);
    // The intersection of touching rects is not null, so the size check is what makes this require
    // a shared area.
    return !CGRectIsNull(i) && i.size.width > 0 && i.size.height > 0;
}

void CGRectDivide(const CGRect& rect, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge) {
    if (CGRectIsNull(rect)) {
        if (slice) {
            *slice = CGRectNull;
        }
        if (remainder) {
            *remainder = CGRectNull;
        }
        return;
    }
    divide(CGRectStandardize(rect), slice, remainder, amount, edge);
}

NSRect NSRectByApplyingInsets(const NSRect& rect, const NSEdgeInsets& insets, bool flipped) {
    NSRect r = rect;
    r.origin.x += insets.left;
    r.size.width -= insets.left + insets.right;
    // The origin is the minimum y corner, which is the top when flipped and the bottom otherwise,
    // so that side's inset moves it. The height loses both insets either way, and may go negative
    // as nothing is clamped.
    r.origin.y += flipped ? insets.top : insets.bottom;
    r.size.height -= insets.top + insets.bottom;
    return r;
}

// --- Affine transform ---

namespace {
// The product for row vectors: a point sent through the result goes through `a` first, then `b`.
// Swapping the arguments changes the outcome whenever the two do not commute.
NSAffineTransformStruct multiply(const NSAffineTransformStruct& a, const NSAffineTransformStruct& b) {
    NSAffineTransformStruct c;
    c.m11 = a.m11 * b.m11 + a.m12 * b.m21;
    c.m12 = a.m11 * b.m12 + a.m12 * b.m22;
    c.m21 = a.m21 * b.m11 + a.m22 * b.m21;
    c.m22 = a.m21 * b.m12 + a.m22 * b.m22;
    c.tX = a.tX * b.m11 + a.tY * b.m21 + b.tX;
    c.tY = a.tX * b.m12 + a.tY * b.m22 + b.tY;
    return c;
}

void rotation(CGFloat radians, CGFloat degrees, bool haveDegrees, CGFloat& c, CGFloat& s) {
    if (haveDegrees) {
        // Exact values for quarter turns, so rotated layouts stay on whole points.
        double quarter = degrees / 90.0;
        if (quarter == std::floor(quarter)) {
            // fmod keeps the sign of its dividend, so 4 is added and the remainder taken again to
            // get an index from 0 to 3: -90 degrees gives quarter -1, then 3, with cosine 0 and
            // sine -1.
            int q = static_cast<int>(std::fmod(std::fmod(quarter, 4.0) + 4.0, 4.0));
            static constexpr CGFloat cosines[4] = {1, 0, -1, 0};
            static constexpr CGFloat sines[4] = {0, 1, 0, -1};
            c = cosines[q];
            s = sines[q];
            return;
        }
    }
    c = std::cos(radians);
    s = std::sin(radians);
}
} // namespace

void NSAffineTransform::translateXBy(CGFloat dx, CGFloat dy) {
    NSAffineTransformStruct t;
    t.tX = dx;
    t.tY = dy;
    // The new step goes on the left, so it acts on points before those already in _m; scaling and
    // rotating do the same. After translating by (10, 0) and then scaling by 2, x 1 maps to 1 * 2
    // + 10 = 12.
    _m = multiply(t, _m);
}

void NSAffineTransform::scaleBy(CGFloat scale) {
    scaleXBy(scale, scale);
}

void NSAffineTransform::scaleXBy(CGFloat sx, CGFloat sy) {
    NSAffineTransformStruct t;
    t.m11 = sx;
    t.m22 = sy;
    _m = multiply(t, _m);
}

void NSAffineTransform::rotateByDegrees(CGFloat degrees) {
    CGFloat c = 0;
    CGFloat s = 0;
    rotation(degrees * M_PI / 180.0, degrees, true, c, s);
    NSAffineTransformStruct t{c, s, -s, c, 0, 0};
    _m = multiply(t, _m);
}

void NSAffineTransform::rotateByRadians(CGFloat radians) {
    CGFloat c = 0;
    CGFloat s = 0;
    rotation(radians, 0, false, c, s);
    NSAffineTransformStruct t{c, s, -s, c, 0, 0};
    _m = multiply(t, _m);
}

// Applies `other` after the existing transform, the reverse of prependTransform and of the
// translate, scale and rotate methods.
void NSAffineTransform::appendTransform(const NSAffineTransform& other) {
    _m = multiply(_m, other._m);
}

void NSAffineTransform::prependTransform(const NSAffineTransform& other) {
    _m = multiply(other._m, _m);
}

bool NSAffineTransform::invert() {
    CGFloat det = _m.m11 * _m.m22 - _m.m12 * _m.m21;
    // A transform that flattens the plane, such as a scale by 0, has no inverse; _m is then left
    // as it was.
    if (det == 0 || !std::isfinite(det)) {
        return false;
    }
    NSAffineTransformStruct inv;
    inv.m11 = _m.m22 / det;
    inv.m12 = -_m.m12 / det;
    inv.m21 = -_m.m21 / det;
    inv.m22 = _m.m11 / det;
    // Undoes the offset in the inverse's own scale: for scale 2 and tX 10, det is 4 and tX becomes
    // -20 / 4 = -5, so 12 maps back to 12 * 0.5 - 5 = 1.
    inv.tX = (_m.m21 * _m.tY - _m.m22 * _m.tX) / det;
    inv.tY = (_m.m12 * _m.tX - _m.m11 * _m.tY) / det;
    _m = inv;
    return true;
}

NSPoint NSAffineTransform::transformPoint(NSPoint p) const {
    return NSMakePoint(_m.m11 * p.x + _m.m21 * p.y + _m.tX, _m.m12 * p.x + _m.m22 * p.y + _m.tY);
}

// The offset is left out, as a size has no position. Components may turn negative: {10, 20}
// rotated by 90 degrees gives {-20, 10}.
NSSize NSAffineTransform::transformSize(NSSize s) const {
    return NSMakeSize(_m.m11 * s.width + _m.m21 * s.height, _m.m12 * s.width + _m.m22 * s.height);
}

// Answers the upright bounding box of the four moved corners, which for a rotation off the quarter
// turns is larger than the rotated shape. {0, 0, 10, 20} rotated by 90 degrees gives {-20, 0, 20,
// 10}.
NSRect NSAffineTransform::transformRect(const NSRect& rect) const {
    if (CGRectIsNull(rect)) {
        return CGRectNull;
    }
    NSRect r = CGRectStandardize(rect);
    NSPoint corners[4] = {
        transformPoint(NSMakePoint(NSMinX(r), NSMinY(r))), transformPoint(NSMakePoint(NSMaxX(r), NSMinY(r))),
        transformPoint(NSMakePoint(NSMinX(r), NSMaxY(r))), transformPoint(NSMakePoint(NSMaxX(r), NSMaxY(r)))};
    // The bounds start from a real corner; starting from 0 would stretch every box to include the
    // origin.
    CGFloat minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}
