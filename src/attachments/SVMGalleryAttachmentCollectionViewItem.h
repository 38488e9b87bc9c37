#pragma once
// The strip of a gallery view: one item per scanned page, and the collection view that holds
// them.
//
// An item shows its page's thumbnail in an image layer inside a rounded container, scaled to fill
// the item and cut at its edges. A page whose shape is outside the allowed range is pinned to the
// top (tall pages) or to the leading edge (wide pages; the right edge in a right-to-left layout)
// and a fade mask lets the cut side fade out over one tenth of the item's height. Thumbnails are
// fetched asynchronously and fade in (synchronously when rendering for print or a drag image). A
// quick click selects the attachment in the note's text, a drag scrolls the strip, a
// control-click opens the attachment's menu.
#include "appkit/NSCollectionView.h"
#include "foundation/NSDate.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CALayer;
class NSImage;
class NSMenu;
class SVAttachment;
class SVAttachmentView;
class SVAttachmentZiravazImageCache;
class SVMGalleryAttachmentCollectionViewItem;

// The item's interface file and the collection view's item identifier.
inline const std::string SVMGalleryAttachmentCollectionViewItemIdentifier =
    "SVMGalleryAttachmentCollectionViewItem";
// The named image of the fade: opaque next to the shown part, clear at the outer edge.
inline const std::string SVGalleryFadeGradientImageName = "gallery_fade_gradient";

class SVMImageGalleryAttachmentViewItemDelegate {
public:
    virtual ~SVMImageGalleryAttachmentViewItemDelegate() = default;
    virtual std::shared_ptr<SVAttachmentZiravazImageCache> galleryAttachmentViewItemImageCache() = 0;
    virtual void collectionViewItemDidUpdateImageSize(SVMGalleryAttachmentCollectionViewItem& item) = 0;
    virtual bool galleryAttachmentViewIsForManualRendering() = 0;
    virtual void collectionViewItemDidChangeTitle(SVMGalleryAttachmentCollectionViewItem& item,
                                                  const std::string& title) {
        (void)item;
        (void)title;
    }
    virtual void
    collectionViewItemDidMouseUpWithoutShiftOrCommand(SVMGalleryAttachmentCollectionViewItem& item) {
        (void)item;
    }
};

class SVMGalleryAttachmentCollectionViewItem : public NSCollectionViewItem {
public:
    SVMGalleryAttachmentCollectionViewItem() = default;
    ~SVMGalleryAttachmentCollectionViewItem() override;

    std::shared_ptr<SVMImageGalleryAttachmentViewItemDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVMImageGalleryAttachmentViewItemDelegate>& delegate) {
        _delegate = delegate;
    }
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(const std::shared_ptr<SVAttachment>& page);

    std::shared_ptr<NSView> imageLayerContainer() const { return _imageLayerContainer; }
    std::shared_ptr<CALayer> imageLayer() const { return _imageLayer; }
    std::shared_ptr<CALayer> fadeMaskLayer() const { return _fadeMaskLayer; }
    std::shared_ptr<CALayer> fadeImageLayer() const { return _fadeImageLayer; }
    std::shared_ptr<CALayer> fadeWhiteLayer() const { return _fadeWhiteLayer; }
    std::shared_ptr<NSImage> image() const { return _image; }
    NSSize currentImageSize() const { return _currentImageSize; }
    bool didDrag() const { return _didDrag; }
    bool isUpdatingImage() const { return _isUpdatingImage; }
    bool isSettingAttachment() const { return _isSettingAttachment; }
    NSRect displayedImageFrame() const;
    void setDisplayedImageFrame(NSRect frame) { _displayedImageFrame = frame; }
    // The duration of the last fade-in of the container (0 when it was set at once).
    double lastFadeInDuration() const { return _lastFadeInDuration; }

    std::shared_ptr<SVAttachmentView> attachmentView() const;
    bool isPortrait() const;

    void awakeFromNib() override;
    void prepareForReuse() override;
    void viewDidLayout() override;
    void updateImage();
    void setImage(const std::shared_ptr<NSImage>& image);
    void updateImageLayerFrame();
    NSSize aspectFillSizeForImageLayerIntoRect(NSRect rect) const;
    void updateFadeMask(bool out);
    void attachmentZiravazImagesDidUpdate();
    void updateImageAccessibilityLabel();

    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

private:
    void thumbnailDidArrive(const std::shared_ptr<SVAttachment>& page, const std::shared_ptr<NSImage>& image);
    void observePage(const std::shared_ptr<SVAttachment>& page);
    void stopObservingPage();

    std::weak_ptr<SVMImageGalleryAttachmentViewItemDelegate> _delegate;
    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<NSView> _imageLayerContainer;
    std::shared_ptr<CALayer> _imageLayer;
    std::shared_ptr<CALayer> _fadeMaskLayer;
    std::shared_ptr<CALayer> _fadeImageLayer;
    std::shared_ptr<CALayer> _fadeWhiteLayer;
    std::shared_ptr<NSImage> _image;
    NSSize _currentImageSize{};
    std::optional<NSDate> _mouseDownDate;
    bool _didDrag = false;
    bool _isUpdatingImage = false;
    bool _isSettingAttachment = false;
    NSRect _displayedImageFrame{};
    double _lastFadeInDuration = 0;
    bool _observingPage = false;
};

// The collection view's optional menu hook.
class SVMImageGalleryCollectionViewMenuViewDelegate {
public:
    virtual ~SVMImageGalleryCollectionViewMenuViewDelegate() = default;
    virtual std::shared_ptr<NSMenu>
    collectionViewMenuForEventWithExistingMenu(NSCollectionView& collectionView,
                                               const std::shared_ptr<NSMenu>& menu,
                                               const std::shared_ptr<NSEvent>& event) = 0;
};

class SVMImageGalleryCollectionView : public NSCollectionView {
public:
    using NSCollectionView::NSCollectionView;

    std::shared_ptr<SVMImageGalleryCollectionViewMenuViewDelegate> menuDelegate() const {
        return _menuDelegate.lock();
    }
    void setMenuDelegate(const std::shared_ptr<SVMImageGalleryCollectionViewMenuViewDelegate>& d) {
        _menuDelegate = d;
    }

    bool acceptsFirstResponder() const override { return true; }
    // Space steps to the next page, shift-space to the previous one (one page selected).
    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    bool selectNextItemIfPossible();
    bool selectPreviousItemIfPossible();
    // The item at the point, else the visible item whose frame is nearest (the first on a tie).
    std::optional<NSIndexPath> indexPathForItemClosestToPoint(NSPoint point);
    // Animates the items from one page order to another in one batch of edits.
    void applyPermutationsFromArray(const std::vector<std::shared_ptr<SVAttachment>>& from,
                                    const std::vector<std::shared_ptr<SVAttachment>>& to,
                                    std::function<void(bool finished)> completionHandler);
    std::shared_ptr<NSMenu> menuForEvent(const std::shared_ptr<NSEvent>& event) override;
    void accessibilitySelectItemsAtIndexPaths(const NSIndexPathSet& indexPaths);
    std::string accessibilityLabel() const override;
    bool isAccessibilityEnabled() const override { return true; }

private:
    bool stepSelection(NSInteger delta, NSUInteger scrollPosition);
    std::weak_ptr<SVMImageGalleryCollectionViewMenuViewDelegate> _menuDelegate;
};
