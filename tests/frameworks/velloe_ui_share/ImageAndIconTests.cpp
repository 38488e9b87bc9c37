/*
 * Checks image cropping, scaling and encoding, and the lookup of icons by bundle identifier. The
 * image tests build bitmaps with a known opaque box, so expected rectangles and sizes can be
 * worked out by hand. Sizes and rectangles are in points with the origin at the bottom left, while
 * the bitmaps are in pixels with rows from the top, and much of the arithmetic converts between
 * the two.
 */
#include "imageio/ImageIO.h"
#include "velloe_ui/share/SVIconService.h"
#include "velloe_ui/share/SVImageAdditions.h"
#include <gtest/gtest.h>

namespace {

// An image of `points` at `scale` pixels per point whose opaque pixels are the given box
// (pixel coordinates, rows from the top); everything else is transparent.
std::shared_ptr<NSImage> imageWithOpaqueBox(NSSize points, size_t scale, size_t left, size_t top,
                                            size_t width, size_t height) {
    size_t pixelWidth = static_cast<size_t>(points.width) * scale,
           pixelHeight = static_cast<size_t>(points.height) * scale;
    // Zero in each byte makes the whole bitmap transparent before the box is painted.
    std::vector<uint8_t> rgba(pixelWidth * pixelHeight * 4, 0);
    for (size_t y = top; y < top + height; ++y) {
        for (size_t x = left; x < left + width; ++x) {
            // Rows are packed without padding, four bytes a pixel: in a bitmap 10 pixels wide, x 2
            // and y 1 start at byte (10 + 2) * 4 = 48.
            uint8_t* pixel = &rgba[(y * pixelWidth + x) * 4];
            pixel[0] = 10;
            pixel[1] = 200;
            pixel[2] = 30;
            pixel[3] = 255;
        }
    }
    // Passing the size in points beside the larger bitmap is what gives the image its scale.
    return NSImage::imageWithCGImage(CGImage::make(pixelWidth, pixelHeight, std::move(rgba)), points);
}

TEST(ImageAdditions, ContentRectIsInPointsFromTheBottomLeftAndCutsTheImage) {
    // 5 x 4 points at 2x: pixels 10 x 8; opaque pixels x 2..5, rows 0..3 (the top half).
    auto image = imageWithOpaqueBox(NSSize{5, 4}, 2, 2, 0, 4, 4);
    auto rect = sv_cropRectZeroAlpha(*image);
    // Pixels 2..5 across become x 1, width 2. The top four rows are 2 points high, so in an image
    // 4 points high their lower edge is at y 4 - 2 = 2.
    EXPECT_EQ(rect, (NSRect{{1, 2}, {2, 2}}));
    auto cut = sv_imageFromRect(*image, rect);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), (NSSize{2, 2}));
    ASSERT_TRUE(cut->cgImage());
    // The cut keeps the 2x scale: 2 points are 4 pixels.
    EXPECT_EQ(cut->cgImage()->width(), 4u);
    EXPECT_EQ(cut->cgImage()->height(), 4u);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 4; ++x)
            EXPECT_EQ(cut->cgImage()->pixelAt(x, y)[3], 255);
    }
    // Cutting again finds nothing more to cut.
    EXPECT_EQ(sv_cropRectZeroAlpha(*cut), (NSRect{{0, 0}, {2, 2}}));

    // An empty box paints nothing, and a fully transparent image answers the zero rectangle.
    EXPECT_EQ(sv_cropRectZeroAlpha(*imageWithOpaqueBox(NSSize{3, 3}, 1, 0, 0, 0, 0)), NSRect{});
    EXPECT_EQ(sv_cropRectZeroAlpha(NSImage(NSSize{3, 3})), NSRect{}); // no pixels
    EXPECT_FALSE(sv_imageFromRect(*image, NSRect{{10, 10}, {2, 2}})); // outside
    EXPECT_FALSE(sv_imageFromRect(*image, NSRect{{0, 0}, {0, 2}}));
}

TEST(ImageAdditions, ScalingKeepsTheAspectRatioAndNeverEnlarges) {
    auto wide = imageWithOpaqueBox(NSSize{800, 400}, 1, 0, 0, 800, 400);
    auto scaled = sv_scaledImageMinDimension(*wide, 384, 1);
    ASSERT_TRUE(scaled);
    // The shorter side goes from 400 to 384, a factor of 0.96, and 800 * 0.96 = 768.
    EXPECT_EQ(scaled->size(), (NSSize{768, 384}));
    EXPECT_EQ(scaled->cgImage()->width(), 768u);
    EXPECT_EQ(scaled->cgImage()->height(), 384u);
    auto sharp = sv_scaledImageMinDimension(*wide, 384, 2);
    EXPECT_EQ(sharp->size(), (NSSize{768, 384}));
    // At scale 2 the size in points stays the same and the pixels double. 768 rows exceed the
    // source's 400, so the rule against enlarging applies to points, not pixels.
    EXPECT_EQ(sharp->cgImage()->height(), 768u);

    auto small = imageWithOpaqueBox(NSSize{100, 50}, 1, 0, 0, 100, 50);
    // The shorter side, 50, is already below 384, so the size is kept.
    EXPECT_EQ(sv_scaledImageMinDimension(*small, 384, 1)->size(), (NSSize{100, 50}));
    EXPECT_FALSE(sv_scaledImageMinDimension(NSImage(NSSize{10, 10}), 5, 1));
}

TEST(ImageAdditions, JPEGAndPNGBytesDecodeToTheSameImage) {
    auto image = imageWithOpaqueBox(NSSize{9, 7}, 1, 0, 0, 9, 7);
    auto jpeg = sv_JPEGData(*image);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(CGImageFormatOfData(*jpeg), CGImageFormat::JPEG);
    auto png = sv_PNGData(*image);
    ASSERT_TRUE(png);
    auto decoded = NSImageFromData(*png);
    ASSERT_TRUE(decoded);
    // PNG is lossless, so the bytes must match exactly. JPEG is lossy, so only its format is
    // checked above.
    EXPECT_EQ(decoded->cgImage()->rgba(), image->cgImage()->rgba());
    EXPECT_FALSE(sv_JPEGData(NSImage(NSSize{4, 4})));
}

TEST(IconService, AnswersAStableIconWithPixelsThatAHostCanReplace) {
    auto icon = SVIconService::iconForBundleIdentifier(kSVVelloeBundleIdentifier);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isValid());
    ASSERT_TRUE(icon->cgImage());
    // Drawn when first shown, not when the sheet asks for it.
    EXPECT_TRUE(icon->cgImage()->isDrawnOnDemand());
    EXPECT_TRUE(icon->cgImage()->hasPixels());
    EXPECT_EQ((icon->cgImage()->pixelAt(64, 64)), (std::array<uint8_t, 4>{0xFF, 0xF4, 0xC6, 0xFF}));
    EXPECT_EQ((icon->cgImage()->pixelAt(0, 0)), (std::array<uint8_t, 4>{0, 0, 0, 0})); // a rounded corner
    // Pointers are compared here, so a repeated request must answer the same object, not an equal
    // drawing.
    EXPECT_EQ(SVIconService::iconForBundleIdentifier(kSVVelloeBundleIdentifier), icon);
    EXPECT_NE(SVIconService::iconForBundleIdentifier("org.example.other"), icon);

    auto custom = NSImage::imageWithSize(NSSize{32, 32});
    SVIconService::standin_setIconForBundleIdentifier(kSVVelloeBundleIdentifier, custom);
    EXPECT_EQ(SVIconService::iconForBundleIdentifier(kSVVelloeBundleIdentifier), custom);
    // Passing null withdraws the replacement, which would otherwise stay in place for later
    // callers in this process.
    SVIconService::standin_setIconForBundleIdentifier(kSVVelloeBundleIdentifier, nullptr);
    EXPECT_NE(SVIconService::iconForBundleIdentifier(kSVVelloeBundleIdentifier), custom);
}

} // namespace
