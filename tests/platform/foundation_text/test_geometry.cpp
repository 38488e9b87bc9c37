#include <gtest/gtest.h>

#include "foundation/NSGeometry.h"
#include "foundation/NSRange.h"
#include <cmath>

// --- Ranges ---

TEST(NSRangeTest, IntersectionUnionAndLocation) {
    struct Case {
        NSRange a, b, intersection, unionRange;
    };
    const Case cases[] = {
        {{2, 5}, {4, 10}, {4, 3}, {2, 12}},
        {{0, 3}, {3, 2}, {3, 0}, {0, 5}}, // touching: empty at the touch point
        {{0, 3}, {5, 2}, {0, 0}, {0, 7}}, // apart
        {{4, 2}, {0, 10}, {4, 2}, {0, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSIntersectionRange(c.a, c.b), c.intersection)
            << NSStringFromRange(c.a) << NSStringFromRange(c.b);
        EXPECT_EQ(NSIntersectionRange(c.b, c.a), c.intersection);
        EXPECT_EQ(NSUnionRange(c.a, c.b), c.unionRange);
    }
    EXPECT_TRUE(NSLocationInRange(2, NSMakeRange(2, 1)));
    EXPECT_FALSE(NSLocationInRange(3, NSMakeRange(2, 1)));
    EXPECT_FALSE(NSLocationInRange(2, NSMakeRange(2, 0)));
    EXPECT_FALSE(NSLocationInRange(0, NSNotFoundRange));
}

TEST(NSRangeTest, ClampingSurvivesOverflowAndNotFound) {
    EXPECT_EQ(NSClampRange(NSMakeRange(3, 10), 5), NSMakeRange(3, 2));
    EXPECT_EQ(NSClampRange(NSMakeRange(8, 1), 5), NSMakeRange(5, 0));
    EXPECT_EQ(NSClampRange(NSMakeRange(2, NSNotFound), 5), NSMakeRange(2, 3));
    EXPECT_EQ(NSClampRange(NSNotFoundRange, 5), NSMakeRange(5, 0));
    EXPECT_EQ(NSClampRange(NSMakeRange(2, UINT64_MAX), 5), NSMakeRange(2, 3));
    EXPECT_TRUE(NSRangeIsWithin(NSMakeRange(5, 0), 5));
    EXPECT_FALSE(NSRangeIsWithin(NSMakeRange(1, UINT64_MAX), 5));
    EXPECT_EQ(NSStringFromRange(NSMakeRange(3, 4)), "{3, 4}");
    EXPECT_EQ(NSRangeFromString("{3, 4}"), NSMakeRange(3, 4));
}

// --- Rectangles ---

TEST(NSGeometryTest, EmptyNullAndZeroAreDifferent) {
    EXPECT_TRUE(NSIsEmptyRect(NSZeroRect));
    EXPECT_FALSE(NSRectIsNull(NSZeroRect));
    EXPECT_TRUE(NSRectIsNull(NSNullRect));
    EXPECT_TRUE(NSIsEmptyRect(NSMakeRect(5, 5, 10, 0)));
    EXPECT_TRUE(NSIsEmptyRect(NSMakeRect(5, 5, -3, 4)));
    EXPECT_FALSE(CGRectIsEmpty(NSMakeRect(0, 0, -3, 4))); // CG normalises negative sizes
    EXPECT_TRUE(CGRectIsEmpty(CGRectNull));
}

TEST(NSGeometryTest, IntegralRects) {
    EXPECT_EQ(NSIntegralRect(NSMakeRect(0.5, 1.25, 10.2, 3.5)), NSMakeRect(0, 1, 11, 4));
    EXPECT_EQ(NSIntegralRect(NSMakeRect(-0.5, -1.5, 1, 1)), NSMakeRect(-1, -2, 2, 2));
    EXPECT_EQ(NSIntegralRect(NSMakeRect(3.5, 3.5, 0, 5)), NSZeroRect); // empty gives zero
    EXPECT_TRUE(CGRectIsNull(CGRectIntegral(CGRectNull)));
    EXPECT_EQ(CGRectIntegral(CGRectMake(10.5, 0, -2, 1)), CGRectMake(8, 0, 3, 1));
}

TEST(NSGeometryTest, IntersectionAndUnionSemantics) {
    NSRect a = NSMakeRect(0, 0, 10, 10);
    NSRect b = NSMakeRect(5, 5, 10, 10);
    NSRect touching = NSMakeRect(10, 0, 5, 5);
    NSRect far = NSMakeRect(20, 20, 5, 5);
    EXPECT_EQ(NSIntersectionRect(a, b), NSMakeRect(5, 5, 5, 5));
    EXPECT_EQ(NSIntersectionRect(a, touching), NSZeroRect);
    EXPECT_EQ(NSIntersectionRect(a, far), NSZeroRect);
    EXPECT_TRUE(NSIntersectsRect(a, b));
    EXPECT_FALSE(NSIntersectsRect(a, touching));
    EXPECT_TRUE(CGRectIsNull(CGRectIntersection(a, far)));
    EXPECT_EQ(CGRectIntersection(a, touching), CGRectMake(10, 0, 0, 5));
    EXPECT_FALSE(CGRectIntersectsRect(a, touching));

    EXPECT_EQ(NSUnionRect(a, far), NSMakeRect(0, 0, 25, 25));
    EXPECT_EQ(NSUnionRect(a, NSMakeRect(100, 100, 0, 0)), a); // empty rectangles do not count
    EXPECT_EQ(NSUnionRect(NSZeroRect, NSZeroRect), NSZeroRect);
    EXPECT_EQ(CGRectUnion(CGRectNull, b), b);
    EXPECT_EQ(CGRectUnion(a, CGRectMake(20, 20, 0, 0)), CGRectMake(0, 0, 20, 20)); // CG counts points

    EXPECT_TRUE(NSContainsRect(a, NSMakeRect(1, 1, 9, 9)));
    EXPECT_FALSE(NSContainsRect(a, NSMakeRect(1, 1, 10, 1)));
    EXPECT_FALSE(NSContainsRect(a, NSMakeRect(1, 1, 0, 0)));
}

TEST(NSGeometryTest, InsetOffsetAndDivide) {
    EXPECT_EQ(NSInsetRect(NSMakeRect(0, 0, 10, 10), 2, 3), NSMakeRect(2, 3, 6, 4));
    EXPECT_EQ(NSInsetRect(NSMakeRect(0, 0, 2, 2), 2, 0), NSMakeRect(2, 0, -2, 2)); // NS keeps it as is
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 2, 2), 2, 0)));
    EXPECT_EQ(NSOffsetRect(NSMakeRect(1, 1, 2, 2), 3, -1), NSMakeRect(4, 0, 2, 2));

    NSRect slice, rest;
    NSDivideRect(NSMakeRect(0, 0, 10, 20), &slice, &rest, 4, NSMaxYEdge);
    EXPECT_EQ(slice, NSMakeRect(0, 16, 10, 4));
    EXPECT_EQ(rest, NSMakeRect(0, 0, 10, 16));
    NSDivideRect(NSMakeRect(0, 0, 10, 20), &slice, &rest, 40, NSMinXEdge);
    EXPECT_EQ(slice, NSMakeRect(0, 0, 10, 20));
    EXPECT_EQ(rest, NSMakeRect(10, 0, 0, 20));

    NSEdgeInsets insets = NSEdgeInsetsMake(1, 2, 3, 4);
    EXPECT_EQ(NSRectByApplyingInsets(NSMakeRect(0, 0, 100, 50), insets, true), NSMakeRect(2, 1, 94, 46));
    EXPECT_EQ(NSRectByApplyingInsets(NSMakeRect(0, 0, 100, 50), insets, false), NSMakeRect(2, 3, 94, 46));
}

TEST(NSGeometryTest, PointInRectEdgesFollowFlipping) {
    NSRect r = NSMakeRect(0, 0, 10, 10);
    struct Case {
        NSPoint point;
        bool flipped, unflipped;
    };
    const Case cases[] = {
        {{0, 0}, true, false},   // min-y edge: inside only when flipped
        {{0, 10}, false, true},  // max-y edge: inside only when not flipped
        {{10, 5}, false, false}, // max-x edge is never inside
        {{0, 5}, true, true},    {{5, 5}, true, true}, {{-0.001, 5}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSMouseInRect(c.point, r, true), c.flipped) << NSStringFromPoint(c.point);
        EXPECT_EQ(NSMouseInRect(c.point, r, false), c.unflipped) << NSStringFromPoint(c.point);
        EXPECT_EQ(NSPointInRect(c.point, r), c.flipped);
    }
    EXPECT_FALSE(NSPointInRect(NSZeroPoint, NSZeroRect));
    EXPECT_TRUE(CGRectContainsPoint(CGRectMake(10, 10, -10, -10), CGPointMake(0, 0)));
}

TEST(NSGeometryTest, StringForms) {
    EXPECT_EQ(NSStringFromRect(NSMakeRect(1, 2.5, 30, -0.0)), "{{1, 2.5}, {30, 0}}");
    EXPECT_EQ(NSRectFromString("{{1, 2.5}, {30, -4}}"), NSMakeRect(1, 2.5, 30, -4));
    EXPECT_EQ(NSPointFromString("{7, 8}"), NSMakePoint(7, 8));
}

TEST(NSAffineTransformTest, OperationsActInTheCurrentSpace) {
    NSAffineTransform t;
    t.scaleBy(2);
    t.translateXBy(10, 0);
    EXPECT_EQ(t.transformPoint(NSMakePoint(0, 0)), NSMakePoint(20, 0));
    EXPECT_EQ(t.transformPoint(NSMakePoint(1, 1)), NSMakePoint(22, 2));
    EXPECT_EQ(t.transformSize(NSMakeSize(3, 4)), NSMakeSize(6, 8));

    NSAffineTransform r;
    r.rotateByDegrees(90);
    EXPECT_EQ(r.transformPoint(NSMakePoint(1, 0)), NSMakePoint(0, 1)); // exact for quarter turns
    EXPECT_EQ(r.transformRect(NSMakeRect(0, 0, 4, 2)), NSMakeRect(-2, 0, 2, 4));

    NSAffineTransform appended;
    appended.translateXBy(5, 0);
    NSAffineTransform scale;
    scale.scaleBy(3);
    appended.appendTransform(scale); // translate, then scale
    EXPECT_EQ(appended.transformPoint(NSMakePoint(1, 0)), NSMakePoint(18, 0));

    NSAffineTransform inverse = appended;
    ASSERT_TRUE(inverse.invert());
    NSPoint back = inverse.transformPoint(appended.transformPoint(NSMakePoint(7, -3)));
    EXPECT_NEAR(back.x, 7, 1e-12);
    EXPECT_NEAR(back.y, -3, 1e-12);

    NSAffineTransform singular;
    singular.scaleXBy(0, 1);
    EXPECT_FALSE(singular.invert());
}
