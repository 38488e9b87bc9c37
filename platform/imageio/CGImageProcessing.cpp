/*
 * Finds the visible part of an RGBA image and builds cropped, scaled or turned images from it. The
 * functions share no state and leave their source untouched; those that build an image give it the
 * source's name, or return null when there is nothing to build. All rely on the same layout: four
 * bytes a pixel and rows without gaps, so pixel (x, y) starts at byte (y * width + x) * 4. Scaling
 * hands its rows to the row scaler, while the others index the bytes directly.
 */
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageRowScaler.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

CGPixelRect CGImageNonTransparentContentRect(const CGImage& image, uint8_t alphaThreshold) {
    if (!image.hasPixels())
        return {};
    const auto& rgba = image.rgba();
    size_t width = image.width(), height = image.height();
    // The minima start beyond the last pixel and the maxima at 0, so the first hit sets all four.
    // A maximum of 0 is also a real position, which is why found is kept apart.
    size_t minX = width, minY = height, maxX = 0, maxY = 0;
    bool found = false;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            if (row[x * 4 + 3] > alphaThreshold) {
                found = true;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (!found)
        return {};
    // Both ends are inclusive: columns 3 to 7 make a width of 5.
    return CGPixelRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

std::shared_ptr<CGImage> CGImageCreateByCropping(const CGImage& image, CGPixelRect rect) {
    // Checked before the subtractions below, which would wrap around for an origin outside the
    // image.
    if (!image.hasPixels() || rect.x >= image.width() || rect.y >= image.height())
        return nullptr;
    // Comparing with the space left avoids adding x and width, which could overflow. In an image
    // 100 wide, x 90 and width 20 leave 10.
    size_t width = std::min(rect.width, image.width() - rect.x);
    size_t height = std::min(rect.height, image.height() - rect.y);
    if (width == 0 || height == 0)
        return nullptr;
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = image.rgba().data() + ((rect.y + y) * image.width() + rect.x) * 4;
        std::copy(source, source + width * 4, pixels.begin() + static_cast<std::ptrdiff_t>(y * width * 4));
    }
    return CGImage::make(width, height, std::move(pixels), image.name());
}

std::shared_ptr<CGImage> CGImageCreateByScaling(const CGImage& image, size_t width, size_t height) {
    if (!image.hasPixels() || width == 0 || height == 0)
        return nullptr;
    const size_t sourceWidth = image.width(), sourceHeight = image.height();
    // Skipping the scaler here also keeps the colour of fully transparent pixels, which it would
    // write as black.
    if (width == sourceWidth && height == sourceHeight) {
        return CGImage::make(width, height, image.rgba(), image.name());
    }
    // Row by row: the work holds the result and a few rows, never a full-size copy.
    imageio_detail::RowScaler scaler(sourceWidth, sourceHeight, width, height);
    const uint8_t* rows = image.rgba().data();
    for (size_t y = 0; y < sourceHeight; ++y)
        scaler.addRow(rows + y * sourceWidth * 4);
    return scaler.finish(image.name());
}

std::shared_ptr<CGImage> CGImageCreateByOrienting(const CGImage& image,
                                                  CGImagePropertyOrientation orientation) {
    if (!image.hasPixels())
        return nullptr;
    const size_t w = image.width(), h = image.height();
    const bool swaps = CGImageOrientationSwapsSides(orientation);
    // With sides swapped, x runs below h and y below w, so the subtractions in the quarter-turn
    // cases stay at or above 0.
    const size_t outWidth = swaps ? h : w, outHeight = swaps ? w : h;
    // For each shown pixel (x, y), the stored one: its column and row.
    auto stored = [&](size_t x, size_t y) -> std::pair<size_t, size_t> {
        switch (orientation) {
        case CGImagePropertyOrientation::Up:
            break;
        case CGImagePropertyOrientation::UpMirrored:
            return {w - 1 - x, y};
        case CGImagePropertyOrientation::Down:
            return {w - 1 - x, h - 1 - y};
        case CGImagePropertyOrientation::DownMirrored:
            return {x, h - 1 - y};
        case CGImagePropertyOrientation::LeftMirrored:
            return {y, x};
        case CGImagePropertyOrientation::Right:
            // Of a stored 3 x 2 image, shown pixel (0, 0) comes from column 0, row 1: the
            // bottom-left corner moves to the top left, a clockwise quarter turn.
            return {y, h - 1 - x};
        case CGImagePropertyOrientation::RightMirrored:
            return {w - 1 - y, h - 1 - x};
        case CGImagePropertyOrientation::Left:
            return {w - 1 - y, x};
        }
        return {x, y};
    };
    const uint8_t* from = image.rgba().data();
    std::vector<uint8_t> pixels(outWidth * outHeight * 4);
    uint8_t* to = pixels.data();
    for (size_t y = 0; y < outHeight; ++y) {
        for (size_t x = 0; x < outWidth; ++x, to += 4) {
            // The output is filled in memory order and the source is looked up, so each output
            // pixel is written exactly once.
            const auto [column, row] = stored(x, y);
            std::memcpy(to, from + (row * w + column) * 4, 4);
        }
    }
    return CGImage::make(outWidth, outHeight, std::move(pixels), image.name());
}
