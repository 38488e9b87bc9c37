/*
 * Turns an NSImage into a content rectangle, a cut or scaled image, or encoded bytes, working on
 * the image's pixels and answering in points. Each function first takes the pixels through one
 * shared check and gives its empty answer when there are none. The two rectangle functions convert
 * between points and pixels with a separate ratio per axis and flip the vertical direction, so a
 * rectangle from the first can be passed to the second. No state is kept between calls.
 */
#include "velloe_ui/share/SVImageAdditions.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageProcessing.h"
#include <algorithm>
#include <cmath>

namespace {

struct PixelScale {
    double x = 1, y = 1;
};

// An axis without a positive size in points keeps the ratio 1, so callers can divide by the
// result.
PixelScale pixelScale(const NSImage& image, const CGImage& pixels) {
    PixelScale scale;
    if (image.size().width > 0)
        scale.x = static_cast<double>(pixels.width()) / image.size().width;
    if (image.size().height > 0)
        scale.y = static_cast<double>(pixels.height()) / image.size().height;
    return scale;
}

std::shared_ptr<CGImage> pixelsOf(const NSImage& image) {
    auto pixels = image.cgImage();
    return pixels && pixels->hasPixels() ? pixels : nullptr;
}

} // namespace

NSRect sv_cropRectZeroAlpha(const NSImage& image) {
    auto pixels = pixelsOf(image);
    if (!pixels)
        return NSRect{};
    auto content = CGImageNonTransparentContentRect(*pixels);
    if (content.isEmpty())
        return NSRect{};
    auto scale = pixelScale(image, *pixels);
    // Pixel rows run top to bottom; image coordinates run bottom to top.
    double bottomRow = static_cast<double>(pixels->height() - (content.y + content.height));
    return NSRect{{content.x / scale.x, bottomRow / scale.y},
                  {content.width / scale.x, content.height / scale.y}};
}

std::shared_ptr<NSImage> sv_imageFromRect(const NSImage& image, NSRect rect) {
    auto pixels = pixelsOf(image);
    // Written as !(x > 0) so that a NaN width or height is refused along with zero and negative
    // ones.
    if (!pixels || !(rect.size.width > 0) || !(rect.size.height > 0))
        return nullptr;
    auto scale = pixelScale(image, *pixels);
    double width = static_cast<double>(pixels->width()), height = static_cast<double>(pixels->height());
    // Edges round outwards, so a partly covered pixel is kept whole: at 2 pixels per point, x 10.3
    // and width 5 give pixels 20 to 31. Clamping comes before the casts to size_t below, which
    // negative values would break.
    double left = std::clamp(std::floor(rect.origin.x * scale.x), 0.0, width);
    double right = std::clamp(std::ceil((rect.origin.x + rect.size.width) * scale.x), 0.0, width);
    double bottom = std::clamp(std::floor(rect.origin.y * scale.y), 0.0, height);
    double top = std::clamp(std::ceil((rect.origin.y + rect.size.height) * scale.y), 0.0, height);
    if (right <= left || top <= bottom)
        return nullptr;
    CGPixelRect pixelRect{static_cast<size_t>(left), static_cast<size_t>(height - top),
                          static_cast<size_t>(right - left), static_cast<size_t>(top - bottom)};
    auto cropped = CGImageCreateByCropping(*pixels, pixelRect);
    if (!cropped)
        return nullptr;
    // The size comes from the pixels really cut, not from the requested rectangle, which keeps the
    // pixels per point unchanged: those 11 pixels become 5.5 points.
    NSSize size{static_cast<CGFloat>(cropped->width() / scale.x),
                static_cast<CGFloat>(cropped->height() / scale.y)};
    return NSImage::imageWithCGImage(std::move(cropped), size);
}

std::shared_ptr<NSImage> sv_scaledImageMinDimension(const NSImage& image, CGFloat minDimension,
                                                    CGFloat scale) {
    auto pixels = pixelsOf(image);
    if (!pixels)
        return nullptr;
    if (!(scale > 0))
        scale = 1;
    NSSize size = image.size();
    if (!(size.width > 0) || !(size.height > 0))
        size = NSSize{static_cast<CGFloat>(pixels->width()), static_cast<CGFloat>(pixels->height())};
    double shorter = std::min(size.width, size.height);
    // With minDimension 100, 300 x 200 points get factor 0.5 and become 150 x 100; at scale 2 that
    // is 300 x 200 pixels. A minDimension of 0 or less leaves the size alone.
    double factor = minDimension > 0 && shorter > minDimension ? minDimension / shorter : 1.0;
    NSSize newSize{static_cast<CGFloat>(size.width * factor), static_cast<CGFloat>(size.height * factor)};
    // At least one pixel per side, since a very thin image could otherwise round to 0.
    auto width = std::max<size_t>(1, static_cast<size_t>(std::lround(newSize.width * scale)));
    auto height = std::max<size_t>(1, static_cast<size_t>(std::lround(newSize.height * scale)));
    auto scaled = CGImageCreateByScaling(*pixels, width, height);
    if (!scaled)
        return nullptr;
    return NSImage::imageWithCGImage(std::move(scaled), newSize);
}

std::optional<NSData> sv_JPEGData(const NSImage& image) {
    auto pixels = pixelsOf(image);
    if (!pixels)
        return std::nullopt;
    auto data = CGImageEncodeJPEG(*pixels, 0.8);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

std::optional<NSData> sv_PNGData(const NSImage& image) {
    auto pixels = pixelsOf(image);
    if (!pixels)
        return std::nullopt;
    auto data = CGImageEncodePNG(*pixels);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}
