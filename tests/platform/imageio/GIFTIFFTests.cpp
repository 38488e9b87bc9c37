/*
 * Checks that GIF and TIFF data decode to the right pixels, and that damaged data yields an error
 * instead of an image. The GIF is a fixture read from disk, while the TIFFs are built in memory by
 * a small writer, so their size, byte order and pixels are known exactly. The first test goes
 * through an image source, the second through the one-call decoder, feeding it cut-down copies of
 * the same kinds of file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "imageio/CGImageSource.h"
#include "support/FixturePath.h"

namespace {

// An uncompressed TIFF of the RGBA pixels (width × height), little- or big-endian.
NSData baselineTIFF(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba, bool bigEndian) {
    std::vector<uint8_t> out;
    auto u16 = [&](uint16_t v) {
        if (bigEndian) {
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        } else {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    };
    // The byte-order mark is written as plain characters. Everything after it goes through u16 and
    // u32, which must agree with it.
    const char* order = bigEndian ? "MM" : "II";
    out.insert(out.end(), order, order + 2);
    u16(42);
    u32(8);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t entries = 10;
    // Eight header bytes, a two-byte entry count, ten 12-byte entries and the four-byte
    // next-directory offset put the bit depths at 134. Their four 16-bit values end at 142, where
    // the pixels start. Adding a tag means raising the entry count too, or both offsets go wrong.
    const uint32_t bitsOffset = 8 + 2 + entries * 12 + 4;
    const uint32_t pixelsOffset = bitsOffset + 8;
    // TIFF wants directory entries in ascending tag order. The four bit depths need 8 bytes, too
    // many for an entry's four-byte value field, so that entry holds an offset instead.
    const std::vector<Entry> tags = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, bitsOffset},
        {259, 3, 1, 1},     {262, 3, 1, 2},      {273, 4, 1, pixelsOffset},
        {277, 3, 1, 4},     {278, 4, 1, height}, {279, 4, 1, uint32_t(rgba.size())},
        {338, 3, 1, 2},
    };
    u16(uint16_t(entries));
    for (const auto& t : tags) {
        u16(t.tag);
        u16(t.type);
        u32(t.count);
        // A single 16-bit value sits in the first half of the four-byte field. Written with u32, a
        // big-endian 4 would become 00 00 00 04 and read back as 0.
        if (t.type == 3 && t.count == 1) {
            u16(uint16_t(t.value));
            u16(0);
        } else {
            u32(t.value);
        }
    }
    u32(0);
    for (int i = 0; i < 4; ++i)
        u16(8);
    out.insert(out.end(), rgba.begin(), rgba.end());
    return NSData(std::move(out));
}

using RGBA = std::array<uint8_t, 4>;

} // namespace

TEST(ImageIOGIFTIFF, DecodesTheFirstImageOfRealGIFAndTIFFFiles) {
    const std::string gifBytes = fixtureBytes("images/xslt-logo-90x34.gif");
    ASSERT_FALSE(gifBytes.empty());
    auto gif = CGImageSource::createWithData(NSData::fromString(gifBytes));
    ASSERT_TRUE(gif);
    auto gifImage = gif->createImageAtIndex(0);
    ASSERT_TRUE(gifImage) << (gif->status() ? gif->status()->description() : "");
    EXPECT_EQ(gifImage->width(), 90u);
    EXPECT_EQ(gifImage->height(), 34u);
    EXPECT_TRUE(gifImage->hasPixels());
    // A logo is not one colour: the decoder filled the frame from the colour map.
    std::set<RGBA> colours;
    // Every third row and column gives 12 × 30 = 360 samples.
    for (size_t y = 0; y < 34; y += 3)
        for (size_t x = 0; x < 90; x += 3)
            colours.insert(gifImage->pixelAt(x, y));
    EXPECT_GT(colours.size(), 3u);

    // Red, green / blue, half-transparent white.
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    for (bool bigEndian : {false, true}) {
        auto tiff = CGImageSource::createWithData(baselineTIFF(2, 2, pixels, bigEndian));
        ASSERT_TRUE(tiff);
        EXPECT_EQ(
            NSDictionaryValue(tiff->copyPropertiesAtIndex(0), kCGImagePropertyPixelWidth).integerValue(), 2);
        auto image = tiff->createImageAtIndex(0);
        ASSERT_TRUE(image) << bigEndian;
        EXPECT_EQ(image->pixelAt(0, 0), (RGBA{255, 0, 0, 255}));
        EXPECT_EQ(image->pixelAt(1, 0), (RGBA{0, 255, 0, 255})) << "rows run top to bottom";
        EXPECT_EQ(image->pixelAt(0, 1), (RGBA{0, 0, 255, 255}));
        EXPECT_EQ(image->pixelAt(1, 1)[3], 128);
    }
}

TEST(ImageIOGIFTIFF, DamagedAndOversizedFilesAreCorruptNotCrashes) {
    const std::string gifBytes = fixtureBytes("images/xslt-logo-90x34.gif");
    const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const NSData tiff = baselineTIFF(4, 4, pixels, false);
    // Held as a string so that the cases below can cut it with substr. It is 142 bytes of header,
    // directory and bit depths, then 64 of pixels.
    const std::string tiffBytes(reinterpret_cast<const char*>(tiff.data()), tiff.length());
    // The header asks for 200000 × 100000 pixels: refused before anything is allocated.
    const NSData huge = baselineTIFF(200000, 100000, pixels, false);

    struct Case {
        const char* name;
        NSData data;
    } cases[] = {
        {"GIF header only", NSData::fromString(gifBytes.substr(0, 13))},
        {"GIF cut in its image data", NSData::fromString(gifBytes.substr(0, gifBytes.size() / 2))},
        {"TIFF header only", NSData::fromString(tiffBytes.substr(0, 8))},
        {"TIFF without its pixels",
         NSData::fromString(tiffBytes.substr(0, tiffBytes.size() - pixels.size()))},
        {"TIFF claiming 20 billion pixels", huge},
    };
    // Width 90 fits only the GIF cases, so a TIFF case that decoded would fail here as well.
    for (auto& c : cases) {
        auto decoded = CGImageDecode(c.data);
        if (decoded) {
            // A GIF cut late may still give its first frame; never a wrongly sized one.
            EXPECT_EQ((*decoded)->width(), 90u) << c.name;
            continue;
        }
        EXPECT_EQ(decoded.error().code(), NSFileReadCorruptFileError) << c.name;
    }
}
