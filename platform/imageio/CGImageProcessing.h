#pragma once
// Pixel work on RGBA images: the rectangle of non-transparent content, cropping and scaling.
// Rectangles here are in pixels with the origin at the top-left pixel (rows top to bottom, as
// CGImage stores them).
#include "foundation/NSGeometry.h"
#include "quartzcore/CGImage.h"
#include <cstddef>
#include <cstdint>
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

// The orientations a picture's file can ask it to be shown in, numbered as EXIF and TIFF number
// them: where the stored first row and first column belong on screen.
enum class CGImagePropertyOrientation : uint8_t {
    Up = 1,            // as stored
    UpMirrored = 2,    // mirrored left to right
    Down = 3,          // turned half round
    DownMirrored = 4,  // mirrored top to bottom
    LeftMirrored = 5,  // rows and columns swapped
    Right = 6,         // turned a quarter clockwise to be shown
    RightMirrored = 7, // swapped the other way
    Left = 8,          // turned a quarter anticlockwise to be shown
};
// Whether the picture shown is the stored one with its width and height swapped.
inline bool CGImageOrientationSwapsSides(CGImagePropertyOrientation orientation) {
    return static_cast<uint8_t>(orientation) >= 5;
}
// The stored pixels as the orientation asks them shown. A copy of the same pixels for Up;
// nullptr for an image without pixels.
std::shared_ptr<CGImage> CGImageCreateByOrienting(const CGImage& image,
                                                  CGImagePropertyOrientation orientation);
