#include "imageio/CGImageSource.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGImageDecodeGIFTIFF.h"
#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace {

bool startsWith(const NSData& data, std::initializer_list<uint8_t> signature, size_t offset = 0) {
    if (data.length() < offset + signature.size())
        return false;
    return std::equal(signature.begin(), signature.end(), data.data() + offset);
}

NSError corruptError(const std::string& reason) {
    return NSError(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                   NSDictionary{{NSLocalizedDescriptionKey, NSAny("The image data could not be read.")},
                                {NSDebugDescriptionErrorKey, NSAny(reason)}});
}

NSError unsupportedError(CGImageFormat format) {
    return NSError(NSCocoaErrorDomain, NSFeatureUnsupportedError,
                   NSDictionary{{NSLocalizedDescriptionKey,
                                 NSAny("Images of type " + CGImageFormatTypeIdentifier(format) +
                                       " cannot be decoded.")}});
}

// Images larger than this many pixels are refused rather than decoded (a hostile header could
// otherwise ask for gigabytes).
constexpr uint64_t kMaximumPixelCount = 100'000'000;

std::expected<std::shared_ptr<CGImage>, NSError> decodePNG(const NSData& data) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.length())) {
        return std::unexpected(corruptError(image.message));
    }
    if (static_cast<uint64_t>(image.width) * image.height > kMaximumPixelCount) {
        png_image_free(&image);
        return std::unexpected(corruptError("image too large"));
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(corruptError(message));
    }
    return CGImage::make(image.width, image.height, std::move(pixels));
}

std::expected<std::shared_ptr<CGImage>, NSError> decodeJPEG(const NSData& data) {
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::unexpected(corruptError("no JPEG decoder"));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = const_cast<unsigned char*>(data.data());
    auto size = static_cast<unsigned long>(data.length());
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) != 0) {
        std::string message = tjGetErrorStr2(handle);
        tjDestroy(handle);
        return std::unexpected(corruptError(message));
    }
    if (width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaximumPixelCount) {
        tjDestroy(handle);
        return std::unexpected(corruptError("bad image size"));
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    int result =
        tjDecompress2(handle, bytes, size, pixels.data(), width, 0, height, TJPF_RGBA, TJFLAG_ACCURATEDCT);
    // A warning (a truncated but readable file) still gives pixels; an error does not.
    if (result != 0 && tjGetErrorCode(handle) == TJERR_FATAL) {
        std::string message = tjGetErrorStr2(handle);
        tjDestroy(handle);
        return std::unexpected(corruptError(message));
    }
    tjDestroy(handle);
    return CGImage::make(static_cast<size_t>(width), static_cast<size_t>(height), std::move(pixels));
}

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Width and height from the header, without decoding pixels.
std::optional<std::pair<size_t, size_t>> headerPixelSize(const NSData& data, CGImageFormat format) {
    switch (format) {
    case CGImageFormat::PNG:
        // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4).
        if (data.length() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
            return std::make_pair(size_t(bigEndian32(data.data() + 16)),
                                  size_t(bigEndian32(data.data() + 20)));
        }
        return std::nullopt;
    case CGImageFormat::GIF:
        if (data.length() >= 10) {
            return std::make_pair(size_t(data.data()[6] | (data.data()[7] << 8)),
                                  size_t(data.data()[8] | (data.data()[9] << 8)));
        }
        return std::nullopt;
    case CGImageFormat::JPEG: {
        tjhandle handle = tjInitDecompress();
        if (!handle)
            return std::nullopt;
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        int result = tjDecompressHeader3(handle, const_cast<unsigned char*>(data.data()),
                                         static_cast<unsigned long>(data.length()), &width, &height,
                                         &subsampling, &colorspace);
        tjDestroy(handle);
        if (result != 0 || width <= 0 || height <= 0)
            return std::nullopt;
        return std::make_pair(size_t(width), size_t(height));
    }
    case CGImageFormat::TIFF:
        return imageio_detail::TIFFPixelSize(data);
    default:
        return std::nullopt;
    }
}

} // namespace

CGImageFormat CGImageFormatOfData(const NSData& data) {
    if (startsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return CGImageFormat::PNG;
    if (startsWith(data, {0xFF, 0xD8, 0xFF}))
        return CGImageFormat::JPEG;
    if (startsWith(data, {'G', 'I', 'F', '8', '7', 'a'}) ||
        startsWith(data, {'G', 'I', 'F', '8', '9', 'a'})) {
        return CGImageFormat::GIF;
    }
    if (startsWith(data, {'I', 'I', 0x2A, 0x00}) || startsWith(data, {'M', 'M', 0x00, 0x2A}))
        return CGImageFormat::TIFF;
    // ISO base media file: "ftyp" at 4, then a brand of the HEIF family.
    if (startsWith(data, {'f', 't', 'y', 'p'}, 4) && data.length() >= 12) {
        std::string brand(reinterpret_cast<const char*>(data.data() + 8), 4);
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
        for (auto* candidate : brands) {
            if (brand == candidate)
                return CGImageFormat::HEIC;
        }
    }
    return CGImageFormat::Unknown;
}

std::string CGImageFormatTypeIdentifier(CGImageFormat format) {
    switch (format) {
    case CGImageFormat::PNG:
        return "public.png";
    case CGImageFormat::JPEG:
        return "public.jpeg";
    case CGImageFormat::GIF:
        return "com.compuserve.gif";
    case CGImageFormat::TIFF:
        return "public.tiff";
    case CGImageFormat::HEIC:
        return "public.heic";
    case CGImageFormat::Unknown:
        break;
    }
    return {};
}

bool CGImageFormatCanDecode(CGImageFormat format) {
    return format == CGImageFormat::PNG || format == CGImageFormat::JPEG || format == CGImageFormat::GIF ||
           format == CGImageFormat::TIFF;
}

std::expected<std::shared_ptr<CGImage>, NSError> CGImageDecode(const NSData& data) {
    auto format = CGImageFormatOfData(data);
    switch (format) {
    case CGImageFormat::PNG:
        return decodePNG(data);
    case CGImageFormat::JPEG:
        return decodeJPEG(data);
    case CGImageFormat::GIF:
    case CGImageFormat::TIFF: {
        auto result = format == CGImageFormat::GIF ? imageio_detail::decodeGIF(data, kMaximumPixelCount)
                                                   : imageio_detail::decodeTIFF(data, kMaximumPixelCount);
        if (auto* reason = std::get_if<std::string>(&result))
            return std::unexpected(corruptError(*reason));
        return std::get<std::shared_ptr<CGImage>>(result);
    }
    case CGImageFormat::Unknown:
        return std::unexpected(corruptError("not an image"));
    default:
        return std::unexpected(unsupportedError(format));
    }
}

std::shared_ptr<CGImageSource> CGImageSource::createWithData(const NSData& data) {
    auto format = CGImageFormatOfData(data);
    if (format == CGImageFormat::Unknown)
        return nullptr;
    return std::make_shared<CGImageSource>(data, format);
}

std::shared_ptr<CGImageSource> CGImageSource::createWithURL(const NSURL& fileURL) {
    if (!fileURL.isFileURL())
        return nullptr;
    auto data = NSDataWithContentsOfURL(fileURL);
    if (!data)
        return nullptr;
    return createWithData(*data);
}

NSDictionary CGImageSource::copyPropertiesAtIndex(size_t index) const {
    NSDictionary properties;
    if (index != 0)
        return properties;
    if (auto size = headerPixelSize(_data, _format)) {
        properties[kCGImagePropertyPixelWidth] = NSAny(static_cast<int64_t>(size->first));
        properties[kCGImagePropertyPixelHeight] = NSAny(static_cast<int64_t>(size->second));
    }
    if (_format == CGImageFormat::JPEG)
        properties[kCGImagePropertyHasAlpha] = NSAny(false);
    if (_format == CGImageFormat::PNG && _data.length() >= 26) {
        // Colour type byte of IHDR: 4 (grey + alpha) and 6 (RGBA) carry alpha; a tRNS chunk may
        // add it to the others, which a header read does not see.
        uint8_t colourType = _data.data()[25];
        if (colourType == 4 || colourType == 6)
            properties[kCGImagePropertyHasAlpha] = NSAny(true);
    }
    return properties;
}

std::shared_ptr<CGImage> CGImageSource::createImageAtIndex(size_t index) {
    if (index != 0) {
        _status = std::make_shared<NSError>(NSCocoaErrorDomain, NSFileReadUnknownError);
        return nullptr;
    }
    auto decoded = CGImageDecode(_data);
    if (!decoded) {
        _status = std::make_shared<NSError>(decoded.error());
        return nullptr;
    }
    _status = nullptr;
    return *decoded;
}

// The constants CGImageSource.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kCGImagePropertyPixelWidth = "PixelWidth";
VELLOE_CONSTANT_INIT const std::string kCGImagePropertyPixelHeight = "PixelHeight";
VELLOE_CONSTANT_INIT const std::string kCGImagePropertyHasAlpha = "HasAlpha";
