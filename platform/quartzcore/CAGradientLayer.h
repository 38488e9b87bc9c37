#pragma once
// A layer filled with a linear gradient: its colours are spread, evenly or at the given
// locations, along the line from startPoint to endPoint, in the layer's unit square ((0, 0) one
// corner, (1, 1) the other). Before the start the first colour holds, past the end the last. A
// layer without colours draws nothing, and as a mask hides everything.
#include "quartzcore/CALayer.h"
#include <optional>
#include <vector>

class CAGradientLayer : public CALayer {
public:
    CAGradientLayer() = default;
    static std::shared_ptr<CAGradientLayer> make() { return std::make_shared<CAGradientLayer>(); }

    const std::vector<CGColor>& colors() const { return _colors; }
    void setColors(std::vector<CGColor> colors) { _colors = std::move(colors); }
    // One stop per colour in 0...1, increasing; empty: spread evenly.
    const std::vector<CGFloat>& locations() const { return _locations; }
    void setLocations(std::vector<CGFloat> locations) { _locations = std::move(locations); }
    // Defaults (0.5, 0) and (0.5, 1), as on the platform: top to bottom.
    CGPoint startPoint() const { return _startPoint; }
    void setStartPoint(CGPoint point) { _startPoint = point; }
    CGPoint endPoint() const { return _endPoint; }
    void setEndPoint(CGPoint point) { _endPoint = point; }

    // The colour at a point of the unit square (nullopt without colours).
    std::optional<CGColor> colorAtUnitPoint(CGPoint point) const;
    // Draws the gradient over the bounds in one-point bands along its axis.
    void drawInContext(CGContext& ctx) override;

private:
    std::vector<CGColor> _colors;
    std::vector<CGFloat> _locations;
    CGPoint _startPoint{0.5, 0};
    CGPoint _endPoint{0.5, 1};
};
