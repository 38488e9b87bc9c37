#pragma once
// A layer that draws a path.
#include "quartzcore/CALayer.h"
#include "quartzcore/CGPath.h"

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
    CGFloat lineWidth() const { return _lineWidth; }
    void setLineWidth(CGFloat width) { _lineWidth = width; }

    void drawInContext(CGContext& ctx) override;

private:
    CGPath _path;
    std::optional<CGColor> _fillColor = CGColor{0, 0, 0, 1};
    std::optional<CGColor> _strokeColor;
    CGFloat _lineWidth = 1;
};
