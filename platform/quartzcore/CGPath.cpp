/*
 * Builds paths and answers questions about them from two records kept side by side. _elements
 * holds the exact moves, lines and curves, which bounds, hit tests and equality read; _figures
 * sums them up as rectangles, ovals and line runs for description(). _openLines tells whether the
 * last figure is a line run that further points may widen. Anything that adds to a path has to
 * keep all three in step.
 */
#include "quartzcore/CGPath.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {
// For a radius of 10 the control points lie about 5.52 from the ends of the arc, along its
// tangents.
constexpr CGFloat kKappa = 0.5522847498307936; // cubic approximation of a quarter circle

// The copy does not check for room, so a caller may pass no more points than `storage` holds, and
// should pass as many as the type uses. Slots not filled stay zero.
CGPathElement element(CGPathElementType type, std::initializer_list<CGPoint> points) {
    CGPathElement e{type, {}};
    std::copy(points.begin(), points.end(), e.storage.begin());
    return e;
}
} // namespace

// A quadratic curve has one control point and a cubic two, each followed by the end point; a close
// carries none.
size_t CGPathElement::pointCount() const {
    switch (type) {
    case CGPathElementType::MoveToPoint:
    case CGPathElementType::AddLineToPoint:
        return 1;
    case CGPathElementType::AddQuadCurveToPoint:
        return 2;
    case CGPathElementType::AddCurveToPoint:
        return 3;
    case CGPathElementType::CloseSubpath:
        return 0;
    }
    return 0;
}

// Compares points() and not the storage itself, so just the points in use are meant to count.
bool CGPathElement::operator==(const CGPathElement& other) const {
    return type == other.type && std::ranges::equal(points(), other.points());
}

CGPath CGPath::withRect(CGRect rect) {
    CGPath path;
    path.addRect(rect);
    return path;
}

CGPath CGPath::withRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight) {
    CGPath path;
    path.addRoundedRect(rect, cornerWidth, cornerHeight);
    return path;
}

CGPath CGPath::withEllipseInRect(CGRect rect) {
    CGPath path;
    path.addEllipseInRect(rect);
    return path;
}

// Widens the bounds of the current line run by one point, or starts a new run there when the last
// figure is finished or is a rectangle, rounded rectangle or oval. Curves pass their control
// points too, so a run's bounds can be larger than what is drawn.
void CGPath::extendLines(CGPoint p) {
    if (!_openLines || _figures.empty()) {
        _figures.push_back(CGPathFigure{CGPathFigure::Kind::Lines, CGRect{p, {0, 0}}, 0, 0});
        _openLines = true;
        return;
    }
    _figures.back().rect = CGRectUnion(_figures.back().rect, CGRect{p, {0, 0}});
    // CGRectUnion ignores empty rectangles; keep a degenerate bounds growing by hand.
    CGRect& r = _figures.back().rect;
    // Taking the point into the corners directly lets a horizontal or vertical run, whose bounds
    // have no area, still grow.
    CGFloat minX = std::min(r.origin.x, p.x), minY = std::min(r.origin.y, p.y);
    CGFloat maxX = std::max(NSMaxX(r), p.x), maxY = std::max(NSMaxY(r), p.y);
    r = CGRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

void CGPath::moveTo(CGPoint p) {
    _elements.push_back(element(CGPathElementType::MoveToPoint, {p}));
    // Ends the run before, so that the point starts a figure of its own and does not stretch the
    // previous one. Two separate strokes are thus described as two "lines" parts.
    _openLines = false;
    extendLines(p);
}

void CGPath::addLineTo(CGPoint p) {
    // With no current point there is nothing to draw from, so the first line becomes just a move.
    if (_elements.empty()) {
        moveTo(p);
        return;
    }
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {p}));
    extendLines(p);
}

void CGPath::addQuadCurveTo(CGPoint control, CGPoint end) {
    // On an empty path the curve starts at its first control point, and unlike a first line it is
    // still added.
    if (_elements.empty()) {
        moveTo(control);
    }
    _elements.push_back(element(CGPathElementType::AddQuadCurveToPoint, {control, end}));
    extendLines(control);
    extendLines(end);
}

void CGPath::addCurveTo(CGPoint control1, CGPoint control2, CGPoint end) {
    if (_elements.empty()) {
        moveTo(control1);
    }
    _elements.push_back(element(CGPathElementType::AddCurveToPoint, {control1, control2, end}));
    extendLines(control1);
    extendLines(control2);
    extendLines(end);
}

// Closing an empty path does nothing. Otherwise the line run ends here, and points added later
// begin a new figure.
void CGPath::closeSubpath() {
    if (!_elements.empty()) {
        _elements.push_back(element(CGPathElementType::CloseSubpath, {}));
    }
    _openLines = false;
}

void CGPath::addRect(CGRect rect) {
    // A negative size is turned round first: (10,10,-4,-4) becomes (6,6,4,4). The corners then
    // always run from the minimum corner along x first, the same turning direction as in the
    // rounded rectangle and the ellipse. One such shape inside another therefore fills solid by
    // the non-zero rule and leaves a hole by the even-odd rule.
    rect = CGRectStandardize(rect);
    _elements.push_back(element(CGPathElementType::MoveToPoint, {{NSMinX(rect), NSMinY(rect)}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{NSMaxX(rect), NSMinY(rect)}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{NSMaxX(rect), NSMaxY(rect)}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{NSMinX(rect), NSMaxY(rect)}}));
    _elements.push_back(element(CGPathElementType::CloseSubpath, {}));
    _figures.push_back({CGPathFigure::Kind::Rect, rect, 0, 0});
    _openLines = false;
}

void CGPath::addRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight) {
    // Besides putting the corners in order, this keeps the upper limits of the clamps below from
    // being negative, which std::clamp does not allow with a lower limit of 0.
    rect = CGRectStandardize(rect);
    // A radius can be at most half the side: asking for 100 on a 40x20 rectangle gives rx = 20 and
    // ry = 10.
    CGFloat rx = std::clamp(cornerWidth, 0.0, rect.size.width / 2);
    CGFloat ry = std::clamp(cornerHeight, 0.0, rect.size.height / 2);
    // A zero or negative radius in either direction leaves square corners, and the path is then
    // described as a plain rectangle.
    if (rx <= 0 || ry <= 0) {
        addRect(rect);
        return;
    }
    CGFloat x0 = NSMinX(rect), x1 = NSMaxX(rect), y0 = NSMinY(rect), y1 = NSMaxY(rect);
    CGFloat kx = rx * kKappa, ky = ry * kKappa;
    _elements.push_back(element(CGPathElementType::MoveToPoint, {{x0 + rx, y0}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{x1 - rx, y0}}));
    // Each corner is one cubic whose control points lie on the two sides it joins. For (0,0,40,40)
    // with radius 10 this one runs from (30,0) by way of (35.52,0) and (40,4.48) to (40,10).
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{x1 - rx + kx, y0}, {x1, y0 + ry - ky}, {x1, y0 + ry}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{x1, y1 - ry}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{x1, y1 - ry + ky}, {x1 - rx + kx, y1}, {x1 - rx, y1}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{x0 + rx, y1}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{x0 + rx - kx, y1}, {x0, y1 - ry + ky}, {x0, y1 - ry}}));
    _elements.push_back(element(CGPathElementType::AddLineToPoint, {{x0, y0 + ry}}));
    // The last corner ends where the path began, so the close adds no visible line.
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{x0, y0 + ry - ky}, {x0 + rx - kx, y0}, {x0 + rx, y0}}));
    _elements.push_back(element(CGPathElementType::CloseSubpath, {}));
    _figures.push_back({CGPathFigure::Kind::RoundedRect, rect, rx, ry});
    _openLines = false;
}

void CGPath::addEllipseInRect(CGRect rect) {
    rect = CGRectStandardize(rect);
    CGFloat cx = NSMidX(rect), cy = NSMidY(rect), rx = rect.size.width / 2, ry = rect.size.height / 2;
    CGFloat kx = rx * kKappa, ky = ry * kKappa;
    // Starts at the middle of the maximum x side and goes round in four quarter arcs, back to the
    // same point. The control points stay on the sides of the rectangle, so boundingBox() gives
    // back the rectangle itself.
    _elements.push_back(element(CGPathElementType::MoveToPoint, {{cx + rx, cy}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}}));
    _elements.push_back(
        element(CGPathElementType::AddCurveToPoint, {{cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}}));
    _elements.push_back(element(CGPathElementType::CloseSubpath, {}));
    _figures.push_back({CGPathFigure::Kind::Ellipse, rect, 0, 0});
    _openLines = false;
}

void CGPath::addPath(const CGPath& other) {
    _elements.insert(_elements.end(), other._elements.begin(), other._elements.end());
    _figures.insert(_figures.end(), other._figures.begin(), other._figures.end());
    // The last figure is now the other path's, so whether further points may widen it follows from
    // that path.
    _openLines = other._openLines;
}

// Clearing a vector keeps its capacity, which is what lets CGContext reuse the storage of a
// recorded path.
void CGPath::removeAll() {
    _elements.clear();
    _figures.clear();
    _openLines = false;
}

std::optional<CGPoint> CGPath::currentPoint() const {
    for (auto it = _elements.rbegin(); it != _elements.rend(); ++it) {
        // A close has no points, so the search goes back past it to the last element that has
        // some; an empty path gives nullopt.
        if (!it->points().empty()) {
            return it->points().back();
        }
    }
    return std::nullopt;
}

// Control points count as well, so the box can be larger than the curve: from (0,0) by way of
// (5,10) to (10,0) it is 10 high, though the curve rises only to 5.
CGRect CGPath::boundingBox() const {
    bool any = false;
    CGFloat minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const auto& e : _elements) {
        for (const auto& p : e.points()) {
            // The first point sets all four limits; starting from the zeros would stretch the box
            // of a distant path to the origin.
            minX = any ? std::min(minX, p.x) : p.x;
            maxX = any ? std::max(maxX, p.x) : p.x;
            minY = any ? std::min(minY, p.y) : p.y;
            maxY = any ? std::max(maxY, p.y) : p.y;
            any = true;
        }
    }
    if (!any) {
        return CGRectNull;
    }
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

// Curves become short straight pieces, and each move starts a new polygon. A line running from the
// point towards greater x is then tested against the edges: one that crosses with y rising adds
// one to the winding, one with y falling takes one away.
bool CGPath::containsPoint(CGPoint p, bool evenOdd) const {
    // Flatten into polygons, then count windings.
    std::vector<std::vector<CGPoint>> polygons;
    CGPoint current{}, start{};
    for (const auto& e : _elements) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint:
            polygons.push_back({e.points()[0]});
            current = start = e.points()[0];
            break;
        case CGPathElementType::AddLineToPoint:
            if (polygons.empty()) {
                polygons.push_back({current});
            }
            polygons.back().push_back(e.points()[0]);
            current = e.points()[0];
            break;
        case CGPathElementType::AddQuadCurveToPoint:
        case CGPathElementType::AddCurveToPoint: {
            if (polygons.empty()) {
                polygons.push_back({current});
            }
            const int steps = 16;
            // The point at t = 0 is already in the polygon, so the steps run from 1/16 to 1. A
            // point very close to a curve can fall on the other side of these straight pieces.
            for (int i = 1; i <= steps; ++i) {
                CGFloat t = CGFloat(i) / steps, u = 1 - t;
                CGPoint q;
                if (e.type == CGPathElementType::AddQuadCurveToPoint) {
                    q = {u * u * current.x + 2 * u * t * e.points()[0].x + t * t * e.points()[1].x,
                         u * u * current.y + 2 * u * t * e.points()[0].y + t * t * e.points()[1].y};
                } else {
                    q = {u * u * u * current.x + 3 * u * u * t * e.points()[0].x +
                             3 * u * t * t * e.points()[1].x + t * t * t * e.points()[2].x,
                         u * u * u * current.y + 3 * u * u * t * e.points()[0].y +
                             3 * u * t * t * e.points()[1].y + t * t * t * e.points()[2].y};
                }
                polygons.back().push_back(q);
            }
            current = e.points().back();
            break;
        }
        case CGPathElementType::CloseSubpath:
            // No point is added, because the edge loop joins the last point to the first anyway;
            // only the start of a following curve changes.
            current = start;
            break;
        }
    }
    int winding = 0;
    for (const auto& poly : polygons) {
        for (size_t i = 0; i < poly.size(); ++i) {
            // The wrap closes each polygon, so an open subpath is tested as if it were closed. A
            // single point makes an edge to itself, which never counts.
            CGPoint a = poly[i], b = poly[(i + 1) % poly.size()];
            // An edge includes its end with the smaller y and not the other, so a corner level
            // with the point is not counted twice. The sign of the product tells whether the edge
            // lies on the greater x side. For (5,5) in the rectangle (0,0,10,10), only the edge
            // from (10,0) to (10,10) counts, with 50, so the winding is 1. Of that rectangle's
            // sides, the minimum ones are inside and the maximum ones outside.
            if (a.y <= p.y) {
                if (b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) {
                    ++winding;
                }
            } else if (b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) {
                --winding;
            }
        }
    }
    // Every crossing changes the winding by one, so its parity is the parity of the crossings.
    return evenOdd ? winding % 2 != 0 : winding != 0;
}

// The elements are transformed point by point and stay exact; the figures are only adjusted to
// describe the result.
CGPath CGPath::transformed(const CGAffineTransform& t) const {
    CGPath out;
    for (const auto& e : _elements) {
        CGPathElement copy = e;
        for (auto& p : copy.points()) {
            p = CGPointApplyAffineTransform(p, t);
        }
        out._elements.push_back(std::move(copy));
    }
    // Scaling and moving keep a rectangle or oval what it is. With any rotation or skew the
    // figure's rectangle is merely the box round the transformed corners, so it is described as
    // lines, even after a quarter turn.
    bool keepsRects = t.b == 0 && t.c == 0;
    for (const auto& f : _figures) {
        CGPathFigure copy = f;
        copy.rect = CGRectApplyAffineTransform(f.rect, t);
        // The absolute value keeps the radius positive under a flip: a corner width of 5 under a
        // horizontal scale of -2 becomes 10.
        copy.cornerWidth = f.cornerWidth * std::abs(t.a);
        copy.cornerHeight = f.cornerHeight * std::abs(t.d);
        if (!keepsRects) {
            copy.kind = CGPathFigure::Kind::Lines;
        }
        out._figures.push_back(copy);
    }
    out._openLines = _openLines;
    return out;
}

// Written from the figures in the order they were added, such as "rect(0,0,10,10) +
// oval(2,2,6,6)". Different line runs with the same bounds read alike, so equal text does not mean
// equal paths.
std::string CGPath::description() const {
    if (_figures.empty()) {
        return "empty";
    }
    std::string out;
    for (const auto& f : _figures) {
        if (!out.empty()) {
            out += " + ";
        }
        switch (f.kind) {
        case CGPathFigure::Kind::Rect:
            out += "rect" + CGRectDescription(f.rect);
            break;
        case CGPathFigure::Kind::RoundedRect:
            out += fmt::format("roundedRect{} r={},{}", CGRectDescription(f.rect),
                               CGFloatDescription(f.cornerWidth), CGFloatDescription(f.cornerHeight));
            break;
        case CGPathFigure::Kind::Ellipse:
            out += "oval" + CGRectDescription(f.rect);
            break;
        case CGPathFigure::Kind::Lines:
            out += "lines" + CGRectDescription(f.rect);
            break;
        }
    }
    return out;
}

// Figures are not compared: a rectangle made from a move, three lines and a close equals the one
// addRect makes with the same corners, though one is described as "lines" and the other as "rect".
bool CGPath::operator==(const CGPath& other) const {
    if (_elements.size() != other._elements.size()) {
        return false;
    }
    return std::ranges::equal(_elements, other._elements);
}
