#pragma once
// Reading image files. A source recognises PNG, JPEG, GIF, TIFF and HEIC/HEIF by their
// signatures; it decodes PNG (libpng), JPEG (TurboJPEG), the first frame of a GIF (libgif) and
// the first image of a TIFF (libtiff) into RGBA pixels. HEIC is recognised, but its pixels are
// not decoded: createImageAtIndex answers nullptr with status() NSFeatureUnsupportedError.
//
//   auto source = CGImageSource::createWithData(data);
//   if (source && source->count() > 0) auto image = source->createImageAtIndex(0);
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include "quartzcore/CGImage.h"
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

// Keys of copyPropertiesAtIndex (integers).
extern const std::string kCGImagePropertyPixelWidth;
extern const std::string kCGImagePropertyPixelHeight;
extern const std::string kCGImagePropertyHasAlpha; // bool, when known

enum class CGImageFormat { Unknown, PNG, JPEG, GIF, TIFF, HEIC };

// The format of the bytes, by signature only.
CGImageFormat CGImageFormatOfData(const NSData& data);
// "public.png", "public.jpeg", "com.compuserve.gif", "public.tiff", "public.heic"; "" when unknown.
std::string CGImageFormatTypeIdentifier(CGImageFormat format);
// Whether pixels of this format can be decoded here (all but HEIC).
bool CGImageFormatCanDecode(CGImageFormat format);

class CGImageSource : public NSObject {
public:
    // nullptr when the bytes are not a recognised image format.
    [[nodiscard]] static std::shared_ptr<CGImageSource> createWithData(const NSData& data);
    // Reads the file; nullptr when it cannot be read or is not a recognised image.
    [[nodiscard]] static std::shared_ptr<CGImageSource> createWithURL(const NSURL& fileURL);

    CGImageFormat format() const { return _format; }
    // The type identifier of the format ("public.png").
    std::string type() const { return CGImageFormatTypeIdentifier(_format); }
    // Images in the source: 1 for a recognised file (only the first frame of a GIF counts here).
    size_t count() const { return 1; }
    // Pixel width and height (when the header gives them) and whether the format has alpha.
    // Empty for an index other than 0.
    NSDictionary copyPropertiesAtIndex(size_t index) const;
    // Decodes the image; nullptr for an index other than 0, a format that cannot be decoded, or
    // damaged data (status() says why).
    std::shared_ptr<CGImage> createImageAtIndex(size_t index);
    // nullptr while nothing failed; else the error of the last failed decode.
    std::shared_ptr<NSError> status() const { return _status; }
    const NSData& data() const { return _data; }

    CGImageSource(NSData data, CGImageFormat format) : _data(std::move(data)), _format(format) {}

private:
    NSData _data;
    CGImageFormat _format;
    std::shared_ptr<NSError> _status;
};

// Decodes PNG, JPEG, GIF or TIFF bytes into RGBA pixels. NSFeatureUnsupportedError for a recognised format
// that cannot be decoded here, NSFileReadCorruptFileError for bytes that are not a readable image.
[[nodiscard]] std::expected<std::shared_ptr<CGImage>, NSError> CGImageDecode(const NSData& data);
