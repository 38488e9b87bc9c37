#include "imageio/CGImageSource.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSPlainFile.h"
#include "imageio/CGImageDecodeGIFTIFF.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageRowScaler.h"
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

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

// Images of more pixels than this are refused whatever size they are asked for: going through
// every row of such a file costs seconds even when little of it is held.
constexpr uint64_t kMaximumPixelCount = 100'000'000;

using imageio_detail::DecodeLimits;
using imageio_detail::RowScaler;

// ---- PNG: row by row into the scaler ----

struct PNGReader {
    const NSData* data;
    size_t offset = 0;
};

void readPNGBytes(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<PNGReader*>(png_get_io_ptr(png));
    if (reader->data->length() - reader->offset < count)
        png_error(png, "truncated file");
    std::memcpy(out, reader->data->data() + reader->offset, count);
    reader->offset += count;
}

void failPNG(png_structp png, png_const_charp message) {
    auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
    if (reason)
        *reason = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void quietPNG(png_structp, png_const_charp) {
}

// Everything a PNG decode holds, outside the function that may jump out of libpng, so that
// nothing with a destructor lives in the frame a jump leaves.
struct PNGDecode {
    PNGDecode(const NSData& data, const CGImageDecodeOptions& options, CGImageDecodeReport& report)
        : options(options), report(&report), reader{&data} {}
    CGImageDecodeOptions options;
    CGImageDecodeReport* report;
    PNGReader reader;
    std::string reason;
    std::vector<uint8_t> rows; // one row
    std::vector<uint8_t> grid; // of an interlaced file, the pixels of the passes read
    std::optional<RowScaler> scaler;
};

// An interlaced file gives its pixels in seven passes over the whole image, each a finer grid
// (every 8th pixel both ways, then every 4th, 2nd, and all). It is read only up to the coarsest
// grid that still has the pixels shown, coarser while that grid would not fit the budget beside
// the result, and only that grid is held: a picture too large to hold whole is shown from its
// first passes, never refused for its size.
bool readInterlacedPNG(PNGDecode& decode, png_structp png, png_uint_32 width, png_uint_32 height,
                       size_t outWidth, size_t outHeight) {
    const uint64_t output = uint64_t(outWidth) * outHeight;
    auto gridSide = [](png_uint_32 side, png_uint_32 s) { return size_t((side + s - 1) / s); };
    auto gridPixels = [&](png_uint_32 s) { return uint64_t(gridSide(width, s)) * gridSide(height, s); };
    png_uint_32 step = 8;
    while (step > 1 && (gridSide(width, step) < outWidth || gridSide(height, step) < outHeight))
        step /= 2;
    while (step < 8 && output + gridPixels(step) + width > decode.options.pixelBudget)
        step *= 2;
    if (output + gridPixels(step) + width > decode.options.pixelBudget) {
        decode.reason = "image too large for the pixel budget";
        return false;
    }
    const size_t gridWidth = gridSide(width, step), gridHeight = gridSide(height, step);
    decode.grid.assign(gridWidth * gridHeight * 4, 0);
    // The last pass that holds pixels of the grid of every `step`th pixel.
    const int lastPass = step == 8 ? 0 : step == 4 ? 2 : step == 2 ? 4 : 6;
    for (int pass = 0; pass <= lastPass; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0)
            continue; // the library skips a pass of no pixels
        const png_uint_32 x0 = PNG_PASS_START_COL(pass), dx = 1u << PNG_PASS_COL_SHIFT(pass);
        const png_uint_32 y0 = PNG_PASS_START_ROW(pass), dy = 1u << PNG_PASS_ROW_SHIFT(pass);
        for (png_uint_32 row = 0; row < rows; ++row) {
            png_read_row(png, decode.rows.data(), nullptr);
            const png_uint_32 y = y0 + row * dy;
            if (y % step != 0)
                continue;
            uint8_t* line = decode.grid.data() + size_t(y / step) * gridWidth * 4;
            for (png_uint_32 column = 0; column < columns; ++column) {
                const png_uint_32 x = x0 + column * dx;
                if (x % step == 0)
                    std::memcpy(line + size_t(x / step) * 4, decode.rows.data() + size_t(column) * 4, 4);
            }
        }
    }
    decode.scaler.emplace(gridWidth, gridHeight, outWidth, outHeight);
    for (size_t y = 0; y < gridHeight; ++y)
        decode.scaler->addRow(decode.grid.data() + y * gridWidth * 4);
    decode.report->peakPixels = std::max<uint64_t>(
        decode.report->peakPixels, decode.scaler->peakPixels() + gridWidth * gridHeight + width);
    return true;
}

// false with `decode.reason` set when the file cannot be read within the budget.
bool runPNGDecode(PNGDecode& decode, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &decode.reader, readPNGBytes);
    png_set_user_limits(png, 1'000'000, 1'000'000);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    decode.report->sourceWidth = width;
    decode.report->sourceHeight = height;
    if (width == 0 || height == 0 || uint64_t(width) * height > kMaximumPixelCount) {
        decode.reason = "image too large";
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        decode.reason = "unexpected row layout";
        return false;
    }
    const auto [outWidth, outHeight] = DecodeLimits{decode.options}.targetSize(width, height);
    decode.rows.resize(size_t(width) * 4);
    if (interlaced)
        return readInterlacedPNG(decode, png, width, height, outWidth, outHeight);
    const uint64_t held = uint64_t(outWidth) * outHeight + uint64_t(width) * 3;
    if (held > decode.options.pixelBudget) {
        decode.reason = "image too large for the pixel budget";
        return false;
    }
    decode.scaler.emplace(width, height, outWidth, outHeight);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, decode.rows.data(), nullptr);
        decode.scaler->addRow(decode.rows.data());
    }
    decode.report->peakPixels =
        std::max<uint64_t>(decode.report->peakPixels, decode.scaler->peakPixels() + width);
    return true;
}

std::expected<std::shared_ptr<CGImage>, NSError>
decodePNG(const NSData& data, const CGImageDecodeOptions& options, CGImageDecodeReport& report) {
    PNGDecode decode(data, options, report);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode.reason, failPNG, quietPNG);
    if (!png)
        return std::unexpected(corruptError("no PNG decoder"));
    png_infop info = png_create_info_struct(png);
    const bool decoded = info && runPNGDecode(decode, png, info);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!decoded)
        return std::unexpected(corruptError(decode.reason.empty() ? "damaged PNG" : decode.reason));
    return decode.scaler->finish();
}

// ---- JPEG: decoded at the smallest scale of the library at least the size shown ----

// What the segments before a JPEG's first scan say about how to read and show it.
struct JPEGMarkers {
    // Progressive (or another kind of frame that keeps the whole image's coefficients).
    bool holdsWholeImage = false;
    // An "Adobe" segment: four-component samples are stored inverted (0 is full ink).
    bool adobe = false;
    CGImagePropertyOrientation orientation = CGImagePropertyOrientation::Up;
};

JPEGMarkers readJPEGMarkers(const NSData& data) {
    JPEGMarkers markers;
    const uint8_t* bytes = data.data();
    const size_t length = data.length();
    bool frameSeen = false, exifSeen = false;
    size_t at = 2;
    while (at + 4 <= length) {
        if (bytes[at] != 0xFF)
            break;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break; // the scan (or the end) follows: nothing more is said about the image
        const size_t segment = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (segment < 2)
            break;
        const uint8_t* payload = bytes + at + 4;
        const size_t payloadLength = std::min(segment - 2, length - at - 4);
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !frameSeen) {
            // Baseline and extended sequential frames are decoded a band of rows at a time.
            frameSeen = true;
            markers.holdsWholeImage = marker != 0xC0 && marker != 0xC1;
        } else if (marker == 0xE1 && !exifSeen && payloadLength >= 6 &&
                   std::memcmp(payload, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            markers.orientation = imageio_detail::orientationInTIFFStructure(payload + 6, payloadLength - 6);
        } else if (marker == 0xEE && payloadLength >= 5 && std::memcmp(payload, "Adobe", 5) == 0) {
            markers.adobe = true;
        }
        at += 2 + segment;
    }
    return markers;
}

// CMYK samples as the decoder gives them, turned into RGBA in place. The picture is shown by the
// plain complement of its inks: what an ink covers is taken away from white, black from all three.
void convertCMYKToRGBA(std::vector<uint8_t>& pixels, bool inverted) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Each sample as the light left (255 - ink), the form inverted files store.
        uint32_t c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[i] = uint8_t((c * k + 127) / 255);
        pixels[i + 1] = uint8_t((m * k + 127) / 255);
        pixels[i + 2] = uint8_t((y * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

std::expected<std::shared_ptr<CGImage>, NSError>
decodeJPEG(const NSData& data, const CGImageDecodeOptions& options, CGImageDecodeReport& report) {
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::unexpected(corruptError("no JPEG decoder"));
    struct Closer {
        tjhandle handle;
        ~Closer() { tjDestroy(handle); }
    } closer{handle};
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = const_cast<unsigned char*>(data.data());
    auto size = static_cast<unsigned long>(data.length());
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::unexpected(corruptError(tjGetErrorStr2(handle)));
    if (width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaximumPixelCount) {
        return std::unexpected(corruptError("bad image size"));
    }
    report.sourceWidth = size_t(width);
    report.sourceHeight = size_t(height);
    const auto [outWidth, outHeight] = DecodeLimits{options}.targetSize(size_t(width), size_t(height));
    // The smallest scale the library offers that is still at least the size asked for, then
    // scaled down to it; when that does not fit the budget, the largest scale below it, as is.
    // A progressive file's coefficients (two bytes a sample) are held whole by the library.
    const JPEGMarkers markers = readJPEGMarkers(data);
    const uint64_t coefficients = markers.holdsWholeImage ? uint64_t(width) * uint64_t(height) * 3 / 4 : 0;
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    int scaledWidth = 0, scaledHeight = 0;
    uint64_t held = 0;
    auto consider = [&](int w, int h, bool above) {
        const uint64_t pixels = uint64_t(w) * uint64_t(h);
        const uint64_t cost = pixels + coefficients + (above ? uint64_t(outWidth) * outHeight : 0);
        if (cost > options.pixelBudget)
            return;
        const bool better = scaledWidth == 0 || (above ? pixels < uint64_t(scaledWidth) * scaledHeight
                                                       : pixels > uint64_t(scaledWidth) * scaledHeight);
        if (better) {
            scaledWidth = w;
            scaledHeight = h;
            held = cost;
        }
    };
    for (int pass = 0; pass < 2 && scaledWidth == 0; ++pass) {
        for (int i = 0; factors && i < factorCount; ++i) {
            const int w = TJSCALED(width, factors[i]);
            const int h = TJSCALED(height, factors[i]);
            const bool above = size_t(w) >= outWidth && size_t(h) >= outHeight;
            if (w > width || h > height || w <= 0 || h <= 0 || above != (pass == 0))
                continue;
            consider(w, h, above);
        }
    }
    if (scaledWidth == 0)
        return std::unexpected(corruptError("image too large for the pixel budget"));
    std::vector<uint8_t> pixels(size_t(scaledWidth) * size_t(scaledHeight) * 4);
    // The library gives CMYK and YCCK files only as CMYK samples (four bytes a pixel, as RGBA).
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    int result = tjDecompress2(handle, bytes, size, pixels.data(), scaledWidth, 0, scaledHeight,
                               cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_ACCURATEDCT);
    // A warning (a truncated but readable file) still gives pixels; an error does not.
    if (result != 0 && tjGetErrorCode(handle) == TJERR_FATAL)
        return std::unexpected(corruptError(tjGetErrorStr2(handle)));
    if (cmyk)
        convertCMYKToRGBA(pixels, markers.adobe);
    report.peakPixels = std::max(report.peakPixels, held);
    auto image = CGImage::make(size_t(scaledWidth), size_t(scaledHeight), std::move(pixels));
    if (size_t(scaledWidth) <= outWidth && size_t(scaledHeight) <= outHeight)
        return image;
    return CGImageCreateByScaling(*image, outWidth, outHeight);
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

namespace {

std::expected<std::shared_ptr<CGImage>, NSError> decodeAsStored(const NSData& data, CGImageFormat format,
                                                                const CGImageDecodeOptions& options,
                                                                CGImageDecodeReport& into) {
    switch (format) {
    case CGImageFormat::PNG:
        return decodePNG(data, options, into);
    case CGImageFormat::JPEG:
        return decodeJPEG(data, options, into);
    case CGImageFormat::GIF:
    case CGImageFormat::TIFF: {
        const DecodeLimits limits{options, kMaximumPixelCount};
        auto result = format == CGImageFormat::GIF ? imageio_detail::decodeGIF(data, limits, into)
                                                   : imageio_detail::decodeTIFF(data, limits, into);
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

} // namespace

CGImagePropertyOrientation CGImageOrientationOfData(const NSData& data) {
    switch (CGImageFormatOfData(data)) {
    case CGImageFormat::JPEG:
        return readJPEGMarkers(data).orientation;
    case CGImageFormat::TIFF:
        return imageio_detail::orientationInTIFFStructure(data.data(), data.length());
    default:
        return CGImagePropertyOrientation::Up;
    }
}

std::expected<std::shared_ptr<CGImage>, NSError>
CGImageDecode(const NSData& data, const CGImageDecodeOptions& options, CGImageDecodeReport* report) {
    CGImageDecodeReport ignored;
    CGImageDecodeReport& into = report ? *report : ignored;
    into = {};
    const CGImageFormat format = CGImageFormatOfData(data);
    // The bounds are those of the picture shown; a picture turned a quarter is decoded within
    // them swapped, then turned.
    const CGImagePropertyOrientation orientation = CGImageOrientationOfData(data);
    const bool swaps = CGImageOrientationSwapsSides(orientation);
    CGImageDecodeOptions stored = options;
    if (swaps)
        std::swap(stored.maximumWidth, stored.maximumHeight);
    auto decoded = decodeAsStored(data, format, stored, into);
    if (!decoded || orientation == CGImagePropertyOrientation::Up)
        return decoded;
    if (swaps)
        std::swap(into.sourceWidth, into.sourceHeight);
    auto shown = CGImageCreateByOrienting(**decoded, orientation);
    if (!shown)
        return std::unexpected(corruptError("no pixels"));
    // The turned copy is made beside the decoded pixels.
    into.peakPixels = std::max<uint64_t>(into.peakPixels, uint64_t(shown->width()) * shown->height() * 2);
    return shown;
}

std::shared_ptr<CGImageSource> CGImageSource::createWithData(const NSData& data) {
    auto format = CGImageFormatOfData(data);
    if (format == CGImageFormat::Unknown)
        return nullptr;
    return std::make_shared<CGImageSource>(data, format);
}

std::optional<NSData> CGImageSourceReadFile(const NSURL& fileURL, size_t prefix) {
    if (!fileURL.isFileURL())
        return std::nullopt;
    auto file = NSPlainFile::open(fileURL.path(), {.maximumLength = kCGImageSourceMaximumFileBytes});
    if (!file)
        return std::nullopt;
    auto data = file->data(prefix);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

std::shared_ptr<CGImageSource> CGImageSource::createWithURL(const NSURL& fileURL) {
    auto data = CGImageSourceReadFile(fileURL);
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
    if (_format == CGImageFormat::JPEG || _format == CGImageFormat::TIFF)
        properties[kCGImagePropertyOrientation] =
            NSAny(static_cast<int64_t>(CGImageOrientationOfData(_data)));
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

std::shared_ptr<CGImage> CGImageSource::createImageAtIndex(size_t index,
                                                           const CGImageDecodeOptions& options) {
    if (index != 0) {
        _status = std::make_shared<NSError>(NSCocoaErrorDomain, NSFileReadUnknownError);
        return nullptr;
    }
    auto decoded = CGImageDecode(_data, options);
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
VELLOE_CONSTANT_INIT const std::string kCGImagePropertyOrientation = "Orientation";
