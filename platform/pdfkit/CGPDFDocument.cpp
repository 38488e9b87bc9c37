#include "pdfkit/CGPDFDocument.h"

#include <cmath>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

// The library is not asked to draw one document from two threads at once: each document's calls
// go through its own lock.
struct CGPDFDocumentState {
    std::mutex mutex;
    std::unique_ptr<poppler::document> document;
};

namespace {

// The library reports every damaged object on standard error; a damaged file is an ordinary
// outcome here, answered by a nil document or page.
void quiet(const std::string&, void*) {
}

void silenceLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
}

CGRect toRect(const poppler::rectf& r) {
    return CGRectMake(r.x(), r.y(), r.width(), r.height());
}

} // namespace

std::shared_ptr<CGPDFDocument> CGPDFDocument::createWithURL(const NSURL& fileURL) {
    if (!fileURL.isFileURL())
        return nullptr;
    silenceLibraryOnce();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(fileURL.path()));
    if (!document)
        return nullptr;
    auto state = std::make_shared<CGPDFDocumentState>();
    state->document = std::move(document);
    return std::make_shared<CGPDFDocument>(std::move(state));
}

bool CGPDFDocument::isEncrypted() const {
    std::lock_guard lock(_state->mutex);
    // A document that needs a password can only be locked by encryption (the library answers
    // no questions about a document it could not decrypt).
    return _state->document->is_locked() || _state->document->is_encrypted();
}

bool CGPDFDocument::isUnlocked() const {
    std::lock_guard lock(_state->mutex);
    return !_state->document->is_locked();
}

size_t CGPDFDocument::numberOfPages() const {
    std::lock_guard lock(_state->mutex);
    if (_state->document->is_locked())
        return 0;
    const int pages = _state->document->pages();
    return pages > 0 ? static_cast<size_t>(pages) : 0;
}

std::shared_ptr<CGPDFPage> CGPDFDocument::page(size_t pageNumber) const {
    if (pageNumber == 0 || pageNumber > numberOfPages())
        return nullptr;
    std::lock_guard lock(_state->mutex);
    std::unique_ptr<poppler::page> page(_state->document->create_page(static_cast<int>(pageNumber - 1)));
    if (!page)
        return nullptr;
    return std::make_shared<CGPDFPage>(_state, pageNumber - 1);
}

CGRect CGPDFPage::boxRect(CGPDFBox box) const {
    std::lock_guard lock(_state->mutex);
    std::unique_ptr<poppler::page> page(_state->document->create_page(static_cast<int>(_index)));
    if (!page)
        return CGRectZero;
    poppler::page_box_enum which = poppler::crop_box;
    switch (box) {
    case kCGPDFMediaBox:
        which = poppler::media_box;
        break;
    case kCGPDFCropBox:
        which = poppler::crop_box;
        break;
    case kCGPDFBleedBox:
        which = poppler::bleed_box;
        break;
    case kCGPDFTrimBox:
        which = poppler::trim_box;
        break;
    case kCGPDFArtBox:
        which = poppler::art_box;
        break;
    }
    return toRect(page->page_rect(which));
}

void CGContextDrawPDFPageWithAnnotations(CGBitmapContext& context, const CGPDFPage& page) {
    const CGRect crop = page.boxRect(kCGPDFCropBox);
    if (crop.size.width <= 0 || crop.size.height <= 0)
        return;
    const CGAffineTransform ctm = context.CTM();
    // Only scaling and translation are drawn; the library renders at a resolution per axis.
    if (ctm.b != 0 || ctm.c != 0 || ctm.a <= 0 || ctm.d <= 0)
        return;
    const double pixelWidth = crop.size.width * ctm.a;
    const double pixelHeight = crop.size.height * ctm.d;
    if (!(pixelWidth >= 1 && pixelHeight >= 1) ||
        pixelWidth * pixelHeight > static_cast<double>(CGBitmapContext::maximumPixelCount))
        return;
    const CGPoint origin =
        CGPointApplyAffineTransform(CGPointMake(CGRectGetMinX(crop), CGRectGetMinY(crop)), ctm);

    std::lock_guard lock(page._state->mutex);
    std::unique_ptr<poppler::page> popplerPage(
        page._state->document->create_page(static_cast<int>(page._index)));
    if (!popplerPage)
        return;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing |
                              poppler::page_renderer::text_hinting);
    renderer.set_paper_color(0x00ffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    // Resolutions in dots per inch: a point is 1/72 inch.
    const poppler::image image = renderer.render_page(popplerPage.get(), ctm.a * 72.0, ctm.d * 72.0, 0, 0,
                                                      static_cast<int>(std::floor(pixelWidth)),
                                                      static_cast<int>(std::floor(pixelHeight)));
    if (!image.is_valid() || image.format() != poppler::image::format_argb32)
        return;
    context.compositeBGRA(reinterpret_cast<const uint8_t*>(image.const_data()),
                          static_cast<size_t>(image.width()), static_cast<size_t>(image.height()),
                          static_cast<size_t>(image.bytes_per_row()), std::lround(origin.x),
                          std::lround(origin.y));
}
