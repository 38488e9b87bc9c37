#pragma once
// Decoders of the first frame of a GIF (libgif) and the first directory of a TIFF (libtiff) into
// RGBA pixels at the size asked for; used by CGImageDecode.
#include "foundation/NSData.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageRowScaler.h"
#include "imageio/CGImageSource.h"
#include "quartzcore/CGImage.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace imageio_detail {

// The decoded image, or why there is none (a short reason for the debug description).
using DecodeResult = std::variant<std::shared_ptr<CGImage>, std::string>;

struct DecodeLimits {
    CGImageDecodeOptions options;
    uint64_t maximumSourcePixels = 0; // files that claim more are refused
    // The size of the result for a source of this size: what was asked for, within half the budget.
    std::pair<size_t, size_t> targetSize(size_t width, size_t height) const {
        return fittedSize(width, height, options.maximumWidth, options.maximumHeight,
                          options.pixelBudget / 2);
    }
};

DecodeResult decodeGIF(const NSData& data, const DecodeLimits& limits, CGImageDecodeReport& report);
DecodeResult decodeTIFF(const NSData& data, const DecodeLimits& limits, CGImageDecodeReport& report);
// The orientation the first directory of a TIFF structure gives (a TIFF file, or the Exif
// segment of a JPEG); Up when it gives none, or one outside 1-8, or the bytes end first.
CGImagePropertyOrientation orientationInTIFFStructure(const uint8_t* bytes, size_t length);
// Width and height from a TIFF's first directory without decoding pixels.
std::optional<std::pair<size_t, size_t>> TIFFPixelSize(const NSData& data);

} // namespace imageio_detail
