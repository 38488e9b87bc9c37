#pragma once
// Small files that claim large pictures, made at test time: a few kilobytes that ask a decoder
// for hundreds of megapixels, or hundreds of frames.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <zlib.h>

namespace crafted {

using Bytes = std::vector<uint8_t>;

inline void put32be(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void put16le(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32le(Bytes& out, uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

inline void pngChunk(Bytes& out, const char* type, const Bytes& data) {
    put32be(out, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A grey PNG of one bit a pixel, all black but a white first row; with `withPixels` false only
// the header (a file that claims the size and holds nothing). `interlaced`: its pixels in the
// seven passes of the interlaced layout.
inline Bytes png1Bit(uint32_t width, uint32_t height, bool withPixels = true, bool interlaced = false) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put32be(header, width);
    put32be(header, height);
    header.insert(header.end(), {1, 0, 0, 0, uint8_t(interlaced ? 1 : 0)});
    pngChunk(out, "IHDR", header);
    if (withPixels) {
        // Each pass: its first row and first column, its steps between rows and columns.
        struct Pass {
            uint32_t row, column, rowStep, columnStep;
        };
        const std::vector<Pass> passes =
            interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                           {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}}
                       : std::vector<Pass>{{0, 0, 1, 1}};
        Bytes raw;
        for (const Pass& pass : passes) {
            const uint32_t columns =
                width > pass.column ? (width - pass.column + pass.columnStep - 1) / pass.columnStep : 0;
            if (columns == 0)
                continue;
            const size_t rowBytes = 1 + (size_t(columns) + 7) / 8;
            for (uint32_t y = pass.row; y < height; y += pass.rowStep) {
                raw.push_back(0); // no filter
                raw.insert(raw.end(), rowBytes - 1, y == 0 ? 0xFF : 0x00);
            }
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(size);
        compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
        packed.resize(size);
        pngChunk(out, "IDAT", packed);
    }
    pngChunk(out, "IEND", {});
    return out;
}

// A JPEG whose frame header is patched to claim width x height (its scan stays that of the
// small picture it was: a truncated, damaged image of the claimed size).
inline Bytes jpegClaiming(Bytes jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF)
            break;
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return jpeg;
}

// A grey 8-bit TIFF of width x height. With `rowsPerStrip` 0: one strip of `stripBytes` bytes
// (far fewer than the size claims). Otherwise strips of that many rows that all point to the
// same bytes, so the file is small and every row can be read.
inline Bytes tiffGrey(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t stripBytes = 64) {
    const uint32_t strips = rowsPerStrip == 0 ? 1 : (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t bytesPerStrip = rowsPerStrip == 0 ? stripBytes : width * rowsPerStrip;
    const uint16_t entries = 9;
    const uint32_t ifd = 8;
    const uint32_t afterIFD = ifd + 2 + entries * 12 + 4;
    const uint32_t offsetsAt = afterIFD;
    const uint32_t countsAt = offsetsAt + (strips > 1 ? strips * 4 : 0);
    const uint32_t pixelsAt = countsAt + (strips > 1 ? strips * 4 : 0);
    Bytes out = {'I', 'I', 42, 0};
    put32le(out, ifd);
    put16le(out, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16le(out, tag);
        put16le(out, type);
        put32le(out, count);
        if (type == 3 && count == 1) {
            put16le(out, value);
            put16le(out, 0);
        } else {
            put32le(out, value);
        }
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, strips, strips > 1 ? offsetsAt : pixelsAt);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip == 0 ? height : rowsPerStrip);
    entry(279, 4, strips, strips > 1 ? countsAt : bytesPerStrip);
    put32le(out, 0);
    if (strips > 1) {
        for (uint32_t i = 0; i < strips; ++i)
            put32le(out, pixelsAt);
        for (uint32_t i = 0; i < strips; ++i)
            put32le(out, bytesPerStrip);
    }
    out.insert(out.end(), bytesPerStrip, 0x80);
    return out;
}

// GIF image data of `count` pixels of one colour index, LZW-coded with 8-bit codes. The table is
// cleared before codes would need 10 bits, which keeps the coder short.
inline Bytes gifPixels(uint8_t index, size_t count) {
    Bytes bytes;
    uint32_t accumulator = 0;
    int bits = 0;
    auto emit = [&](uint32_t code) {
        accumulator |= code << bits;
        bits += 9;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(accumulator));
            accumulator >>= 8;
            bits -= 8;
        }
    };
    const uint32_t clear = 256, end = 257;
    emit(clear);
    uint32_t next = 258;
    // The codes of a run of one index: each code of the table is the run one longer than the one before.
    size_t left = count;
    uint32_t longest = 0; // code for the longest run in the table (0: none yet)
    size_t longestLength = 0;
    while (left > 0) {
        uint32_t code = index;
        size_t length = 1;
        if (longestLength > 0 && longestLength <= left) {
            code = longest;
            length = longestLength;
        }
        emit(code);
        left -= length;
        if (next >= 500) {
            emit(clear);
            next = 258;
            longest = 0;
            longestLength = 0;
        } else {
            // The entry just made: what was emitted and one more of the index.
            longest = next++;
            longestLength = length + 1;
        }
    }
    emit(end);
    if (bits > 0)
        bytes.push_back(static_cast<uint8_t>(accumulator));
    Bytes blocks = {8};
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        blocks.push_back(static_cast<uint8_t>(n));
        blocks.insert(blocks.end(), bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

// A GIF of `frames` frames of width x height: the first red (index 1), the others blue (2).
inline Bytes gifFrames(uint16_t width, uint16_t height, size_t frames) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(out, width);
    put16le(out, height);
    out.insert(out.end(), {0xF7, 0, 0});
    Bytes palette(768, 0);
    palette[3] = 255;     // 1: red
    palette[6 + 2] = 255; // 2: blue
    out.insert(out.end(), palette.begin(), palette.end());
    const Bytes red = gifPixels(1, size_t(width) * height);
    const Bytes blue = frames > 1 ? gifPixels(2, size_t(width) * height) : Bytes{};
    for (size_t frame = 0; frame < frames; ++frame) {
        out.push_back(0x2C);
        put16le(out, 0);
        put16le(out, 0);
        put16le(out, width);
        put16le(out, height);
        out.push_back(0);
        const Bytes& data = frame == 0 ? red : blue;
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

// A one-page PDF of the page box and rotation given, a red square of 10 points at its lower
// left corner and a blue band along its top (`content` replaces them; `mediaBox`, the text of
// the page box's four numbers, replaces the box).
inline Bytes pdfPage(double width, double height, int rotate = 0, std::string content = {},
                     std::string mediaBox = {}) {
    if (content.empty())
        content = "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 0 " + std::to_string(height * 0.9) + " " +
                  std::to_string(width) + " " + std::to_string(height * 0.1) + " re f";
    std::string body = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(body.size());
        body += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    if (mediaBox.empty())
        mediaBox = "0 0 " + std::to_string(width) + " " + std::to_string(height);
    object("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Rotate " + std::to_string(rotate) +
           " /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const size_t xref = body.size();
    body += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        body += line;
    }
    body += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return Bytes(body.begin(), body.end());
}

} // namespace crafted
