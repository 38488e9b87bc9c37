/*
 * Turns an RGBA image into JPEG or PNG bytes held in memory. A destination keeps one image and its
 * properties until finalize, which shrinks the image if a largest side is set, picks the encoder
 * from the type string and leaves either bytes or an error behind. The two encoders are free
 * functions that return bytes or an error, and they work without a destination. An image must be
 * added before finalize is called; finalize can be repeated, since it starts by dropping the
 * earlier bytes and keeps the added image unchanged.
 */
#include "imageio/CGImageDestination.h"
#include "foundation/ConstantInitialization.h"
#include "imageio/CGImageProcessing.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace {

NSError writeError(const std::string& reason) {
    return NSError(NSCocoaErrorDomain, NSFileWriteUnknownError,
                   NSDictionary{{NSLocalizedDescriptionKey, NSAny("The image could not be written.")},
                                {NSDebugDescriptionErrorKey, NSAny(reason)}});
}

bool usable(const CGImage& image) {
    return image.hasPixels() && image.width() > 0 && image.height() > 0;
}

} // namespace

std::expected<NSData, NSError> CGImageEncodeJPEG(const CGImage& image, double quality) {
    if (!usable(image))
        return std::unexpected(writeError("image without pixels"));
    // A JPEG frame header stores each side in 16 bits. The bound also keeps the casts to int
    // further down in range.
    if (image.width() > 65535 || image.height() > 65535)
        return std::unexpected(writeError("image too large for JPEG"));
    // JPEG has no alpha: lay the pixels over white.
    std::vector<uint8_t> rgb(image.width() * image.height() * 3);
    const auto& rgba = image.rgba();
    for (size_t i = 0, count = image.width() * image.height(); i < count; ++i) {
        unsigned alpha = rgba[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            unsigned value = rgba[i * 4 + c];
            // Integer blend, with 127 added so the division rounds to nearest. Black at alpha 128
            // gives (0 + 255 * 127 + 127) / 255 = 127; alpha 0 gives 255 and alpha 255 gives the
            // value itself.
            rgb[i * 3 + c] = static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
        }
    }
    // std::clamp passes NaN through and lround has no defined result for it, so this test comes
    // first. Infinity takes the default as well, not the best quality.
    if (!std::isfinite(quality))
        quality = 0.85;
    int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    // TurboJPEG accepts 1 to 100, while a quality such as 0.004 rounds to 0 above.
    jpegQuality = std::clamp(jpegQuality, 1, 100);

    tjhandle handle = tjInitCompress();
    if (!handle)
        return std::unexpected(writeError("no JPEG encoder"));
    // A null buffer of size 0 makes TurboJPEG allocate the output itself, so it has to be released
    // with tjFree, on the failing path too.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int result =
        tjCompress2(handle, rgb.data(), static_cast<int>(image.width()), 0, static_cast<int>(image.height()),
                    TJPF_RGB, &buffer, &size, TJSAMP_420, jpegQuality, TJFLAG_ACCURATEDCT);
    if (result != 0) {
        // Copied before tjDestroy, because the text belongs to the handle.
        std::string message = tjGetErrorStr2(handle);
        if (buffer)
            tjFree(buffer);
        tjDestroy(handle);
        return std::unexpected(writeError(message));
    }
    NSData data(std::vector<uint8_t>(buffer, buffer + size));
    tjFree(buffer);
    tjDestroy(handle);
    return data;
}

std::expected<NSData, NSError> CGImageEncodePNG(const CGImage& image) {
    if (!usable(image))
        return std::unexpected(writeError("image without pixels"));
    png_image png;
    // libpng expects the control structure zeroed, with only the version set, before its
    // simplified API is used.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // First pass measures, second writes.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba().data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return std::unexpected(writeError(message));
    }
    // The second call reads size as the room available and replaces it with the bytes written,
    // hence the resize afterwards.
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba().data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return std::unexpected(writeError(message));
    }
    bytes.resize(size);
    return NSData(std::move(bytes));
}

std::shared_ptr<CGImageDestination> CGImageDestination::createWithData(const std::string& type) {
    // finalize encodes every type other than public.jpeg as PNG, so a type admitted here also
    // needs a branch there.
    if (type != "public.jpeg" && type != "public.png")
        return nullptr;
    return std::make_shared<CGImageDestination>(type);
}

// Nothing is checked here: a null image is accepted and reported by finalize.
void CGImageDestination::addImage(std::shared_ptr<CGImage> image, NSDictionary properties) {
    _image = std::move(image);
    _properties = std::move(properties);
}

bool CGImageDestination::finalize() {
    // Cleared before any check, so a failed call leaves no bytes from an earlier success in
    // data().
    _data = NSData();
    if (!_image || !_image->hasPixels()) {
        _status = std::make_shared<NSError>(writeError("no image with pixels"));
        return false;
    }
    // Only this local pointer moves on to the scaled copy. _image keeps its full size, so a later
    // finalize does not scale an already scaled image.
    auto image = _image;
    auto maxPixelSize = NSDictionaryValue(_properties, kCGImageDestinationImageMaxPixelSize).integerValue(0);
    size_t longest = std::max(image->width(), image->height());
    if (maxPixelSize > 0 && longest > static_cast<size_t>(maxPixelSize)) {
        // For 4000 x 3000 and a limit of 1000 the factor is 0.25, giving 1000 x 750.
        double factor = static_cast<double>(maxPixelSize) / static_cast<double>(longest);
        // At least 1, because CGImageCreateByScaling returns null for a zero side: 5000 x 1
        // limited to 100 would otherwise round to a height of 0.
        size_t width = std::max<size_t>(1, static_cast<size_t>(std::lround(image->width() * factor)));
        size_t height = std::max<size_t>(1, static_cast<size_t>(std::lround(image->height() * factor)));
        image = CGImageCreateByScaling(*image, width, height);
        if (!image) {
            _status = std::make_shared<NSError>(writeError("scaling failed"));
            return false;
        }
    }
    std::expected<NSData, NSError> encoded;
    if (_type == "public.jpeg") {
        auto& quality = NSDictionaryValue(_properties, kCGImageDestinationLossyCompressionQuality);
        // A value that is not a number counts as missing and gets the default.
        encoded = CGImageEncodeJPEG(*image, quality.isNumber() ? quality.doubleValue() : 0.85);
    } else {
        encoded = CGImageEncodePNG(*image);
    }
    if (!encoded) {
        _status = std::make_shared<NSError>(encoded.error());
        return false;
    }
    // Drops the error of an earlier failed call, so a null status goes with the new bytes.
    _status = nullptr;
    _data = std::move(*encoded);
    return true;
}

// The constants CGImageDestination.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kCGImageDestinationLossyCompressionQuality =
    "kCGImageDestinationLossyCompressionQuality";
VELLOE_CONSTANT_INIT const std::string kCGImageDestinationImageMaxPixelSize =
    "kCGImageDestinationImageMaxPixelSize";
