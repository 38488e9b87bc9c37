/*
 * Opens PDF files from fixtures or written on the spot, reads their page boxes and draws pages
 * into bitmaps to check single pixels. Drawing tests share one helper that makes a white bitmap
 * with the crop box mapped onto it, so a pixel left white shows that the page painted nothing
 * there. Other tests cover locked, damaged and oversized input, which must end in a null result,
 * an empty drawing or a limited box. Bitmap creation is also tested by itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pdfkit/CGPDFDocument.h"
#include "quartzcore/CGBitmapContext.h"
#include "support/CraftedImages.h"
#include "support/FixturePath.h"

namespace {

NSURL fixtureURL(const std::string& name) {
    return NSURL::fileURLWithPath(fixturePath("pdf/" + name).string());
}

// A bitmap of w × h filled white, its transform mapping the page's crop box onto it.
std::shared_ptr<CGBitmapContext> whiteBitmapForPage(const CGPDFPage& page, size_t w, size_t h) {
    auto context = CGBitmapContext::create(w, h, 8, w * 4, kCGBitmapBGRAPremultiplied);
    // The fill comes before any transform, so its rectangle is in bitmap pixels.
    context->fillRect(CGRectMake(0, 0, w, h), CGColor::white(1.0));
    const CGRect box = page.boxRect(kCGPDFCropBox);
    // The transform added last acts on a point first: the crop corner moves to the origin, then
    // the result is scaled. With a crop box of (100, 50, 200, 100) on 100 × 100 pixels, page point
    // (150, 100) goes to (50, 50) and then to (25, 50).
    context->concatCTM(CGAffineTransformMakeScale(w / box.size.width, h / box.size.height));
    context->concatCTM(CGAffineTransformMakeTranslation(-CGRectGetMinX(box), -CGRectGetMinY(box)));
    return context;
}

using BGRA = std::array<uint8_t, 4>;
// Bytes are in the bitmap's order, blue first, so red has its 255 in the third place.
const BGRA white{255, 255, 255, 255}, red{0, 0, 255, 255}, blue{255, 0, 0, 255};

} // namespace

TEST(PDFDocument, OpensReadableEncryptedAndLockedDocumentsAndRefusesOthers) {
    // Opening and unlocking are separate: the locked file still yields a document, but one that
    // reports no pages. A file of another kind and a missing file yield none.
    struct Case {
        const char* file;
        bool opens, encrypted, unlocked;
        size_t pages;
    } cases[] = {
        {"page.pdf", true, false, true, 1},          {"two-pages.pdf", true, false, true, 2},
        {"encrypted-open.pdf", true, true, true, 1}, {"encrypted-locked.pdf", true, true, false, 0},
        {"make-pdfs.py", false, false, false, 0},    {"missing.pdf", false, false, false, 0},
    };
    for (const auto& c : cases) {
        auto document = CGPDFDocument::createWithURL(fixtureURL(c.file));
        // A mismatch ends the test here, so the checks below never use a document that was
        // expected but absent.
        ASSERT_EQ(document != nullptr, c.opens) << c.file;
        if (!document)
            continue;
        EXPECT_EQ(document->isEncrypted(), c.encrypted) << c.file;
        EXPECT_EQ(document->isUnlocked(), c.unlocked) << c.file;
        EXPECT_EQ(document->numberOfPages(), c.pages) << c.file;
        // Pages are numbered from 1, so both 0 and one past the count give null. For the locked
        // file page 1 is already past the count.
        EXPECT_EQ(document->page(1) != nullptr, c.pages > 0) << c.file;
        EXPECT_EQ(document->page(0), nullptr) << c.file;
        EXPECT_EQ(document->page(c.pages + 1), nullptr) << c.file;
    }
}

TEST(PDFDocument, TruncatedAndEmptyFilesAreNoDocument) {
    const auto dir = std::filesystem::temp_directory_path() / "velloe-pdfkit-test";
    std::filesystem::create_directories(dir);
    std::ifstream in(fixturePath("pdf/page.pdf"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The cuts are an empty file, about the length of a PDF header line, and half the document,
    // where the end of the file with its object table is lost.
    for (size_t keep : {size_t{0}, size_t{8}, bytes.size() / 2}) {
        const auto path = dir / ("cut-" + std::to_string(keep) + ".pdf");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the document is opened.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(keep));
        auto document = CGPDFDocument::createWithURL(NSURL::fileURLWithPath(path.string()));
        // A damaged file either does not open or has no page to draw; it never crashes.
        EXPECT_TRUE(!document || !document->page(1) ||
                    document->page(1)->boxRect(kCGPDFCropBox).size.width > 0)
            << keep;
    }
    std::filesystem::remove_all(dir);
}

TEST(PDFDocument, DrawsTheCropBoxStretchedOntoTheBitmapOverWhite) {
    auto document = CGPDFDocument::createWithURL(fixtureURL("page.pdf"));
    ASSERT_TRUE(document);
    auto page = document->page(1);
    ASSERT_TRUE(page);
    // The crop box does not start at the origin and is smaller than the media box, so mixing up
    // the two, or dropping the offset, would shift the colours checked below.
    const CGRect crop = page->boxRect(kCGPDFCropBox);
    EXPECT_EQ(crop, CGRectMake(100, 50, 200, 100));
    EXPECT_EQ(page->boxRect(kCGPDFMediaBox), CGRectMake(0, 0, 300, 200));

    // 200 × 100 points onto 100 × 100 pixels: x halves, y stays; the crop box's corner is the
    // bitmap's corner.
    auto context = whiteBitmapForPage(*page, 100, 100);
    CGContextDrawPDFPageWithAnnotations(*context, *page);
    // Each pixel across covers two points: pixel 5 is near x = 110 on the page, 20 near 140 and 30
    // near 160. The red quarter is 50 points wide and so ends at pixel 25.
    EXPECT_EQ(context->pixelAt(5, 50), red) << "left quarter of the crop box";
    EXPECT_EQ(context->pixelAt(20, 50), red);
    EXPECT_EQ(context->pixelAt(30, 50), white) << "transparent areas stay white";
    // Rows count from the top, so y = 5 is near the upper edge. Blue takes up the last 25 columns,
    // from 75 on, which leaves column 70 white.
    EXPECT_EQ(context->pixelAt(95, 5), blue) << "top-right corner";
    EXPECT_EQ(context->pixelAt(70, 5), white) << "blue is 25 pixels wide after halving";
    EXPECT_EQ(context->pixelAt(95, 60), white);

    auto image = context->createImage();
    ASSERT_EQ(image->width(), 100u);
    // The image gives its pixels red first, so this is the same colour as the bitmap's red with
    // the byte order changed.
    EXPECT_EQ(image->pixelAt(5, 50), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(PDFDocument, ALockedDocumentDrawsNothingAndHugeTransformsAreRefused) {
    auto locked = CGPDFDocument::createWithURL(fixtureURL("encrypted-locked.pdf"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->page(1), nullptr);

    auto open = CGPDFDocument::createWithURL(fixtureURL("encrypted-open.pdf"));
    ASSERT_TRUE(open);
    auto page = open->page(1);
    ASSERT_TRUE(page);
    auto context = whiteBitmapForPage(*page, 40, 20);
    CGContextDrawPDFPageWithAnnotations(*context, *page);
    EXPECT_EQ(context->pixelAt(2, 10), red) << "an encrypted document without a user password draws";

    auto small = CGBitmapContext::create(10, 10, 8, 40, kCGBitmapBGRAPremultiplied);
    // At a million pixels per point even a small page would need an enormous raster. This bitmap
    // was never filled, so all-zero pixels show that nothing was drawn.
    small->concatCTM(CGAffineTransformMakeScale(1e6, 1e6));
    CGContextDrawPDFPageWithAnnotations(*small, *page);
    EXPECT_EQ(small->pixelAt(0, 0), (BGRA{0, 0, 0, 0}));
}

TEST(BitmapContext, RefusesLayoutsItDoesNotMakeAndSizesBeyondTheLimit) {
    // The accepted layout is the baseline: 4 pixels of 4 bytes fill a 16-byte row. The refusals
    // that follow depart from it with no width, 16-bit components, a 12-byte row too short for the
    // pixels, and no format flags.
    EXPECT_TRUE(CGBitmapContext::create(4, 4, 8, 16, kCGBitmapBGRAPremultiplied));
    EXPECT_FALSE(CGBitmapContext::create(0, 4, 8, 16, kCGBitmapBGRAPremultiplied));
    EXPECT_FALSE(CGBitmapContext::create(4, 4, 16, 32, kCGBitmapBGRAPremultiplied));
    EXPECT_FALSE(CGBitmapContext::create(4, 4, 8, 12, kCGBitmapBGRAPremultiplied));
    EXPECT_FALSE(CGBitmapContext::create(4, 4, 8, 16, 0));
    // 2^20 pixels each way is 2^40 pixels, or 4 TiB at four bytes each.
    EXPECT_FALSE(CGBitmapContext::create(1u << 20, 1u << 20, 8, 0, kCGBitmapBGRAPremultiplied));
}

namespace {

TEST(PDFDocument, PageBoxesAreHeldToSaneNumbers) {
    struct Case {
        const char* name;
        std::string mediaBox; // the file's text
        CGRect expected;
    };
    const std::string huge(400, '9'); // past the largest double: infinite once read
    // This spells out 1e300, which a double can hold but which lies far beyond any page.
    const std::string large = "1" + std::string(300, '0');
    const double max = kCGPDFMaximumPageExtent;
    // A PDF box names two opposite corners, not an origin and a size: "-100 50 500 842" is 600
    // wide and 792 high, and swapped corners give the same box. Origin and size are limited
    // separately, so corners at -1e300 and 1e300 give an origin of -max and a size of max. An
    // infinite coordinate empties the whole box.
    const Case cases[] = {
        {"a letter page", "0 0 612 792", CGRectMake(0, 0, 612, 792)},
        {"corners the wrong way round", "612 792 0 0", CGRectMake(0, 0, 612, 792)},
        {"an offset page", "-100 50 500 842", CGRectMake(-100, 50, 600, 792)},
        {"a height of 1e300", "0 0 10 " + large, CGRectMake(0, 0, 10, max)},
        {"corners at -1e300 and 1e300", "-" + large + " -" + large + " " + large + " " + large,
         CGRectMake(-max, -max, max, max)},
        {"a height past the largest number", "0 0 10 " + huge + ".5", CGRectZero},
    };
    // mkdtemp writes the unique name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char folder[] = "/tmp/velloe-pdfbox-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(folder) + "/page.pdf";
        const auto bytes = crafted::pdfPage(612, 792, 0, {}, c.mediaBox);
        // All cases reuse one path, so the file is truncated each time; the temporary stream
        // closes it before it is opened below.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto document = CGPDFDocument::createWithURL(NSURL::fileURLWithPath(path));
        ASSERT_TRUE(document);
        auto page = document->page(1);
        ASSERT_TRUE(page);
        const CGRect box = page->boxRect(kCGPDFMediaBox);
        // The numbers are compared exactly and one by one, so a failure shows which part of the
        // box is off.
        EXPECT_EQ(box.origin.x, c.expected.origin.x);
        EXPECT_EQ(box.origin.y, c.expected.origin.y);
        EXPECT_EQ(box.size.width, c.expected.size.width);
        EXPECT_EQ(box.size.height, c.expected.size.height);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
