#pragma once
// A scanned-document gallery in note text (large-images notes): a rounded panel with the title,
// a spinner while the gallery still downloads, and a strip that shows every page as an item, in
// gallery order. The strip scrolls with the wheel and by dragging anywhere in it; a click on a
// page selects the attachment in the text, a double click on the strip opens it.
//
// SVMGalleryAttachmentView is the attachment view; it holds the panel
// (SVMGalleryAttachmentCollectionView, loaded from its interface file), which keeps the pages on
// show, feeds the strip, follows the gallery's changes and asks the view for a new size when the
// gallery changes. The strip's scroll view scrolls by mouse drags.
#include "appkit/NSCollectionView.h"
#include "appkit/NSScroller.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewState.h"
#include "attachments/SVMGalleryAttachmentCollectionViewItem.h"
#include "common/SVMForwardVerticalScrollEventsScrollView.h"
#include "foundation/NSRange.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSManagedObjectID;
class NSTextField;
class SVAttachmentGalleryModel;
class SVCollapsibleActivityView;
class SVMGalleryAttachmentCollectionView;

inline const std::string SVMGalleryAttachmentCollectionViewNibName = "SVMGalleryAttachmentCollectionView";
inline const std::string SVAttachmentBrickBackgroundColorName = "attachment_brick_background_color";

class SVMImageGalleryAttachmentCollectionViewDelegate {
public:
    virtual ~SVMImageGalleryAttachmentCollectionViewDelegate() = default;
    virtual void sizeStateDidChange() = 0;
    virtual CGFloat textViewContentWidth() const = 0;
    virtual bool forManualRendering() const = 0;
};

class SVMGalleryAttachmentView : public SVAttachmentView,
                                 public SVMImageGalleryAttachmentCollectionViewDelegate,
                                 public SVAttachmentViewStateDescribing {
public:
    static std::shared_ptr<SVMGalleryAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering);
    using SVAttachmentView::SVAttachmentView;

    std::shared_ptr<SVMGalleryAttachmentCollectionView> collectionViewContainer() const {
        return _collectionViewContainer.lock();
    }
    std::shared_ptr<NSCollectionView> collectionView() const;
    // The size in the text for the width the text offers.
    static NSSize sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          CGFloat textViewContentWidth);

    void viewDidMoveToSuperview() override;
    void setHighlightColor(std::shared_ptr<NSColor> color) override;
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;
    // The text lays the attachment out again at the size of its rule.
    void didChangeSize() override;
    void sizeStateDidChange() override { didChangeSize(); }
    CGFloat textViewContentWidth() const override;
    bool forManualRendering() const override { return SVAttachmentView::forManualRendering(); }
    std::string accessibilityLabel() const override;
    std::string dcaxShowServicePickerTypeDescription() const;
    // The attachment view keeps its own frame in step with the panel.
    void setFrame(NSRect frame) override;

    std::string attachmentViewState() const override;

private:
    void setUpPanel();
    std::weak_ptr<SVMGalleryAttachmentCollectionView> _collectionViewContainer;
    std::shared_ptr<SVMGalleryAttachmentCollectionView> _panel; // the subview, kept while it is one
};

class SVMGalleryAttachmentCollectionViewScrollView : public SVMForwardVerticalScrollEventsScrollView {
public:
    explicit SVMGalleryAttachmentCollectionViewScrollView(NSRect frame = {});
    NSPoint dragPoint() const { return _dragPoint; }
    bool hasEnoughContentToScroll() const;
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;

private:
    NSPoint _dragPoint{};
};

class SVMGalleryAttachmentCollectionViewScroller : public NSScroller {
public:
    using NSScroller::NSScroller;
    static bool isCompatibleWithOverlayScrollers() { return true; }
};

class SVMGalleryAttachmentCollectionView : public NSView,
                                           public NSCollectionViewDataSource,
                                           public NSCollectionViewDelegate,
                                           public NSCollectionViewDelegateFlowLayout,
                                           public SVMImageGalleryAttachmentViewItemDelegate {
public:
    // The panel of the interface file; nullptr (and an assertion) when the file gives none.
    static std::shared_ptr<SVMGalleryAttachmentCollectionView> newCollectionView();
    explicit SVMGalleryAttachmentCollectionView(NSRect frame) : NSView(frame) {}
    ~SVMGalleryAttachmentCollectionView() override;

    // ---- Outlets and fields ----
    std::shared_ptr<SVMImageGalleryAttachmentCollectionViewDelegate> delegate() const {
        return _delegate.lock();
    }
    void setDelegate(const std::shared_ptr<SVMImageGalleryAttachmentCollectionViewDelegate>& d) {
        _delegate = d;
    }
    std::shared_ptr<SVMImageGalleryCollectionView> collectionView() const { return _collectionView.lock(); }
    std::shared_ptr<SVMGalleryAttachmentCollectionViewScrollView> scrollView() const {
        return _scrollView.lock();
    }
    std::shared_ptr<NSTextField> label() const { return _label.lock(); }
    std::shared_ptr<SVCollapsibleActivityView> collapsibleActivityView() const {
        return _collapsibleActivityView.lock();
    }
    void setOutlets(const std::shared_ptr<SVMImageGalleryCollectionView>& collectionView,
                    const std::shared_ptr<SVMGalleryAttachmentCollectionViewScrollView>& scrollView,
                    const std::shared_ptr<NSTextField>& label,
                    const std::shared_ptr<SVCollapsibleActivityView>& activityView);
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    std::shared_ptr<SVAttachment> observedAttachment() const { return _observedAttachment; }
    const std::vector<std::shared_ptr<SVAttachment>>& displayedAttachments() const {
        return _displayedAttachments;
    }
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    // Title ranges the search pattern matches (shown in the accent colour).
    const std::vector<NSRange>& titleHighlightRanges() const { return _titleHighlightRanges; }
    std::shared_ptr<SVAttachmentZiravazImageCache> imageCache();
    bool isAnimatingSizeStateChange() const { return _isAnimatingSizeStateChange; }
    void setIsAnimatingSizeStateChange(bool value) { _isAnimatingSizeStateChange = value; }
    bool reloadDataOnSetFrame() const { return _reloadDataOnSetFrame; }
    void setReloadDataOnSetFrame(bool value) { _reloadDataOnSetFrame = value; }
    std::shared_ptr<SVAttachmentGalleryModel> galleryModel() const;
    std::vector<std::shared_ptr<SVAttachment>> orderedAttachments() const;
    std::shared_ptr<NSCollectionViewFlowLayout> flowLayout() const;

    // ---- Loading and following the gallery ----
    void awakeFromNib() override;
    void setAttachment(const std::shared_ptr<SVAttachment>& attachment);
    void loadAttachment(const std::shared_ptr<SVAttachment>& attachment);
    void updateTitleLabel();
    void updateSubAttachmentsToMatchModel();
    void updateContentFrameIfNecessary();
    void reloadVisibleItems();
    std::shared_ptr<SVAttachment> subAttachmentAtIndex(NSInteger index) const;
    void startObservingAttachment(const std::shared_ptr<SVAttachment>& attachment);
    void stopObservingAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // A page (by its object identifier) arrived in the store.
    void attachmentDidLoad(const std::shared_ptr<NSManagedObjectID>& objectID);
    void setHighlightColor(std::shared_ptr<NSColor> color);
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex);
    void setFrame(NSRect frame) override;

    // ---- Data source and delegates ----
    NSInteger collectionViewNumberOfItemsInSection(NSCollectionView& collectionView,
                                                   NSInteger section) override;
    std::shared_ptr<NSCollectionViewItem>
    collectionViewItemForRepresentedObjectAtIndexPath(NSCollectionView& collectionView,
                                                      NSIndexPath indexPath) override;
    NSSize collectionViewLayoutSizeForItemAtIndexPath(NSCollectionView& collectionView,
                                                      NSCollectionViewLayout& layout,
                                                      NSIndexPath indexPath) override;
    NSIndexPathSet collectionViewShouldSelectItemsAtIndexPaths(NSCollectionView&,
                                                               const NSIndexPathSet&) override {
        return {};
    }
    std::shared_ptr<SVAttachmentZiravazImageCache> galleryAttachmentViewItemImageCache() override {
        return imageCache();
    }
    void collectionViewItemDidUpdateImageSize(SVMGalleryAttachmentCollectionViewItem& item) override;
    bool galleryAttachmentViewIsForManualRendering() override;

    // How many times the strip asked the attachment view for a new size.
    size_t sizeStateChangeCount() const { return _sizeStateChangeCount; }

private:
    void layoutPanel();
    std::weak_ptr<SVMImageGalleryAttachmentCollectionViewDelegate> _delegate;
    std::weak_ptr<SVMImageGalleryCollectionView> _collectionView;
    std::weak_ptr<SVMGalleryAttachmentCollectionViewScrollView> _scrollView;
    std::weak_ptr<NSTextField> _label;
    std::weak_ptr<SVCollapsibleActivityView> _collapsibleActivityView;
    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<SVAttachment> _observedAttachment;
    std::vector<std::shared_ptr<SVAttachment>> _displayedAttachments;
    std::shared_ptr<NSColor> _highlightColor;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
    std::vector<NSRange> _titleHighlightRanges;
    std::mutex _imageCacheMutex;
    std::shared_ptr<SVAttachmentZiravazImageCache> _imageCache;
    bool _isAnimatingSizeStateChange = false;
    bool _reloadDataOnSetFrame = false;
    std::shared_ptr<NSObject> _contextObserver;
    size_t _sizeStateChangeCount = 0;
};
