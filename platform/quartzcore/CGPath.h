#pragma once
// A path as a value: its elements, plus the figures it was made of (rectangle, rounded
// rectangle, oval, free lines) so that a display list can say what was drawn in words.
#include "quartzcore/CGGeometry.h"
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class CGPathElementType {
    MoveToPoint,
    AddLineToPoint,
    AddQuadCurveToPoint,
    AddCurveToPoint,
    CloseSubpath
};

struct CGPathElement {
    CGPathElementType type = CGPathElementType::MoveToPoint;
    // Held in the element itself: a path of rectangles is drawn many times a second, and one
    // allocation per point list would be most of its cost.
    std::array<CGPoint, 3> storage{};

    // 1 for move/line, 2 for quad, 3 for cubic, 0 for close.
    size_t pointCount() const;
    std::span<const CGPoint> points() const { return {storage.data(), pointCount()}; }
    std::span<CGPoint> points() { return {storage.data(), pointCount()}; }
    bool operator==(const CGPathElement& other) const;
};

struct CGPathFigure {
    enum class Kind { Rect, RoundedRect, Ellipse, Lines };
    Kind kind = Kind::Lines;
    CGRect rect{};                             // bounds of the figure
    CGFloat cornerWidth = 0, cornerHeight = 0; // rounded rectangles
};

class CGPath {
public:
    CGPath() = default;
    static CGPath withRect(CGRect rect);
    static CGPath withRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight);
    static CGPath withEllipseInRect(CGRect rect);

    void moveTo(CGPoint p);
    void addLineTo(CGPoint p);
    void addQuadCurveTo(CGPoint control, CGPoint end);
    void addCurveTo(CGPoint control1, CGPoint control2, CGPoint end);
    void closeSubpath();
    void addRect(CGRect rect);
    void addRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight);
    void addEllipseInRect(CGRect rect);
    void addPath(const CGPath& other);
    // Empties the path, keeping its storage for the figures added next.
    void removeAll();

    bool isEmpty() const { return _elements.empty(); }
    std::optional<CGPoint> currentPoint() const;
    const std::vector<CGPathElement>& elements() const { return _elements; }
    const std::vector<CGPathFigure>& figures() const { return _figures; }
    // Bounds of all points (control points included); the null rectangle for an empty path.
    CGRect boundingBox() const;
    // Whether the point lies inside (curves flattened): by the non-zero winding rule, or with
    // `evenOdd` by the even-odd rule (inside when a ray from it crosses the path an odd number
    // of times, so a figure inside another cuts a hole in it).
    bool containsPoint(CGPoint p, bool evenOdd = false) const;

    // The path with every point transformed; figures keep their kind only when the transform
    // keeps rectangles rectangles (no rotation or shear).
    CGPath transformed(const CGAffineTransform& t) const;

    // "rect(0,0,10,10)", "roundedRect(0,0,10,10 r=3,3)", "oval(...)", "lines(bounds)", joined by " + ".
    std::string description() const;

    bool operator==(const CGPath& other) const;

private:
    std::vector<CGPathElement> _elements;
    std::vector<CGPathFigure> _figures;
    bool _openLines = false; // the last figure is a Lines figure still being extended
    void extendLines(CGPoint p);
};
