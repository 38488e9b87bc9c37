// Files that claim far more than they hold: each is decoded at the size asked for, within the
// pixel budget (counted by the decoder and, under the sanitizer, by every heap allocation made
// while it runs), or refused as an unreadable image; never a crash and never gigabytes.
#include "imageio/CGImagePixelSize.h"
#include "imageio/ImageIO.h"
#include "support/AllocationPeak.h"
#include "support/CraftedImages.h"
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

NSData bytes(crafted::Bytes b) {
    return NSData(std::move(b));
}

// A real, tiny JPEG of one grey, whose claimed size the test then inflates. If encoding fails the
// result is empty, which the caller checks before using it.
NSData smallJPEG() {
    std::vector<uint8_t> rgba(16 * 16 * 4, 200);
    auto jpeg = CGImageEncodeJPEG(*CGImage::make(16, 16, std::move(rgba)), 0.9);
    return jpeg ? *jpeg : NSData();
}

// What one decode is allowed beyond its pixels: the libraries' own state and tables.
constexpr uint64_t kLibrarySlack = 8u << 20;

// One crafted input and what must come of it. For inputs that must be refused, width and height
// are zero and are not looked at.
struct Case {
    const char* name;
    NSData data;
    CGImageDecodeOptions options;
    bool decodes;
    size_t width, height; // of the result, when it decodes
};

TEST(ImageIOCraftedInput, EachClaimIsDecodedAtTheSizeAskedForWithinTheBudgetOrRefused) {
    const NSData jpeg = smallJPEG();
    ASSERT_FALSE(jpeg.empty());
    CGImageDecodeOptions shown;
    // Only the width is bounded, and the height follows the picture's shape: 10000x6000 at 1212
    // wide is 727.2 high, cut to 727. For 9999x3 the height would be 0.36, and it is held at 1.
    shown.maximumWidth = 1212;
    CGImageDecodeOptions thumbnail;
    thumbnail.maximumWidth = thumbnail.maximumHeight = 200;
    const auto half = kCGImageDecodePixelBudget / 2;
    // The side of the largest square that fits half the pixel budget, rounded down. It is the size
    // expected of a 10000x10000 PNG when no bound is given.
    const auto side = static_cast<size_t>(std::sqrt(double(half)));
    // A claim too large to hold is scaled down while it is read where the layout permits. A TIFF
    // in strips of one row can be read piece by piece, while the same size in a single strip is
    // refused. The JPEG without a bound comes out at a quarter of its claimed side, 2500.
    const Case cases[] = {
        {"PNG 10000x10000, 1 bit, 12 KB", bytes(crafted::png1Bit(10000, 10000)), {}, true, side, side},
        {"the same, shown 1212 wide", bytes(crafted::png1Bit(10000, 10000)), shown, true, 1212, 1212},
        {"the same, as a thumbnail", bytes(crafted::png1Bit(10000, 10000)), thumbnail, true, 200, 200},
        {"PNG 10000x10001 (over the source limit)",
         bytes(crafted::png1Bit(10000, 10001, false)),
         {},
         false,
         0,
         0},
        {"PNG header claiming 100000x100000",
         bytes(crafted::png1Bit(100000, 100000, false)),
         {},
         false,
         0,
         0},
        {"PNG 1x5000, tall", bytes(crafted::png1Bit(1, 5000)), {}, true, 1, 5000},
        {"interlaced PNG 10000x10000, too large to hold whole",
         bytes(crafted::png1Bit(10000, 10000, true, true)),
         {},
         true,
         side,
         side},
        {"the same, as a thumbnail", bytes(crafted::png1Bit(10000, 10000, true, true)), thumbnail, true, 200,
         200},
        {"interlaced PNG 9999x3, odd sizes", bytes(crafted::png1Bit(9999, 3, true, true)), shown, true, 1212,
         1},
        {"JPEG of 16x16 claiming 10000x10000", NSData(crafted::jpegClaiming(jpeg.bytes, 10000, 10000)), shown,
         true, 1212, 1212},
        {"JPEG claiming 10000x10000, no bound",
         NSData(crafted::jpegClaiming(jpeg.bytes, 10000, 10000)),
         {},
         true,
         2500,
         2500},
        {"TIFF 10000x10000 in one 64-byte strip", bytes(crafted::tiffGrey(10000, 10000, 0)), {}, false, 0, 0},
        {"TIFF 10000x10000 in strips of one row", bytes(crafted::tiffGrey(10000, 10000, 1)), shown, true,
         1212, 1212},
        {"GIF 1000x1000, 500 frames", bytes(crafted::gifFrames(1000, 1000, 500)), {}, true, 1000, 1000},
        {"GIF 10000x6000, 2 frames", bytes(crafted::gifFrames(10000, 6000, 2)), shown, true, 1212, 727},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGImageDecodeReport report;
        // Starts as an error, so a decode that did not store its result cannot pass for a success.
        std::expected<std::shared_ptr<CGImage>, NSError> decoded = std::unexpected(NSError());
        // Only the decode runs inside the measurement. The crafted data was built before it and
        // does not count.
        const uint64_t allocated =
            AllocationPeak::during([&] { decoded = CGImageDecode(c.data, c.options, &report); });
        EXPECT_LE(report.peakPixels, kCGImageDecodePixelBudget);
        if (AllocationPeak::available()) {
            // Four bytes for each pixel of the budget, plus the fixed allowance for the libraries.
            // The check above uses the decoder's own count; this one would also catch memory the
            // decoder failed to report.
            EXPECT_LE(allocated, kCGImageDecodePixelBudget * 4 + kLibrarySlack);
        }
        if (!c.decodes) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().code(), NSFileReadCorruptFileError);
            // A refused input has no image to look at.
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        const auto& image = *decoded;
        ASSERT_TRUE(image && image->hasPixels());
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_GT(report.sourceWidth, 0u);
    }
}

TEST(ImageIOCraftedInput, WhatIsShownIsTheFirstFrameAndTheFilesPixels) {
    // A GIF shows its first frame (red), however many follow (blue).
    auto gif = CGImageDecode(bytes(crafted::gifFrames(40, 30, 500)));
    ASSERT_TRUE(gif.has_value());
    // The centre of a 40x30 picture.
    EXPECT_EQ((*gif)->pixelAt(20, 15), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // A PNG scaled down keeps its picture: a white band on top, black below.
    CGImageDecodeOptions options;
    // Brings 1000 rows down to 100, so each row of the result stands for ten rows of the source.
    options.maximumWidth = 100;
    auto png = CGImageDecode(bytes(crafted::png1Bit(1000, 1000)), options);
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ((*png)->width(), 100u);
    // The bound is loose because the white band is averaged with the black rows below it; full
    // white is not expected.
    EXPECT_GT((*png)->pixelAt(50, 0)[0], 20);
    EXPECT_EQ((*png)->pixelAt(50, 50), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // An interlaced PNG gives the same picture, whole or from its coarser passes.
    for (uint32_t side : {13u, 1000u, 10000u}) {
        SCOPED_TRACE(side);
        auto interlaced = CGImageDecode(bytes(crafted::png1Bit(side, side, true, true)), options);
        ASSERT_TRUE(interlaced.has_value());
        // Scaling only goes down: the picture 13 wide keeps its size, while the larger two come
        // out 100 wide.
        const size_t shown = std::min<size_t>(side, 100);
        ASSERT_EQ((*interlaced)->width(), shown);
        EXPECT_GT((*interlaced)->pixelAt(shown / 2, 0)[0], 5); // a white row among the first averaged
        EXPECT_EQ((*interlaced)->pixelAt(shown / 2, shown / 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    }
    // Strips of a TIFF come upright.
    auto tiff = CGImageDecode(bytes(crafted::tiffGrey(300, 200, 7)), options);
    ASSERT_TRUE(tiff.has_value());
    EXPECT_EQ((*tiff)->width(), 100u);
    // 200 rows at a third of the size would be 66.7, and the fraction is dropped. At 7 rows a
    // strip, the last strip holds only 4 rows, so a short strip is covered as well.
    EXPECT_EQ((*tiff)->height(), 66u);
    EXPECT_EQ((*tiff)->pixelAt(10, 10), (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 255}));
}

TEST(ImageIOCraftedInput, ScalingHoldsNoFullSizeCopy) {
    // The source takes 64 MB and is built before the measurement starts, so only what the scaling
    // itself allocates is counted. The result needs just 100 * 100 * 4 = 40000 bytes.
    std::vector<uint8_t> rgba(4000 * 4000 * 4, 255);
    auto image = CGImage::make(4000, 4000, std::move(rgba));
    std::shared_ptr<CGImage> scaled;
    const uint64_t allocated =
        AllocationPeak::during([&] { scaled = CGImageCreateByScaling(*image, 100, 100); });
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixelAt(50, 50), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    if (AllocationPeak::available()) {
        EXPECT_LT(allocated, 1u << 20); // the old two float copies of the source took 500 MB
    }
}

TEST(ImageIOCraftedInput, FilesAreCheckedBySizeBeforeTheyAreRead) {
    // mkdtemp writes the name it chose over the X's, so this must be an array and not a pointer to
    // a literal.
    char folder[] = "/tmp/velloe-imageio-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string sparse = std::string(folder) + "/sparse.jpg";
    {
        FILE* file = fopen(sparse.c_str(), "wb");
        ASSERT_TRUE(file);
        // These are the first bytes of a JPEG, so the file looks like an image and its size is
        // what must get it refused.
        fwrite("\xFF\xD8\xFF", 1, 3, file);
        ASSERT_EQ(ftruncate(fileno(file), off_t(8) << 30), 0); // 8 GB, none of it on disk
        // Closing writes the three buffered bytes at the start of the file; its length stays at 8
        // GB.
        fclose(file);
    }
    // Opening the image and asking for its size must both turn the file down, together within the
    // 1 MB checked below.
    const uint64_t allocated = AllocationPeak::during([&] {
        EXPECT_EQ(CGImageSource::createWithURL(NSURL::fileURLWithPath(sparse)), nullptr);
        EXPECT_FALSE(CGImagePixelSizeOfURL(NSURL::fileURLWithPath(sparse)).has_value());
    });
    if (AllocationPeak::available()) {
        EXPECT_LT(allocated, 1u << 20);
    }
    EXPECT_FALSE(CGImageSourceReadFile(NSURL::fileURLWithPath(folder)).has_value());
    // Neither a folder nor a device is a regular file. /dev/zero has no end, so reading until the
    // data stops would not finish.
    EXPECT_FALSE(CGImageSourceReadFile(NSURL::fileURLWithPath("/dev/zero")).has_value());
    std::filesystem::remove_all(folder);
}

} // namespace
