/*
 * Builds paths from rectangles, rounded rectangles and ovals, and draws them. Geometry collects in
 * the path object without touching a context; fill, stroke and addClip look up the current context
 * at the moment of the call and do nothing when there is none.
 */
#include "appkit/NSBezierPath.h"

#include "appkit/NSGraphicsContext.h"

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithRect(NSRect rect) {
    auto path = bezierPath();
    path->_path.addRect(rect);
    return path;
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithRoundedRect(NSRect rect, CGFloat xRadius,
                                                                      CGFloat yRadius) {
    auto path = bezierPath();
    path->appendBezierPathWithRoundedRect(rect, xRadius, yRadius);
    return path;
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithOvalInRect(NSRect rect) {
    auto path = bezierPath();
    path->_path.addEllipseInRect(rect);
    return path;
}

void NSBezierPath::appendBezierPathWithRoundedRect(NSRect rect, CGFloat xRadius, CGFloat yRadius) {
    _path.addRoundedRect(rect, xRadius, yRadius);
}

void NSBezierPath::fill() const {
    if (auto context = NSGraphicsContext::currentContext()) {
        context->cgContext()->fillPath(_path);
    }
}

void NSBezierPath::stroke() const {
    if (auto context = NSGraphicsContext::currentContext()) {
        auto& cg = *context->cgContext();
        // The line width belongs to the context, so it is put back after stroking and later
        // drawing keeps its own width.
        CGFloat previous = cg.lineWidth();
        cg.setLineWidth(_lineWidth);
        cg.strokePath(_path);
        cg.setLineWidth(previous);
    }
}

void NSBezierPath::addClip() const {
    if (auto context = NSGraphicsContext::currentContext()) {
        context->cgContext()->clipToPath(_path);
    }
}

void NSBezierPath::fillRect(NSRect rect) {
    bezierPathWithRect(rect)->fill();
}
// Strokes a fresh path, so the width is the default 1, whatever width other paths were given.
void NSBezierPath::strokeRect(NSRect rect) {
    bezierPathWithRect(rect)->stroke();
}
