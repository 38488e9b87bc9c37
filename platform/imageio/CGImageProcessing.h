#pragma once
// Pixel work on RGBA images: the rectangle of non-transparent content, cropping and scaling.
// Rectangles here are in pixels with the origin at the top-left pixel (rows top to bottom, as
// CGImage stores them).
#include "foundation/NSGeometry.h"
#include "quartzcore/CGImage.h"
#include <cstddef>
#include <memory>

struct CGPixelRect {
    size_t x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width == 0 || height == 0; }
    bool operator==(const CGPixelRect&) const = default;
};

// The smallest rectangle holding every pixel whose alpha is above `alphaThreshold`; empty when
// every pixel is at or below it, or the image has no pixels.
CGPixelRect CGImageNonTransparentContentRect(const CGImage& image, uint8_t alphaThreshold = 0);
// The pixels inside the rectangle (clipped to the image); nullptr when nothing is left or the
// image has no pixels.
std::shared_ptr<CGImage> CGImageCreateByCropping(const CGImage& image, CGPixelRect rect);
// The image resampled to width x height pixels: averaging the covered pixels when shrinking,
// interpolating when enlarging, with colours weighted by alpha so transparent pixels do not
// darken edges. nullptr for a zero size or an image without pixels.
std::shared_ptr<CGImage> CGImageCreateByScaling(const CGImage& image, size_t width, size_t height);
