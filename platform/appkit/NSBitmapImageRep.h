#pragma once
// A bitmap image representation that caches what a view displays (a snapshot for a drag image).
// Nothing is rasterised: the representation keeps the size it was made for and the display list
// the view drew into it, so what the snapshot shows can be read like any drawing.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "quartzcore/CGContext.h"
#include <memory>

class NSView;

class NSBitmapImageRep : public NSObject {
public:
    // A representation of `size` points at the given backing scale (pixels = points x scale).
    explicit NSBitmapImageRep(NSSize size, CGFloat scale = 1) : _size(size), _scale(scale) {}

    NSSize size() const { return _size; }
    NSInteger pixelsWide() const;
    NSInteger pixelsHigh() const;
    // What was cached into it (empty until a view cached its display), in the representation's
    // coordinates: origin at its top-left corner, y down, clipped to its size.
    const std::shared_ptr<CGContext>& displayList() const { return _content; }
    // The view's rectangle (its coordinates) that the last caching showed; zero before.
    NSRect cachedRect() const { return _cachedRect; }

private:
    friend class NSView;
    NSSize _size{};
    CGFloat _scale = 1;
    std::shared_ptr<CGContext> _content = CGContext::make();
    NSRect _cachedRect{};
};
