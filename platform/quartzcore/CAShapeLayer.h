#pragma once
// A layer that draws a path.
#include "quartzcore/CALayer.h"
#include "quartzcore/CGPath.h"
#include <string>

// Fill rules of a shape layer.
extern const std::string kCAFillRuleNonZero;
extern const std::string kCAFillRuleEvenOdd;

class CAShapeLayer : public CALayer {
public:
    CAShapeLayer() = default;
    [[nodiscard]] static std::shared_ptr<CAShapeLayer> make() { return std::make_shared<CAShapeLayer>(); }

    const CGPath& path() const { return _path; }
    void setPath(CGPath path) { _path = std::move(path); }
    // Fill defaults to opaque black, stroke to none, as on the platform.
    std::optional<CGColor> fillColor() const { return _fillColor; }
    void setFillColor(std::optional<CGColor> color) { _fillColor = color; }
    std::optional<CGColor> strokeColor() const { return _strokeColor; }
    void setStrokeColor(std::optional<CGColor> color) { _strokeColor = color; }
    // kCAFillRuleNonZero (the default) or kCAFillRuleEvenOdd.
    const std::string& fillRule() const { return _fillRule; }
    void setFillRule(std::string rule) { _fillRule = std::move(rule); }
    bool isEvenOdd() const { return _fillRule == kCAFillRuleEvenOdd; }
    // Whether the fill covers a point of the layer (by the fill rule).
    bool fillContainsPoint(CGPoint point) const { return _path.containsPoint(point, isEvenOdd()); }
    CGFloat lineWidth() const { return _lineWidth; }
    void setLineWidth(CGFloat width) { _lineWidth = width; }

    void drawInContext(CGContext& ctx) override;

private:
    CGPath _path;
    std::optional<CGColor> _fillColor = CGColor{0, 0, 0, 1};
    std::optional<CGColor> _strokeColor;
    CGFloat _lineWidth = 1;
    std::string _fillRule = kCAFillRuleNonZero;
};
