#include "quartzcore/CAShapeLayer.h"

void CAShapeLayer::drawInContext(CGContext& ctx) {
    if (_fillColor && !_path.isEmpty()) {
        ctx.setFillColor(*_fillColor);
        isEvenOdd() ? ctx.eoFillPath(_path) : ctx.fillPath(_path);
    }
    if (_strokeColor && _lineWidth > 0 && !_path.isEmpty()) {
        ctx.setStrokeColor(*_strokeColor);
        ctx.setLineWidth(_lineWidth);
        ctx.strokePath(_path);
    }
    CALayer::drawInContext(ctx);
}
