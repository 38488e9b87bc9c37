/*
 * Decodes GIF and TIFF images from bytes in memory, and reads a TIFF's size or orientation without
 * its pixels. Both decoders open the data through callbacks over a small reader, check the claimed
 * size, work out the output size and the memory needed, and only then allocate their pixel
 * buffers. Rows go from top to bottom into a RowScaler, one RGBA row at a time, and its finish()
 * gives the result. Failures come back as a short text. The libtiff functions are reached through
 * tiffLibrary(), which may be null until openTIFF() has succeeded.
 */
#include "imageio/CGImageDecodeGIFTIFF.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include <gif_lib.h>
#include <tiffio.h>

namespace imageio_detail {

namespace {

// libtiff, with the seven compression libraries it needs, is opened on the first TIFF image
// rather than at every program's start: few runs meet one.
struct TIFFLibrary {
    decltype(&::TIFFClientOpen) TIFFClientOpen = nullptr;
    decltype(&::TIFFClose) TIFFClose = nullptr;
    decltype(&::TIFFGetField) TIFFGetField = nullptr;
    decltype(&::TIFFIsTiled) TIFFIsTiled = nullptr;
    decltype(&::TIFFReadRGBAStrip) TIFFReadRGBAStrip = nullptr;
    decltype(&::TIFFReadRGBATile) TIFFReadRGBATile = nullptr;
    decltype(&::TIFFSetField) TIFFSetField = nullptr;
    decltype(&::TIFFSetErrorHandler) TIFFSetErrorHandler = nullptr;
    decltype(&::TIFFSetWarningHandler) TIFFSetWarningHandler = nullptr;
};

// nullptr when the library cannot be opened: TIFF images then read as damaged ones do.
const TIFFLibrary* tiffLibrary() {
    // Runs once, on the first call. A failure is remembered too, so a missing library is not
    // looked for again. The handle is never closed, which keeps the pointers valid.
    static const TIFFLibrary* const loaded = []() -> const TIFFLibrary* {
    // The library's file name follows its interface: 6 from release 4.5 on.
#if defined(TIFFLIB_AT_LEAST) && TIFFLIB_AT_LEAST(4, 5, 0)
        void* handle = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
#else
        void* handle = dlopen("libtiff.so.5", RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle)
            return nullptr;
        static TIFFLibrary library;
        bool complete = true;
        // Function is deduced from the field, so the cast matches its declared type. One missing
        // symbol leaves complete false, and the whole table is refused rather than handed out with
        // a null entry.
        auto find = [&]<class Function>(Function*& function, const char* name) {
            function = reinterpret_cast<Function*>(dlsym(handle, name));
            complete = complete && function;
        };
        find(library.TIFFClientOpen, "TIFFClientOpen");
        find(library.TIFFClose, "TIFFClose");
        find(library.TIFFGetField, "TIFFGetField");
        find(library.TIFFIsTiled, "TIFFIsTiled");
        find(library.TIFFReadRGBAStrip, "TIFFReadRGBAStrip");
        find(library.TIFFReadRGBATile, "TIFFReadRGBATile");
        find(library.TIFFSetField, "TIFFSetField");
        find(library.TIFFSetErrorHandler, "TIFFSetErrorHandler");
        find(library.TIFFSetWarningHandler, "TIFFSetWarningHandler");
        return complete ? &library : nullptr;
    }();
    return loaded;
}

// ---- GIF: read from memory ----
struct GIFReader {
    const NSData* data;
    size_t offset = 0;
};

// Near the end this gives fewer bytes than asked: with 10 bytes, offset 8 and count 4 it copies
// and returns 2, and the shortfall tells libgif that the data ended. A negative count becomes 0
// first, as it would turn huge when made unsigned.
int readGIFBytes(GifFileType* file, GifByteType* out, int count) {
    auto* reader = static_cast<GIFReader*>(file->UserData);
    const size_t available = reader->data->length() - reader->offset;
    const size_t n = std::min(available, static_cast<size_t>(std::max(count, 0)));
    std::memcpy(out, reader->data->data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

// ---- TIFF: read from memory ----
struct TIFFReader {
    const NSData* data;
    // May lie past the end of the data, because tiffSeek() does not clamp it.
    toff_t offset = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* reader = static_cast<TIFFReader*>(handle);
    // The end test has to come before the subtraction below, which would wrap round for an offset
    // beyond the data.
    if (size <= 0 || reader->offset >= reader->data->length())
        return 0;
    const size_t n =
        std::min(static_cast<size_t>(size), static_cast<size_t>(reader->data->length() - reader->offset));
    std::memcpy(buffer, reader->data->data() + reader->offset, n);
    reader->offset += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
// With 100 bytes, SEEK_END and offset 0 give 100. A position past the end is accepted; reads from
// there give 0 bytes.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<TIFFReader*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = reader->offset;
    else if (whence == SEEK_END)
        base = reader->data->length();
    reader->offset = base + offset;
    return reader->offset;
}
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<TIFFReader*>(handle)->data->length();
}
// 0 says that no mapping is available, so libtiff goes through tiffRead() and tiffSeek().
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {
}

// libtiff reports every odd tag on standard error; a damaged file is an ordinary outcome here.
void quietTIFF(const char*, const char*, va_list) {
}

struct TIFFCloser {
    // The library needs no null test here: a TIFF exists only if openTIFF() found it, and
    // unique_ptr skips the deleter for null.
    void operator()(TIFF* tiff) const { tiffLibrary()->TIFFClose(tiff); }
};

// nullptr for bytes that are no TIFF image, or when the library cannot be opened.
std::unique_ptr<TIFF, TIFFCloser> openTIFF(TIFFReader& reader) {
    const TIFFLibrary* library = tiffLibrary();
    if (!library)
        return nullptr;
    // The handlers apply to libtiff as a whole, not to one file, and are set first because opening
    // can already report errors.
    library->TIFFSetErrorHandler(quietTIFF);
    library->TIFFSetWarningHandler(quietTIFF);
    // The handle points to the caller's reader, which must outlive the result; callers declare the
    // reader first so that it is destroyed last. The m in the mode turns memory mapping off.
    return std::unique_ptr<TIFF, TIFFCloser>(library->TIFFClientOpen(
        "memory", "rm", &reader, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap));
}

} // namespace

DecodeResult decodeGIF(const NSData& data, const DecodeLimits& limits, CGImageDecodeReport& report) {
    GIFReader reader{&data};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, readGIFBytes, &error);
    if (!file)
        return std::string("GIF: ") + GifErrorString(error);
    // Closes the file on every way out. The error texts and the colour map are read from the file,
    // so it must stay open until the row loop is done.
    struct Closer {
        GifFileType* file;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(file, &ignored);
        }
    } closer{file};
    const auto width = static_cast<size_t>(std::max(file->SWidth, 0));
    const auto height = static_cast<size_t>(std::max(file->SHeight, 0));
    report.sourceWidth = width;
    report.sourceHeight = height;
    if (width == 0 || height == 0 || uint64_t(width) * height > limits.maximumSourcePixels)
        return std::string("GIF: bad screen size");
    // Only the records up to the first frame are read: the frames after it are never decoded.
    int transparent = -1;
    // Walks the records up to the first image descriptor. A graphics control extension on the way
    // sets the transparent index, the last one winning; -1 means none and cannot equal a colour
    // index, which is 0 to 255.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(file, &type) != GIF_OK)
            return std::string("GIF: ") + GifErrorString(file->Error);
        if (type == TERMINATE_RECORD_TYPE)
            return std::string("GIF: no frame");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(file, &code, &block) != GIF_OK)
                return std::string("GIF: ") + GifErrorString(file->Error);
            // block[0] is the number of bytes after it, and a graphics control block needs four.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            // The extension has to be read to its end, or the next record would be looked for in
            // the middle of this one.
            while (block) {
                if (DGifGetExtensionNext(file, &block) != GIF_OK)
                    return std::string("GIF: ") + GifErrorString(file->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(file) != GIF_OK)
        return std::string("GIF: ") + GifErrorString(file->Error);
    const GifImageDesc& desc = file->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : file->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0)
        return std::string("GIF: no colour map");
    const auto frameWidth = static_cast<size_t>(desc.Width);
    const auto frameHeight = static_cast<size_t>(desc.Height);
    const auto [outWidth, outHeight] = limits.targetSize(width, height);
    // An interlaced frame gives its rows out of order: its colour indices are held whole.
    const size_t heldLines = desc.Interlace ? frameHeight : 1;
    // Counted in four-byte pixels: the result, two source rows, and the one-byte indices rounded
    // up, so that 10 indices count as (10 + 3) / 4 = 3.
    const uint64_t held =
        uint64_t(outWidth) * outHeight + width * 2 + (uint64_t(frameWidth) * heldLines + 3) / 4;
    if (held > limits.options.pixelBudget)
        return std::string("GIF: too large for the pixel budget");

    std::vector<GifPixelType> indices(frameWidth * heldLines);
    // Without interlacing there is one line buffer, overwritten for each row, and frameY is
    // ignored.
    auto lineAt = [&](size_t frameY) { return indices.data() + (desc.Interlace ? frameY * frameWidth : 0); };
    if (desc.Interlace) {
        // For a height of 10 the passes give rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9. A line that fails here refuses the whole image, unlike in the row loop below.
        static constexpr size_t offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (size_t y = offsets[pass]; y < frameHeight; y += steps[pass])
                if (DGifGetLine(file, lineAt(y), desc.Width) != GIF_OK)
                    return std::string("GIF: ") + GifErrorString(file->Error);
    }
    // The frame on a transparent screen of the logical size, a row at a time.
    RowScaler scaler(width, height, outWidth, outHeight);
    std::vector<uint8_t> row(width * 4);
    for (size_t y = 0; y < height; ++y) {
        // With Top 5, screen row 7 is frame row 2. Rows outside the frame read nothing from the
        // file, so without interlacing each read still meets the next line in order.
        const long frameY = static_cast<long>(y) - desc.Top;
        if (frameY < 0 || frameY >= static_cast<long>(frameHeight)) {
            scaler.addTransparentRow();
            continue;
        }
        GifPixelType* line = lineAt(size_t(frameY));
        if (!desc.Interlace && DGifGetLine(file, line, desc.Width) != GIF_OK)
            break; // a truncated frame: what was read is shown
        // Clears the previous row: pixels skipped below, whether off the screen, transparent or
        // without a colour map entry, stay at alpha 0.
        std::fill(row.begin(), row.end(), 0);
        for (size_t x = 0; x < frameWidth; ++x) {
            const long screenX = desc.Left + static_cast<long>(x);
            if (screenX < 0 || screenX >= static_cast<long>(width))
                continue;
            const int index = line[x];
            if (index == transparent || index >= map->ColorCount)
                continue;
            uint8_t* out = row.data() + size_t(screenX) * 4;
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
            out[3] = 255;
        }
        scaler.addRow(row.data());
    }
    report.peakPixels =
        std::max(report.peakPixels, scaler.peakPixels() + width + (frameWidth * heldLines + 3) / 4);
    return scaler.finish();
}

// Checks the byte order mark and the 42 after it, then searches the first directory for tag
// 0x0112, the orientation. The first such entry decides, even when its value is unusable.
CGImagePropertyOrientation orientationInTIFFStructure(const uint8_t* bytes, size_t length) {
    constexpr auto up = CGImagePropertyOrientation::Up;
    if (length < 8)
        return up;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return up;
    // These readers check no bounds, so each use must follow a length test. Bytes 01 02 give
    // 0x0201 in little-endian (II) data and 0x0102 in big-endian (MM) data.
    auto u16 = [&](uint64_t at) -> uint32_t {
        return little ? bytes[at] | (uint32_t(bytes[at + 1]) << 8)
                      : (uint32_t(bytes[at]) << 8) | bytes[at + 1];
    };
    auto u32 = [&](uint64_t at) -> uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return up;
    // Held in 64 bits so that adding to an offset near the 32-bit maximum cannot wrap and pass the
    // length test.
    const uint64_t directory = u32(4);
    if (directory + 2 > length)
        return up;
    const uint32_t entries = u16(directory);
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: for a directory at 8 they start at 10,
        // 22, 34. The count may claim more than the data holds, so each entry is tested.
        const uint64_t entry = directory + 2 + uint64_t(i) * 12;
        if (entry + 12 > length)
            break;
        if (u16(entry) != 0x0112)
            continue;
        // One SHORT, held in the first two bytes of the value field.
        const uint32_t value = u16(entry + 2) == 3 && u32(entry + 4) >= 1 ? u16(entry + 8) : 0;
        return value >= 1 && value <= 8 ? static_cast<CGImagePropertyOrientation>(value) : up;
    }
    return up;
}

std::optional<std::pair<size_t, size_t>> TIFFPixelSize(const NSData& data) {
    TIFFReader reader{&data};
    auto tiff = openTIFF(reader);
    if (!tiff)
        return std::nullopt;
    // TIFFGetField() is variadic and stores through the pointers, so these must be exactly 32 bits
    // wide.
    uint32_t width = 0, height = 0;
    if (!tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    return std::make_pair(size_t(width), size_t(height));
}

namespace {

// A pixel of libtiff's packed ABGR words (R in the low byte) as RGBA bytes.
void unpackTIFFPixel(uint32_t p, uint8_t* out) {
    const uint8_t a = static_cast<uint8_t>(TIFFGetA(p));
    // Rounded division back to straight alpha: c 64 with a 128 gives (64 * 255 + 64) / 128 = 128.
    // The cap covers a colour above its alpha, and the test for 0 avoids dividing by it.
    const auto unpremultiply = [a](uint32_t c) {
        return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
    };
    // The library premultiplies only images stored with associated alpha; others come with
    // alpha 255, where this changes nothing.
    out[0] = unpremultiply(TIFFGetR(p));
    out[1] = unpremultiply(TIFFGetG(p));
    out[2] = unpremultiply(TIFFGetB(p));
    out[3] = a;
}

} // namespace

DecodeResult decodeTIFF(const NSData& data, const DecodeLimits& limits, CGImageDecodeReport& report) {
    TIFFReader reader{&data};
    auto tiff = openTIFF(reader);
    if (!tiff)
        return std::string("TIFF: cannot open");
    const TIFFLibrary& library = *tiffLibrary();
    uint32_t width = 0, height = 0;
    if (!library.TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !library.TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::string("TIFF: no size");
    report.sourceWidth = width;
    report.sourceHeight = height;
    if (width == 0 || height == 0 || uint64_t(width) * height > limits.maximumSourcePixels)
        return std::string("TIFF: bad size");
    const auto [outWidth, outHeight] = limits.targetSize(width, height);
    // The library would flip some orientations itself, band by band; the pixels are read as
    // stored, and CGImageDecode shows them the way the file asks.
    library.TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The image is read a band at a time: a strip, or a row of tiles. Each band comes with its
    // rows bottom to top.
    const bool tiled = library.TIFFIsTiled(tiff.get()) != 0;
    uint32_t bandWidth = width, bandHeight = 0;
    if (tiled) {
        if (!library.TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &bandWidth) ||
            !library.TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &bandHeight) || bandWidth == 0 ||
            bandHeight == 0)
            return std::string("TIFF: no tile size");
    } else if (!library.TIFFGetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, &bandHeight) || bandHeight == 0 ||
               bandHeight > height) {
        // Without a usable strip height, or with one above the image's, the whole image is one
        // strip.
        bandHeight = height;
    }
    // The tile or strip read (twice: the library decodes it before it converts it) and, for
    // tiles, the band they are put together in.
    const uint64_t piece = uint64_t(bandWidth) * bandHeight * 2;
    // Strips need no second buffer, since the raster is already as wide as the image.
    const uint64_t band = tiled ? uint64_t(width) * bandHeight : 0;
    const uint64_t held = uint64_t(outWidth) * outHeight + piece + band + width * 2;
    if (held > limits.options.pixelBudget)
        return std::string("TIFF: too large for the pixel budget");
    std::vector<uint32_t> raster(size_t(bandWidth) * bandHeight);
    std::vector<uint32_t> tileRow(static_cast<size_t>(band));
    RowScaler scaler(width, height, outWidth, outHeight);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t top = 0; top < height; top += bandHeight) {
        const uint32_t rows = std::min(bandHeight, height - top);
        if (tiled) {
            for (uint32_t left = 0; left < width; left += bandWidth) {
                if (!library.TIFFReadRGBATile(tiff.get(), left, top, raster.data()))
                    return std::string("TIFF: cannot read pixels");
                const uint32_t columns = std::min(bandWidth, width - left);
                // Turns the rows over while placing the tile. At the image's edge libtiff keeps
                // the full tile layout, so the top row is line bandHeight - 1 even in a short
                // band, and columns leaves out the padding.
                for (uint32_t y = 0; y < rows; ++y)
                    std::copy_n(raster.data() + size_t(bandHeight - 1 - y) * bandWidth, columns,
                                tileRow.data() + size_t(y) * width + left);
            }
        } else if (!library.TIFFReadRGBAStrip(tiff.get(), top, raster.data())) {
            return std::string("TIFF: cannot read pixels");
        }
        for (uint32_t y = 0; y < rows; ++y) {
            const uint32_t* words =
                tiled ? tileRow.data() + size_t(y) * width : raster.data() + size_t(rows - 1 - y) * width;
            for (uint32_t x = 0; x < width; ++x)
                unpackTIFFPixel(words[x], row.data() + size_t(x) * 4);
            scaler.addRow(row.data());
        }
    }
    // piece already counts the raster twice, and the lone width is the row buffer.
    report.peakPixels = std::max(report.peakPixels, scaler.peakPixels() + piece + band + width);
    return scaler.finish();
}

} // namespace imageio_detail
