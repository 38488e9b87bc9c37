/*
 * Pairs a CGPath with a line width. Callers add segments or whole shapes, may transform the
 * result, and then fill, stroke or clip with it. The building methods forward straight to the
 * CGPath, while drawing needs a current graphics context.
 */
#pragma once
// A path that fills and strokes in the current graphics context.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "quartzcore/CGPath.h"
#include <memory>

class NSBezierPath : public NSObject {
public:
    NSBezierPath() = default;
    static std::shared_ptr<NSBezierPath> bezierPath() { return std::make_shared<NSBezierPath>(); }
    static std::shared_ptr<NSBezierPath> bezierPathWithRect(NSRect rect);
    static std::shared_ptr<NSBezierPath> bezierPathWithRoundedRect(NSRect rect, CGFloat xRadius,
                                                                   CGFloat yRadius);
    static std::shared_ptr<NSBezierPath> bezierPathWithOvalInRect(NSRect rect);

    void moveToPoint(NSPoint p) { _path.moveTo(p); }
    void lineToPoint(NSPoint p) { _path.addLineTo(p); }
    // The end point comes first here but last in CGPath, so the arguments are reordered.
    void curveToPoint(NSPoint end, NSPoint control1, NSPoint control2) {
        _path.addCurveTo(control1, control2, end);
    }
    void closePath() { _path.closeSubpath(); }
    void appendBezierPathWithRect(NSRect rect) { _path.addRect(rect); }
    void appendBezierPathWithRoundedRect(NSRect rect, CGFloat xRadius, CGFloat yRadius);
    void appendBezierPathWithOvalInRect(NSRect rect) { _path.addEllipseInRect(rect); }
    void appendBezierPath(const NSBezierPath& other) { _path.addPath(other._path); }
    // Replaces the points added so far; segments added later are not transformed, and the line
    // width stays as it was.
    void transformUsingAffineTransform(const CGAffineTransform& t) { _path = _path.transformed(t); }

    CGFloat lineWidth() const { return _lineWidth; }
    void setLineWidth(CGFloat width) { _lineWidth = width; }
    bool isEmpty() const { return _path.isEmpty(); }
    // Covers the path's geometry only: the line width is not taken into account, so a stroke can
    // reach outside it.
    NSRect bounds() const { return _path.boundingBox(); }
    bool containsPoint(NSPoint p) const { return _path.containsPoint(p); }
    const CGPath& cgPath() const { return _path; }

    // Fill / stroke with the current context's colours; nothing without a current context.
    void fill() const;
    void stroke() const;
    // Intersects the current context's clip with the path.
    void addClip() const;
    void setClip() const { addClip(); }

    static void fillRect(NSRect rect);
    static void strokeRect(NSRect rect);

private:
    CGPath _path;
    // Read when stroke() runs, so a change affects later strokes only.
    CGFloat _lineWidth = 1;
};
