#include "pdfkit/CGPDFDocument.h"

#include "foundation/NSFileManager.h"
#include "pdfkit/CGPDFBackend.h"
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The library is not asked to draw one document from two threads at once: each document's calls
// go through its own lock.
struct CGPDFDocumentState {
    std::mutex mutex;
    const CGPDFBackend* backend = nullptr;
    CGPDFBackendDocument* document = nullptr;

    ~CGPDFDocumentState() {
        if (document)
            backend->close(document);
    }
};

namespace {

// The PDF library is a module opened on the first document (it and the libraries it needs are
// most of a program's start otherwise): where the build put it, else beside the program.
const CGPDFBackend* loadBackend() {
    std::vector<std::string> candidates = {CGPDF_BACKEND_MODULE_PATH};
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back(
            (program.parent_path() / std::filesystem::path(CGPDF_BACKEND_MODULE_PATH).filename()).string());
    for (const auto& path : candidates) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue;
        auto* backend = static_cast<const CGPDFBackend*>(dlsym(module, kCGPDFBackendTableSymbol));
        if (backend && backend->version == kCGPDFBackendVersion)
            return backend;
    }
    return nullptr;
}

const CGPDFBackend* backend() {
    static const CGPDFBackend* const loaded = loadBackend();
    return loaded;
}

} // namespace

std::shared_ptr<CGPDFDocument> CGPDFDocument::createWithURL(const NSURL& fileURL) {
    if (!fileURL.isFileURL())
        return nullptr;
    // Read as every file is (a pipe or a device in its place is refused, not waited on); the
    // library gets the bytes.
    auto data = NSDataWithContentsOfPlainFile(fileURL.path(), {});
    if (!data)
        return nullptr;
    return createWithData(*data);
}

std::shared_ptr<CGPDFDocument> CGPDFDocument::createWithData(const NSData& data) {
    const CGPDFBackend* library = backend();
    if (!library || data.empty())
        return nullptr;
    CGPDFBackendDocument* document =
        library->openData(reinterpret_cast<const char*>(data.data()), data.length());
    if (!document)
        return nullptr;
    auto state = std::make_shared<CGPDFDocumentState>();
    state->backend = library;
    state->document = document;
    return std::make_shared<CGPDFDocument>(std::move(state));
}

bool CGPDFDocument::isEncrypted() const {
    std::lock_guard lock(_state->mutex);
    // A document that needs a password can only be locked by encryption (the library answers
    // no questions about a document it could not decrypt).
    return _state->backend->isLocked(_state->document) || _state->backend->isEncrypted(_state->document);
}

bool CGPDFDocument::isUnlocked() const {
    std::lock_guard lock(_state->mutex);
    return !_state->backend->isLocked(_state->document);
}

size_t CGPDFDocument::numberOfPages() const {
    std::lock_guard lock(_state->mutex);
    const int pages = _state->backend->pageCount(_state->document);
    return pages > 0 ? static_cast<size_t>(pages) : 0;
}

std::shared_ptr<CGPDFPage> CGPDFDocument::page(size_t pageNumber) const {
    if (pageNumber == 0 || pageNumber > numberOfPages())
        return nullptr;
    std::lock_guard lock(_state->mutex);
    if (!_state->backend->hasPage(_state->document, static_cast<int>(pageNumber - 1)))
        return nullptr;
    return std::make_shared<CGPDFPage>(_state, pageNumber - 1);
}

CGRect CGPDFPage::boxRect(CGPDFBox box) const {
    double rect[4] = {0, 0, 0, 0};
    {
        std::lock_guard lock(_state->mutex);
        if (!_state->backend->pageBox(_state->document, static_cast<int>(_index), box, rect))
            return CGRectZero;
    }
    // The numbers are what the file says. One that is no number at all makes the box empty (a
    // blank page); corners given the wrong way round are put right; the rest is held within
    // kCGPDFMaximumPageExtent so that no size or position made from it overflows.
    if (!std::all_of(std::begin(rect), std::end(rect), [](double v) { return std::isfinite(v); }))
        return CGRectZero;
    const auto clamped = [](double v) {
        return std::clamp(v, -kCGPDFMaximumPageExtent, kCGPDFMaximumPageExtent);
    };
    const double x1 = clamped(std::min(rect[0], rect[0] + rect[2]));
    const double y1 = clamped(std::min(rect[1], rect[1] + rect[3]));
    const double x2 = clamped(std::max(rect[0], rect[0] + rect[2]));
    const double y2 = clamped(std::max(rect[1], rect[1] + rect[3]));
    return CGRectMake(x1, y1, std::min(x2 - x1, kCGPDFMaximumPageExtent),
                      std::min(y2 - y1, kCGPDFMaximumPageExtent));
}

int CGPDFPage::rotationAngle() const {
    std::lock_guard lock(_state->mutex);
    const int angle = _state->backend->pageRotation(_state->document, static_cast<int>(_index));
    return angle == 90 || angle == 180 || angle == 270 ? angle : 0;
}

CGRect CGPDFPage::rotatedBoxRect(CGPDFBox box) const {
    const CGRect rect = boxRect(box);
    const int angle = rotationAngle();
    if (angle == 90 || angle == 270)
        return CGRectMake(rect.origin.y, rect.origin.x, rect.size.height, rect.size.width);
    return rect;
}

void CGContextDrawPDFPageWithAnnotations(CGBitmapContext& context, const CGPDFPage& page) {
    const CGRect crop = page.rotatedBoxRect(kCGPDFCropBox);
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

    struct Target {
        CGBitmapContext& context;
        long x, y;
    } target{context, std::lround(origin.x), std::lround(origin.y)};
    std::lock_guard lock(page._state->mutex);
    // Resolutions in dots per inch: a point is 1/72 inch.
    page._state->backend->render(
        page._state->document, static_cast<int>(page._index), ctm.a * 72.0, ctm.d * 72.0,
        static_cast<int>(std::floor(pixelWidth)), static_cast<int>(std::floor(pixelHeight)),
        [](void* context, const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow) {
            auto& into = *static_cast<Target*>(context);
            into.context.compositeBGRA(pixels, width, height, bytesPerRow, into.x, into.y);
        },
        &target);
}
