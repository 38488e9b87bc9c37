/*
 * Reads the size and component count from each JPEG's frame header, then assembles a PDF in one
 * string, with one page per image. All headers are read before any output is built, so a bad image
 * fails the whole call. Objects are appended in ascending number order while their byte offsets
 * are recorded, because the cross-reference table at the end needs them.
 */
#include "imageio/CGPDFWriter.h"
#include <cstdio>
#include <string>

namespace {
NSError writerError(const std::string& description) {
    return NSError::withDescription(NSCocoaErrorDomain, NSFileWriteUnknownError, description);
}

// Two decimals, so 595.276 becomes "595.28"; PDF numbers allow no exponent, which %.2f never
// produces.
std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}
} // namespace

std::expected<CGJPEGFrameInfo, NSError> CGJPEGReadFrameInfo(const NSData& jpeg) {
    const auto& b = jpeg.bytes;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::unexpected(writerError("The data is not a JPEG image."));
    // Starts just past the two-byte start marker; from here i stands on the 0xFF of a segment.
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF)
            return std::unexpected(writerError("The JPEG image is damaged."));
        const uint8_t marker = b[i + 1];
        // Extra 0xFF bytes may pad the space before a marker, so this moves on one byte at a time.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break; // end of image or start of scan before a frame
        // Big-endian, and it counts its own two bytes but not the marker. Bytes FF E0 00 10 at i =
        // 2 give 16, so the next segment starts at 2 + 2 + 16 = 20.
        const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size())
            return std::unexpected(writerError("The JPEG image is damaged."));
        // C4, C8 and CC lie in the same range but are Huffman tables, a reserved code and
        // arithmetic conditioning, not frames.
        const bool frame =
            (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Together with the bounds check above, 8 guarantees that b[i + 9], the last byte read
            // below, exists.
            if (length < 8)
                return std::unexpected(writerError("The JPEG image is damaged."));
            CGJPEGFrameInfo info;
            info.height = (uint32_t(b[i + 5]) << 8) | b[i + 6];
            info.width = (uint32_t(b[i + 7]) << 8) | b[i + 8];
            info.components = b[i + 9];
            if (info.width == 0 || info.height == 0 ||
                (info.components != 1 && info.components != 3 && info.components != 4))
                return std::unexpected(writerError("The JPEG image has an unsupported frame."));
            return info;
        }
        i += 2 + length;
    }
    return std::unexpected(writerError("The JPEG image has no frame header."));
}

std::expected<NSData, NSError> CGPDFDocumentDataWithJPEGPages(const std::vector<CGPDFJPEGPage>& pages) {
    if (pages.empty())
        return std::unexpected(writerError("A PDF document needs at least one page."));
    std::vector<CGJPEGFrameInfo> infos;
    for (const auto& page : pages) {
        auto info = CGJPEGReadFrameInfo(page.jpeg);
        if (!info)
            return std::unexpected(info.error());
        infos.push_back(*info);
    }
    // Objects: 1 catalog, 2 page tree, then per page: page, content stream, image.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    // Must run right before an object's body is appended, since the current output size becomes
    // its offset. Numbers start at 1, the vector at 0.
    auto begin = [&](size_t number) {
        if (offsets.size() < number)
            offsets.resize(number);
        offsets[number - 1] = out.size();
        out += std::to_string(number) + " 0 obj\n";
    };
    const size_t count = pages.size();
    begin(1);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin(2);
    out += "<< /Type /Pages /Count " + std::to_string(count) + " /Kids [";
    for (size_t p = 0; p < count; ++p)
        out += " " + std::to_string(3 + 3 * p) + " 0 R";
    out += " ] >>\nendobj\n";
    for (size_t p = 0; p < count; ++p) {
        // Page 0 gets objects 3, 4 and 5, page 1 gets 6, 7 and 8; the /Kids list uses the same
        // formula.
        const size_t pageObject = 3 + 3 * p, contentObject = pageObject + 1, imageObject = pageObject + 2;
        const auto& info = infos[p];
        // Each side falls back on its own: a page size of 0 by 792 takes the pixel width but keeps
        // 792.
        double width = pages[p].pageSize.width > 0 ? pages[p].pageSize.width : info.width;
        double height = pages[p].pageSize.height > 0 ? pages[p].pageSize.height : info.height;
        begin(pageObject);
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " + number(height) +
               "] /Resources << /XObject << /Im0 " + std::to_string(imageObject) + " 0 R >> >> /Contents " +
               std::to_string(contentObject) + " 0 R >>\nendobj\n";
        // An image is drawn into a unit square, so this matrix stretches it over the whole page.
        const std::string content = "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q\n";
        begin(contentObject);
        out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "endstream\nendobj\n";
        const char* space = info.components == 1   ? "/DeviceGray"
                            : info.components == 3 ? "/DeviceRGB"
                                                   : "/DeviceCMYK";
        begin(imageObject);
        out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(info.width) + " /Height " +
               std::to_string(info.height) + " /ColorSpace " + space +
               " /BitsPerComponent 8 /Filter /DCTDecode";
        // Inverts all four channels, so a stored 255 is read as no ink.
        if (info.components == 4)
            out += " /Decode [1 0 1 0 1 0 1 0]";
        // The length covers only the JPEG bytes, not the newline written before endstream.
        out += " /Length " + std::to_string(pages[p].jpeg.length()) + " >>\nstream\n";
        out.append(pages[p].jpeg.bytes.begin(), pages[p].jpeg.bytes.end());
        out += "\nendstream\nendobj\n";
    }
    const size_t xref = out.size();
    // The count includes the free entry 0, so two pages with 8 objects give 9, as in /Size below.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplication.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return NSData(std::vector<uint8_t>(out.begin(), out.end()));
}
