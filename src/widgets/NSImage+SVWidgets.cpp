/*
 * Resamples platform images for the widgets and converts them to and from a small TIFF format. The
 * writer lays out one uncompressed RGBA strip and a single directory by hand, with the image's
 * name in the description tag. The reader walks that directory to get the name back, checking each
 * offset against the data's size. The remaining functions load an image file and ask the platform
 * for the layout direction and screen scale.
 */
#include "widgets/NSImage+SVWidgets.h"

#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "foundation/NSFileManager.h"
#include "quartzcore/CGImage.h"
#include <algorithm>
#include <cmath>

std::shared_ptr<NSImage> sv_scaledImageMaxDimension(const NSImage& image, CGFloat maxDimension,
                                                    CGFloat scale) {
    const NSSize size = image.size();
    if (size.width <= 0 || size.height <= 0 || maxDimension <= 0) {
        return nullptr;
    }
    // One factor for both sides keeps the proportions: 400 by 200 points with a maximum of 50
    // gives 0.125, thus 50 by 25 points. A smaller image is enlarged, as the factor then exceeds
    // 1.
    const CGFloat factor = maxDimension / std::max(size.width, size.height);
    const NSSize scaledSize{size.width * factor, size.height * factor};
    auto source = image.cgImage();
    // Without pixels there is nothing to resample, so the result carries just the new size and the
    // accessibility description.
    if (!source || !source->hasPixels()) {
        auto scaled = NSImage::imageWithSize(scaledSize);
        scaled->setAccessibilityDescription(image.accessibilityDescription());
        return scaled;
    }
    // The pixel size is the point size times the scale, with scales below 1 taken as 1: 50 by 25
    // points at scale 2 become 100 by 50 pixels. The minimum of 1 keeps a very thin image from
    // rounding to no pixels, which would also make the steps below divide by zero.
    const auto width =
        std::max<size_t>(1, static_cast<size_t>(std::lround(scaledSize.width * std::max<CGFloat>(scale, 1))));
    const auto height = std::max<size_t>(
        1, static_cast<size_t>(std::lround(scaledSize.height * std::max<CGFloat>(scale, 1))));
    // Each target pixel averages the source pixels under it (or takes the nearest one when
    // enlarging).
    std::vector<uint8_t> rgba(width * height * 4);
    // Source pixels per target pixel, kept fractional. Going from 5 columns to 2 the step is 2.5:
    // target 0 covers columns 0 to 2 and target 1 covers 2 to 4, so column 2 counts in both.
    const double stepX = static_cast<double>(source->width()) / width;
    const double stepY = static_cast<double>(source->height()) / height;
    for (size_t y = 0; y < height; ++y) {
        const auto y0 = static_cast<size_t>(std::floor(y * stepY));
        // The end is exclusive and at least one past the start, so the span is never empty; when
        // enlarging, neighbouring targets share one source row.
        const auto y1 =
            std::max(y0 + 1, std::min(source->height(), static_cast<size_t>(std::ceil((y + 1) * stepY))));
        for (size_t x = 0; x < width; ++x) {
            const auto x0 = static_cast<size_t>(std::floor(x * stepX));
            const auto x1 =
                std::max(x0 + 1, std::min(source->width(), static_cast<size_t>(std::ceil((x + 1) * stepX))));
            unsigned long sums[4] = {0, 0, 0, 0};
            unsigned long count = 0;
            for (size_t sy = y0; sy < y1 && sy < source->height(); ++sy) {
                for (size_t sx = x0; sx < x1 && sx < source->width(); ++sx) {
                    auto pixel = source->pixelAt(sx, sy);
                    for (int channel = 0; channel < 4; ++channel) {
                        sums[channel] += pixel[channel];
                    }
                    ++count;
                }
            }
            for (int channel = 0; channel < 4; ++channel) {
                // Integer division rounds the average down: 10 and 13 give 11. The check on count
                // avoids dividing by zero should no source pixel be in range.
                rgba[(y * width + x) * 4 + channel] = static_cast<uint8_t>(count ? sums[channel] / count : 0);
            }
        }
    }
    // The pixel count includes the scale while the image's size stays in points. The source's name
    // is passed on because sv_TIFFRepresentation falls back to it for the description.
    auto scaled =
        NSImage::imageWithCGImage(CGImage::make(width, height, std::move(rgba), source->name()), scaledSize);
    scaled->setAccessibilityDescription(image.accessibilityDescription());
    return scaled;
}

namespace {

// Low byte first, to match the "II" byte order mark in the header: 0x0102 is written as 02 01.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    }
}

} // namespace

NSData sv_TIFFRepresentation(const NSImage& image) {
    auto pixels = image.cgImage();
    size_t width, height;
    std::vector<uint8_t> rgba;
    if (pixels && pixels->hasPixels()) {
        width = pixels->width();
        height = pixels->height();
        rgba = pixels->rgba();
    } else {
        // An image without pixels gets one transparent pixel per point, at least 1 by 1.
        width = std::max<size_t>(1, static_cast<size_t>(std::lround(image.size().width)));
        height = std::max<size_t>(1, static_cast<size_t>(std::lround(image.size().height)));
        rgba.assign(width * height * 4, 0);
    }
    std::string description = !image.name().empty()         ? image.name()
                              : !image.symbolName().empty() ? image.symbolName()
                              : pixels                      ? pixels->name()
                                                            : std::string();

    // Layout: header, the pixels, bits per sample, the description, then the directory.
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    // Offsets count from the start of the file, after 8 bytes of header. A 2 by 1 image named "ab"
    // has 8 pixel bytes at 8, bits per sample at 16 and 3 description bytes at 24; the end, 27, is
    // rounded up to 28 because TIFF wants the directory at an even offset.
    const uint32_t pixelOffset = 8;
    const auto pixelBytes = static_cast<uint32_t>(rgba.size());
    const uint32_t bitsOffset = pixelOffset + pixelBytes;
    const uint32_t descriptionOffset = bitsOffset + 8;
    const auto descriptionBytes = static_cast<uint32_t>(description.size() + 1);
    uint32_t directoryOffset = descriptionOffset + descriptionBytes;
    directoryOffset += directoryOffset % 2;
    put32(out, directoryOffset);
    out.insert(out.end(), rgba.begin(), rgba.end());
    // Four 16-bit values take the 8 bytes that descriptionOffset allows for. They do not fit an
    // entry's 4-byte value field, so tag 258 points here.
    for (int sample = 0; sample < 4; ++sample) {
        put16(out, 8);
    }
    out.insert(out.end(), description.begin(), description.end());
    out.push_back(0);
    // Fills the gap left by the even rounding, so that the directory really begins at the offset
    // written in the header.
    while (out.size() < directoryOffset) {
        out.push_back(0);
    }

    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    constexpr uint16_t kShort = 3, kLong = 4, kASCII = 2;
    // TIFF requires the entries in ascending tag order. Rows per strip equals the height, so all
    // the pixels form the single strip at pixelOffset.
    const Entry entries[] = {
        {256, kLong, 1, static_cast<uint32_t>(width)},
        {257, kLong, 1, static_cast<uint32_t>(height)},
        {258, kShort, 4, bitsOffset},
        {259, kShort, 1, 1}, // no compression
        {262, kShort, 1, 2}, // RGB
        {270, kASCII, descriptionBytes, descriptionOffset},
        {273, kLong, 1, pixelOffset},
        {277, kShort, 1, 4}, // samples per pixel
        {278, kLong, 1, static_cast<uint32_t>(height)},
        {279, kLong, 1, pixelBytes},
        {284, kShort, 1, 1}, // chunky
        {338, kShort, 1, 2}, // unassociated alpha
    };
    put16(out, static_cast<uint16_t>(std::size(entries)));
    for (const auto& entry : entries) {
        put16(out, entry.tag);
        put16(out, entry.type);
        put32(out, entry.count);
        // A single short sits at the start of the 4-byte value field, and zeros fill the rest. The
        // four shorts of tag 258 go to the last branch, which writes an offset.
        if (entry.type == kShort && entry.count == 1) {
            put16(out, static_cast<uint16_t>(entry.value));
            put16(out, 0);
        } else if (entry.type == kASCII && entry.count <= 4) {
            // Short texts sit in the entry itself.
            std::vector<uint8_t> inline_(4, 0);
            // The count includes the terminating zero, so at most three characters are copied and
            // the field still ends in a zero.
            std::copy(description.begin(), description.end(), inline_.begin());
            out.insert(out.end(), inline_.begin(), inline_.end());
        } else {
            put32(out, entry.value);
        }
    }
    // A next-directory offset of zero ends the chain of directories.
    put32(out, 0);
    return NSData(std::move(out));
}

std::optional<std::string> sv_TIFFImageDescription(const NSData& data) {
    const auto& bytes = data.bytes;
    auto read16 = [&](size_t at) -> std::optional<uint32_t> {
        if (at + 2 > bytes.size()) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    auto read32 = [&](size_t at) -> std::optional<uint32_t> {
        if (at + 4 > bytes.size()) {
            return std::nullopt;
        }
        // The top byte is widened to unsigned first, since shifting it as an int could run into
        // the sign bit.
        return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<uint32_t>(bytes[at + 3]) << 24));
    };
    // Data in big-endian order ("MM") is refused too, as the readers above handle only low byte
    // first.
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I' || read16(2) != 42u) {
        return std::nullopt;
    }
    auto directory = read32(4);
    auto count = directory ? read16(*directory) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    for (uint32_t index = 0; index < *count; ++index) {
        // The directory starts with a 2-byte count, followed by 12 bytes for each entry. With the
        // directory at 28, entry 5 starts at 28 + 2 + 60 = 90.
        const size_t entry = *directory + 2 + index * 12;
        auto tag = read16(entry);
        auto length = read32(entry + 4);
        if (!tag || !length) {
            return std::nullopt;
        }
        if (*tag != 270 || *length == 0) {
            continue;
        }
        // Mirrors the writer: up to 4 bytes are in the value field itself, 8 bytes into the entry;
        // for longer texts that field holds their offset.
        size_t start = entry + 8;
        if (*length > 4) {
            auto offset = read32(entry + 8);
            if (!offset) {
                return std::nullopt;
            }
            start = *offset;
        }
        if (start + *length > bytes.size()) {
            return std::nullopt;
        }
        std::string text(bytes.begin() + static_cast<long>(start),
                         bytes.begin() + static_cast<long>(start + *length));
        // Cuts at the first zero, so the stored terminator is not part of the result. A
        // description holding only the terminator counts as none.
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    return std::nullopt;
}

std::shared_ptr<NSImage> sv_imageWithContentsOfFile(const std::string& path) {
    auto data = NSFileManager::defaultManager()->contentsAtPath(path);
    if (!data || data->empty()) {
        return nullptr;
    }
    return NSImage::imageWithData(*data);
}

bool sv_isRTL() {
    return NSApplication::sharedApplication()->userInterfaceLayoutDirection() ==
           NSUserInterfaceLayoutDirection::RightToLeft;
}

CGFloat sv_screenScale() {
    auto screen = NSScreen::mainScreen();
    // Without a main screen one pixel per point is assumed.
    return screen ? screen->backingScaleFactor() : 1;
}
