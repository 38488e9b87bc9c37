#pragma once
// Pictures as cameras and print programs write them, made at test time by the reference
// libraries (libjpeg and libtiff): JPEGs with an Exif orientation, CMYK and YCCK JPEGs with or
// without the "Adobe" segment that marks their samples inverted, and TIFFs with an orientation.
//
// The test target links libjpeg and libtiff (pkg-config libjpeg, libtiff-4).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

namespace reference {

using Bytes = std::vector<uint8_t>;

// An Exif segment's payload holding one orientation (1-8) in its first directory.
inline Bytes exifOrientation(uint16_t orientation, bool bigEndian = false) {
    Bytes out{'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](uint16_t v) {
        out.push_back(uint8_t(bigEndian ? v >> 8 : v));
        out.push_back(uint8_t(bigEndian ? v : v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(bigEndian ? v >> 16 : v));
        u16(uint16_t(bigEndian ? v : v >> 16));
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);
    u16(2); // a resolution unit first, as cameras write it, then the orientation
    u16(0x0128), u16(3), u32(1), u16(2), u16(0);
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    u32(0);
    return out;
}

enum class Ink {
    None, // RGB samples
    CMYK, // four components stored as given
    YCCK, // four components the encoder turns into YCCK
};

struct JPEGOptions {
    Ink ink = Ink::None;
    bool adobeSegment = true; // four components: whether the "Adobe" segment is written
    uint16_t orientation = 0; // 0: no Exif segment
    bool bigEndianExif = false;
};

// A JPEG of width x height pixels of `samples` (3 a pixel for RGB, 4 for CMYK and YCCK, as
// stored), quality 100 and no subsampling so that colours survive.
inline Bytes jpeg(int width, int height, const Bytes& samples, JPEGOptions options = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    const bool four = options.ink != Ink::None;
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = four ? 4 : 3;
    info.in_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (four) {
        jpeg_set_colorspace(&info, options.ink == Ink::YCCK ? JCS_YCCK : JCS_CMYK);
        info.write_Adobe_marker = options.adobeSegment ? TRUE : FALSE;
    }
    jpeg_set_quality(&info, 100, TRUE);
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    if (options.orientation != 0) {
        const Bytes exif = exifOrientation(options.orientation, options.bigEndianExif);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    const size_t rowBytes = size_t(width) * size_t(info.input_components);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(samples.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// A TIFF of RGBA pixels with the orientation tag (1-8), in strips of `rowsPerStrip` rows.
inline Bytes tiff(uint32_t width, uint32_t height, const Bytes& rgba, uint16_t orientation,
                  uint32_t rowsPerStrip = 8) {
    char path[] = "/tmp/velloe-reference-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    if (TIFF* out = TIFFOpen(path, "w")) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0; y < height; ++y)
            TIFFWriteScanline(out, const_cast<uint8_t*>(rgba.data() + size_t(y) * width * 4), y, 0);
        TIFFClose(out);
    }
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

// A stored picture whose orientation shows: width x height, blue with a red block of a quarter
// of the height in its stored top-left corner. `channels` 3 (RGB) or 4 (RGBA).
inline Bytes cornerMarked(int width, int height, int channels) {
    Bytes out;
    const int block = height / 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool red = x < block && y < block;
            out.push_back(red ? 255 : 0);
            out.push_back(0);
            out.push_back(red ? 0 : 255);
            if (channels == 4)
                out.push_back(255);
        }
    }
    return out;
}

} // namespace reference
