/*
 * Draws the first page of a PDF into a bitmap on a background queue and shows it in the view's
 * layer, with a spinner when that takes long. Changes of attachment, media, size, window or
 * visibility lead to startImageRenderIfNeeded, which queues an operation when the image is missing
 * or has the wrong width. The operation takes the page from the view, draws it and delivers
 * through setImage and setRendering on the main thread. Document and page are used from both
 * threads and stay under one mutex. Manual rendering, as for printing, uses the same drawing code
 * but runs at once in the caller.
 */
#include "attachments/SVPDFAttachmentView.h"

#include <cmath>
#include <fmt/format.h>

#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "foundation/NSBundle.h"
#include "pdfkit/CGPDFDocument.h"
#include "quartzcore/CAAnimation.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CGBitmapContext.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_support/SVSelectorDelayer.h"

namespace {

// A render that ends within this delay shows no spinner, which would merely flicker.
constexpr double kProgressDelay = 0.3;
// The most pixels a page's bitmap has: twice a letter page at twice the screen's scale. The
// library draws into a bitmap of its own first, so a page costs twice this in bytes times four.
constexpr double kSVPDFPagePixelBudget = 4'000'000;

double backingScaleOf(const NSView& view) {
    auto window = view.window();
    return window ? window->backingScaleFactor() : 1.0;
}

} // namespace

// ---- The render operation ----

SVPDFAttachmentRenderOperation::SVPDFAttachmentRenderOperation(
    const std::shared_ptr<SVPDFAttachmentView>& view)
    : _view(view) {
    if (!view)
        return;
    // Size and scale are copied here, so that main() on the rendering queue need not read the
    // view's geometry.
    _size = view->bounds().size;
    auto window = view->window();
    _scale = window ? window->backingScaleFactor() : 1.0;
    // The window's colour space: headless, a window stands for one.
    _hasColorSpace = window != nullptr;
}

// The lock is needed because setFrameSize may set a new size while the rendering queue is about to
// read it.
NSSize SVPDFAttachmentRenderOperation::size() const {
    std::lock_guard lock(_sizeMutex);
    return _size;
}

void SVPDFAttachmentRenderOperation::setSize(NSSize size) {
    std::lock_guard lock(_sizeMutex);
    _size = size;
}

void SVPDFAttachmentRenderOperation::main() {
    std::shared_ptr<CGPDFPage> page;
    std::weak_ptr<SVPDFAttachmentView> weakView = _view;
    {
        // The view is held just long enough to fetch the page. The drawing that follows can take a
        // while and must not keep a discarded view alive.
        auto view = _view.lock();
        if (!view || !view->attachment())
            return;
        page = view->page();
    }
    std::shared_ptr<NSImage> image;
    // Without a page the image stays null and is delivered all the same, which ends the view's
    // rendering state.
    if (page)
        image = renderedImageForPage(page, _scale, size(), _hasColorSpace);
    // The image is set before the flag is cleared, so the fade still sees the spinner.
    performBlockOnMainThreadAndWait([weakView, image] {
        if (auto view = weakView.lock()) {
            // This operation is still running while the block executes, so the
            // startImageRenderIfNeeded call inside setImage finds it and queues no second render.
            view->setImage(image);
            view->setRendering(false);
        }
    });
}

std::shared_ptr<NSImage> SVPDFAttachmentRenderOperation::generateImageForPrinting() {
    auto view = _view.lock();
    if (!view || !view->attachment())
        return nullptr;
    auto page = view->page();
    if (!page)
        return nullptr;
    const NSSize size = this->size();
    // Written as a negation so that a NaN is refused along with zero; the width is a divisor
    // below. The height keeps the view's aspect: a view of 300 by 400 is drawn four thirds as high
    // as printWidth.
    if (!(size.width > 0))
        return nullptr;
    // Without a window, the device RGB colour space.
    return renderedImageForPage(page, 1.0, NSMakeSize(printWidth, size.height * printWidth / size.width),
                                true);
}

std::shared_ptr<NSImage>
SVPDFAttachmentRenderOperation::renderedImageForPage(const std::shared_ptr<CGPDFPage>& page, double scale,
                                                     NSSize size, bool hasColorSpace) {
    if (!page || !hasColorSpace)
        return nullptr;
    double W = size.width * scale, H = size.height * scale;
    // The negated comparison also catches a NaN. The upper limits keep the conversions to size_t
    // and the product of the sides within range.
    if (!(W >= 1 && H >= 1) || !std::isfinite(W) || !std::isfinite(H) || W > 1e6 || H > 1e6)
        return nullptr;
    // A page so tall or narrow that its bitmap would pass the budget is drawn at a reduced
    // scale: the image keeps its size in points and is shown a little softer.
    const NSSize shownSize = NSMakeSize(W, H);
    if (W * H > kSVPDFPagePixelBudget) {
        // The root spreads the reduction over both sides. A bitmap of 2000 by 6000 has 12 million
        // pixels, the factor is about 0.577, and 1154 by 3464 remain. shownSize stays 2000 by
        // 6000: startImageRenderIfNeeded compares that width, and with the reduced one it would
        // find the image wrong each time and render again.
        const double reduction = std::sqrt(kSVPDFPagePixelBudget / (W * H));
        W = std::max(1.0, std::floor(W * reduction));
        H = std::max(1.0, std::floor(H * reduction));
    }
    const auto width = static_cast<size_t>(W), height = static_cast<size_t>(H);
    auto context = CGBitmapContext::create(width, height, 8, width * 4, kCGBitmapBGRAPremultiplied);
    if (!context)
        return nullptr;
    // A PDF page need not paint its own background, so the paper is painted first.
    context->fillRect(CGRectMake(0, 0, W, H), CGColor::white(1.0, 1.0));
    // The page as it is shown: a page with a rotation is drawn turned, whole.
    const CGRect box = page->rotatedBoxRect(kCGPDFCropBox);
    if (box.size.width <= 0 || box.size.height <= 0)
        return nullptr;
    // The transform added last acts on the page first: the box's corner moves to the origin, then
    // everything is scaled. For a box of 600 by 800 at (10, 20) and a bitmap of 1200 by 1600, the
    // point (610, 820) becomes (600, 800) and then (1200, 1600). In the other order the offset
    // would be left unscaled.
    context->concatCTM(CGAffineTransformMakeScale(W / box.size.width, H / box.size.height));
    context->concatCTM(CGAffineTransformMakeTranslation(-CGRectGetMinX(box), -CGRectGetMinY(box)));
    CGContextDrawPDFPageWithAnnotations(*context, *page);
    return NSImage::imageWithCGImage(context->createImage(), shownSize);
}

// ---- The view ----

std::shared_ptr<NSOperationQueue> SVPDFAttachmentView::renderingQueue() {
    // One queue serves all PDF views and runs one operation at a time, so the large bitmaps of
    // several pages are not drawn at once.
    static const auto queue = [] {
        auto q = NSOperationQueue::make("com.corvane.velloe.PDF-rendering-queue");
        q->setMaxConcurrentOperationCount(1);
        return q;
    }();
    return queue;
}

SVPDFAttachmentView::~SVPDFAttachmentView() {
    if (auto operation = _renderOperation.lock()) {
        auto queue = renderingQueue();
        // While the queue is suspended a waiting operation cannot start between the test and the
        // cancel. One that is already running goes on; it holds the view weakly and finds it gone
        // when it delivers.
        queue->setSuspended(true);
        if (!operation->isExecuting() && !operation->isFinished())
            operation->cancel();
        queue->setSuspended(false);
    }
    cleanupPDFDocument();
}

std::shared_ptr<CGPDFPage> SVPDFAttachmentView::page() {
    // Called from the main thread and the rendering queue. The lock is held while the file is
    // opened, so two callers do not open it twice. A failure is not remembered: _page stays null
    // and the next call tries again.
    std::lock_guard lock(_documentMutex);
    if (!_page) {
        auto attachment = this->attachment();
        auto media = attachment ? attachment->media() : nullptr;
        auto url = media ? media->mediaURL() : std::nullopt;
        if (url) {
            _pdf = CGPDFDocument::createWithURL(*url);
            if (_pdf)
                _page = _pdf->page(1);
        }
    }
    return _page;
}

void SVPDFAttachmentView::cleanupPDFDocument() {
    std::lock_guard lock(_documentMutex);
    // A render in progress holds its own reference to the page, so letting go here does not take
    // it away in the middle of the drawing.
    _page = nullptr;
    _pdf = nullptr;
}

std::optional<NSRect> SVPDFAttachmentView::pageCropBox() const {
    // The getter is const, but the first request may open the file and fill the page members,
    // hence the cast. The rotated box is the one the drawing uses, so layout and image agree in
    // aspect.
    auto page = const_cast<SVPDFAttachmentView*>(this)->page();
    if (!page)
        return std::nullopt;
    return page->rotatedBoxRect(kCGPDFCropBox);
}

void SVPDFAttachmentView::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    if (attachment == this->attachment())
        return;
    SVAttachmentView::setAttachment(attachment);
    setImage(attachment ? SVAttachmentCachedImage(*attachment) : nullptr);
    // setImage starts a render by itself for a non-null image; this call covers an attachment
    // without a cached one.
    startImageRenderIfNeeded();
}

void SVPDFAttachmentView::setImage(std::shared_ptr<NSImage> image) {
    _image = image;
    // A manually generated image is sized for its own purpose and stays out of the cache. Any
    // other image is cached and then checked against the current width, since a cached one may
    // date from another size.
    if (image && !_isManaullyGeneratingImage) {
        if (auto attachment = this->attachment())
            SVAttachmentSetCachedImage(*attachment, image);
        startImageRenderIfNeeded();
    }
    // The fade is for an image that replaces a visible spinner; one that arrives sooner simply
    // appears.
    if (!forManualRendering() && image)
        updateLayerContentsWithFade(_progressView != nullptr);
    else
        updateLayerContentsWithFade(false);
    if (auto layer = this->layer())
        setupBorderForLayer(*layer);
}

void SVPDFAttachmentView::startImageRenderIfNeeded() {
    if (_isManaullyGeneratingImage)
        return;
    bool needed = false;
    // An operation still alive blocks a new one, so a series of resizes does not pile up renders.
    if (superview() && window() && !_renderOperation.lock()) {
        if (!_image) {
            needed = true;
        } else {
            // A view 300 points wide on a screen of scale 2 needs 600 pixels. An image 600 wide
            // stays, while a resize to 350 points needs 700 and renders again. Less than one pixel
            // of difference is taken as rounding. The height is not compared.
            const double pixels = bounds().size.width * backingScaleOf(*this);
            needed = std::fabs(_image->size().width - pixels) >= 1.0;
        }
    }
    if (!needed && !forManualRendering())
        return;
    auto operation = std::make_shared<SVPDFAttachmentRenderOperation>(self<SVPDFAttachmentView>());
    if (forManualRendering()) {
        // While the flag is up, setImage neither caches the image nor calls back into this method,
        // which for manual rendering would otherwise repeat without end.
        _isManaullyGeneratingImage = true;
        auto image = operation->generateImageForPrinting();
        setImage(image);
        _isManaullyGeneratingImage = false;
        return;
    }
    // The member is weak: the local pointer and then the queue keep the operation alive. The
    // rendering state is raised before the operation is queued, so its delivery can only clear it
    // afterwards.
    _renderOperation = operation;
    setRendering(true);
    renderingQueue()->addOperation(operation);
}

bool SVPDFAttachmentView::cancelRenderingIfPossible() {
    auto queue = renderingQueue();
    // Suspending holds back operations that have not started, so a waiting one cannot begin while
    // its state is examined. It does not halt one that is running.
    queue->setSuspended(true);
    bool answer = true;
    // Stays empty when the rendering state is to be left alone; otherwise it is applied after the
    // queue has been resumed.
    std::optional<bool> rendering;
    auto operation = _renderOperation.lock();
    if (operation && operation->isExecuting()) {
        // It finishes and delivers; nothing can stop it now.
        answer = false;
        rendering = true;
    } else if (operation && operation->isFinished()) {
        // Done, only not yet let go by the queue: nothing is left running and the flag stays as
        // the delivery left it.
        answer = true;
    } else {
        if (operation)
            operation->cancel();
        // Forgotten at once, because the queue may hold the cancelled operation a little longer
        // and startImageRenderIfNeeded would take it for a live render.
        _renderOperation.reset();
        rendering = false;
    }
    queue->setSuspended(false);
    if (rendering)
        setRendering(*rendering);
    return answer;
}

void SVPDFAttachmentView::didChangeMedia() {
    SVAttachmentView::didChangeMedia();
    // The view's image, the cached images and the open document all stem from the old file. They
    // go before the new render is requested, which would otherwise find an image of fitting width
    // or draw the old page.
    _image = nullptr;
    if (auto attachment = this->attachment())
        SVAttachmentClearCachedImages(*attachment);
    cleanupPDFDocument();
    startImageRenderIfNeeded();
}

void SVPDFAttachmentView::didScrollOutOfVisibleRange() {
    SVAttachmentView::didScrollOutOfVisibleRange();
    if (forManualRendering())
        return;
    // Only the view's own reference goes; the image cached for the attachment is not cleared here,
    // and didScrollIntoVisibleRange asks for it first.
    _image = nullptr;
    updateLayerContentsWithFade(false);
    cancelRenderingIfPossible();
}

bool SVPDFAttachmentView::cancelDidScrollIntoVisibleRange() {
    // True means that no render is left running. With an image already in place there is nothing
    // to call off, and the answer is false.
    if (!_image)
        return cancelRenderingIfPossible();
    return false;
}

void SVPDFAttachmentView::didScrollIntoVisibleRange() {
    SVAttachmentView::didScrollIntoVisibleRange();
    auto attachment = this->attachment();
    setImage(attachment ? SVAttachmentCachedImage(*attachment) : nullptr);
    startImageRenderIfNeeded();
}

void SVPDFAttachmentView::viewDidMoveToWindow() {
    SVAttachmentView::viewDidMoveToWindow();
    // A render needs a window, so a request made before the view had one was dropped and is
    // repeated here. The border follows because its width depends on the window's scale.
    startImageRenderIfNeeded();
    if (auto layer = this->layer())
        setupBorderForLayer(*layer);
}

void SVPDFAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    SVAttachmentView::setHighlightColor(std::move(color));
    if (auto layer = this->layer())
        setupBorderForLayer(*layer);
}

void SVPDFAttachmentView::setFrameSize(NSSize size) {
    // The base sets the size first; the bounds read below must be the new ones.
    SVAttachmentView::setFrameSize(size);
    // A render that has not started yet renders the new size (views are often placed before
    // they are sized); one that runs keeps its size, and the next trigger renders again.
    if (auto operation = _renderOperation.lock();
        operation && !operation->isExecuting() && !operation->isFinished())
        operation->setSize(bounds().size);
    startImageRenderIfNeeded();
}

void SVPDFAttachmentView::viewDidChangeBackingProperties() {
    // A move from scale 1 to scale 2 doubles the pixels needed for the same bounds, so the image
    // no longer fits.
    startImageRenderIfNeeded();
}

void SVPDFAttachmentView::prepareForPrinting() {
    SVAttachmentView::prepareForPrinting();
    startImageRenderIfNeeded();
}

std::string SVPDFAttachmentView::accessibilityHelp() const {
    return NSLocalizedString("Perform press to ziravaz PDF");
}

std::string SVPDFAttachmentView::svaxTypeDescription() const {
    return NSLocalizedString("PDF attachment");
}

// ---- Progress ----

void SVPDFAttachmentView::setRendering(bool rendering) {
    // Acts on changes alone: a repeated true does not ask for the spinner again, and a repeated
    // false does nothing.
    if (!_rendering && rendering) {
        _rendering = true;
        if (!_startProgressSelectorDelayer) {
            _startProgressSelectorDelayer = SVSelectorDelayer::make<SVPDFAttachmentView>(
                self<SVPDFAttachmentView>(), [](SVPDFAttachmentView& view) { view.startProgress(); },
                kProgressDelay, false, true);
        }
        _startProgressSelectorDelayer->requestFire();
    } else if (_rendering && !rendering) {
        _rendering = false;
        // A request still waiting would otherwise bring up the spinner after the render has ended,
        // with nothing left to remove it.
        if (_startProgressSelectorDelayer)
            _startProgressSelectorDelayer->cancelPreviousFireRequests();
        stopProgress();
    }
}

void SVPDFAttachmentView::startProgress() {
    // A second spinner would overwrite the pointer to the first, which could then no longer be
    // removed.
    if (_progressView)
        return;
    auto spinner = std::make_shared<NSProgressIndicator>();
    spinner->setStyle(NSProgressIndicatorStyle::Spinning);
    spinner->startAnimation(nullptr);
    // The small spinner's fitting size, centred in the view.
    constexpr CGFloat side = 16;
    const NSRect b = bounds();
    // In a view of 300 by 400 the spinner's origin is (142, 192).
    spinner->setFrame(NSMakeRect(NSMidX(b) - side / 2, NSMidY(b) - side / 2, side, side));
    _progressView = spinner;
    addSubview(spinner);
}

void SVPDFAttachmentView::stopProgress() {
    if (_progressView)
        _progressView->removeFromSuperview();
    // Cleared as well as removed, because setImage reads this pointer to decide on the fade.
    _progressView = nullptr;
}

void SVPDFAttachmentView::updateLayerContentsWithFade(bool fade) {
    auto layer = this->layer();
    if (!layer)
        return;
    if (fade)
        SVAddArrivalFadeAnimation(*layer);
    // A null image empties the layer, which is how a view scrolled out of sight lets its bitmap
    // go.
    layer->setContents(_image);
}

void SVPDFAttachmentView::setupBorderForLayer(CALayer& layer) {
    // One device pixel: half a point at scale 2. The lower limit of 1 keeps a scale of zero from
    // becoming a divisor.
    const double hairline = 1.0 / std::max(1.0, backingScaleOf(*this));
    // A highlight outranks the other borders, with or without an image. The faint last case
    // outlines a page that has not been drawn yet.
    if (auto color = highlightColor()) {
        layer.setBorderColor(color->cgColor());
        layer.setBorderWidth(SVAuthorHighlightsControllerHighlightedBorderWidth);
    } else if (_image) {
        layer.setBorderColor(NSColor::tertiaryLabelColor()->cgColor());
        layer.setBorderWidth(hairline);
    } else {
        layer.setBorderColor(CGColor::white(0.0, 0.1));
        layer.setBorderWidth(hairline);
    }
}

std::string SVPDFAttachmentView::attachmentViewState() const {
    // An image on show is reported even while a newer one is being rendered.
    if (_image)
        return fmt::format("PDF page rendered {:g}x{:g} px", _image->size().width, _image->size().height);
    if (_rendering)
        return _progressView ? "PDF page rendering (spinner shown)" : "PDF page rendering";
    return "PDF page not rendered";
}

void SVPDFAttachmentView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    SVAttachmentView::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back(attachmentViewState());
}
