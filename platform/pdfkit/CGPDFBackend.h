#pragma once
// The PDF library's side of CGPDFDocument: a plain table of functions that the module built in
// platform/pdfkit_poppler exports as CGPDFBackendTable, opened on the first PDF a program reads.
// Pages are numbered from 0 here; every function answers failure (nullptr, 0) for a document or
// page the library cannot read, and none throws.
#include <cstddef>
#include <cstdint>

extern "C" {

struct CGPDFBackendDocument;

// Receives the drawn page: BGRA pixels with premultiplied alpha, rows of `bytesPerRow` bytes.
typedef void (*CGPDFBackendPixelsFunction)(void* context, const uint8_t* pixels, size_t width, size_t height,
                                           size_t bytesPerRow);

struct CGPDFBackend {
    // kCGPDFBackendVersion of the module; another value is not used.
    uint32_t version;
    // The document of the file's bytes (copied: the caller's may go once this returns); the
    // library is never given a path to open itself.
    CGPDFBackendDocument* (*openData)(const char* bytes, size_t length);
    void (*close)(CGPDFBackendDocument* document);
    int (*isLocked)(CGPDFBackendDocument* document);
    int (*isEncrypted)(CGPDFBackendDocument* document);
    int (*pageCount)(CGPDFBackendDocument* document);
    int (*hasPage)(CGPDFBackendDocument* document, int page);
    // `box`: a CGPDFBox. Writes x, y, width and height; 0 when the page cannot be read.
    int (*pageBox)(CGPDFBackendDocument* document, int page, int box, double rect[4]);
    // Draws the page as it is shown (turned by its rotation) at the resolutions (dots per inch),
    // the area of `width` by `height` pixels at the top left of the drawn page, over a
    // transparent background; 0 when nothing was drawn.
    int (*render)(CGPDFBackendDocument* document, int page, double xResolution, double yResolution, int width,
                  int height, CGPDFBackendPixelsFunction take, void* context);
    // The page's rotation, clockwise: 0, 90, 180 or 270 degrees (0 when it cannot be read).
    int (*pageRotation)(CGPDFBackendDocument* document, int page);
};

inline constexpr uint32_t kCGPDFBackendVersion = 3;
inline constexpr const char* kCGPDFBackendTableSymbol = "CGPDFBackendTable";
}
