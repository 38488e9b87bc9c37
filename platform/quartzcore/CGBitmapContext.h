#pragma once
// A bitmap context whose pixels are 32-bit words in little-endian byte order with premultiplied
// alpha first: in memory each pixel is B, G, R, A. Rows run top to bottom in memory; drawing
// coordinates run y up from the bottom-left corner, through the context's transform.
#include "foundation/NSObject.h"
#include "quartzcore/CGColor.h"
#include "quartzcore/CGGeometry.h"
#include "quartzcore/CGImage.h"
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst: the only layout made here.
inline constexpr uint32_t kCGBitmapByteOrder32Little = 0x2000;
inline constexpr uint32_t kCGImageAlphaPremultipliedFirst = 2;
inline constexpr uint32_t kCGBitmapBGRAPremultiplied =
    kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

class CGBitmapContext : public NSObject {
public:
    // The largest bitmap made, in pixels (a page rendered at any size stays below a gigabyte).
    static constexpr size_t maximumPixelCount = 64u * 1024u * 1024u;
    // nullptr for a zero width or height, 8 bits per component other than 8, rows shorter than
    // width × 4, a bitmap layout other than BGRA premultiplied, or more than maximumPixelCount.
    [[nodiscard]] static std::shared_ptr<CGBitmapContext>
    create(size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow, uint32_t bitmapInfo);

    CGBitmapContext(size_t width, size_t height, size_t bytesPerRow);

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    size_t bytesPerRow() const { return _bytesPerRow; }
    uint32_t bitmapInfo() const { return kCGBitmapBGRAPremultiplied; }
    uint8_t* data() { return _pixels.data(); }
    const uint8_t* data() const { return _pixels.data(); }

    // The current transform from user space to the bitmap's pixels (y up).
    CGAffineTransform CTM() const { return _ctm; }
    void concatCTM(const CGAffineTransform& transform);

    // Fills the rectangle (user space; axis-aligned after the transform) with the colour,
    // replacing what was there.
    void fillRect(CGRect rect, const CGColor& color);
    // Draws premultiplied BGRA pixels (rows top to bottom) over the bitmap, source over, with the
    // image's bottom-left corner at the pixel (x, y) counted from the bitmap's bottom-left.
    void compositeBGRA(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow, long x,
                       long y);
    // The pixel at (x, y) from the top-left corner as B, G, R, A; zeros outside.
    std::array<uint8_t, 4> pixelAt(size_t x, size_t y) const;

    // An image of the pixels (RGBA, alpha no longer premultiplied).
    std::shared_ptr<CGImage> createImage() const;

private:
    size_t _width, _height, _bytesPerRow;
    std::vector<uint8_t> _pixels;
    CGAffineTransform _ctm = CGAffineTransformIdentity;
};
