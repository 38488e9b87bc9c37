// Pictures as cameras and print programs write them: an Exif or TIFF orientation is shown the
// right way up at every decoded size, and four-component JPEGs decode to the colours of their inks.
#include <gtest/gtest.h>

#include "imageio/CGImagePixelSize.h"
#include "imageio/CGImageSource.h"
#include "support/ReferencePictures.h"

#include <cstdlib>
#include <string>

namespace {

enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };

struct Shown {
    uint16_t orientation;
    size_t width, height; // of the picture shown, stored 64 x 32
    Corner red;           // where the stored top-left corner is shown
};

// Where each orientation puts the stored first row and column.
const Shown kShown[] = {
    {1, 64, 32, Corner::TopLeft},     {2, 64, 32, Corner::TopRight},   {3, 64, 32, Corner::BottomRight},
    {4, 64, 32, Corner::BottomLeft},  {5, 32, 64, Corner::TopLeft},    {6, 32, 64, Corner::TopRight},
    {7, 32, 64, Corner::BottomRight}, {8, 32, 64, Corner::BottomLeft},
};

// The colour near each corner: red at the expected one, blue at the three others.
void expectRedCorner(const CGImage& image, Corner red, const std::string& what) {
    const size_t w = image.width(), h = image.height();
    const size_t inX = std::max<size_t>(w / 16, 1), inY = std::max<size_t>(h / 16, 1);
    const std::pair<Corner, std::pair<size_t, size_t>> corners[] = {
        {Corner::TopLeft, {inX, inY}},
        {Corner::TopRight, {w - 1 - inX, inY}},
        {Corner::BottomRight, {w - 1 - inX, h - 1 - inY}},
        {Corner::BottomLeft, {inX, h - 1 - inY}},
    };
    for (const auto& [corner, at] : corners) {
        const auto pixel = image.pixelAt(at.first, at.second);
        if (corner == red) {
            EXPECT_GT(pixel[0], 200) << what << ": corner " << int(corner) << " should be red";
            EXPECT_LT(pixel[2], 60) << what << ": corner " << int(corner) << " should be red";
        } else {
            EXPECT_LT(pixel[0], 60) << what << ": corner " << int(corner) << " should be blue";
            EXPECT_GT(pixel[2], 200) << what << ": corner " << int(corner) << " should be blue";
        }
    }
}

NSData asData(const reference::Bytes& bytes) {
    return NSData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace

TEST(ImageOrientation, EveryOrientationOfJPEGAndTIFFIsShownUprightAtFullAndBoundedSizes) {
    for (const auto& shown : kShown) {
        const std::vector<std::pair<std::string, NSData>> files = {
            {"JPEG, Exif little-endian", asData(reference::jpeg(64, 32, reference::cornerMarked(64, 32, 3),
                                                                {.orientation = shown.orientation}))},
            {"JPEG, Exif big-endian",
             asData(reference::jpeg(64, 32, reference::cornerMarked(64, 32, 3),
                                    {.orientation = shown.orientation, .bigEndianExif = true}))},
            // Strips of 8 rows: the library's own flipping works a strip at a time.
            {"TIFF", asData(reference::tiff(64, 32, reference::cornerMarked(64, 32, 4), shown.orientation))},
        };
        for (const auto& [kind, data] : files) {
            const std::string what = kind + ", orientation " + std::to_string(shown.orientation);
            EXPECT_EQ(static_cast<int>(CGImageOrientationOfData(data)), shown.orientation) << what;
            // The size views are laid out at, read from the header.
            auto header = CGImagePixelSizeOfData(data);
            ASSERT_TRUE(header) << what;
            EXPECT_EQ(header->width, shown.width) << what;
            EXPECT_EQ(header->height, shown.height) << what;

            CGImageDecodeReport report;
            auto full = CGImageDecode(data, {}, &report);
            ASSERT_TRUE(full && *full) << what;
            EXPECT_EQ((*full)->width(), shown.width) << what;
            EXPECT_EQ((*full)->height(), shown.height) << what;
            EXPECT_EQ(report.sourceWidth, shown.width) << what;
            EXPECT_EQ(report.sourceHeight, shown.height) << what;
            expectRedCorner(**full, shown.red, what);

            // A thumbnail's bounds are those of the picture shown: 16 wide holds a portrait at 16 x 32.
            CGImageDecodeOptions thumbnail;
            thumbnail.maximumWidth = 16;
            auto small = CGImageDecode(data, thumbnail);
            ASSERT_TRUE(small && *small) << what;
            EXPECT_EQ((*small)->width(), 16u) << what;
            EXPECT_EQ((*small)->height(), 16 * shown.height / shown.width) << what;
            expectRedCorner(**small, shown.red, what + " (thumbnail)");
        }
    }
}

TEST(ImageOrientation, AnOrientationOutsideOneToEightOrADamagedExifSegmentShowsThePictureAsStored) {
    const auto rgb = reference::cornerMarked(64, 32, 3);
    auto exif = reference::exifOrientation(6);
    std::vector<std::pair<std::string, reference::Bytes>> cases = {
        {"orientation 0", reference::jpeg(64, 32, rgb, {.orientation = 0})},
        {"orientation 9", reference::jpeg(64, 32, rgb, {.orientation = 9})},
        {"orientation 65535", reference::jpeg(64, 32, rgb, {.orientation = 65535})},
    };
    // A 6 that does not count: its directory lies past the segment, or its value is no number.
    const auto turned = reference::jpeg(64, 32, rgb, {.orientation = 6});
    for (size_t i = 0; i + 8 < turned.size(); ++i) {
        if (std::equal(exif.begin(), exif.begin() + 14, turned.begin() + ptrdiff_t(i))) {
            auto offset = turned;
            offset[i + 10] = 0xF0; // the first directory's offset, from the "II" at i + 6
            cases.push_back({"directory past the segment", offset});
            auto type = turned;
            type[i + 30] = 7; // the orientation entry's type: undefined bytes
            cases.push_back({"orientation of no number type", type});
            break;
        }
    }
    ASSERT_EQ(cases.size(), 5u);
    for (const auto& [what, bytes] : cases) {
        const NSData data = asData(bytes);
        auto image = CGImageDecode(data);
        ASSERT_TRUE(image && *image) << what;
        EXPECT_EQ((*image)->width(), 64u) << what;
        expectRedCorner(**image, Corner::TopLeft, what);
    }
}

namespace {

struct InkPatch {
    std::array<uint8_t, 4> ink; // C, M, Y, K: 0 none, 255 full
    std::array<uint8_t, 3> rgb; // as it is shown
};

// Inks and the colours they are shown as (white less what each ink covers, black from all).
const InkPatch kPatches[] = {
    {{0, 0, 0, 0}, {255, 255, 255}},     {{255, 0, 0, 0}, {0, 255, 255}},   {{0, 255, 0, 0}, {255, 0, 255}},
    {{0, 0, 255, 0}, {255, 255, 0}},     {{0, 255, 255, 0}, {255, 0, 0}},   {{0, 0, 0, 255}, {0, 0, 0}},
    {{51, 102, 0, 51}, {163, 122, 204}}, {{0, 0, 0, 128}, {127, 127, 127}},
};
constexpr int kPatchSide = 16;

// A row of 16-pixel patches, as four-component samples: inks, or light left (255 - ink).
reference::Bytes patchSamples(bool inverted) {
    const int width = kPatchSide * int(std::size(kPatches));
    reference::Bytes samples;
    for (int y = 0; y < kPatchSide; ++y)
        for (int x = 0; x < width; ++x)
            for (uint8_t ink : kPatches[x / kPatchSide].ink)
                samples.push_back(inverted ? uint8_t(255 - ink) : ink);
    return samples;
}

} // namespace

TEST(CMYKJPEG, CMYKAndYCCKFilesDecodeToTheColoursOfTheirInks) {
    const int width = kPatchSide * int(std::size(kPatches));
    struct Case {
        std::string what;
        reference::JPEGOptions options;
        bool inverted; // how the samples are stored
    };
    const Case cases[] = {
        {"CMYK with the Adobe segment (inverted)", {.ink = reference::Ink::CMYK}, true},
        {"CMYK without it (as inks)", {.ink = reference::Ink::CMYK, .adobeSegment = false}, false},
        {"YCCK (inverted)", {.ink = reference::Ink::YCCK}, true},
        {"YCCK, turned a quarter", {.ink = reference::Ink::YCCK, .orientation = 6}, true},
    };
    for (const auto& c : cases) {
        const NSData data = asData(reference::jpeg(width, kPatchSide, patchSamples(c.inverted), c.options));
        const bool turned = c.options.orientation == 6;
        // At full size, and at half size through the decoder's own scaling.
        for (size_t bound : {size_t(0), size_t(width / 2)}) {
            CGImageDecodeOptions options;
            (turned ? options.maximumHeight : options.maximumWidth) = bound;
            auto image = CGImageDecode(data, options);
            ASSERT_TRUE(image && *image) << c.what << (image ? "" : ": " + image.error().description());
            const size_t scale = bound ? 2 : 1;
            ASSERT_EQ(turned ? (*image)->height() : (*image)->width(), size_t(width) / scale) << c.what;
            for (size_t i = 0; i < std::size(kPatches); ++i) {
                const size_t along = (i * kPatchSide + kPatchSide / 2) / scale,
                             across = kPatchSide / 2 / scale;
                // Turned a quarter clockwise, the first patch is at the top.
                const auto pixel =
                    turned ? (*image)->pixelAt(across, along) : (*image)->pixelAt(along, across);
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(pixel[channel], kPatches[i].rgb[channel], 6)
                        << c.what << ", bound " << bound << ", patch " << i << ", channel " << channel;
                EXPECT_EQ(pixel[3], 255);
            }
        }
    }
}
