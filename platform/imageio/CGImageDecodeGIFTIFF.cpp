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
    decltype(&::TIFFReadRGBAImageOriented) TIFFReadRGBAImageOriented = nullptr;
    decltype(&::TIFFSetErrorHandler) TIFFSetErrorHandler = nullptr;
    decltype(&::TIFFSetWarningHandler) TIFFSetWarningHandler = nullptr;
};

// nullptr when the library cannot be opened: TIFF images then read as damaged ones do.
const TIFFLibrary* tiffLibrary() {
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
        auto find = [&]<class Function>(Function*& function, const char* name) {
            function = reinterpret_cast<Function*>(dlsym(handle, name));
            complete = complete && function;
        };
        find(library.TIFFClientOpen, "TIFFClientOpen");
        find(library.TIFFClose, "TIFFClose");
        find(library.TIFFGetField, "TIFFGetField");
        find(library.TIFFReadRGBAImageOriented, "TIFFReadRGBAImageOriented");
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
    toff_t offset = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* reader = static_cast<TIFFReader*>(handle);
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
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {
}

// libtiff reports every odd tag on standard error; a damaged file is an ordinary outcome here.
void quietTIFF(const char*, const char*, va_list) {
}

struct TIFFCloser {
    void operator()(TIFF* tiff) const { tiffLibrary()->TIFFClose(tiff); }
};

// nullptr for bytes that are no TIFF image, or when the library cannot be opened.
std::unique_ptr<TIFF, TIFFCloser> openTIFF(TIFFReader& reader) {
    const TIFFLibrary* library = tiffLibrary();
    if (!library)
        return nullptr;
    library->TIFFSetErrorHandler(quietTIFF);
    library->TIFFSetWarningHandler(quietTIFF);
    return std::unique_ptr<TIFF, TIFFCloser>(library->TIFFClientOpen(
        "memory", "rm", &reader, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap));
}

} // namespace

DecodeResult decodeGIF(const NSData& data, uint64_t maximumPixelCount) {
    GIFReader reader{&data};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, readGIFBytes, &error);
    if (!file)
        return std::string("GIF: ") + GifErrorString(error);
    struct Closer {
        GifFileType* file;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(file, &ignored);
        }
    } closer{file};
    const auto width = static_cast<uint64_t>(std::max(file->SWidth, 0));
    const auto height = static_cast<uint64_t>(std::max(file->SHeight, 0));
    if (width == 0 || height == 0 || width * height > maximumPixelCount)
        return std::string("GIF: bad screen size");
    // The whole file is read (the library has no call for one frame); frames past the first are
    // kept only until the close.
    if (DGifSlurp(file) != GIF_OK && file->ImageCount == 0)
        return std::string("GIF: ") + GifErrorString(file->Error);
    if (file->ImageCount < 1)
        return std::string("GIF: no frame");
    const SavedImage& frame = file->SavedImages[0];
    const GifImageDesc& desc = frame.ImageDesc;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : file->SColorMap;
    if (!map || !frame.RasterBits)
        return std::string("GIF: no colour map");
    int transparent = -1;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(file, 0, &control) == GIF_OK)
        transparent = control.TransparentColor;

    // The frame on a transparent screen of the logical size.
    std::vector<uint8_t> rgba(width * height * 4, 0);
    for (int y = 0; y < desc.Height; ++y) {
        const long screenY = desc.Top + y;
        if (screenY < 0 || screenY >= static_cast<long>(height))
            continue;
        for (int x = 0; x < desc.Width; ++x) {
            const long screenX = desc.Left + x;
            if (screenX < 0 || screenX >= static_cast<long>(width))
                continue;
            const int index = frame.RasterBits[static_cast<size_t>(y) * desc.Width + x];
            if (index == transparent || index >= map->ColorCount)
                continue;
            uint8_t* out =
                rgba.data() + (static_cast<size_t>(screenY) * width + static_cast<size_t>(screenX)) * 4;
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
            out[3] = 255;
        }
    }
    return CGImage::make(width, height, std::move(rgba));
}

std::optional<std::pair<size_t, size_t>> TIFFPixelSize(const NSData& data) {
    TIFFReader reader{&data};
    auto tiff = openTIFF(reader);
    if (!tiff)
        return std::nullopt;
    uint32_t width = 0, height = 0;
    if (!tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    return std::make_pair(size_t(width), size_t(height));
}

DecodeResult decodeTIFF(const NSData& data, uint64_t maximumPixelCount) {
    TIFFReader reader{&data};
    auto tiff = openTIFF(reader);
    if (!tiff)
        return std::string("TIFF: cannot open");
    uint32_t width = 0, height = 0;
    if (!tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !tiffLibrary()->TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::string("TIFF: no size");
    if (width == 0 || height == 0 || uint64_t(width) * height > maximumPixelCount)
        return std::string("TIFF: bad size");
    // Packed ABGR words (R in the low byte, as bytes R, G, B, A), rows top to bottom.
    std::vector<uint32_t> raster(size_t(width) * height);
    if (!tiffLibrary()->TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(),
                                                  ORIENTATION_TOPLEFT, 0))
        return std::string("TIFF: cannot read pixels");
    std::vector<uint8_t> rgba(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        const uint8_t a = static_cast<uint8_t>(TIFFGetA(p));
        const auto unpremultiply = [a](uint32_t c) {
            return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
        };
        // The library premultiplies only images stored with associated alpha; others come with
        // alpha 255, where this changes nothing.
        rgba[i * 4 + 0] = unpremultiply(TIFFGetR(p));
        rgba[i * 4 + 1] = unpremultiply(TIFFGetG(p));
        rgba[i * 4 + 2] = unpremultiply(TIFFGetB(p));
        rgba[i * 4 + 3] = a;
    }
    return CGImage::make(width, height, std::move(rgba));
}

} // namespace imageio_detail
