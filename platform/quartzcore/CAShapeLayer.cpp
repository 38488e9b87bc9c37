#include "quartzcore/CAShapeLayer.h"
#include "foundation/ConstantInitialization.h"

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

// The constants CAShapeLayer.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kCAFillRuleNonZero = "non-zero";
VELLOE_CONSTANT_INIT const std::string kCAFillRuleEvenOdd = "even-odd";
