/*
 * Evaluates a linear gradient at single points and paints it as a stack of solid bands.
 * `drawInContext` samples `colorAtUnitPoint` at the middle of each band, so both share the same
 * stops and end rules.
 */
#include "quartzcore/CAGradientLayer.h"
#include "quartzcore/CGContext.h"
#include <algorithm>
#include <cmath>

std::optional<CGColor> CAGradientLayer::colorAtUnitPoint(CGPoint point) const {
    if (_colors.empty())
        return std::nullopt;
    if (_colors.size() == 1)
        return _colors.front();
    // Position of the point's projection on the axis: 0 at the start, 1 at the end.
    const CGFloat dx = _endPoint.x - _startPoint.x;
    const CGFloat dy = _endPoint.y - _startPoint.y;
    const CGFloat lengthSquared = dx * dx + dy * dy;
    CGFloat t = 0;
    // Coinciding start and end points leave t at 0, which gives the first colour.
    if (lengthSquared > 0)
        t = ((point.x - _startPoint.x) * dx + (point.y - _startPoint.y) * dy) / lengthSquared;
    // NaN would pass both end tests below and end up in the colour components.
    if (!std::isfinite(t))
        t = 0;
    std::vector<CGFloat> stops = _locations;
    // Locations that do not match the colours in number are ignored. Three colours get 0, 0.5 and
    // 1; the single colour returned above keeps the divisor from being 0.
    if (stops.size() != _colors.size()) {
        stops.clear();
        for (size_t i = 0; i < _colors.size(); ++i)
            stops.push_back(static_cast<CGFloat>(i) / static_cast<CGFloat>(_colors.size() - 1));
    }
    if (t <= stops.front())
        return _colors.front();
    if (t >= stops.back())
        return _colors.back();
    // Finds the first stop at or after t. With stops 0, 0.5 and 1, t = 0.75 stops at i = 2 and f =
    // 0.5, halfway between the last two colours.
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t > stops[i])
            continue;
        const CGFloat span = stops[i] - stops[i - 1];
        const CGFloat f = span > 0 ? (t - stops[i - 1]) / span : 1;
        const CGColor& a = _colors[i - 1];
        const CGColor& b = _colors[i];
        return CGColor{a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f,
                       a.blue + (b.blue - a.blue) * f, a.alpha + (b.alpha - a.alpha) * f};
    }
    return _colors.back();
}

void CAGradientLayer::drawInContext(CGContext& ctx) {
    const CGRect box = bounds();
    if (_colors.empty() || box.size.width <= 0 || box.size.height <= 0)
        return;
    // A tie counts as vertical.
    const bool vertical = std::fabs(_endPoint.y - _startPoint.y) >= std::fabs(_endPoint.x - _startPoint.x);
    const CGFloat extent = vertical ? box.size.height : box.size.width;
    for (CGFloat at = 0; at < extent; at += 1) {
        // The last band may be thinner: an extent of 2.5 gives bands of 1, 1 and 0.5, sampled at
        // 0.2, 0.6 and 0.9.
        const CGFloat band = std::min<CGFloat>(1, extent - at);
        const CGFloat middle = (at + band / 2) / extent;
        auto color = colorAtUnitPoint(vertical ? CGPoint{0.5, middle} : CGPoint{middle, 0.5});
        if (!color)
            return;
        ctx.setFillColor(*color);
        ctx.fillRect(vertical ? CGRect{{box.origin.x, box.origin.y + at}, {box.size.width, band}}
                              : CGRect{{box.origin.x + at, box.origin.y}, {band, box.size.height}});
    }
}
