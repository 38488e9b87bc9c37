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
#include "imageio/CGImageProcessing.h"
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
// JPEG and TIFF: the CGImagePropertyOrientation the file asks for (1 when it asks none). The pixel
// width and height are those stored; CGImagePixelSizeOfSource gives the size shown.
extern const std::string kCGImagePropertyOrientation;

enum class CGImageFormat { Unknown, PNG, JPEG, GIF, TIFF, HEIC };

// The format of the bytes, by signature only.
CGImageFormat CGImageFormatOfData(const NSData& data);
// "public.png", "public.jpeg", "com.compuserve.gif", "public.tiff", "public.heic"; "" when unknown.
std::string CGImageFormatTypeIdentifier(CGImageFormat format);
// Whether pixels of this format can be decoded here (all but HEIC).
bool CGImageFormatCanDecode(CGImageFormat format);

// The most pixels one decode holds at once: its working rows, what the library holds for it,
// and its result. The result takes at most half; an image that cannot be decoded within it even
// at the size asked for is refused as an unreadable one.
inline constexpr uint64_t kCGImageDecodePixelBudget = 16'000'000;

// The size an image is decoded at: shrunk (never enlarged, its aspect kept) to be no wider than
// maximumWidth and no taller than maximumHeight (0: no bound), and to fit the budget.
struct CGImageDecodeOptions {
    size_t maximumWidth = 0;
    size_t maximumHeight = 0;
    uint64_t pixelBudget = kCGImageDecodePixelBudget;
};

// What a decode found and cost.
struct CGImageDecodeReport {
    size_t sourceWidth = 0, sourceHeight = 0; // the size the file gives
    uint64_t peakPixels = 0;                  // the most pixels held at once, by this count
};

class CGImageSource : public NSObject {
public:
    // nullptr when the bytes are not a recognised image format.
    [[nodiscard]] static std::shared_ptr<CGImageSource> createWithData(const NSData& data);
    // Reads the file; nullptr when it cannot be read, is not a plain file, is larger than
    // kCGImageSourceMaximumFileBytes (its size is checked before anything is read) or is not a
    // recognised image.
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
    std::shared_ptr<CGImage> createImageAtIndex(size_t index, const CGImageDecodeOptions& options = {});
    // nullptr while nothing failed; else the error of the last failed decode.
    std::shared_ptr<NSError> status() const { return _status; }
    const NSData& data() const { return _data; }

    CGImageSource(NSData data, CGImageFormat format) : _data(std::move(data)), _format(format) {}

private:
    NSData _data;
    CGImageFormat _format;
    std::shared_ptr<NSError> _status;
};

// The orientation a JPEG's Exif segment or a TIFF's first directory asks for; Up for other bytes.
CGImagePropertyOrientation CGImageOrientationOfData(const NSData& data);

// Decodes PNG, JPEG, GIF or TIFF bytes into RGBA pixels, the right way up: the orientation the file
// asks for is applied, and the bounds of the options and the sizes of the report are those of the
// picture shown. CMYK and YCCK JPEGs are shown through the complement of their inks.
// NSFeatureUnsupportedError for a recognised format that cannot be decoded here, NSFileReadCorruptFileError
// for bytes that are not a readable image or an image that does not fit the budget. Pixels are decoded at the
// size asked for, row by row where the format allows it (JPEG at a reduced scale, PNG and GIF by rows, TIFF
// by strips or tiles), so a file that claims a large size costs what is shown.
[[nodiscard]] std::expected<std::shared_ptr<CGImage>, NSError>
CGImageDecode(const NSData& data, const CGImageDecodeOptions& options = {},
              CGImageDecodeReport* report = nullptr);

// Files larger than this are not read for their pixels (an image source of one answers nullptr).
inline constexpr uint64_t kCGImageSourceMaximumFileBytes = 100'000'000;

// The bytes of an image file: a plain file (a link to one is followed) whose size, checked
// before anything is read, is at most kCGImageSourceMaximumFileBytes. With `prefix` > 0 only
// that many first bytes are read (a header). nullopt for anything else (a folder, a device, a
// pipe, a file too large or unreadable).
[[nodiscard]] std::optional<NSData> CGImageSourceReadFile(const NSURL& fileURL, size_t prefix = 0);
