/*
 * Exercises encoding, decoding, format detection, cropping, scaling and lazily drawn pixels on
 * small images computed in the tests themselves. Helpers build an image from a function of its
 * coordinates, measure how far two images differ and recompute a PNG checksum. Most round trips
 * encode such an image, decode the bytes again and compare sizes or pixels: exactly for PNG,
 * within a tolerance for JPEG. Failure cases feed in truncated, oversized or unrecognised data and
 * look at the error that comes back.
 */
#include "imageio/ImageIO.h"
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// An RGBA image filled by a function of (x, y).
template <class F> std::shared_ptr<CGImage> makeImage(size_t width, size_t height, F pixel) {
    // Pixels are stored row by row, four bytes each, so in a 10-wide image (3, 2) starts at byte
    // (2 * 10 + 3) * 4 = 92.
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            std::array<uint8_t, 4> p = pixel(x, y);
            std::copy(p.begin(), p.end(), rgba.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
        }
    }
    return CGImage::make(width, height, std::move(rgba));
}

// Red rises from left to right and green from top to bottom, each from 0 to 255, while alpha
// alternates between 64 and 255 like a chessboard. In a 17-wide image, column 8 has red 8 * 255 /
// 16 = 127. Both sides must be at least 2, because the divisors are width - 1 and height - 1.
std::shared_ptr<CGImage> gradient(size_t width, size_t height) {
    return makeImage(width, height, [&](size_t x, size_t y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 255 / (width - 1)),
                                      static_cast<uint8_t>(y * 255 / (height - 1)), 128,
                                      static_cast<uint8_t>((x + y) % 2 ? 255 : 64)};
    });
}

// Computes the CRC-32 that PNG stores after each chunk, one bit at a time. The checksum covers the
// chunk's type and data but not its length field, so callers start at the type.
uint32_t pngChunkCRC(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Returns the largest difference in any single byte, not an average, so one bad pixel is enough to
// show. The loop runs over the bytes of the first image, so the second must hold at least as many;
// check the sizes before calling. With 3 channels, every fourth byte, the alpha, is skipped.
int maxDifference(const CGImage& a, const CGImage& b, int channels = 4) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba().size(); ++i) {
        if (static_cast<int>(i % 4) >= channels)
            continue;
        worst = std::max(worst, std::abs(int(a.rgba()[i]) - int(b.rgba()[i])));
    }
    return worst;
}

TEST(ImageIO, PNGRoundTripKeepsEveryPixelAndAlpha) {
    auto image = gradient(17, 9);
    auto png = CGImageEncodePNG(*image);
    ASSERT_TRUE(png);
    EXPECT_EQ(CGImageFormatOfData(*png), CGImageFormat::PNG);
    auto source = CGImageSource::createWithData(*png);
    ASSERT_TRUE(source);
    auto properties = source->copyPropertiesAtIndex(0);
    EXPECT_EQ(NSDictionaryValue(properties, kCGImagePropertyPixelWidth).integerValue(), 17);
    EXPECT_EQ(NSDictionaryValue(properties, kCGImagePropertyPixelHeight).integerValue(), 9);
    auto decoded = source->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 17u);
    EXPECT_EQ(decoded->height(), 9u);
    // PNG is lossless, so even the colours under alpha 64 must come back unchanged. A step that
    // premultiplied and divided again could round them.
    EXPECT_EQ(decoded->rgba(), image->rgba());
}

TEST(ImageIO, JPEGRoundTripIsCloseAndLaysTransparencyOverWhite) {
    // Smooth colours survive JPEG closely at high quality.
    auto smooth = makeImage(32, 24, [](size_t x, size_t y) {
        // Red stays within 40 to 164 and green within 60 to 152, so nothing wraps in the casts to
        // a byte.
        return std::array<uint8_t, 4>{static_cast<uint8_t>(40 + x * 4), static_cast<uint8_t>(60 + y * 4), 90,
                                      255};
    });
    auto jpeg = CGImageEncodeJPEG(*smooth, 0.95);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(CGImageFormatOfData(*jpeg), CGImageFormat::JPEG);
    auto decoded = CGImageDecode(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ((*decoded)->width(), 32u);
    ASSERT_EQ((*decoded)->height(), 24u);
    // Alpha is left out because JPEG does not store it; the next check expects decoded pixels to
    // be opaque.
    EXPECT_LE(maxDifference(*smooth, **decoded, 3), 12);
    EXPECT_EQ((*decoded)->pixelAt(5, 5)[3], 255);

    // A lower quality gives fewer bytes.
    auto small = CGImageEncodeJPEG(*gradient(64, 64), 0.1);
    auto large = CGImageEncodeJPEG(*gradient(64, 64), 1.0);
    ASSERT_TRUE(small && large);
    EXPECT_LT(small->length(), large->length());

    // The hidden colour is black, so an encoder that simply dropped alpha would give values near 0
    // rather than near 255.
    auto transparent = makeImage(8, 8, [](size_t, size_t) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    auto white = CGImageDecode(*CGImageEncodeJPEG(*transparent));
    ASSERT_TRUE(white);
    EXPECT_GE((*white)->pixelAt(3, 3)[0], 250);
    EXPECT_GE((*white)->pixelAt(3, 3)[2], 250);
}

TEST(ImageIO, FormatsAreRecognisedBySignatureAndHEICSaysItIsUnsupported) {
    auto bytes = [](std::initializer_list<uint8_t> list) { return NSData(std::vector<uint8_t>(list)); };
    // The two ftyp entries differ only in their brand, heic or isom, which shows that the box name
    // alone does not make a file HEIC. The first entry must stay the GIF, since the checks after
    // the loop use it by index.
    struct Case {
        NSData data;
        CGImageFormat format;
        const char* type;
    } cases[] = {
        {bytes({'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0}), CGImageFormat::GIF, "com.compuserve.gif"},
        {bytes({'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}), CGImageFormat::TIFF, "public.tiff"},
        {bytes({'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}), CGImageFormat::TIFF, "public.tiff"},
        {bytes({0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0}), CGImageFormat::HEIC,
         "public.heic"},
        {bytes({0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0}), CGImageFormat::Unknown, ""},
        {NSData::fromString("%PDF-1.7"), CGImageFormat::Unknown, ""},
        {NSData(), CGImageFormat::Unknown, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(CGImageFormatOfData(c.data), c.format) << c.type;
        EXPECT_EQ(CGImageFormatTypeIdentifier(CGImageFormatOfData(c.data)), c.type);
        auto decoded = CGImageDecode(c.data);
        ASSERT_FALSE(decoded);
        // HEIC is not decoded; the other stubs are damaged files of formats that are.
        EXPECT_EQ(decoded.error().code(),
                  c.format == CGImageFormat::HEIC ? NSFeatureUnsupportedError : NSFileReadCorruptFileError);
        // A source needs only a recognised signature, so one is made even for HEIC and for these
        // stubs, whose images cannot be decoded.
        EXPECT_EQ(static_cast<bool>(CGImageSource::createWithData(c.data)),
                  c.format != CGImageFormat::Unknown);
    }
    auto gif = CGImageSource::createWithData(cases[0].data);
    // The width comes from the bytes 3, 0 after the signature, little-endian, so properties are
    // readable although the image data is absent. The failed decode then leaves its reason in the
    // source's status.
    EXPECT_EQ(NSDictionaryValue(gif->copyPropertiesAtIndex(0), kCGImagePropertyPixelWidth).integerValue(), 3);
    EXPECT_FALSE(gif->createImageAtIndex(0));
    ASSERT_TRUE(gif->status());
    EXPECT_EQ(gif->status()->code(), NSFileReadCorruptFileError);
}

TEST(ImageIO, DamagedFilesFailWithoutCrashing) {
    auto png = *CGImageEncodePNG(*gradient(16, 16));
    auto jpeg = *CGImageEncodeJPEG(*gradient(16, 16));
    for (auto full : {png, jpeg}) {
        // For the PNG, 4 bytes cut its 8-byte signature, 12 end after the first chunk's length and
        // 30 end one byte into that chunk's checksum. Each length must stay within the file, as
        // the range below is not clamped.
        for (size_t keep : {4ul, 12ul, 30ul, full.length() / 2}) {
            NSData truncated(std::vector<uint8_t>(full.bytes.begin(),
                                                  full.bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
            auto decoded = CGImageDecode(truncated);
            // A truncated JPEG may still decode partially; it never answers an image of the wrong size.
            if (decoded) {
                EXPECT_EQ((*decoded)->width(), 16u);
            } else {
                // Only the domain is checked, which leaves the error code free to differ with the
                // place of the cut.
                EXPECT_EQ(decoded.error().domain(), NSCocoaErrorDomain);
            }
        }
    }
    // A PNG header claiming a huge image is refused before any pixels are allocated.
    auto huge = png;
    // The signature takes 8 bytes and the chunk's length and type another 8, so the width is at 16
    // to 19 and the height at 20 to 23, both big-endian. The product is 2^32 pixels, which would
    // wrap to 0 in 32-bit arithmetic.
    huge.bytes[16] = 0x00;
    huge.bytes[17] = 0x01;
    huge.bytes[18] = 0x00;
    huge.bytes[19] = 0x00; // width 65536
    huge.bytes[20] = 0x00;
    huge.bytes[21] = 0x01;
    huge.bytes[22] = 0x00;
    huge.bytes[23] = 0x00; // height 65536
    // Keep the chunk's checksum right, so that only the size is wrong.
    uint32_t crc = pngChunkCRC(huge.data() + 12, 17);
    // The checksum covers 17 bytes, 4 of type and 13 of data, from offset 12 to 28. It is
    // therefore stored at 29 to 32, highest byte first.
    for (int i = 0; i < 4; ++i)
        huge.bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    auto refused = CGImageDecode(huge);
    ASSERT_FALSE(refused);
    // Comparing the message ties the refusal to the size; a checksum error would not pass.
    EXPECT_EQ(NSDictionaryValue(refused.error().userInfo(), NSDebugDescriptionErrorKey).string(),
              "image too large");
}

TEST(ImageIO, ContentRectFindsTheNonTransparentPixels) {
    // The box includes its last column and row, while the expected rectangle has a width and
    // height: columns 2 to 5 give 4 and rows 3 to 7 give 5.
    struct Case {
        size_t left, top, right, bottom; // opaque box, inclusive; right < left means none
        CGPixelRect expected;
    } cases[] = {
        {2, 3, 5, 7, CGPixelRect{2, 3, 4, 5}},
        {0, 0, 9, 9, CGPixelRect{0, 0, 10, 10}},
        {9, 9, 9, 9, CGPixelRect{9, 9, 1, 1}},
        {1, 0, 0, 0, CGPixelRect{}},
    };
    for (auto& c : cases) {
        auto image = makeImage(10, 10, [&](size_t x, size_t y) {
            bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
            return std::array<uint8_t, 4>{255, 0, 0, static_cast<uint8_t>(inside ? 200 : 0)};
        });
        EXPECT_EQ(CGImageNonTransparentContentRect(*image), c.expected) << c.left << "," << c.top;
    }
    // A faint pixel counts unless a threshold says otherwise.
    auto faint = makeImage(4, 4, [](size_t x, size_t y) {
        return std::array<uint8_t, 4>{0, 0, 0, static_cast<uint8_t>(x == 1 && y == 2 ? 3 : 0)};
    });
    EXPECT_EQ(CGImageNonTransparentContentRect(*faint), (CGPixelRect{1, 2, 1, 1}));
    // Alpha must be above the threshold to count, so a pixel of alpha 3 disappears at threshold 3.
    EXPECT_TRUE(CGImageNonTransparentContentRect(*faint, 3).isEmpty());
    EXPECT_TRUE(CGImageNonTransparentContentRect(CGImage(4, 4)).isEmpty()); // no pixels
}

TEST(ImageIO, PixelsDrawnOnDemandAreDrawnOnceForEveryCopyAndThread) {
    // Atomic because the drawing function may run on any of the reader threads.
    std::atomic<int> draws = 0;
    auto image = CGImage::makeDrawnOnDemand(2, 1, [&draws] {
        ++draws;
        return std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8};
    });
    EXPECT_EQ(image->width(), 2u);
    EXPECT_TRUE(image->isDrawnOnDemand());
    EXPECT_EQ(draws, 0);
    // Copied before anything is drawn, so the later checks show that the copy shares the result
    // instead of drawing its own.
    const CGImage copy = *image;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            EXPECT_EQ((image->pixelAt(1, 0)), (std::array<uint8_t, 4>{5, 6, 7, 8}));
        });
    // The readers must finish before the count is final, and destroying a thread that was not
    // joined would end the program.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(copy.rgba(), image->rgba());
    EXPECT_EQ(draws, 1);
    EXPECT_FALSE(copy.isDrawnOnDemand());
    // Pixels of another size than the image's are none, as for an image made with them.
    auto wrong = CGImage::makeDrawnOnDemand(4, 4, [] { return std::vector<uint8_t>(3, 0xFF); });
    EXPECT_FALSE(wrong->hasPixels());
    EXPECT_EQ((wrong->pixelAt(0, 0)), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(CGImageEncodePNG(*wrong));
}

TEST(ImageIO, CroppingAndScaling) {
    auto image = makeImage(6, 4, [](size_t x, size_t y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), 0, 255};
    });
    auto cropped = CGImageCreateByCropping(*image, CGPixelRect{2, 1, 10, 2}); // clipped to 4 x 2
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->width(), 4u);
    EXPECT_EQ(cropped->height(), 2u);
    EXPECT_EQ(cropped->pixelAt(0, 0), (std::array<uint8_t, 4>{20, 10, 0, 255}));
    // Pixel (3, 1) of the crop is (5, 2) of the original, hence 50 and 20.
    EXPECT_EQ(cropped->pixelAt(3, 1), (std::array<uint8_t, 4>{50, 20, 0, 255}));
    // Column 6 is just past the last one, so nothing remains after clipping and no image is made.
    EXPECT_FALSE(CGImageCreateByCropping(*image, CGPixelRect{6, 0, 1, 1}));

    // Shrinking by two averages each 2 x 2 block.
    auto checker = makeImage(4, 4, [](size_t x, size_t y) {
        uint8_t v = (x + y) % 2 ? 200 : 100;
        return std::array<uint8_t, 4>{v, v, v, 255};
    });
    // Each block holds two pixels of 100 and two of 200, so the mean is 150; picking a single
    // pixel would give one of the two values instead.
    auto half = CGImageCreateByScaling(*checker, 2, 2);
    ASSERT_TRUE(half);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 2; ++x)
            EXPECT_EQ(half->pixelAt(x, y), (std::array<uint8_t, 4>{150, 150, 150, 255}));
    }
    // Transparent pixels lend no colour: opaque blue beside transparent black stays blue.
    auto edge = makeImage(2, 1, [](size_t x, size_t) {
        return x == 0 ? std::array<uint8_t, 4>{0, 0, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
    });
    auto one = CGImageCreateByScaling(*edge, 1, 1);
    ASSERT_TRUE(one);
    // Colours are weighted by alpha, so blue stays 255 where a plain average would darken it to
    // about 127. Alpha itself is averaged: 255 / 2 = 127.5, which may round either way.
    EXPECT_EQ(one->pixelAt(0, 0)[2], 255);
    EXPECT_NEAR(one->pixelAt(0, 0)[3], 128, 1);
    // Enlarging interpolates between neighbours and keeps the corners.
    auto twoPixels = makeImage(2, 1, [](size_t x, size_t) {
        uint8_t v = x == 0 ? 0 : 200;
        return std::array<uint8_t, 4>{v, v, v, 255};
    });
    auto wide = CGImageCreateByScaling(*twoPixels, 8, 3);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->pixelAt(0, 1)[0], 0);
    EXPECT_EQ(wide->pixelAt(7, 1)[0], 200);
    // Columns 3 and 4 lie on either side of the middle, where the value has to rise.
    EXPECT_GT(wide->pixelAt(4, 1)[0], wide->pixelAt(3, 1)[0]);
    EXPECT_FALSE(CGImageCreateByScaling(*image, 0, 3));
}

TEST(ImageIO, DestinationWritesTheTypeItWasMadeForWithinAMaximumSize) {
    // TIFF can be read, as the signature test shows, but there is no destination for writing it.
    EXPECT_FALSE(CGImageDestination::createWithData("public.tiff"));
    auto destination = CGImageDestination::createWithData("public.jpeg");
    ASSERT_TRUE(destination);
    EXPECT_FALSE(destination->finalize()); // nothing added
    // The limit applies to the longer side: 400 becomes 200, and 100 shrinks by the same half to
    // 50. The earlier failed finalize does not stop this destination from being used.
    destination->addImage(gradient(400, 100), {{kCGImageDestinationImageMaxPixelSize, NSAny(200)},
                                               {kCGImageDestinationLossyCompressionQuality, NSAny(0.7)}});
    ASSERT_TRUE(destination->finalize());
    auto decoded = CGImageDecode(destination->data());
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)->width(), 200u);
    EXPECT_EQ((*decoded)->height(), 50u);

    auto png = CGImageDestination::createWithData("public.png");
    png->addImage(gradient(10, 30));
    ASSERT_TRUE(png->finalize());
    EXPECT_EQ(CGImageFormatOfData(png->data()), CGImageFormat::PNG);
}

TEST(ImageIO, NSImageFromDataDecodesAndKeepsTheBytes) {
    auto png = *CGImageEncodePNG(*gradient(12, 7));
    auto image = NSImageFromData(png);
    ASSERT_TRUE(image);
    // One pixel counts as one unit of size here.
    EXPECT_EQ(image->size(), (NSSize{12, 7}));
    ASSERT_TRUE(image->cgImage());
    EXPECT_TRUE(image->cgImage()->hasPixels());
    EXPECT_EQ(image->sourceData(), png);
    // The library is NSImage's decoder from now on.
    EXPECT_TRUE(NSImage::imageWithData(*CGImageEncodeJPEG(*gradient(5, 5))));
    // The signature is that of a GIF, but only four bytes follow it, so recognising the format is
    // not enough to get an image.
    EXPECT_FALSE(NSImageFromData(NSData::fromString("GIF89a....")));
}

} // namespace
