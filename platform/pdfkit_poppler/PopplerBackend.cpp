// The PDF backend on poppler's C++ interface (see pdfkit/CGPDFBackend.h).
#include "pdfkit/CGPDFBackend.h"

#include <algorithm>
#include <memory>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <string>

// The handle that callers of the table hold without seeing inside. `openData` allocates it and
// `close` deletes it, which frees the poppler document too.
struct CGPDFBackendDocument {
    std::unique_ptr<poppler::document> document;
};

namespace {

// The library reports every damaged object on standard error; a damaged file is an ordinary
// outcome here, answered by a nil document or page.
void quiet(const std::string&, void*) {
}

// Creates a new page object on each call, owned by the caller. The lock is tested before the page
// count, so a locked document is never asked for its pages. `create_page` can itself give null, so
// callers test the result.
std::unique_ptr<poppler::page> pageOf(CGPDFBackendDocument* document, int page) {
    if (!document || page < 0 || document->document->is_locked() || page >= document->document->pages())
        return nullptr;
    return std::unique_ptr<poppler::page>(document->document->create_page(page));
}

CGPDFBackendDocument* openData(const char* bytes, size_t length) {
    try {
        // A static initializer runs once, even with several threads opening documents, and here it
        // runs before the first load.
        static const bool silenced = [] {
            poppler::set_debug_error_function(quiet, nullptr);
            return true;
        }();
        (void)silenced;
        // The document keeps the bytes it is given (swapped out of `kept`).
        poppler::byte_array kept(bytes, bytes + (bytes ? length : 0));
        // Held by a `unique_ptr` at once, so the document is freed if allocating the handle below
        // throws.
        std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&kept));
        if (!document)
            return nullptr;
        return new CGPDFBackendDocument{std::move(document)};
    } catch (...) {
        // No exception may cross the C interface, so failures become the nullptr or 0 that the
        // table promises.
        return nullptr;
    }
}

void close(CGPDFBackendDocument* document) {
    delete document;
}

int isLocked(CGPDFBackendDocument* document) {
    return document && document->document->is_locked();
}

int isEncrypted(CGPDFBackendDocument* document) {
    return document && document->document->is_encrypted();
}

// A locked document counts 0 pages, which makes `CGPDFDocument::page` refuse every page number.
int pageCount(CGPDFBackendDocument* document) {
    if (!document || document->document->is_locked())
        return 0;
    return std::max(0, document->document->pages());
}

int hasPage(CGPDFBackendDocument* document, int page) {
    try {
        // Building the page is the test: an index within the count still fails if the library
        // cannot create that page.
        return pageOf(document, page) != nullptr;
    } catch (...) {
        return 0;
    }
}

int pageBox(CGPDFBackendDocument* document, int page, int box, double rect[4]) {
    try {
        auto shown = pageOf(document, page);
        if (!shown)
            return 0;
        // The case numbers must stay in step with `CGPDFBox`. Number 1 and any unknown number take
        // the default branch, the crop box. `rect` is written only on success.
        poppler::page_box_enum which = poppler::crop_box;
        switch (box) {
        case 0:
            which = poppler::media_box;
            break;
        case 2:
            which = poppler::bleed_box;
            break;
        case 3:
            which = poppler::trim_box;
            break;
        case 4:
            which = poppler::art_box;
            break;
        default:
            which = poppler::crop_box;
            break;
        }
        const poppler::rectf r = shown->page_rect(which);
        rect[0] = r.x();
        rect[1] = r.y();
        rect[2] = r.width();
        rect[3] = r.height();
        return 1;
    } catch (...) {
        return 0;
    }
}

int render(CGPDFBackendDocument* document, int page, double xResolution, double yResolution, int width,
           int height, CGPDFBackendPixelsFunction take, void* context) {
    try {
        auto shown = pageOf(document, page);
        if (!shown || !take)
            return 0;
        poppler::page_renderer renderer;
        renderer.set_render_hints(poppler::page_renderer::antialiasing |
                                  poppler::page_renderer::text_antialiasing |
                                  poppler::page_renderer::text_hinting);
        // The top byte is alpha: 00 leaves the paper fully transparent, so the caller's bitmap
        // shows through where the page draws nothing.
        renderer.set_paper_color(0x00ffffff);
        renderer.set_image_format(poppler::image::format_argb32);
        const poppler::image image =
            renderer.render_page(shown.get(), xResolution, yResolution, 0, 0, width, height);
        // The receiver reads four bytes per pixel, so an image in another format must not reach
        // it.
        if (!image.is_valid() || image.format() != poppler::image::format_argb32)
            return 0;
        // The pixels belong to `image` and are gone when this function returns, so `take` must use
        // or copy them during the call. A 32-bit ARGB value lies in memory as B, G, R, A on a
        // little-endian machine, the order the table promises.
        take(context, reinterpret_cast<const uint8_t*>(image.const_data()),
             static_cast<size_t>(image.width()), static_cast<size_t>(image.height()),
             static_cast<size_t>(image.bytes_per_row()));
        return 1;
    } catch (...) {
        return 0;
    }
}

int pageRotation(CGPDFBackendDocument* document, int page) {
    try {
        auto shown = pageOf(document, page);
        if (!shown)
            return 0;
        // Poppler names the orientation instead of giving degrees; portrait falls to the default,
        // 0.
        switch (shown->orientation()) {
        case poppler::page::landscape:
            return 90;
        case poppler::page::upside_down:
            return 180;
        case poppler::page::seascape:
            return 270;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

} // namespace

// The entries are positional and must follow the field order of `CGPDFBackend`. C linkage and
// default visibility let `dlsym` find the table by its plain name; the functions themselves stay
// private to this module.
extern "C" __attribute__((visibility("default"))) const CGPDFBackend CGPDFBackendTable = {
    kCGPDFBackendVersion, openData, close, isLocked, isEncrypted, pageCount, hasPage, pageBox, render,
    pageRotation,
};
