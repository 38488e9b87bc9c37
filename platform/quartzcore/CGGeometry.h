#pragma once
// The drawing layer's geometry: the points, sizes and rectangles of foundation, and the affine
// transform that contexts and layers apply.
#include "foundation/NSGeometry.h"
#include <string>
#include <string_view>

// x' = a*x + c*y + tx, y' = b*x + d*y + ty
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformMakeRotation(CGFloat radians);
// t1 then t2: a point is transformed by t1 first.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2);
// Apply a translation / scale / rotation before t (in t's user space), as contexts do.
CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat radians);
// The inverse; t itself when t cannot be inverted.
CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t);
CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t);
CGSize CGSizeApplyAffineTransform(CGSize s, const CGAffineTransform& t);
// The smallest rectangle holding the transformed corners.
CGRect CGRectApplyAffineTransform(CGRect r, const CGAffineTransform& t);
std::string CGAffineTransformDescription(const CGAffineTransform& t);

// Readable, stable number and geometry renderings for dumps ("12", "0.5", "(0,0,100,20)").
std::string CGFloatDescription(CGFloat value);
std::string CGPointDescription(CGPoint p);
std::string CGSizeDescription(CGSize s);
std::string CGRectDescription(CGRect r);
// Text in double quotes as NSQuotedText writes it (controls and bytes that are not UTF-8 escaped),
// so that a dump stays one line per entry.
std::string CGQuotedDescription(std::string_view text);
