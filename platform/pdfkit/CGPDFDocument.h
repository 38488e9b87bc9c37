#pragma once
// PDF documents: open a file, tell whether it is encrypted and whether it is locked (needs a
// password), count its pages, read a page's boxes and draw a page into a bitmap context.
//
//   auto document = CGPDFDocument::createWithURL(url);      // nullptr: not a readable PDF
//   if (document && document->isUnlocked())
//       if (auto page = document->page(1)) CGContextDrawPDFPageWithAnnotations(context, *page);
#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include "quartzcore/CGBitmapContext.h"
#include "quartzcore/CGGeometry.h"
#include <cstddef>
#include <memory>

enum CGPDFBox : int {
    kCGPDFMediaBox = 0,
    kCGPDFCropBox = 1,
    kCGPDFBleedBox = 2,
    kCGPDFTrimBox = 3,
    kCGPDFArtBox = 4,
};

struct CGPDFDocumentState;
class CGPDFPage;

class CGPDFDocument : public NSObject {
public:
    // nullptr when the file cannot be read or is not a PDF. An encrypted document that needs a
    // password still opens: it is locked and has no pages to draw.
    // The file is read as a plain file is (NSDataWithContentsOfPlainFile).
    [[nodiscard]] static std::shared_ptr<CGPDFDocument> createWithURL(const NSURL& fileURL);
    [[nodiscard]] static std::shared_ptr<CGPDFDocument> createWithData(const NSData& data);

    explicit CGPDFDocument(std::shared_ptr<CGPDFDocumentState> state) : _state(std::move(state)) {}

    bool isEncrypted() const;
    // Whether the pages can be read (an unencrypted document, or one readable without a password).
    bool isUnlocked() const;
    size_t numberOfPages() const;
    // Page 1 is the first; nullptr for a page that does not exist or a locked document.
    std::shared_ptr<CGPDFPage> page(size_t pageNumber) const;

private:
    std::shared_ptr<CGPDFDocumentState> _state;
};

// The largest extent, in points, of a page box and of its corners' positions: far beyond any
// real page (200 inches is 14,400 points), small enough that sizes made from it stay numbers.
inline constexpr double kCGPDFMaximumPageExtent = 1'000'000;

class CGPDFPage : public NSObject {
public:
    CGPDFPage(std::shared_ptr<CGPDFDocumentState> state, size_t index)
        : _state(std::move(state)), _index(index) {}

    size_t pageNumber() const { return _index + 1; }
    // The box in the page's user space (points, y up); the crop box falls back to the media box.
    // Held within kCGPDFMaximumPageExtent; empty when the file's numbers are not numbers.
    CGRect boxRect(CGPDFBox box) const;
    // The page's rotation when shown, clockwise: 0, 90, 180 or 270 degrees.
    int rotationAngle() const;
    // The box as the page is shown: turned by the rotation angle, so a quarter turn swaps its
    // width and height.
    CGRect rotatedBoxRect(CGPDFBox box) const;

private:
    friend void CGContextDrawPDFPageWithAnnotations(CGBitmapContext& context, const CGPDFPage& page);
    std::shared_ptr<CGPDFDocumentState> _state;
    size_t _index;
};

// Draws the page (and its annotations) through the context's transform, over what the bitmap
// holds: areas the page leaves transparent keep the bitmap's pixels. The transform may scale each
// axis independently and translate; what is drawn is the page as it is shown, turned by its
// rotation angle: its rotated crop box (rotatedBoxRect) is the area the transform maps. Nothing is drawn when
// the transform would make the page larger than the largest bitmap.
void CGContextDrawPDFPageWithAnnotations(CGBitmapContext& context, const CGPDFPage& page);
