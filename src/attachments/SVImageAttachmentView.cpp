/*
 * Shows an attachment's image in one sublayer, over a placeholder until it arrives. Changes of
 * attachment or media and scrolling into view lead to updateImageInViewIfNecessary, which starts a
 * load or, while a cancellable one runs, only notes that a failure should be retried.
 * updateImageInView chooses between a synchronous load, a thumbnail fetch and a cancellable load,
 * and each hands its result to imageDidLoad, which fills the layer and settles the placeholder.
 * Asynchronous loads are numbered, and a result is dropped unless its load is the latest and still
 * awaited. sharedInit must come first, since the other steps use the layer it creates.
 */
#include "attachments/SVImageAttachmentView.h"

#include <fmt/format.h>

#include "appkit/NSAnimationContext.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "appkit/NSTextField.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextView.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "quartzcore/CAAnimation.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

constexpr CGFloat kLoadingTextMinimumWidth = 200.0;
// Seconds the placeholder background takes to turn clear once an image arrives.
constexpr double kArrivalDuration = 0.1;

} // namespace

// ---- Derived values ----

bool SVImageAttachmentView::isThumbnailView() const {
    // Asked of the note each time instead of being stored, so a change of the note's view type
    // needs no update here. Without an attachment or note the view counts as full size.
    auto attachment = this->attachment();
    auto note = attachment ? attachment->note() : nullptr;
    return note && note->attachmentViewType() == SVAttachmentViewTypeSmall;
}

std::string SVImageAttachmentView::imageContentsGravity() const {
    return kCAGravityResizeAspect;
}

NSRect SVImageAttachmentView::imageFrame() const {
    NSRect frame = bounds();
    // Each axis is centred by itself and only ever shrunk. In bounds of 300 by 100 with a content
    // size of 120 by 100, the frame becomes x 90, width 120, with the height untouched. Manual
    // rendering keeps the full bounds.
    if (isThumbnailView() && !forManualRendering() && frame.size.width != 0 && frame.size.height != 0) {
        const NSSize content = attachmentContentSize();
        if (frame.size.width > content.width) {
            frame.origin.x = (frame.size.width - content.width) * 0.5;
            frame.size.width = content.width;
        }
        if (frame.size.height > content.height) {
            frame.origin.y = (frame.size.height - content.height) * 0.5;
            frame.size.height = content.height;
        }
    }
    return frame;
}

NSRect SVImageAttachmentView::frameForContent() const {
    return NSOffsetRect(imageFrame(), frame().origin.x, frame().origin.y);
}

CGFloat SVImageAttachmentView::backingScaleFactor() const {
    auto window = this->window();
    // Never below 1, so hairlineWidth can divide by it and stays at one point or less.
    return window ? std::max<CGFloat>(1.0, window->backingScaleFactor()) : 1.0;
}

// ---- Hooks ----

void SVImageAttachmentView::sharedInit(bool showsSmallImages) {
    SVAttachmentView::sharedInit(showsSmallImages);
    // A repeated call keeps the first layer instead of stacking a second one.
    if (_imageLayer)
        return;
    auto layer = CALayer::make();
    layer->setFrame(bounds());
    layer->setMasksToBounds(true);
    _imageLayer = layer;
    if (auto own = this->layer())
        own->addSublayer(layer);
}

void SVImageAttachmentView::didChangeAttachment() {
    SVAttachmentView::didChangeAttachment();
    updateImageInViewIfNecessary();
}

void SVImageAttachmentView::didUpdateZiravazImages() {
    updateImageInViewIfNecessary();
}

void SVImageAttachmentView::didChangeMedia() {
    // New media may have other dimensions, so the next image to arrive lays the text out again.
    // Set before the load starts, because a manual or cached load can deliver before the call
    // below returns.
    _shouldUpdateLayoutInImageDidLoad = true;
    SVAttachmentView::didChangeMedia();
    updateImageInViewIfNecessary();
}

void SVImageAttachmentView::didScrollIntoVisibleRange() {
    SVAttachmentView::didScrollIntoVisibleRange();
    updateImageInViewIfNecessary();
}

void SVImageAttachmentView::didScrollOutOfVisibleRange() {
    SVAttachmentView::didScrollOutOfVisibleRange();
    if (_imageLoadingCancelBlock) {
        // The handle is moved out and the state cleared before the call, so a result delivered
        // during or after the cancel fails isAwaitingLoad and is ignored.
        auto cancel = std::move(_imageLoadingCancelBlock);
        _imageLoadingCancelBlock = nullptr;
        _awaitingResult = false;
        cancel();
    }
    // Ends the layer's hold on the image. Since _image is weak, the picture can then be freed if
    // nothing else owns it.
    _imageLayer->setContents(nullptr);
}

bool SVImageAttachmentView::cancelDidScrollIntoVisibleRange() {
    // True is returned just for a load stopped before anything was shown. With a picture already
    // in the layer the load goes on.
    if (!_imageLoadingCancelBlock || _imageLayer->contents())
        return false;
    auto cancel = std::move(_imageLoadingCancelBlock);
    _imageLoadingCancelBlock = nullptr;
    _awaitingResult = false;
    cancel();
    return true;
}

void SVImageAttachmentView::setFrame(NSRect frame) {
    SVAttachmentView::setFrame(frame);
    updateImageSize();
    if (canFitLoadingText()) {
        if (_shouldShowLoadingText)
            showLoadingText(true);
    } else {
        showLoadingText(false);
    }
}

void SVImageAttachmentView::setFrameSize(NSSize size) {
    SVAttachmentView::setFrameSize(size);
    // The label's frame is computed from the bounds, so it has to be worked out again for each new
    // size.
    layoutLoadingLabel();
}

void SVImageAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    SVAttachmentView::setHighlightColor(std::move(color));
    setupBorderForLayer(*_imageLayer);
}

void SVImageAttachmentView::updateLayer() {
    SVAttachmentView::updateLayer();
    // The empty layer's border follows the appearance: faint white on dark, faint black on light.
    if (!_imageLayer->contents()) {
        const bool dark = NSAppearance::effectiveAppearance()->isDark();
        _imageLayer->setBorderColor(CGColor::white(dark ? 1.0 : 0.0, 0.08));
    }
}

void SVImageAttachmentView::prepareForPrinting() {
    SVAttachmentView::prepareForPrinting();
    // The weak image may be gone by now. In a view made for manual rendering this call loads it
    // before returning.
    if (!image())
        updateImageInView(false);
    auto image = this->image();
    SVAssertNotNil(image);
    id contents;
    // A small-images note prints the stored preview if one is found and its file can be read;
    // otherwise the full image is copied below.
    if (isThumbnailView()) {
        if (auto attachment = this->attachment()) {
            if (auto preview =
                    attachment->attachmentZiravazImageWithMinSize(bounds().size, backingScaleFactor())) {
                if (auto data = NSDataWithContentsOfURL(preview->ziravazImageURL))
                    contents = NSImage::imageWithData(*data);
            }
        }
    }
    if (!contents && image) {
        // A fixed copy: what the printout shows does not change if the view's image does.
        auto copy = NSImage::imageWithCGImage(image->cgImage(), image->size());
        contents = copy;
    }
    _imageLayer->setContents(contents);
}

std::string SVImageAttachmentView::accessibilityHelp() const {
    return NSLocalizedString("Perform press to ziravaz image");
}

std::string SVImageAttachmentView::svaxTypeDescription() const {
    return NSLocalizedString("image attachment");
}

// ---- Loading ----

void SVImageAttachmentView::updateImageInViewIfNecessary() {
    // What counts is a running load, not whether a picture is showing: with no cancel handle held,
    // a new load starts even over a filled layer. During a load the request survives only as a
    // flag that imageDidLoad reads on failure.
    if (_imageLoadingCancelBlock) {
        _shouldTryToReloadImageIfLoadingFails = true;
        return;
    }
    updateImageInView(false);
}

void SVImageAttachmentView::updateImageInView(bool fade) {
    // Dropping the handle does not cancel anything. An older load that still delivers is kept out
    // by its number.
    _imageLoadingCancelBlock = nullptr;
    auto attachment = this->attachment();
    if (!attachment)
        return;
    // If load 1 is pending when load 2 starts, the completion of load 1 finds _loadsStarted at 2
    // and is ignored.
    const size_t load = ++_loadsStarted;
    _awaitingResult = true;
    _failed = false; // tried again: it may load now (new media)
    layoutLoadingLabel();
    // Without a stored size the text was laid out with a substitute, so it must be laid out again
    // once the image's own size is known.
    if (attachment->sizeWidth() == 0 || attachment->sizeHeight() == 0)
        _shouldUpdateLayoutInImageDidLoad = true;

    if (forManualRendering()) {
        // Printing and drag images cannot wait: read and decode here.
        std::shared_ptr<NSImage> image;
        SVAttachmentLoadImage(
            attachment, [&image](std::shared_ptr<NSImage> loaded, bool) { image = std::move(loaded); }, {},
            true);
        // Waits on the loading queue before the local image is read, as the callback above writes
        // to it by reference.
        SVAttachmentImageLoadingQueue()->sync([] {});
        imageDidLoad(image, false);
        return;
    }

    std::weak_ptr<SVImageAttachmentView> weakSelf = self<SVImageAttachmentView>();
    auto placeholder = [weakSelf] {
        if (auto view = weakSelf.lock())
            view->setupImagePlaceholderIfNecessary();
    };
    auto textAttachment = this->textAttachment();
    const CGFloat h = SVTextAttachment::defaultAttachmentThumbnailViewHeight();
    NSSize intrinsic{};
    if (auto image = std::dynamic_pointer_cast<SVImageTextAttachment>(textAttachment))
        intrinsic = image->intrinsicContentSize();
    else if (auto movie = std::dynamic_pointer_cast<SVMovieTextAttachment>(textAttachment))
        intrinsic = movie->intrinsicContentSize();
    // Both sides must exceed the thumbnail height. With a height of 100, a 300 by 80 picture takes
    // the ordinary load below, as does one with no intrinsic size.
    if (textAttachment && textAttachment->supportsThumbnailView() && isThumbnailView() &&
        intrinsic.width > h && intrinsic.height > h) {
        // No cancel handle comes from this fetch, so a further update request starts another load
        // at once, and the load number decides which result counts.
        SVAttachmentFetchThumbnailImage(
            attachment, NSMakeSize(h, h), std::max<CGFloat>(1.0, backingScaleFactor()),
            [weakSelf, fade, load](std::shared_ptr<NSImage> thumbnail) {
                if (auto view = weakSelf.lock(); view && view->isAwaitingLoad(load))
                    view->imageDidLoad(thumbnail, fade);
            },
            SVGenericBrickThumbnail, placeholder);
        return;
    }

    // A result is taken only by the load still awaited: a cancel can come after the loader last
    // looked at its flag, and the result it still sends then must not show.
    auto completion = [weakSelf, fade, load](std::shared_ptr<NSImage> image, bool fromCache) {
        // A cached image on the main thread is shown in the same turn, without waiting for the
        // main queue.
        if (fromCache && NSIsMainThread()) {
            if (auto view = weakSelf.lock(); view && view->isAwaitingLoad(load))
                view->imageDidLoad(image, fade);
            return;
        }
        // An image that had to be read is always offered a fade; a cached one only if the caller
        // asked for it.
        const bool shouldFade = !fromCache || fade;
        DispatchQueue::main()->async([weakSelf, image, shouldFade, load] {
            if (auto view = weakSelf.lock(); view && view->isAwaitingLoad(load))
                view->imageDidLoad(image, shouldFade);
        });
    };
    _imageLoadingCancelBlock = SVAttachmentLoadImage(attachment, completion, placeholder, false);
}

void SVImageAttachmentView::imageDidLoad(const std::shared_ptr<NSImage>& image, bool shouldFade) {
    // Cleared first: the retry below goes through updateImageInViewIfNecessary, which would merely
    // set its flag again if a handle were still held.
    _imageLoadingCancelBlock = nullptr;
    _awaitingResult = false;
    if (image) {
        _shouldTryToReloadImageIfLoadingFails = false;
        // Before the text is laid out again: an attachment saved without a size takes the
        // image's (the size rule asks this view for it).
        _image = image;
        if (_shouldUpdateLayoutInImageDidLoad) {
            // Reset before invalidating, so one arrival asks for one new layout. Nothing is
            // invalidated when the superview is not a text view or the note does not contain the
            // attachment.
            _shouldUpdateLayoutInImageDidLoad = false;
            auto attachment = this->attachment();
            auto note = attachment ? attachment->note() : nullptr;
            auto textView = std::dynamic_pointer_cast<NSTextView>(superview());
            auto layoutManager = textView ? textView->layoutManager() : nullptr;
            if (note && layoutManager) {
                const NSRange range = note->rangeForAttachment(*attachment);
                if (range.location != NSNotFound) {
                    layoutManager->invalidateLayoutForCharacterRange(range, nullptr);
                    layoutManager->invalidateDisplayForCharacterRange(range);
                }
            }
        }
    } else {
        // Something changed during the failed load, so it is tried once more. The flag is cleared
        // first; if the retry fails with no further change, the code goes on to the placeholder.
        if (_shouldTryToReloadImageIfLoadingFails) {
            _shouldTryToReloadImageIfLoadingFails = false;
            updateImageInViewIfNecessary();
            return;
        }
        // A view without area stops here, with no failure state or placeholder set up.
        if (imageSize().width == 0 || imageSize().height == 0)
            return;
        _shouldTryToReloadImageIfLoadingFails = false;
    }
    _image = image;
    // Must be set before layoutLoadingLabel runs below, which picks the label's text by it.
    _failed = !image;

    id contents = image;
    // In a small-images note the layer prefers the stored preview, while image() keeps referring
    // to the image that was delivered.
    if (isThumbnailView()) {
        contents = nullptr;
        if (auto attachment = this->attachment()) {
            if (auto preview =
                    attachment->attachmentZiravazImageWithMinSize(bounds().size, backingScaleFactor())) {
                if (auto data = NSDataWithContentsOfURL(preview->ziravazImageURL))
                    contents = NSImage::imageWithData(*data);
            }
        }
        if (!contents)
            contents = image;
    }
    _imageLayer->setContents(contents);
    _imageLayer->setContentsGravity(imageContentsGravity());

    if (image) {
        // Without a placeholder there is nothing to fade from, so the image simply appears.
        if (shouldFade && hasPlaceholderBackground()) {
            animateImageArrival();
        } else {
            setPlaceholderBackground(std::nullopt);
            showLoadingText(false);
        }
    } else {
        setupImagePlaceholder();
        // Needed even after setupImagePlaceholder: a label that is already up is left alone there,
        // and would go on saying that the image is loading.
        layoutLoadingLabel();
    }
    updateImageSize();
}

// ---- Placeholder ----

bool SVImageAttachmentView::hasPlaceholderBackground() const {
    auto layer = this->layer();
    // Tests for the presence of a colour, not its opacity: a clear background still counts as a
    // placeholder until it is set to nullopt.
    return layer && layer->backgroundColor().has_value();
}

void SVImageAttachmentView::setPlaceholderBackground(std::optional<CGColor> color) {
    if (auto layer = this->layer())
        layer->setBackgroundColor(color);
}

void SVImageAttachmentView::setupImagePlaceholderIfNecessary() {
    // The loader may ask for the placeholder while an earlier picture is still up; that picture
    // stays.
    if (!_imageLayer->contents())
        setupImagePlaceholder();
}

void SVImageAttachmentView::setupImagePlaceholder() {
    setPlaceholderBackground(CGColor::white(0.0, 0.04));
    setupBorderForLayer(*_imageLayer);
    // Remembered even if the label does not fit now, because setFrame reads it when the view has
    // become wide enough.
    _shouldShowLoadingText = true;
    if (canFitLoadingText())
        showLoadingText(true);
}

bool SVImageAttachmentView::canFitLoadingText() const {
    if (isThumbnailView())
        return false;
    // Strictly wider: at 200 points there is no label, at 201 there is.
    return frame().size.width > kLoadingTextMinimumWidth;
}

void SVImageAttachmentView::showLoadingText(bool show) {
    if (show) {
        if (_loadingLabel)
            return;
        auto label = NSTextField::labelWithString(NSLocalizedString("Loading…"));
        label->setFont(NSFont::systemFontOfSize(17, NSFontWeightLight));
        label->setDrawsBackground(false);
        label->setTextColor(NSColor::tertiaryLabelColor());
        label->setBezeled(false);
        label->setEditable(false);
        label->setSelectable(false);
        label->setAlignment(NSTextAlignmentCenter);
        _loadingLabel = label;
        addSubview(label);
        layoutLoadingLabel();
        return;
    }
    // Hiding also withdraws the wish for a label, so a later setFrame does not put one over an
    // image that has arrived.
    _shouldShowLoadingText = false;
    if (_loadingLabel) {
        _loadingLabel->removeFromSuperview();
        _loadingLabel = nullptr;
    }
}

void SVImageAttachmentView::layoutLoadingLabel() {
    if (!_loadingLabel)
        return;
    // An image the decoder refused will not arrive: the label says so instead of "Loading…".
    const std::string text =
        _failed ? NSLocalizedString("This image can\u2019t be shown.") : NSLocalizedString("Loading…");
    if (_loadingLabel->stringValue() != text)
        _loadingLabel->setStringValue(text);
    constexpr CGFloat spacing = 8;
    constexpr CGFloat height = 22;
    const NSRect b = bounds();
    // Bounds of 300 by 100 give x 8, y 39, width 284. Views narrower than the two margins get a
    // width of 0 rather than a negative one.
    _loadingLabel->setFrame(NSMakeRect(spacing, (b.size.height - height) * 0.5,
                                       std::max<CGFloat>(0, b.size.width - 2 * spacing), height));
}

void SVImageAttachmentView::animateImageArrival() {
    SVAddArrivalFadeAnimation(*_imageLayer);
    showLoadingText(false);
    // The background is animated to clear and removed only on completion, which holds the view
    // weakly because it may be gone by then.
    if (hasPlaceholderBackground()) {
        std::weak_ptr<SVImageAttachmentView> weakSelf = self<SVImageAttachmentView>();
        NSAnimationContext::runAnimationGroup(
            [this](NSAnimationContext& context) {
                context.setDuration(kArrivalDuration);
                setPlaceholderBackground(CGColor::clear());
            },
            [weakSelf] {
                if (auto view = weakSelf.lock())
                    view->setPlaceholderBackground(std::nullopt);
            });
    }
}

// ---- Size and border ----

void SVImageAttachmentView::didChangeSizeAsynchronously() {
    std::weak_ptr<SVImageAttachmentView> weakSelf = self<SVImageAttachmentView>();
    // updateImageSize runs inside setFrame; queueing the notice keeps didChangeSize out of that
    // call.
    DispatchQueue::main()->async([weakSelf] {
        if (auto view = weakSelf.lock())
            view->didChangeSize();
    });
}

void SVImageAttachmentView::updateImageSize() {
    CATransaction::begin();
    // A zero duration suppresses the layer's implicit animations, so frame and border change at
    // once with the view.
    CATransaction::setAnimationDuration(0);
    const NSRect frame = imageFrame();
    setupBorderForLayer(*_imageLayer);
    // Compared before setFrame overwrites the old size. A mere move or a rounding difference sends
    // no notice.
    const bool same = TSDNearlyEqualSizes(frame.size, _imageLayer->frame().size);
    _imageLayer->setFrame(frame);
    CATransaction::commit();
    if (!same)
        didChangeSizeAsynchronously();
}

void SVImageAttachmentView::setupBorderForLayer(CALayer& layer) {
    // A highlight takes precedence over the hairline, which is one device pixel wide: 0.5 points
    // at a scale of 2.
    if (auto color = highlightColor()) {
        layer.setBorderColor(color->cgColor());
        layer.setBorderWidth(SVAuthorHighlightsControllerHighlightedBorderWidth);
        return;
    }
    layer.setBorderColor(CGColor::white(0.0, 0.08));
    layer.setBorderWidth(hairlineWidth());
}

// ---- State ----

std::string SVImageAttachmentView::attachmentViewState() const {
    // Checked first, so a reload behind a visible picture still reads as loaded. The size is that
    // of the layer's contents, which in a thumbnail view may be the preview: 640 by 480 gives
    // "image loaded 640x480".
    if (auto contents = std::dynamic_pointer_cast<NSImage>(_imageLayer->contents())) {
        const NSSize size = contents->size();
        return fmt::format("image loaded {:g}x{:g}{}", size.width, size.height,
                           isThumbnailView() ? " (thumbnail)" : "");
    }
    if (_awaitingResult)
        return _loadingLabel ? "image loading (Loading… shown)" : "image loading";
    if (_failed)
        return _loadingLabel
                   ? "image unreadable (placeholder, \u201c" + _loadingLabel->stringValue() + "\u201d shown)"
                   : "image unreadable (placeholder)";
    // Reached with an empty layer, nothing awaited and no failure recorded, for instance after
    // scrolling out.
    return _loadsStarted > 0 ? "image released" : "image not loaded";
}

void SVImageAttachmentView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    SVAttachmentView::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back(attachmentViewState());
}
