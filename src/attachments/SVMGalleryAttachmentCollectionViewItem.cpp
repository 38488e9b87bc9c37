/*
 * Draws one scanned page as a gallery item and extends the collection view that holds such items.
 * setAttachment observes the page for new images and calls updateImage, which uses the delegate's
 * cache or asks for a decode; both end in thumbnailDidArrive, which fills the layer and fades the
 * container in. Manual rendering skips that path and sets the picture directly.
 * updateImageLayerFrame sizes the image to cover the item and adds a fade mask for very long or
 * wide pages. Decode results and notifications go through the main queue before they touch a view.
 * The collection view adds keyboard stepping, nearest-item lookup and animated reordering.
 */
#include "attachments/SVMGalleryAttachmentCollectionViewItem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "appkit/NSAccessibility.h"
#include "appkit/NSAnimationContext.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSMenu.h"
#include "appkit/NSNib.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSTextField.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVAttachmentView.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"
#include "quartzcore/CGBitmapContext.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentDescriptions.h"
#include "velloe_shared/SVAttachmentZiravazImageCache.h"
#include "velloe_shared/SVGalleryAttachmentUtilities.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVGalleryAttachmentImages.h"

namespace {

constexpr CGFloat kThumbnailMinimumSide = 400.0;
constexpr double kFadeInDuration = 0.15;
constexpr CGFloat kContainerCornerRadius = 4.0;
constexpr NSEventModifierFlags kControlKey = 0x40000;
constexpr NSEventModifierFlags kShiftKey = 0x20000;

// The item's view: passes mouse events to its item and re-frames the image when it changes size.
class SVMGalleryItemView : public NSView {
public:
    using NSView::NSView;
    std::weak_ptr<SVMGalleryAttachmentCollectionViewItem> item;
    void setFrame(NSRect frame) override {
        // The base class must store the new frame first, since updateImageLayerFrame reads this
        // view's bounds.
        NSView::setFrame(frame);
        if (auto owner = item.lock())
            owner->updateImageLayerFrame();
    }
    void mouseDown(const std::shared_ptr<NSEvent>& event) override {
        if (auto owner = item.lock())
            owner->mouseDown(event);
    }
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override {
        if (auto owner = item.lock())
            owner->mouseDragged(event);
    }
    void mouseUp(const std::shared_ptr<NSEvent>& event) override {
        if (auto owner = item.lock())
            owner->mouseUp(event);
    }
};

// The gradient of the fade: a strip that is opaque at its top and clear at its bottom.
std::shared_ptr<NSImage> fadeGradientImage() {
    if (auto image = NSImage::imageNamed(SVGalleryFadeGradientImageName))
        return image;
    constexpr size_t kSide = 16;
    std::vector<uint8_t> rgba(kSide * kSide * 4);
    for (size_t y = 0; y < kSide; ++y) {
        // Alpha falls evenly by row: 255 in row 0, 136 in row 7 (7 * 255 / 15 = 119), 0 in row 15.
        // A layer mask uses only alpha, so the white colour has no effect there.
        const auto alpha = static_cast<uint8_t>(255 - y * 255 / (kSide - 1));
        for (size_t x = 0; x < kSide; ++x) {
            uint8_t* pixel = &rgba[(y * kSide + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = 255;
            pixel[3] = alpha;
        }
    }
    auto image = NSImage::imageWithCGImage(CGImage::make(kSide, kSide, std::move(rgba)));
    NSImage::registerImageNamed(SVGalleryFadeGradientImageName, image);
    return image;
}

// What a layer shows of an image: its pixels when it has them.
id layerContents(const std::shared_ptr<NSImage>& image) {
    if (!image)
        return nullptr;
    if (auto pixels = image->cgImage())
        return pixels;
    return image;
}

bool isNumber(CGFloat value) {
    return !std::isnan(value);
}

} // namespace

// ---- The item's interface file ----

static const NSNibRegistration
    itemInterface(SVMGalleryAttachmentCollectionViewItemIdentifier, [](NSNibBuilderContext& context) {
        auto item = context.addTopLevel(std::make_shared<SVMGalleryAttachmentCollectionViewItem>());
        auto view = context.add(std::make_shared<SVMGalleryItemView>(NSMakeRect(0, 0, 100, 100)));
        view->item = item;
        auto imageView = context.add(std::make_shared<NSImageView>(view->bounds()));
        auto title = context.add(NSTextField::labelWithString(""));
        title->setHidden(true);
        view->addSubview(imageView);
        view->addSubview(title);
        item->setView(view);
        item->setImageView(imageView);
        item->setTextField(title);
        return true;
    });

// ---- Item ----

SVMGalleryAttachmentCollectionViewItem::~SVMGalleryAttachmentCollectionViewItem() {
    // The observer is registered under this object's address, so it must be removed before that
    // address stops being valid.
    stopObservingPage();
}

NSRect SVMGalleryAttachmentCollectionViewItem::displayedImageFrame() const {
    // This is the frame of the clipping container, not of the image layer, which can be larger
    // after the aspect fill. Before awakeFromNib it is an empty rectangle.
    return _imageLayerContainer ? _imageLayerContainer->frame() : NSRect{};
}

std::shared_ptr<SVAttachmentView> SVMGalleryAttachmentCollectionViewItem::attachmentView() const {
    auto view = viewIfLoaded();
    for (auto ancestor = view ? view->superview() : nullptr; ancestor; ancestor = ancestor->superview()) {
        if (auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(ancestor))
            return attachmentView;
    }
    return nullptr;
}

bool SVMGalleryAttachmentCollectionViewItem::isPortrait() const {
    // Measures the item's view, not the page; a square or missing view counts as not portrait.
    // updateFadeMask uses this to choose the edge for its strip.
    auto view = viewIfLoaded();
    return view && view->frame().size.height > view->frame().size.width;
}

void SVMGalleryAttachmentCollectionViewItem::awakeFromNib() {
    NSCollectionViewItem::awakeFromNib();
    if (auto imageView = this->imageView())
        imageView->setAlphaValue(0.0);
    _imageLayerContainer = std::make_shared<NSView>(NSRect{});
    _imageLayerContainer->setWantsLayer(true);
    if (auto layer = _imageLayerContainer->layer()) {
        layer->setCornerRadius(kContainerCornerRadius);
        // The image layer is sized to cover the container and can extend past it; clipping cuts
        // that part off and rounds the picture's corners.
        layer->setMasksToBounds(true);
        layer->setBackgroundColor(CGColor::white(SVGalleryAttachmentImageLoadingGrayscaleValue, 1.0));
        _imageLayer = CALayer::make();
        _imageLayer->setName("page");
        layer->addSublayer(_imageLayer);
    }
    if (auto view = this->view()) {
        view->addSubview(_imageLayerContainer);
        _imageLayerContainer->setFrame(view->bounds());
    }
    // setupAccessibility
    _imageLayerContainer->setAccessibilityElement(true);
    _imageLayerContainer->setAccessibilityRole(NSAccessibilityImageRole);
    _imageLayerContainer->setAccessibilityRoleDescription("");
    updateImageAccessibilityLabel();
}

// Clears the item for its next page. setAttachment(nullptr) ends the observation but leaves the
// old picture in the layer; the container's alpha of 0 hides it until the next page replaces it
// and its thumbnail arrives.
void SVMGalleryAttachmentCollectionViewItem::prepareForReuse() {
    NSCollectionViewItem::prepareForReuse();
    setSelected(false);
    _delegate.reset();
    setAttachment(nullptr);
    // A pending update belongs to the old page. Left set, it could make the next page's first
    // thumbnail count as a size change, to be reported instead of shown.
    _isUpdatingImage = false;
    _currentImageSize = NSSize{};
    if (_imageLayerContainer)
        _imageLayerContainer->setAlphaValue(0.0);
}

void SVMGalleryAttachmentCollectionViewItem::viewDidLayout() {
    NSCollectionViewItem::viewDidLayout();
    updateImageLayerFrame();
}

// Listens for new images of this page. A page without a permanent object ID is not observed,
// because there would be no stable URI to compare.
void SVMGalleryAttachmentCollectionViewItem::observePage(const std::shared_ptr<SVAttachment>& page) {
    auto objectID = page ? sv_permanentObjectID(page) : nullptr;
    if (!objectID)
        return;
    std::weak_ptr<SVMGalleryAttachmentCollectionViewItem> weakSelf =
        std::static_pointer_cast<SVMGalleryAttachmentCollectionViewItem>(shared_from_this());
    const std::string uri = objectID->URIRepresentation();
    // Object identifiers are values: the page's identifier matches by its URI, whichever
    // context posted it.
    NSNotificationCenter::defaultCenter()->addObserver(this, SVAttachmentZiravazImagesDidUpdateNotification,
                                                       NSAny(), [weakSelf, uri](const NSNotification& note) {
                                                           // The observer is added without naming a posting
                                                           // object, so it also hears about other pages; this
                                                           // test drops those.
                                                           auto posted = note.objectAs<NSManagedObjectID>();
                                                           if (!posted || posted->URIRepresentation() != uri)
                                                               return;
                                                           DispatchQueue::main()->async([weakSelf] {
                                                               if (auto item = weakSelf.lock())
                                                                   item->attachmentZiravazImagesDidUpdate();
                                                           });
                                                       });
    _observingPage = true;
}

void SVMGalleryAttachmentCollectionViewItem::stopObservingPage() {
    if (!_observingPage)
        return;
    NSNotificationCenter::defaultCenter()->removeObserver(
        this, SVAttachmentZiravazImagesDidUpdateNotification, NSAny());
    _observingPage = false;
}

// A changed page drops the old observation and picture, then loads the new one. Setting the same
// page again only asks for its image again, and a null page just detaches the item.
void SVMGalleryAttachmentCollectionViewItem::setAttachment(const std::shared_ptr<SVAttachment>& page) {
    if (page != _attachment) {
        // While this is set, a thumbnail that arrives inside updateImage, as a cached one does,
        // appears without a fade. A decoded one comes later through the main queue, when the flag
        // is false again, and fades in over 0.15 seconds.
        _isSettingAttachment = true;
        if (_attachment)
            stopObservingPage();
        _attachment = page;
        if (auto field = textField())
            field->setStringValue(page ? page->title().value_or("") : "");
        if (page) {
            observePage(page);
            setImage(nullptr);
            updateImage();
        }
        _isSettingAttachment = false;
    }
    if (page)
        updateImage();
}

void SVMGalleryAttachmentCollectionViewItem::attachmentZiravazImagesDidUpdate() {
    // Marks the next thumbnail as a replacement for the one shown, so thumbnailDidArrive compares
    // its size with the current size.
    _isUpdatingImage = true;
    updateImage();
}

void SVMGalleryAttachmentCollectionViewItem::updateImage() {
    auto page = _attachment;
    if (!page)
        return;
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    const CGFloat scale = std::max<CGFloat>(1.0, window ? window->backingScaleFactor() : 1.0);
    auto process = [scale](const std::shared_ptr<NSImage>& image) {
        return sv_scaledImageMinDimension(image, kThumbnailMinimumSide, scale);
    };
    auto delegate = this->delegate();
    // For manual rendering the picture is fetched and placed before this call returns, with no
    // cache, no decode callback and no fade.
    if (delegate && delegate->galleryAttachmentViewIsForManualRendering()) {
        auto image = SVGalleryAttachmentImageForSubAttachment(page, true, true);
        if (!image)
            return;
        image = process(image);
        setImage(image);
        _currentImageSize = image->size();
        updateImageLayerFrame();
        return;
    }
    auto cache = delegate ? delegate->galleryAttachmentViewItemImageCache() : nullptr;
    const std::string key = page->ziravazImageCacheKey();
    if (cache) {
        if (auto cached = std::dynamic_pointer_cast<NSImage>(cache->objectForKey(key))) {
            thumbnailDidArrive(page, cached);
            return;
        }
    }
    // The decode may outlive the item and the cache; weak pointers let both go. A result for a
    // released item is dropped without being cached.
    std::weak_ptr<SVMGalleryAttachmentCollectionViewItem> weakSelf =
        std::static_pointer_cast<SVMGalleryAttachmentCollectionViewItem>(shared_from_this());
    std::weak_ptr<SVAttachmentZiravazImageCache> weakCache = cache;
    // Decoded no larger than the thumbnail needs; asking again while the decode runs (each
    // re-tiling of the strip does) joins that decode.
    (void)SVAttachmentLoadImageWithMinDimension(
        page, kThumbnailMinimumSide, scale,
        [weakSelf, weakCache, page, key, process](std::shared_ptr<NSImage> image, bool) {
            // The item's views change on the main thread only.
            DispatchQueue::main()->async([weakSelf, weakCache, page, key, process, image] {
                auto item = weakSelf.lock();
                if (!item)
                    return;
                // The generic picture stands in for a failed decode and is not cached, so a later
                // request tries the decode again.
                auto shown = image ? process(image) : SVGenericBrickThumbnail(page);
                if (image) {
                    if (auto cache = weakCache.lock())
                        cache->setObjectForKey(shown, key);
                }
                item->thumbnailDidArrive(page, shown);
            });
        });
}

void SVMGalleryAttachmentCollectionViewItem::thumbnailDidArrive(const std::shared_ptr<SVAttachment>& page,
                                                                const std::shared_ptr<NSImage>& image) {
    if (page != _attachment)
        return; // the item shows another page now
    // The flag is cleared before either outcome, so once a size change has been reported, the next
    // thumbnail is shown normally.
    const bool wasUpdating = _isUpdatingImage;
    _isUpdatingImage = false;
    const NSSize size = image ? image->size() : NSSize{};
    // A replacement of another size is not shown here: the delegate is told, and the old picture
    // and size stay. Going from 300 x 400 to 400 x 300 takes this path; a new 300 x 400 picture
    // continues below.
    if (wasUpdating && (size.width != _currentImageSize.width || size.height != _currentImageSize.height)) {
        if (auto delegate = this->delegate())
            delegate->collectionViewItemDidUpdateImageSize(*this);
        return;
    }
    setImage(image);
    _currentImageSize = size;
    updateImageLayerFrame();
    const double duration = _isSettingAttachment ? 0.0 : kFadeInDuration;
    _lastFadeInDuration = duration;
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(duration);
        if (_imageLayerContainer)
            _imageLayerContainer->setAlphaValue(1.0);
    });
}

void SVMGalleryAttachmentCollectionViewItem::setImage(const std::shared_ptr<NSImage>& image) {
    // A changed page makes setAttachment call updateImage twice, so the same cached picture can
    // arrive twice; the second time costs no layer work.
    if (image == _image)
        return;
    _image = image;
    CATransaction::begin();
    // Layer property changes animate by default; without this the picture would cross-fade and its
    // frame would slide.
    CATransaction::setDisableActions(true);
    if (_imageLayer) {
        _imageLayer->setContentsScale(1.0);
        _imageLayer->setContents(layerContents(image));
    }
    updateImageLayerFrame();
    CATransaction::commit();
    updateImageAccessibilityLabel();
}

// Scales the page to cover the rectangle and keep its proportions. One fit matches the width, the
// other the height, and the one that leaves no gap is returned. For a 200 x 400 page in 100 x 100,
// a is 100 x 200 and b is 50 x 100; a is taller than the rectangle, so it wins. A missing page, or
// a zero side in a non-empty rectangle, puts NaN in the result, which updateImageLayerFrame checks
// for.
NSSize SVMGalleryAttachmentCollectionViewItem::aspectFillSizeForImageLayerIntoRect(NSRect rect) const {
    const CGFloat w = _attachment ? _attachment->sizeWidth() : 0;
    const CGFloat h = _attachment ? _attachment->sizeHeight() : 0;
    const CGFloat sx = rect.size.width / w, sy = rect.size.height / h;
    const NSSize a{w * sx, h * sx}, b{w * sy, h * sy};
    return a.height > rect.size.height ? a : b;
}

void SVMGalleryAttachmentCollectionViewItem::updateImageLayerFrame() {
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    auto view = viewIfLoaded();
    const NSRect b = view ? view->bounds() : NSRect{};
    if (_imageLayerContainer)
        _imageLayerContainer->setFrame(b);
    const NSSize fill = aspectFillSizeForImageLayerIntoRect(b);
    const NSRect f{{0, 0}, fill};
    // Without a usable page size the image layer keeps its last frame. The transaction must still
    // be committed to match its begin.
    if (!_imageLayer || !isNumber(f.size.width) || !isNumber(f.size.height) || !std::isfinite(f.size.width) ||
        !std::isfinite(f.size.height)) {
        CATransaction::commit();
        return;
    }
    _imageLayer->setFrame(f);
    const CGFloat ratio = fill.width / fill.height;
    const bool out = ratio < SVGalleryAttachmentMinAspectRatio || ratio > SVGalleryAttachmentMaxAspectRatio;
    const bool rightToLeft =
        view && view->userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::RightToLeft;
    if (!out) {
        // The frame call has fixed the size; the anchor point and position, set as a pair, then
        // decide which part of the larger layer stays inside the container. Here it is the centre.
        _imageLayer->setAnchorPoint({0.5, 0.5});
        _imageLayer->setPosition({NSMidX(b), NSMidY(b)});
    } else if (fill.height > fill.width) {
        // A very tall page keeps its largest-y edge at the container's and spills past y = 0: a
        // height of 300 in a container 100 high covers -200 to 100. In a portrait item
        // updateFadeMask puts its strip at that end.
        _imageLayer->setAnchorPoint({0.5, 1.0});
        _imageLayer->setPosition({NSMidX(b), NSMaxY(b)});
    } else if (!rightToLeft) {
        // A very wide page keeps its left edge and spills to the right; the next branch mirrors
        // this for right-to-left layouts.
        _imageLayer->setAnchorPoint({0.0, 0.5});
        _imageLayer->setPosition({0.0, NSMidY(b)});
    } else {
        _imageLayer->setAnchorPoint({1.0, 0.5});
        _imageLayer->setPosition({NSMaxX(b), NSMidY(b)});
    }
    auto delegate = this->delegate();
    if (!(delegate && delegate->galleryAttachmentViewIsForManualRendering()))
        updateFadeMask(out);
    CATransaction::commit();
}

void SVMGalleryAttachmentCollectionViewItem::updateFadeMask(bool out) {
    auto containerLayer = _imageLayerContainer ? _imageLayerContainer->layer() : nullptr;
    if (!containerLayer)
        return;
    // The mask layers are made the first time a page is out of range and then kept; a page in
    // range only detaches them from the container.
    if (!_fadeMaskLayer && out) {
        _fadeMaskLayer = CALayer::make();
        _fadeMaskLayer->setName("fade mask");
        _fadeWhiteLayer = CALayer::make();
        _fadeWhiteLayer->setBackgroundColor(CGColor::white(1.0, 1.0));
        _fadeImageLayer = CALayer::make();
        _fadeImageLayer->setContentsScale(1.0);
        _fadeImageLayer->setContents(layerContents(fadeGradientImage()));
        _fadeMaskLayer->addSublayer(_fadeWhiteLayer);
        _fadeMaskLayer->addSublayer(_fadeImageLayer);
    }
    if (_fadeMaskLayer)
        _fadeMaskLayer->setFrame(_imageLayerContainer->bounds());
    if (!out) {
        containerLayer->setMask(nullptr);
        return;
    }
    const NSRect m = _fadeMaskLayer->bounds();
    // The strip is a tenth of the height in both orientations: 20 for a container 200 high,
    // whether it lies along the bottom or down a side.
    const CGFloat W = m.size.width, H = m.size.height, d = 0.1 * H;
    const NSPoint max{NSMaxX(_fadeMaskLayer->frame()), NSMaxY(_fadeMaskLayer->frame())};
    auto from = [](NSPoint a, NSPoint b) { return NSMakeRect(a.x, a.y, b.x - a.x, b.y - a.y); };
    auto view = viewIfLoaded();
    const bool rightToLeft =
        view && view->userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::RightToLeft;
    NSRect gradient, white;
    CGAffineTransform rotation = CGAffineTransformIdentity;
    if (isPortrait()) {
        gradient = from({0, 0}, {W, d});
        // The white part overlaps the strip by one point, so that no thin gap can show where they
        // meet. With H = 200 the strip covers y from 0 to 20 and the white starts at 19.
        white = from({0, d - 1}, max);
    } else if (!rightToLeft) {
        gradient = from({W - d, 0}, max);
        white = from({0, 0}, {W - d + 1, H});
        // The gradient image is opaque at its top. A quarter turn brings that end to the left,
        // against the white, and the clear end to the right edge; the right-to-left case turns the
        // other way.
        rotation = CGAffineTransformMakeRotation(std::numbers::pi / 2);
    } else {
        gradient = from({0, 0}, {d, H});
        white = from({d - 1, 0}, max);
        rotation = CGAffineTransformMakeRotation(-std::numbers::pi / 2);
    }
    // The rotation first, so that the frame below is the turned strip's.
    _fadeImageLayer->setAffineTransform(rotation);
    _fadeWhiteLayer->setFrame(white);
    _fadeImageLayer->setFrame(gradient);
    containerLayer->setMask(_fadeMaskLayer);
}

void SVMGalleryAttachmentCollectionViewItem::updateImageAccessibilityLabel() {
    if (!_imageLayerContainer)
        return;
    // No image counts as 0 x 0, and equal sides are called portrait, so the label says portrait
    // until a picture arrives.
    const NSSize size = _image ? _image->size() : NSSize{};
    std::vector<std::optional<std::string>> parts{NSLocalizedString("scan"),
                                                  size.height >= size.width ? NSLocalizedString("portrait")
                                                                            : NSLocalizedString("landscape")};
    parts.push_back(SVDocCamImageFilters::localizedImageFilterNameForType(
        _attachment ? _attachment->imageFilterType() : int16_t(0)));
    _imageLayerContainer->setAccessibilityLabel(SVAccessibilityStringForVariables(parts));
}

// ---- Mouse ----

void SVMGalleryAttachmentCollectionViewItem::mouseDown(const std::shared_ptr<NSEvent>& event) {
    // A control-click selects the whole attachment and shows its menu, then returns before any
    // click tracking starts.
    if (event && (event->modifierFlags() & kControlKey)) {
        if (auto attachmentView = this->attachmentView()) {
            attachmentView->selectAttachmentView(event);
            if (auto menu = attachmentView->menuForEvent(event)) {
                (void)menu->popUpMenuPositioningItem(
                    nullptr, attachmentView->convertPointFromView(event->locationInWindow(), nullptr),
                    attachmentView);
            }
        }
        return;
    }
    _mouseDownDate = NSDate::now();
    _didDrag = false;
    if (auto view = viewIfLoaded(); view && view->superview())
        view->superview()->mouseDown(event);
}

void SVMGalleryAttachmentCollectionViewItem::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    // Hands the drag to the nearest scroll view that encloses the collection view. _didDrag is set
    // even if there is none, so the mouseUp that follows is not taken as a click.
    auto collection = collectionView();
    for (auto ancestor = collection ? collection->superview() : nullptr; ancestor;
         ancestor = ancestor->superview()) {
        if (auto scroll = std::dynamic_pointer_cast<NSScrollView>(ancestor)) {
            scroll->mouseDragged(event);
            break;
        }
    }
    _didDrag = true;
}

void SVMGalleryAttachmentCollectionViewItem::mouseUp(const std::shared_ptr<NSEvent>& event) {
    if (auto collection = collectionView())
        collection->mouseUp(event);
    // The collection view has had the event by now. The second click of a double click, the end of
    // a drag or a missing press time does not select the attachment.
    if (!event || event->clickCount() > 1 || _didDrag || !_mouseDownDate)
        return;
    const double elapsed =
        NSDate::now().timeIntervalSinceReferenceDate - _mouseDownDate->timeIntervalSinceReferenceDate;
    if (elapsed < NSEvent::doubleClickInterval()) {
        if (auto attachmentView = this->attachmentView())
            attachmentView->selectAttachmentView(event);
    }
}

// ---- Collection view ----

void SVMImageGalleryCollectionView::keyDown(const std::shared_ptr<NSEvent>& event) {
    // Space is consumed even when the selection is not exactly one item, so it does not reach the
    // base class.
    if (event && event->charactersIgnoringModifiers() == u" ") {
        if (selectionIndexPaths().size() == 1) {
            if (event->modifierFlags() & kShiftKey)
                (void)selectPreviousItemIfPossible();
            else
                (void)selectNextItemIfPossible();
        }
        return;
    }
    NSCollectionView::keyDown(event);
}

// Moves a single selection by delta within section 0. Past either end nothing changes and the
// result is false: with 5 items and item 4 selected, a delta of 1 gives target 5 and is refused.
bool SVMImageGalleryCollectionView::stepSelection(NSInteger delta, NSUInteger scrollPosition) {
    if (selectionIndexPaths().size() != 1)
        return false;
    const NSInteger i = selectionIndexPaths().begin()->item;
    const NSInteger n = numberOfItemsInSection(0);
    const NSInteger target = i + delta;
    if (target < 0 || target >= n)
        return false;
    deselectAll(nullptr);
    const NSIndexPathSet selected{{0, target}};
    setSelectionIndexPaths(selected);
    if (auto delegate = this->delegate())
        delegate->collectionViewDidSelectItemsAtIndexPaths(*this, selected);
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setAllowsImplicitAnimation(true);
        animator()->scrollToItemsAtIndexPaths(selected, scrollPosition);
    });
    return true;
}

bool SVMImageGalleryCollectionView::selectNextItemIfPossible() {
    return stepSelection(1, NSCollectionViewScrollPositionBottom);
}

bool SVMImageGalleryCollectionView::selectPreviousItemIfPossible() {
    return stepSelection(-1, NSCollectionViewScrollPositionTop);
}

// A direct hit wins; otherwise the visible item whose rectangle is nearest is taken. On equal
// distances the first one found stays, and with no visible item the result is empty.
std::optional<NSIndexPath> SVMImageGalleryCollectionView::indexPathForItemClosestToPoint(NSPoint point) {
    if (auto hit = indexPathForItemAtPoint(point))
        return hit;
    std::optional<NSIndexPath> best;
    CGFloat bestDistance = std::numeric_limits<CGFloat>::infinity();
    for (const auto& item : visibleItems()) {
        auto view = item->viewIfLoaded();
        if (!view)
            continue;
        const NSRect rect = convertRectFromView(view->bounds(), view);
        const CGFloat distance = TSDDistanceToRect(point, rect);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = indexPathForItem(item);
        }
    }
    return best;
}

// Turns the difference between two page orders into inserts, moves and deletes in one animated
// batch. Equal lists call the completion handler at once with false, as no animation ran.
void SVMImageGalleryCollectionView::applyPermutationsFromArray(
    const std::vector<std::shared_ptr<SVAttachment>>& from,
    const std::vector<std::shared_ptr<SVAttachment>>& to,
    std::function<void(bool finished)> completionHandler) {
    if (from == to) {
        if (completionHandler)
            completionHandler(false);
        return;
    }
    animator()->performBatchUpdates(
        [&] {
            // The old pages not placed yet, in their running order after the placed ones.
            std::vector<std::shared_ptr<SVAttachment>> remaining = from;
            for (size_t k = 0; k < to.size(); ++k) {
                auto found = std::find(remaining.begin(), remaining.end(), to[k]);
                // i counts the unplaced pages before this one, so its running index is position +
                // i. Going from A, B, C to C, A: C has i = 2 and moves from 2 to 0, A then has i =
                // 0 and stays, and B is left over and deleted at index 2.
                const auto i = static_cast<NSInteger>(found - remaining.begin());
                const auto position = static_cast<NSInteger>(k);
                if (found == remaining.end()) {
                    insertItemsAtIndexPaths({{0, position}});
                } else if (i == 0) {
                    remaining.erase(found);
                } else {
                    moveItemAtIndexPath({0, position + i}, {0, position});
                    remaining.erase(found);
                }
            }
            // The placed pages now fill indexes 0 to n - 1, so the leftovers start at n.
            const auto n = static_cast<NSInteger>(to.size());
            NSIndexPathSet deleted;
            for (NSInteger r = 0; r < static_cast<NSInteger>(remaining.size()); ++r)
                deleted.insert({0, n + r});
            if (!deleted.empty())
                deleteItemsAtIndexPaths(deleted);
        },
        std::move(completionHandler));
}

std::shared_ptr<NSMenu> SVMImageGalleryCollectionView::menuForEvent(const std::shared_ptr<NSEvent>& event) {
    auto menu = NSCollectionView::menuForEvent(event);
    if (auto delegate = menuDelegate())
        return delegate->collectionViewMenuForEventWithExistingMenu(*this, menu, event);
    return menu;
}

void SVMImageGalleryCollectionView::accessibilitySelectItemsAtIndexPaths(const NSIndexPathSet& indexPaths) {
    // Selecting adds to what is already selected, so the old items are cleared first to leave just
    // the requested ones.
    for (NSUInteger index : selectionIndexes())
        deselectItemsAtIndexPaths({{0, static_cast<NSInteger>(index)}});
    selectItemsAtIndexPaths(indexPaths, NSCollectionViewScrollPositionNone);
}

std::string SVMImageGalleryCollectionView::accessibilityLabel() const {
    return NSLocalizedString("Scanned images");
}
