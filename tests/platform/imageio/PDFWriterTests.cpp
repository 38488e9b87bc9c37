// The PDF writer: JPEG pages embedded as they are, a cross-reference table whose offsets point at
// the objects, and bytes that are not JPEG refused.
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageSource.h"
#include "imageio/CGPDFWriter.h"
#include <gtest/gtest.h>
#include <regex>

namespace {

// Width is widened to size_t before multiplying, so the four-bytes-per-pixel buffer size is not
// computed in 32 bits. A failed encoding is recorded as a test failure and yields empty data, so
// the caller never dereferences an empty optional.
NSData jpegOf(uint32_t width, uint32_t height) {
    auto image = CGImage::make(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 128));
    auto jpeg = CGImageEncodeJPEG(*image);
    EXPECT_TRUE(jpeg.has_value());
    return jpeg ? *jpeg : NSData();
}

TEST(PDFWriter, EmbedsEachJPEGAsAPageWithAValidCrossReferenceTable) {
    const NSData first = jpegOf(30, 40), second = jpegOf(8, 6);
    auto info = CGJPEGReadFrameInfo(first);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 30u);
    EXPECT_EQ(info->height, 40u);
    EXPECT_EQ(info->components, 3);

    // The two pages cover both ways of sizing. An empty size takes the JPEG's own 30 × 40 pixels
    // as points, while an explicit size wins over the image's 8 × 6.
    auto pdf = CGPDFDocumentDataWithJPEGPages({{first, NSSize{}}, {second, NSMakeSize(612, 792)}});
    ASSERT_TRUE(pdf.has_value());
    const std::string text = pdf->toString();
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the header.
    EXPECT_EQ(text.rfind("%PDF-1.4", 0), 0u);
    EXPECT_NE(text.find("/Count 2"), std::string::npos);
    EXPECT_NE(text.find("/MediaBox [0 0 30.00 40.00]"), std::string::npos);
    EXPECT_NE(text.find("/MediaBox [0 0 612.00 792.00]"), std::string::npos);
    EXPECT_NE(text.find(first.toString()), std::string::npos); // the bytes as they are
    // startxref names the table; every entry points at "N 0 obj".
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("startxref\n(\\d+)\n%%EOF\n$")));
    const size_t xref = std::stoul(match[1]);
    ASSERT_EQ(text.compare(xref, 5, "xref\n"), 0);
    std::istringstream table(text.substr(xref));
    std::string line;
    // The first line read is "xref" itself. The second is the section header, "0 9" here, and the
    // number after its space counts the entries.
    std::getline(table, line);
    std::getline(table, line);
    const int count = std::stoi(line.substr(line.find(' ') + 1));
    // One free entry, two objects for the document and three for each of the two pages make 9.
    EXPECT_EQ(count, 1 + 2 + 3 * 2);
    std::getline(table, line); // the free entry
    for (int object = 1; object < count; ++object) {
        std::getline(table, line);
        // A table entry begins with the byte offset, zero-padded to ten digits.
        const size_t offset = std::stoul(line.substr(0, 10));
        // The 6 is the length of " 0 obj", so object 3 compares the seven characters "3 0 obj" at
        // its offset.
        EXPECT_EQ(text.compare(offset, std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"),
                  0)
            << object;
    }
}

TEST(PDFWriter, RefusesNoPagesAndBytesThatAreNotJPEG) {
    EXPECT_FALSE(CGPDFDocumentDataWithJPEGPages({}).has_value());
    for (const std::string& bad : std::vector<std::string>{"", "\xFF\xD8", "\xFF\xD8\xFF\xC0\x00\x40",
                                                           "\x89PNG\r\n\x1a\n", "\xFF\xD8\xFF\xD9"}) {
        EXPECT_FALSE(CGPDFDocumentDataWithJPEGPages({{NSData::fromString(bad), NSSize{}}}).has_value())
            << bad.size();
    }
}

} // namespace
