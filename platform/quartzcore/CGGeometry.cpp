/*
 * Builds, combines, inverts and applies affine transforms, and writes geometry as short text for
 * dumps. CGAffineTransformConcat sets the order for the rest: its first argument acts first, and
 * the translate, scale and rotate variants pass their new step there. The text functions send
 * their numbers through CGFloatDescription, so rounding is the same throughout.
 */
#include "quartzcore/CGGeometry.h"

#include "foundation/NSQuotedText.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
    return {1, 0, 0, 1, tx, ty};
}
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
    return {sx, 0, 0, sy, 0, 0};
}
// A positive angle turns the x axis towards the y axis: a quarter turn takes (1,0) to (0,1).
CGAffineTransform CGAffineTransformMakeRotation(CGFloat radians) {
    CGFloat c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// The order matters: translate(10,0) followed by scale(2,2) gives tx = 10 * 2 = 20, while the
// reverse order leaves tx at 10.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2) {
    return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat radians) {
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(radians), t);
}

CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t) {
    CGFloat det = t.a * t.d - t.b * t.c;
    if (det == 0) {
        return t;
    }
    CGAffineTransform r;
    r.a = t.d / det;
    r.b = -t.b / det;
    r.c = -t.c / det;
    r.d = t.a / det;
    // The translation is carried back through the inverted linear part, so r.a to r.d must be set
    // first. For a scale of 2 with tx = 10, r.a is 0.5 and r.tx is -5.
    r.tx = -(t.tx * r.a + t.ty * r.c);
    r.ty = -(t.tx * r.b + t.ty * r.d);
    return r;
}

CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

// A size has no position, so tx and ty are left out. A flip can make the result negative.
CGSize CGSizeApplyAffineTransform(CGSize s, const CGAffineTransform& t) {
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, const CGAffineTransform& t) {
    if (CGRectIsNull(r)) {
        return r;
    }
    // A flip or rotation can make any corner the outermost, so all four are needed: a quarter turn
    // takes (0,0,10,20) to (-20,0,20,10).
    CGPoint corners[4] = {
        CGPointApplyAffineTransform({NSMinX(r), NSMinY(r)}, t),
        CGPointApplyAffineTransform({NSMaxX(r), NSMinY(r)}, t),
        CGPointApplyAffineTransform({NSMinX(r), NSMaxY(r)}, t),
        CGPointApplyAffineTransform({NSMaxX(r), NSMaxY(r)}, t),
    };
    CGFloat minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

std::string CGFloatDescription(CGFloat value) {
    if (value == 0) {
        return "0"; // no "-0"
    }
    // Round away binary noise (0.1 + 0.2) but keep what a layout really computed.
    CGFloat rounded = std::round(value * 1e6) / 1e6;
    // A tiny negative such as -1e-9 rounds to -0, which is printed as a plain 0 here.
    return fmt::format("{}", rounded == 0 ? 0.0 : rounded);
}

std::string CGPointDescription(CGPoint p) {
    return fmt::format("({},{})", CGFloatDescription(p.x), CGFloatDescription(p.y));
}

std::string CGSizeDescription(CGSize s) {
    return fmt::format("{}x{}", CGFloatDescription(s.width), CGFloatDescription(s.height));
}

std::string CGRectDescription(CGRect r) {
    if (CGRectIsNull(r)) {
        return "(null)";
    }
    return fmt::format("({},{},{},{})", CGFloatDescription(r.origin.x), CGFloatDescription(r.origin.y),
                       CGFloatDescription(r.size.width), CGFloatDescription(r.size.height));
}

// Without rotation or skew the parts are written in the order a context would be given them:
// "translate(10,0) scale(2,2)" takes x = 1 to 12.
std::string CGAffineTransformDescription(const CGAffineTransform& t) {
    if (t.b == 0 && t.c == 0) {
        std::string out;
        if (t.tx != 0 || t.ty != 0) {
            out += fmt::format("translate({},{})", CGFloatDescription(t.tx), CGFloatDescription(t.ty));
        }
        if (t.a != 1 || t.d != 1) {
            if (!out.empty()) {
                out += " ";
            }
            out += fmt::format("scale({},{})", CGFloatDescription(t.a), CGFloatDescription(t.d));
        }
        return out.empty() ? "identity" : out;
    }
    // A half turn made from radians also ends here, because the sine of the rounded pi is about
    // 1e-16 and not 0; it prints as matrix(-1,0,0,-1,0,0).
    return fmt::format("matrix({},{},{},{},{},{})", CGFloatDescription(t.a), CGFloatDescription(t.b),
                       CGFloatDescription(t.c), CGFloatDescription(t.d), CGFloatDescription(t.tx),
                       CGFloatDescription(t.ty));
}

std::string CGQuotedDescription(std::string_view text) {
    return NSQuotedText(text);
}
