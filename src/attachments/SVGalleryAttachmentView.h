#pragma once
// The base of gallery views that show the pages of a scanned document as a row of items under a
// title button. It keeps the pages as light items, follows the gallery's changes and its pages'
// load and preview notifications, and computes the view's size for a content width with a peek
// at the next page. A concrete subclass supplies the metrics and builds the item views.
#include "attachments/SVAttachmentView.h"
#include <memory>
#include <string>
#include <vector>

class NSManagedObjectContext;
class NSManagedObjectID;

class SVGalleryAttachmentViewSubAttachmentItem : public NSObject {
public:
    SVGalleryAttachmentViewSubAttachmentItem(std::string attachmentIdentifier,
                                             std::shared_ptr<NSManagedObjectContext> context)
        : _attachmentIdentifier(std::move(attachmentIdentifier)), _context(std::move(context)) {}

    const std::string& attachmentIdentifier() const { return _attachmentIdentifier; }
    std::shared_ptr<NSManagedObjectContext> context() const { return _context; }
    // The page, looked up once.
    std::shared_ptr<SVAttachment> attachment();
    // The page's size, read once (while it reads as zero).
    NSSize size();
    // Reads the size again; YES when it changed.
    bool updateSize();
    void invalidateSize() { _size = NSSize{}; }
    // Items are equal when their identifiers are.
    bool isEqual(const NSObject& other) const override;

private:
    std::string _attachmentIdentifier;
    std::shared_ptr<NSManagedObjectContext> _context;
    std::shared_ptr<SVAttachment> _attachment;
    bool _lookedUp = false;
    NSSize _size{};
};

using SVGalleryAttachmentViewSubAttachmentItems =
    std::vector<std::shared_ptr<SVGalleryAttachmentViewSubAttachmentItem>>;

// Item lists compare by their identifiers in order.
bool SVGalleryItemsEqual(const SVGalleryAttachmentViewSubAttachmentItems& a,
                         const SVGalleryAttachmentViewSubAttachmentItems& b);

class SVGalleryAttachmentView : public SVAttachmentView {
public:
    using SVAttachmentView::SVAttachmentView;
    ~SVGalleryAttachmentView() override;

    // ---- What a subclass supplies ----
    struct Metrics {
        CGFloat collectionViewLeftRightMargins = 0;
        CGFloat collectionViewTopBottomMargins = 0;
        CGFloat topButtonHeight = 0;
        CGFloat collectionViewMaxHeight = 0;
        CGFloat collectionViewMinHeight = 0;
        bool collectionViewShouldPeek = true;
    };
    virtual Metrics metrics() const = 0;
    virtual void setupCollectionViewIfNecessary() = 0;
    virtual void invalidateCollectionViewLayoutWithNewItemHeight(CGFloat itemHeight) = 0;
    virtual void didUpdateSubAttachmentItems() = 0;
    virtual void didUpdateSubAttachmentAtIndex(NSUInteger index, bool sizeDidChange) = 0;
    virtual void updateAttachmentTitleLabel() = 0;

    // ---- Class operations ----
    static CGFloat effectiveAspectRatioForWidth(CGFloat width, CGFloat height);
    static NSSize sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          CGFloat textViewContentWidth,
                                          const SVGalleryAttachmentView* existingView,
                                          const Metrics& metrics);
    static std::string titleForGalleryAttachment(const SVAttachment& attachment);
    static SVGalleryAttachmentViewSubAttachmentItems
    subAttachmentItemsForGalleryAttachment(const std::shared_ptr<SVAttachment>& attachment);

    // ---- The view ----
    const SVGalleryAttachmentViewSubAttachmentItems& subAttachmentItems() const {
        return _subAttachmentItems;
    }
    bool isObserving() const { return _attachmentDidLoadObserver != nullptr; }
    CGFloat collectionViewItemHeight() const;
    void invalidateCollectionViewLayout();
    void setFrame(NSRect frame) override;
    void setAttachment(std::shared_ptr<SVAttachment> attachment) override;
    bool updateItems();
    void updateItemsAndLayout();
    // A page (by its object identifier) loaded or got new previews.
    void updateItemForObjectID(const std::shared_ptr<NSManagedObjectID>& objectID);
    // The gallery's data changed (its pages).
    void didChangeMergeableData();
    virtual void didUpdateZiravazImages();
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;

private:
    void removeObservers();
    SVGalleryAttachmentViewSubAttachmentItems _subAttachmentItems;
    std::shared_ptr<NSObject> _attachmentDidLoadObserver;
    std::shared_ptr<NSObject> _ziravazImagesDidUpdateObserver;
};
