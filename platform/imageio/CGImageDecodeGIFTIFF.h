#pragma once
// Decoders of the first frame of a GIF (libgif) and the first directory of a TIFF (libtiff) into
// RGBA pixels; used by CGImageDecode. Images over `maximumPixelCount` pixels are refused.
#include "foundation/NSData.h"
#include "quartzcore/CGImage.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace imageio_detail {

// The decoded image, or why there is none (a short reason for the debug description).
using DecodeResult = std::variant<std::shared_ptr<CGImage>, std::string>;

DecodeResult decodeGIF(const NSData& data, uint64_t maximumPixelCount);
DecodeResult decodeTIFF(const NSData& data, uint64_t maximumPixelCount);
// Width and height from a TIFF's first directory without decoding pixels.
std::optional<std::pair<size_t, size_t>> TIFFPixelSize(const NSData& data);

} // namespace imageio_detail
