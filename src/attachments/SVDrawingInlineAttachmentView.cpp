/*
 * Shows an inline drawing in note text from stored preview images instead of drawing its strokes.
 * The inner view picks a preview for its size and appearance, decodes it on a loading queue (or at
 * once for manual rendering) and puts it in an image layer on the main queue; border, background,
 * opacity and a loading pie tell whether the picture is final. Store notifications, matched by the
 * attachment's object URI, start that path again through a delayer. One load runs at a time: a
 * pending cancel block marks it, and a request made meanwhile raises a flag that is served when
 * the load lands. The outer attachment view passes attachment, frame and scroll changes inward and
 * recomputes its own size on the main queue.
 */
#include "attachments/SVDrawingInlineAttachmentView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

#include "appkit/NSAnimationContext.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/Dispatch.h"
#include "foundation/NSNotificationCenter.h"
#include "imageio/CGImageSource.h"
#include "quartzcore/CAAnimation.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVAttachmentZiravazGenerationProgress.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSelectorDelayer.h"
#include "velloe_ui/SVLoadingPieLayer.h"

namespace {

constexpr double kReplacementAnimationDuration = 0.3;
constexpr double kTransactionDuration = 0.1;
constexpr float kNotFinalOpacity = 0.7f;
constexpr CGFloat kPieInset = 21.0;
constexpr CGFloat kThumbnailMinimumSide = 400.0;
constexpr CGFloat kInlineDrawingBackgroundCornerRadius = 8.0;

CGColor placeholderBackground() {
    return CGColor::white(0.0, 0.04);
}

// Read as every image file is (regular files within the decoder's bound).
std::shared_ptr<NSImage> decodeFile(const NSURL& url) {
    // A file that can't be read and bytes that can't be decoded both end as nullptr, which
    // updateLayerImage takes as having no picture.
    auto bytes = CGImageSourceReadFile(url);
    if (!bytes)
        return nullptr;
    auto decoded = CGImageDecode(*bytes);
    if (!decoded || !*decoded)
        return nullptr;
    return NSImage::imageWithCGImage(*decoded);
}

// The notification's object is the attachment's object identifier (any context's).
bool isAboutAttachment(const NSNotification& notification, const std::string& uri) {
    // Identifiers are compared by their URI text, so the check needs no managed object and can run
    // on the posting thread. A notification whose object is not an identifier never matches.
    auto posted = notification.objectAs<NSManagedObjectID>();
    return posted && posted->URIRepresentation() == uri;
}

// Core Data gives an object a new identifier at its first save, so the URI has to come from a
// permanent one to go on matching later notifications. Without an attachment or identifier the
// result is an empty string.
std::string objectURI(const std::shared_ptr<SVAttachment>& attachment) {
    auto objectID = attachment ? sv_permanentObjectID(attachment) : nullptr;
    return objectID ? objectID->URIRepresentation() : std::string();
}

// True when one preview of this appearance reaches the default pixel size on both sides. Size
// times scale gives pixels: 400 by 300 at scale 2 counts as 800 by 600. updateLayerImage needs
// this before it treats a picture as final.
bool hasZiravazAtDefaultPixelSize(const SVAttachment& attachment, int16_t appearanceType) {
    const NSSize pixels = SVDrawing::defaultPixelSize();
    for (const auto& info : attachment.ziravazImages()) {
        if (info.appearanceType == appearanceType && info.size.width * info.scale >= pixels.width &&
            info.size.height * info.scale >= pixels.height)
            return true;
    }
    return false;
}

} // namespace

// ---- Preview images of a drawing ----

std::shared_ptr<NSImage> SVDrawingZiravazImage::image() const {
    // Reads and decodes on the calling thread, which is what manual rendering needs.
    return decodeFile(_info.ziravazImageURL);
}

// The completion runs on the loading queue, so a caller that touches views must change to the main
// queue itself. The returned function only raises a flag that the queued work looks at; it neither
// waits for nor interrupts a decode under way.
std::function<void()>
SVDrawingZiravazImage::asyncImage(std::function<void(std::shared_ptr<NSImage>)> completion) const {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    SVAttachmentImageLoadingQueue()->async(
        [cancelled, url = _info.ziravazImageURL, completion = std::move(completion)] {
            // Checked before decoding to spare the work, and again afterwards to drop a result
            // nobody waits for.
            if (cancelled->load())
                return;
            auto image = decodeFile(url);
            if (!cancelled->load() && completion)
                completion(image);
        });
    return [cancelled] { cancelled->store(true); };
}

// Picks the preview with the fewest pixels that still covers the wanted size, else the one with
// the most pixels. For 300 by 200 at scale 2 the wanted size is 600 by 400: from previews of 400
// by 300, 800 by 600 and 1600 by 1200 pixels it takes 800 by 600. If only 400 by 300 exists, that
// one is used and scaled up. The result is empty when no preview passes the appearance filter.
std::optional<SVDrawingZiravazImage> SVDrawingAttachmentZiravazImage(const SVAttachment& attachment,
                                                                     NSSize minSize, double scale,
                                                                     int16_t appearanceType,
                                                                     bool requireAppearance) {
    std::optional<SVAttachmentZiravazImageInfo> smallestLargeEnough, largest;
    const double wantedWidth = minSize.width * scale, wantedHeight = minSize.height * scale;
    for (const auto& info : attachment.ziravazImages()) {
        if (requireAppearance && info.appearanceType != appearanceType)
            continue;
        const double w = info.size.width * info.scale, h = info.size.height * info.scale;
        if (!largest || w * h > largest->size.width * largest->scale * largest->size.height * largest->scale)
            largest = info;
        // Each side is tested by itself, because area alone misleads: 2000 by 300 has more pixels
        // than 600 by 400 but is too low. Of two equal areas the earlier one stays.
        if (w >= wantedWidth && h >= wantedHeight &&
            (!smallestLargeEnough || w * h < smallestLargeEnough->size.width * smallestLargeEnough->scale *
                                                 smallestLargeEnough->size.height *
                                                 smallestLargeEnough->scale))
            smallestLargeEnough = info;
    }
    auto chosen = smallestLargeEnough ? smallestLargeEnough : largest;
    if (!chosen)
        return std::nullopt;
    return SVDrawingZiravazImage(*chosen);
}

// ---- The drawing view ----

std::shared_ptr<SVDrawingInlineView> SVDrawingInlineView::make(NSRect frame, bool forManualRendering) {
    // Set up in two steps because commonInit calls shared_from_this, which works only once a
    // shared_ptr owns the view. A view built without make has no image layer and no delayer.
    auto view = std::make_shared<SVDrawingInlineView>(frame);
    view->commonInit(forManualRendering);
    return view;
}

void SVDrawingInlineView::commonInit(bool forManualRendering) {
    _forManualRendering = forManualRendering;
    setWantsLayer(true);
    _imageLayer = CALayer::make();
    _imageLayer->setName("drawing");
    _imageLayer->setFrame(bounds());
    _imageLayer->setMasksToBounds(true);
    if (auto layer = this->layer())
        layer->addSublayer(_imageLayer);
    _borderColor = CGColor::white(0.0, 0.1);
    _delayer = SVSelectorDelayer::make<SVDrawingInlineView>(
        std::static_pointer_cast<SVDrawingInlineView>(shared_from_this()),
        [](SVDrawingInlineView& view) { view.delayedZiravazImageChanged(); }, kUpdateDelay, true, true);
}

SVDrawingInlineView::~SVDrawingInlineView() {
    // A pending delayed update is dropped first, then the notification center forgets this address
    // before the memory can be reused.
    if (_delayer)
        _delayer->cancelPreviousFireRequests();
    stopObserving();
}

void SVDrawingInlineView::stopObserving() {
    if (_observing)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    _observing = false;
}

// A view outside a window counts as scale 1, and the result is never below 1, so it can be used as
// a divisor in updateBorderWidth.
CGFloat SVDrawingInlineView::backingScaleFactor() const {
    auto window = this->window();
    return window ? std::max<CGFloat>(1.0, window->backingScaleFactor()) : 1.0;
}

// These are the values that the stored previews carry in their appearanceType, so they are
// compared directly.
int16_t SVDrawingInlineView::appearanceType() const {
    return NSAppearance::effectiveAppearance()->isDark() ? 1 : 0;
}

void SVDrawingInlineView::setAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (attachment == _attachment)
        return;
    // The old registrations go before the new ones are made: removeObserver drops what is
    // registered for this view, so a later call would take the new ones too.
    stopObserving();
    _attachment = attachment;
    if (attachment) {
        // The URI is worked out once and captured by value, so the handlers can sort out other
        // attachments' notifications without touching the attachment on the posting thread.
        const std::string uri = objectURI(attachment);
        std::weak_ptr<SVDrawingInlineView> weakSelf =
            std::static_pointer_cast<SVDrawingInlineView>(shared_from_this());
        auto center = NSNotificationCenter::defaultCenter();
        for (const auto& name :
             {SVAttachmentZiravazImagesDidUpdateNotification, SVAttachmentDidChangeSizeNotification}) {
            center->addObserver(this, name, NSAny(), [weakSelf, uri](const NSNotification& notification) {
                if (!isAboutAttachment(notification, uri))
                    return;
                if (auto view = weakSelf.lock())
                    view->attachmentZiravazImagesDidUpdate(); // the delayer takes it to the main thread
            });
        }
        center->addObserver(this, SVAttachmentZiravazGenerationDidStartNotification, NSAny(),
                            [weakSelf, uri](const NSNotification& notification) {
                                if (!isAboutAttachment(notification, uri))
                                    return;
                                // A notification without a progress still brings up the pie; it
                                // just has nothing to follow yet.
                                std::shared_ptr<NSProgress> progress;
                                if (auto found =
                                        notification.userInfo.find(SVAttachmentZiravazGenerationProgressKey);
                                    found != notification.userInfo.end())
                                    progress = found->second.object<NSProgress>();
                                // The pie is a layer, so it is made and changed on the main queue.
                                // The weak reference lets the view go away before the block runs.
                                DispatchQueue::main()->async([weakSelf, progress] {
                                    if (auto view = weakSelf.lock())
                                        view->observeZiravazGenerationProgress(progress);
                                });
                            });
        _observing = true;
        // A generation that began before the registration has already posted its start, so its
        // progress is asked for directly.
        if (auto progress = SVZiravazGenerationProgressForObjectID(sv_permanentObjectID(attachment)))
            observeZiravazGenerationProgress(progress);
    }
    updateImageWithAnimation(true);
}

// Only asks the delayer for an update, so several requests need no image work here. The work
// itself happens in delayedZiravazImageChanged.
void SVDrawingInlineView::attachmentZiravazImagesDidUpdate() {
    _delayer->requestFire();
}

void SVDrawingInlineView::attachmentZiravazDidStart(const std::shared_ptr<NSProgress>& progress) {
    std::weak_ptr<SVDrawingInlineView> weakSelf =
        std::static_pointer_cast<SVDrawingInlineView>(shared_from_this());
    DispatchQueue::main()->async([weakSelf, progress] {
        if (auto view = weakSelf.lock())
            view->observeZiravazGenerationProgress(progress);
    });
}

// Off screen the change is let go: scrolling out has cleared the picture, and
// didScrollIntoVisibleRange then loads the preview that is current at that time.
void SVDrawingInlineView::delayedZiravazImageChanged() {
    if (isVisibleWithinScrollView())
        updateImageWithAnimation(true);
}

// The pie takes itself out of the layer tree when its progress completes, so one without a
// superlayer counts as gone and the next generation gets a new one.
std::shared_ptr<SVLoadingPieLayer> SVDrawingInlineView::loadingProgressLayer() const {
    auto pie = _loadingProgressLayer.lock();
    return pie && pie->superlayer() ? pie : nullptr;
}

bool SVDrawingInlineView::hasImage() const {
    return _imageLayer && _imageLayer->contents() != nullptr;
}

std::optional<CGColor> SVDrawingInlineView::drawingBackgroundColor() const {
    return CGColor::white(0.97, 1.0);
}

// The light backing is for a dark appearance only, and there only in the attachment browser or as
// a thumbnail; in note text the drawing has no backing of its own.
bool SVDrawingInlineView::shouldUseLightDrawingBackground() const {
    return NSAppearance::effectiveAppearance()->isDark() && (_isInAttachmentBrowser || _thumbnailDisplay);
}

std::optional<CGColor> SVDrawingInlineView::backgroundColor() const {
    auto layer = this->layer();
    return layer ? layer->backgroundColor() : std::nullopt;
}

void SVDrawingInlineView::setBackground(std::optional<CGColor> color) {
    if (auto layer = this->layer())
        layer->setBackgroundColor(color);
}

// The width comes from the full bounds and the height from the drawn bounds. A drawing without a
// size takes the default size. The result has both sides at 1 or more and is finite, so imageFrame
// can divide by it, and SVDrawingAttachmentSize uses its proportions for the height in the text.
NSRect SVDrawingInlineView::boundsForDisplay() const {
    auto model = _attachment ? _attachment->drawingModel() : nullptr;
    auto drawing = model ? model->drawing() : nullptr;
    NSRect rect = drawing ? NSMakeRect(drawing->bounds().origin.x, drawing->bounds().origin.y,
                                       drawing->fullBounds().size.width, drawing->bounds().size.height)
                          : NSRect{};
    if (TSDNearlyEqualSizes(rect.size, NSSize{}))
        rect = NSRect{{0, 0}, SVDrawing::defaultSize()};
    if (!_thumbnailDisplay) {
        // Negative insets enlarge the rectangle about its center. A side 20 short of the minimum
        // gets an inset of -10 and grows by 10 at each end; a side that is long enough gets 0 and
        // stays.
        rect = NSInsetRect(rect, std::min<CGFloat>(0, (rect.size.width - kMinimumDisplaySide) * 0.5),
                           std::min<CGFloat>(0, (rect.size.height - kMinimumDisplaySide) * 0.5));
        rect = NSIntegralRect(rect);
    }
    // The finite test is needed beside the two comparisons, since a comparison with NaN is false
    // and would let it through.
    if (rect.size.width < 1.0 || rect.size.height < 1.0 || !TSDRectIsFinite(rect))
        return NSMakeRect(0, 0, kMinimumDisplaySide, kMinimumDisplaySide);
    return rect;
}

// Gives the layer the frame of the whole page, shifted so that the drawn part falls inside the
// view. Fullscreen skips this and fills the bounds.
NSRect SVDrawingInlineView::imageFrame() const {
    if (_fullscreen)
        return bounds();
    const NSRect b = boundsForDisplay();
    const NSSize F = SVDrawing::fullSizeForOrientation(SVDrawing::defaultSize(),
                                                       _attachment ? _attachment->orientation() : int16_t(0));
    const NSSize V = bounds().size;
    if (!_thumbnailDisplay) {
        // The page fits the view's width, and the height scale is lowered only if the drawn part
        // would be too high. With a 400 by 150 view, an 800 by 600 page and a drawn part at y 100
        // that is 300 high, both scales are 0.5 and the frame is (0, -50, 400, 300).
        const CGFloat sx = V.width / F.width;
        const CGFloat sy = std::min(sx, V.height / b.size.height);
        return NSMakeRect(0, -b.origin.y * sy, F.width * sx, F.height * sy);
    }
    // Thumbnails use one scale for both axes and are never enlarged, hence the 1.0 among the
    // candidates.
    const CGFloat s = std::min({1.0, V.width / b.size.width, V.height / b.size.height});
    NSRect frame = NSMakeRect(-b.origin.x * s, -b.origin.y * s, F.width * s, F.height * s);
    const NSSize A = _attachment ? _attachment->bounds().size : NSSize{};
    const NSSize R = this->frame().size;
    // A view larger than the attachment centers it: 200 against 150 shifts by 25. Rounding down
    // keeps the shift in whole points.
    if (R.width > A.width)
        frame.origin.x += std::floor((R.width - A.width) * 0.5);
    if (R.height > A.height)
        frame.origin.y += std::floor((R.height - A.height) * 0.5);
    return frame;
}

std::optional<SVDrawingZiravazImage> SVDrawingInlineView::ziravazImage() const {
    if (!_attachment)
        return std::nullopt;
    const double scale = backingScaleFactor();
    const NSSize D = SVDrawing::defaultSize();
    const NSSize A = _attachment->bounds().size;
    const NSSize R = frame().size;
    NSSize minimum;
    if (_thumbnailDisplay) {
        // A side on which the attachment is smaller than the view asks for at least 400. With a
        // view 200 wide, an attachment 150 wide asks for 400 and one 300 wide asks for 200.
        minimum = NSMakeSize(A.width < R.width ? std::max(R.width, kThumbnailMinimumSide) : R.width,
                             A.height < R.height ? std::max(R.height, kThumbnailMinimumSide) : R.height);
    } else if (!(A.width > 0) || !(A.height > 0)) {
        // Without the attachment's size there is nothing to scale by: a preview as large as the
        // view.
        minimum = R;
    } else if (SVDrawingOrientationIsLandscape(_attachment->orientation())) {
        // A preview covers the whole page while the view shows only the attachment's part, so the
        // page needs more pixels than the view. A view 300 wide showing 400 of a page 800 wide
        // asks for a preview 600 wide, before the backing scale is applied.
        minimum = NSMakeSize(R.width * D.width / A.width, R.height * D.height / A.height);
    } else {
        minimum = NSMakeSize(R.width * D.height / A.height, R.height * D.width / A.width);
    }
    // The appearance is required, so a dark view never falls back to a light preview; without a
    // match there is no result and the caller leaves the layer as it is.
    return SVDrawingAttachmentZiravazImage(*_attachment, minimum, scale, appearanceType(), true);
}

std::shared_ptr<NSImage> SVDrawingInlineView::attachmentImage() const {
    if (!_attachment)
        return nullptr;
    // The wanted size is in pixels already, so the scale is 1; the backing scale would count it
    // twice.
    auto preview = SVDrawingAttachmentZiravazImage(*_attachment, SVDrawing::defaultPixelSize(), 1.0,
                                                   appearanceType(), true);
    return preview ? preview->orientedImage() : nullptr;
}

void SVDrawingInlineView::updateImageWithAnimation(bool animated) {
    // Without an extent no preview size can be worked out. setFrame calls this again when the size
    // changes.
    if (bounds().size.width == 0 && bounds().size.height == 0)
        return;
    auto preview = ziravazImage();
    if (!preview)
        return;
    // Manual rendering can't wait for a queue: the picture is in the layer when this returns, and
    // no cancel block is set.
    if (_forManualRendering) {
        updateLayerImage(preview->image(), false);
        return;
    }
    // A load is under way, so the request is only noted. updateLayerImage starts a new one when
    // that load lands, and the preview is then chosen afresh.
    if (_imageLoadingCancelBlock) {
        _needsToUpdateImage = true;
        return;
    }
    // The placeholder is only for a view without a picture; one that is already shown stays until
    // its replacement is decoded. Layer actions are off so that the placeholder appears at once.
    if (!hasImage() && (_thumbnailDisplay || animated)) {
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        CATransaction::setAnimationDuration(0);
        _imageLayer->setFrame(imageFrame());
        if (auto layer = this->layer())
            layer->setBorderColor(_borderColor);
        updateBorderWidth();
        setBackground(placeholderBackground());
        CATransaction::commit();
    }
    std::weak_ptr<SVDrawingInlineView> weakSelf =
        std::static_pointer_cast<SVDrawingInlineView>(shared_from_this());
    auto cancelled = std::make_shared<bool>(false); // read and written on the main queue only
    // The flag inside asyncImage can't stop a result that is already waiting on the main queue.
    // This second flag does, so a cancelled load never reaches updateLayerImage.
    auto handle = preview->asyncImage([weakSelf, cancelled, animated](std::shared_ptr<NSImage> image) {
        DispatchQueue::main()->async([weakSelf, cancelled, animated, image] {
            if (*cancelled)
                return;
            if (auto view = weakSelf.lock())
                view->updateLayerImage(image, animated);
        });
    });
    if (handle) {
        // While this function is set, a load counts as running. It undoes the placeholder's border
        // and background and forgets waiting updates, but does not clear the member itself:
        // callers move it out and reset it before they call it.
        _imageLoadingCancelBlock = [weakSelf, cancelled, handle] {
            *cancelled = true;
            handle();
            auto view = weakSelf.lock();
            if (!view)
                return;
            CATransaction::begin();
            CATransaction::setDisableActions(true);
            CATransaction::setAnimationDuration(0);
            if (!view->_thumbnailDisplay) {
                if (auto layer = view->layer()) {
                    layer->setBorderColor(std::nullopt);
                    layer->setBorderWidth(0);
                }
            }
            view->setBackground(view->shouldUseLightDrawingBackground() ? view->drawingBackgroundColor()
                                                                        : std::nullopt);
            CATransaction::commit();
            view->_needsToUpdateImage = false;
            view->_delayer->cancelPreviousFireRequests();
        };
    }
}

void SVDrawingInlineView::updateLayerImage(const std::shared_ptr<NSImage>& image, bool animated) {
    // Cleared first, because it marks the load as finished. If it stayed set, the repeat at the
    // end would only raise the flag again and no new load would start.
    _imageLoadingCancelBlock = nullptr;
    // Read before the contents change, since it decides between a first arrival and a replacement.
    const bool hadImage = hasImage();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CATransaction::setAnimationDuration(0);
    // The rotation comes before the frame because a layer derives its bounds from the frame
    // through the current transform. Under a quarter turn, a frame of 300 by 400 gives bounds of
    // 400 by 300; in the other order the picture would get the wrong shape.
    _imageLayer->setAffineTransform(CGAffineTransformMakeRotation(
        SVDrawing::defaultSizeOrientationRotation(_attachment ? _attachment->orientation() : int16_t(0))));
    _imageLayer->setFrame(imageFrame());
    CATransaction::commit();

    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CATransaction::setAnimationDuration(animated ? kTransactionDuration : 0);
    const bool firstArrival = animated && !hadImage;
    bool final = false;
    if (_attachment) {
        // A missing picture still counts as current if the previews are at least as new as the
        // attachment's last change; if either date is missing it does not. Being final also takes
        // a preview at the default pixel size, so a smaller one is shown as provisional.
        const bool current =
            image != nullptr || (_attachment->ziravazUpdateDate() && _attachment->modificationDate() &&
                                 _attachment->ziravazUpdateDate()->timeIntervalSinceReferenceDate >=
                                     _attachment->modificationDate()->timeIntervalSinceReferenceDate);
        final = current && hasZiravazAtDefaultPixelSize(*_attachment, appearanceType());
    }
    auto layer = this->layer();
    float opacity;
    if (final) {
        if (_thumbnailDisplay) {
            if (layer)
                layer->setBorderColor(_borderColor);
            updateBorderWidth();
        } else if (layer) {
            layer->setBorderColor(std::nullopt);
            layer->setBorderWidth(0);
        }
        setBackground(shouldUseLightDrawingBackground() ? drawingBackgroundColor() : std::nullopt);
        if (auto pie = loadingProgressLayer())
            pie->removeFromSuperlayer();
        _loadingProgressLayer.reset();
        opacity = 1.0f;
    } else {
        if (layer)
            layer->setBorderColor(_borderColor);
        updateBorderWidth();
        setBackground(placeholderBackground());
        // A null progress makes sure that a pie is there but leaves the progress it already
        // follows in place.
        observeZiravazGenerationProgress(nullptr);
        opacity = kNotFinalOpacity;
    }
    id contents = image ? (image->cgImage() ? id(image->cgImage()) : id(image)) : nullptr;
    // A replacement fades over 0.3 seconds. The first picture, or an update without animation, is
    // set directly.
    if (animated && !firstArrival) {
        _lastReplacementAnimationDuration = kReplacementAnimationDuration;
        NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
            context.setDuration(kReplacementAnimationDuration);
            _imageLayer->setContents(contents);
        });
    } else {
        _lastReplacementAnimationDuration = 0;
        _imageLayer->setContents(contents);
    }
    if (image)
        _imageLayer->setOpacity(opacity);
    CATransaction::commit();
    // The flag is lowered before the call, because that call may start a load and later requests
    // must be able to raise it again.
    if (_needsToUpdateImage) {
        _needsToUpdateImage = false;
        updateImageWithAnimation(animated);
    }
}

void SVDrawingInlineView::observeZiravazGenerationProgress(const std::shared_ptr<NSProgress>& progress) {
    if (_hideLoadingProgress)
        return;
    auto pie = loadingProgressLayer();
    if (!pie) {
        pie = SVLoadingPieLayer::make();
        const NSRect b = bounds();
        // The pie sits 21 in from the right edge and from the edge with the largest y: in a 300 by
        // 200 view its position is (279, 179).
        pie->setPosition({NSMaxX(b) - kPieInset, NSMaxY(b) - kPieInset});
        pie->setZPosition(1.0);
        pie->setRemoveOnCompletion(true);
        if (auto layer = this->layer())
            layer->addSublayer(pie);
        // The layer tree keeps the pie alive; this reference is weak and empties once the pie is
        // removed and released.
        _loadingProgressLayer = pie;
    }
    if (progress)
        pie->setObservedProgress(progress);
}

void SVDrawingInlineView::updateBorderWidth() {
    // A thumbnail's border is one device pixel, 0.5 points at scale 2; elsewhere it is a full
    // point.
    if (auto layer = this->layer())
        layer->setBorderWidth(_thumbnailDisplay ? 1.0 / backingScaleFactor() : 1.0);
}

void SVDrawingInlineView::animateImageArrivalWithAnimationDuration(double duration) {
    auto fade = CABasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(0.0);
    fade->setToValue(1.0);
    fade->setDuration(duration);
    _imageLayer->addAnimation(fade, "opacity");
    if (!backgroundColor())
        return;
    // Taken once, so that the animation and its completion agree even if the appearance changes in
    // between.
    const bool light = shouldUseLightDrawingBackground();
    std::weak_ptr<SVDrawingInlineView> weakSelf =
        std::static_pointer_cast<SVDrawingInlineView>(shared_from_this());
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext& context) {
            context.setDuration(duration);
            // Without the light backing the color first fades to clear and is removed only on
            // completion, so that the fade has a color to end on.
            setBackground(light ? drawingBackgroundColor() : std::optional<CGColor>(CGColor::clear()));
        },
        [weakSelf, light] {
            if (auto view = weakSelf.lock(); view && !light)
                view->setBackground(std::nullopt);
        });
}

void SVDrawingInlineView::didScrollIntoVisibleRange() {
    if (!hasImage())
        updateImageWithAnimation(true);
}

void SVDrawingInlineView::didScrollOutOfVisibleRange() {
    if (_imageLoadingCancelBlock) {
        // Moved out and cleared before the call, so the view already counts as not loading while
        // the function runs, and a new request can start a load.
        auto cancel = std::move(_imageLoadingCancelBlock);
        _imageLoadingCancelBlock = nullptr;
        cancel();
    }
    // Dropping the contents frees the view's hold on the picture and makes hasImage false, which
    // is what lets didScrollIntoVisibleRange load it again.
    _imageLayer->setContents(nullptr);
    _delayer->cancelPreviousFireRequests();
}

bool SVDrawingInlineView::cancelDidScrollIntoVisibleRange() {
    // Only a first load is called off. With a picture on show the load is a refresh and goes on,
    // and the result is false.
    if (!_imageLoadingCancelBlock || hasImage())
        return false;
    auto cancel = std::move(_imageLoadingCancelBlock);
    _imageLoadingCancelBlock = nullptr;
    cancel();
    _delayer->cancelPreviousFireRequests();
    return true;
}

void SVDrawingInlineView::setFrame(NSRect frame) {
    const NSRect old = this->frame();
    if (NSEqualRects(old, frame))
        return;
    NSView::setFrame(frame);
    if (auto pie = loadingProgressLayer())
        pie->setPosition({NSMaxX(frame) - kPieInset, NSMaxY(frame) - kPieInset});
    // A mere move keeps the current preview; only a new size can call for another one.
    if (!NSEqualSizes(old.size, frame.size))
        updateImageWithAnimation(true);
}

void SVDrawingInlineView::updateLayer() {
    NSView::updateLayer();
    auto layer = this->layer();
    if (!layer)
        return;
    if (hasImage() && shouldUseLightDrawingBackground()) {
        layer->setCornerRadius(kInlineDrawingBackgroundCornerRadius);
        layer->setCornerCurve(kCACornerCurveContinuous);
    } else {
        layer->setCornerRadius(0);
        layer->setCornerCurve(kCACornerCurveCircular);
    }
}

void SVDrawingInlineView::viewDidChangeEffectiveAppearance() {
    // Previews are stored per appearance, so another one has to be loaded. The old picture stays
    // until it arrives, but its backing changes at once.
    updateImageWithAnimation(true);
    if (hasImage())
        setBackground(shouldUseLightDrawingBackground() ? drawingBackgroundColor() : std::nullopt);
}

void SVDrawingInlineView::viewDidChangeBackingProperties() {
    // Only a thumbnail's border width depends on the backing scale.
    if (_thumbnailDisplay)
        updateBorderWidth();
}

// ---- The attachment view ----

SVDrawingInlineAttachmentView::~SVDrawingInlineAttachmentView() {
    if (_observing)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void SVDrawingInlineAttachmentView::sharedInit(bool showsSmallImages) {
    SVAttachmentView::sharedInit(showsSmallImages);
    // The inner view takes over the manual rendering flag, which decides whether its pictures load
    // on the spot or on the queue.
    _drawingInlineView = SVDrawingInlineView::make(bounds(), forManualRendering());
    _drawingInlineView->setEditable(true);
    if (auto layer = this->layer())
        layer->setBackgroundColor(CGColor::clear());
    addSubview(_drawingInlineView);
}

NSRect SVDrawingInlineAttachmentView::boundsForDisplay() const {
    // Without the inner view the rectangle is empty, and SVDrawingAttachmentSize answers its zero
    // width with the framework's fallback size.
    return _drawingInlineView ? _drawingInlineView->boundsForDisplay() : NSRect{};
}

void SVDrawingInlineAttachmentView::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    if (_observing) {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
        _observing = false;
    }
    SVAttachmentView::setAttachment(attachment);
    if (_drawingInlineView) {
        _drawingInlineView->setAttachment(attachment);
        _drawingInlineView->setThumbnailDisplay(false);
    }
    // A null attachment has been passed on to the inner view by now; with nothing to observe, the
    // observing flag stays false.
    if (!attachment)
        return;
    const std::string uri = objectURI(attachment);
    std::weak_ptr<SVDrawingInlineAttachmentView> weakSelf =
        std::static_pointer_cast<SVDrawingInlineAttachmentView>(shared_from_this());
    for (const auto& name :
         {SVAttachmentZiravazImagesDidUpdateNotification, SVAttachmentDidChangeSizeNotification}) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, name, NSAny(), [weakSelf, uri](const NSNotification& notification) {
                if (!isAboutAttachment(notification, uri))
                    return;
                // Posted on the thread of the save: the view and its attachment's context are
                // touched on the main queue.
                DispatchQueue::main()->async([weakSelf] {
                    if (auto view = weakSelf.lock())
                        view->didChangeSize();
                });
            });
    }
    _observing = true;
}

void SVDrawingInlineAttachmentView::didChangeSize() {
    if (auto attachment = this->attachment()) {
        if (auto context = attachment->managedObjectContext()) {
            // The refresh must be finished before the content size is read below, or the size
            // could come from values older than the save. Waiting also makes it sound to capture
            // the locals by reference.
            context->performBlockAndWait([&] { sv_refreshObject(*context, attachment, true); });
        }
    }
    if (_drawingInlineView)
        _drawingInlineView->setAttachmentContentSize(attachmentContentSize());
    SVAttachmentView::didChangeSize();
}

void SVDrawingInlineAttachmentView::setFrame(NSRect frame) {
    SVAttachmentView::setFrame(frame);
    // The inner view gets the bounds, so moving the attachment view leaves the inner frame equal
    // and its setFrame returns without loading anything.
    if (_drawingInlineView)
        _drawingInlineView->setFrame(bounds());
}

void SVDrawingInlineAttachmentView::didTapAttachment(const id& sender) {
    auto attachment = this->attachment();
    auto model = attachment ? attachment->attachmentModel() : nullptr;
    // Both the model and the inner view must be ready before the base class presents the drawing.
    // Otherwise the tap has no effect but a log entry.
    if (model && model->isReadyToPresent() && _drawingInlineView && _drawingInlineView->isReadyToPresent()) {
        SVAttachmentView::didTapAttachment(sender);
        return;
    }
    SVLog::ui().info("Not presenting drawing %@ because it's not ready yet",
                     attachment ? attachment->shortLoggingDescription() : std::string("(null)"));
}

void SVDrawingInlineAttachmentView::didScrollIntoVisibleRange() {
    SVAttachmentView::didScrollIntoVisibleRange();
    if (_drawingInlineView)
        _drawingInlineView->didScrollIntoVisibleRange();
}

void SVDrawingInlineAttachmentView::didScrollOutOfVisibleRange() {
    SVAttachmentView::didScrollOutOfVisibleRange();
    if (_drawingInlineView)
        _drawingInlineView->didScrollOutOfVisibleRange();
}

bool SVDrawingInlineAttachmentView::cancelDidScrollIntoVisibleRange() {
    return _drawingInlineView && _drawingInlineView->cancelDidScrollIntoVisibleRange();
}

void SVDrawingInlineAttachmentView::drawingDataDidChange(const NSData& drawingData) {
    (void)drawingData; // the model rereads the attachment's data; the previews follow it
    if (_drawingInlineView)
        _drawingInlineView->attachmentZiravazImagesDidUpdate();
}

std::string SVDrawingInlineAttachmentView::attachmentViewState() const {
    if (!_drawingInlineView)
        return "drawing";
    const NSRect display = boundsForDisplay();
    auto layer = _drawingInlineView->imageLayer();
    // With a drawing of 300 by 200 still loading, this reads "drawing, display rectangle
    // (0,0,300,200), no picture, opacity 1, loading pie". The pie is mentioned only while it is in
    // the layer tree.
    return fmt::format("drawing, display rectangle ({:g},{:g},{:g},{:g}), {}, opacity {:g}{}",
                       display.origin.x, display.origin.y, display.size.width, display.size.height,
                       _drawingInlineView->hasImage() ? "picture shown" : "no picture",
                       layer ? layer->opacity() : 0.0,
                       _drawingInlineView->loadingProgressLayer() ? ", loading pie" : "");
}
