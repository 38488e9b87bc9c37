/*
 * Makes still pictures by three separate routes: shrinking an image's pixels, decoding a page's
 * stored picture, and painting a drawing's strokes into a bitmap that is encoded as PNG. The page
 * route reads a preview file first and falls back to the bytes of the page's media. Failure comes
 * back as nullptr or nullopt, except in scaling, which hands back the image it was given.
 */
#include "velloe_ui/SVGalleryAttachmentImages.h"

#include "appkit/NSImage.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageSource.h"
#include "quartzcore/CGBitmapContext.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVMedia.h"
#include <algorithm>
#include <cmath>

namespace {

std::shared_ptr<NSImage> decodedImage(const NSData& bytes) {
    auto decoded = CGImageDecode(bytes);
    // Both layers are tested: the result may hold nothing, or hold a null image.
    if (!decoded || !*decoded)
        return nullptr;
    return NSImage::imageWithCGImage(*decoded);
}

// A page's picture file, read as every image file is (regular files within the decoder's bound).
std::optional<NSData> fileBytes(const NSURL& url) {
    return CGImageSourceReadFile(url);
}

} // namespace

std::shared_ptr<NSImage> sv_scaledImageMinDimension(const std::shared_ptr<NSImage>& image,
                                                    CGFloat minDimension, CGFloat scale) {
    auto pixels = image ? image->cgImage() : nullptr;
    if (!pixels || pixels->width() == 0 || pixels->height() == 0)
        return image;
    const double shorter = std::min(pixels->width(), pixels->height());
    // A scale below 1 counts as 1, and the target is at least one pixel: a minDimension of 100 at
    // scale 2 asks for 200.
    const double wanted = std::max<CGFloat>(1, minDimension * std::max<CGFloat>(1, scale));
    if (shorter <= wanted)
        return image;
    const double factor = wanted / shorter;
    // One factor for both sides keeps the proportions: 400 × 1000 pixels with 200 wanted gives a
    // factor of 0.5 and 200 × 500.
    const auto width = std::max<size_t>(1, static_cast<size_t>(std::lround(pixels->width() * factor)));
    const auto height = std::max<size_t>(1, static_cast<size_t>(std::lround(pixels->height() * factor)));
    auto scaled = CGImageCreateByScaling(*pixels, width, height);
    return scaled ? NSImage::imageWithCGImage(scaled) : image;
}

std::shared_ptr<NSImage> SVGalleryAttachmentImageForSubAttachment(const std::shared_ptr<SVAttachment>& page,
                                                                  bool rotateForMacImageGallery,
                                                                  bool allowCached) {
    (void)rotateForMacImageGallery;
    (void)allowCached;
    if (!page)
        return nullptr;
    std::optional<SVAttachmentZiravazImageInfo> largest;
    for (auto& info : page->ziravazImages()) {
        // Compared by width in pixels, not points: 100 wide at scale 2 counts as 200 and beats 150
        // at scale 1. Height plays no part, and of equals the first stays.
        if (!largest || info.size.width * info.scale > largest->size.width * largest->scale)
            largest = info;
    }
    if (largest) {
        // Only the largest preview is tried; if it can't be read or decoded, the media is next,
        // not a smaller preview.
        if (auto bytes = fileBytes(largest->ziravazImageURL)) {
            if (auto image = decodedImage(*bytes))
                return image;
        }
    }
    auto media = page->media();
    auto bytes = media ? media->data() : std::nullopt;
    return bytes ? decodedImage(*bytes) : nullptr;
}

std::optional<NSData> SVDrawingPreviewPNGData(const SVDrawing& drawing, NSSize pixelSize) {
    // Written as a negated test so that a NaN side, which fails every comparison, is refused too.
    if (!(pixelSize.width >= 1 && pixelSize.height >= 1))
        return std::nullopt;
    const auto width = static_cast<size_t>(pixelSize.width), height = static_cast<size_t>(pixelSize.height);
    auto context = CGBitmapContext::create(width, height, 8, width * 4, kCGBitmapBGRAPremultiplied);
    if (!context)
        return std::nullopt;
    context->fillRect(CGRect{{0, 0}, {pixelSize.width, pixelSize.height}}, CGColor::white(1));
    // Three canvases are tried in turn until one has an area, because the scale below divides by
    // its sides.
    NSRect canvas = drawing.fullBounds();
    if (!(canvas.size.width > 0 && canvas.size.height > 0))
        canvas = drawing.bounds();
    if (!(canvas.size.width > 0 && canvas.size.height > 0))
        canvas = NSMakeRect(0, 0, SVDrawing::defaultSize().width, SVDrawing::defaultSize().height);
    // The smaller ratio lets the whole canvas fit: 200 × 100 into 400 × 400 pixels gives min(2, 4)
    // = 2. Nothing is centred, so the spare room stays white at the right or the bottom.
    const CGFloat scale =
        std::min(pixelSize.width / canvas.size.width, pixelSize.height / canvas.size.height);
    // Strokes are stamped as squares along each segment; drawing coordinates run y down.
    for (const auto& stroke : drawing.strokes()) {
        const CGFloat side = std::max<CGFloat>(1, stroke.width * scale);
        auto stamp = [&](NSPoint p) {
            const CGFloat x = (p.x - canvas.origin.x) * scale;
            // Flipped to the bitmap's upward y: at scale 2 in 400 pixels, a point 10 below the
            // canvas's top lands at 400 - 20 = 380.
            const CGFloat y = pixelSize.height - (p.y - canvas.origin.y) * scale;
            context->fillRect(CGRect{{x - side / 2, y - side / 2}, {side, side}}, CGColor::white(0));
        };
        for (size_t i = 0; i < stroke.points.size(); ++i) {
            if (i == 0) {
                stamp(stroke.points[0]);
                continue;
            }
            const NSPoint a = stroke.points[i - 1], b = stroke.points[i];
            const CGFloat length = std::hypot(b.x - a.x, b.y - a.y) * scale;
            // Stamps lie about half a side apart so that they overlap: a 40-pixel segment with
            // side 8 takes 40 / 4 = 10 steps. At least one step stamps the end of even a very
            // short segment, and 4096 bounds the work on a long one.
            const int steps = std::clamp(static_cast<int>(length / std::max<CGFloat>(1, side / 2)), 1, 4096);
            for (int s = 1; s <= steps; ++s) {
                const CGFloat t = CGFloat(s) / steps;
                stamp(NSMakePoint(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t));
            }
        }
    }
    auto image = context->createImage();
    if (!image)
        return std::nullopt;
    auto png = CGImageEncodePNG(*image);
    return png ? std::optional<NSData>(*png) : std::nullopt;
}
