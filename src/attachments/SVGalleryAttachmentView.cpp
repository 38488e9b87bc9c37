/*
 * Keeps a gallery's pages as a list of light items that look up their page and its size on first
 * use, and turns model changes into layout calls on the subclass. Setting an attachment builds the
 * list and starts two notification observers. A change to the gallery rebuilds the list through
 * updateItemsAndLayout, while news about one page goes through updateItemForObjectID and touches
 * only its item. Both paths hop to the main queue with weak references, so a view must be owned by
 * a shared_ptr before it gets an attachment.
 */
#include "attachments/SVGalleryAttachmentView.h"

#include <cmath>

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVGalleryAttachmentUtilities.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVGeometry.h"

namespace {
constexpr CGFloat kMinimumItemHeight = 16.0;
}

// ---- Items ----

std::shared_ptr<SVAttachment> SVGalleryAttachmentViewSubAttachmentItem::attachment() {
    // The flag is set before the lookup and a null result is kept too, so a page not found the
    // first time is not searched for again by this item.
    if (!_lookedUp && _context) {
        _lookedUp = true;
        _attachment = _context->performAndWait(
            [&] { return SVAttachment::attachmentWithIdentifier(_attachmentIdentifier, *_context); });
    }
    return _attachment;
}

NSSize SVGalleryAttachmentViewSubAttachmentItem::size() {
    // Zero by zero means "not known yet": a page without a size is asked again on each call, and
    // the first nonzero answer stays until updateSize or invalidateSize.
    if (_size.width == 0 && _size.height == 0) {
        if (auto page = attachment())
            _size = page->size();
    }
    return _size;
}

bool SVGalleryAttachmentViewSubAttachmentItem::updateSize() {
    auto page = attachment();
    // A missing page counts as zero by zero, so an item that had 600 x 800 reports a change when
    // its page has no size any more.
    const NSSize size = page ? page->size() : NSSize{};
    if (size.width == _size.width && size.height == _size.height)
        return false;
    _size = size;
    return true;
}

bool SVGalleryAttachmentViewSubAttachmentItem::isEqual(const NSObject& other) const {
    auto item = dynamic_cast<const SVGalleryAttachmentViewSubAttachmentItem*>(&other);
    return item && item->_attachmentIdentifier == _attachmentIdentifier;
}

bool SVGalleryItemsEqual(const SVGalleryAttachmentViewSubAttachmentItems& a,
                         const SVGalleryAttachmentViewSubAttachmentItems& b) {
    // Order matters: pages A, B against B, A differ. A null item makes the lists unequal, even
    // against another null.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i] || !b[i] || !a[i]->isEqual(*b[i]))
            return false;
    }
    return true;
}

// ---- Class operations ----

CGFloat SVGalleryAttachmentView::effectiveAspectRatioForWidth(CGFloat width, CGFloat height) {
    return SVGalleryAttachmentUtilities::effectiveAspectRatio(width, height);
}

NSSize SVGalleryAttachmentView::sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                                        CGFloat textViewContentWidth,
                                                        const SVGalleryAttachmentView* existingView,
                                                        const Metrics& metrics) {
    // An existing view lends its items, so sizes they have already read are reused; without one,
    // fresh items are made and each page is looked up again.
    auto items = existingView ? existingView->subAttachmentItems()
                              : subAttachmentItemsForGalleryAttachment(attachment);
    if (!metrics.collectionViewShouldPeek) {
        const CGFloat width = std::floor(textViewContentWidth);
        // The width is floored first, so 320.7 measures as 320 and 0.4 as 0. Writing the test as a
        // negation also sends a NaN width to the 160 x 160 fallback.
        if (items.empty() || !(width > 0))
            return NSMakeSize(160, 160);
        return SVGalleryAttachmentUtilities::sizeOfViewForAttachment(attachment, width);
    }
    std::vector<NSSize> sizes;
    for (auto& item : items)
        sizes.push_back(item ? item->size() : NSSize{});
    // Filled by position: side margins, top and bottom margins, button height, maximum height,
    // then minimum height. Swapping two values would still compile.
    const SVGalleryViewMetrics peekMetrics{metrics.collectionViewLeftRightMargins,
                                           metrics.collectionViewTopBottomMargins, metrics.topButtonHeight,
                                           metrics.collectionViewMaxHeight, metrics.collectionViewMinHeight};
    return SVGalleryAttachmentUtilities::sizeOfViewForPageSizes(sizes, textViewContentWidth, peekMetrics);
}

std::string SVGalleryAttachmentView::titleForGalleryAttachment(const SVAttachment& attachment) {
    if (attachment.needsInitialFetchFromCloud())
        return NSLocalizedString("Downloading…");
    auto title = attachment.title();
    return title && !title->empty() ? *title : attachment.defaultTitle();
}

SVGalleryAttachmentViewSubAttachmentItems SVGalleryAttachmentView::subAttachmentItemsForGalleryAttachment(
    const std::shared_ptr<SVAttachment>& attachment) {
    SVGalleryAttachmentViewSubAttachmentItems items;
    auto model =
        SVCheckedDynamicCast<SVAttachmentGalleryModel>(attachment ? attachment->attachmentModel() : nullptr);
    // A null attachment also ends here, as it yields no model; the code below can therefore use
    // the attachment without another check.
    if (!model)
        return items;
    auto context = attachment->managedObjectContext();
    model->enumerateSubAttachmentsWithBlock(
        [&](const std::shared_ptr<SVAttachment>&, const std::string& identifier, bool&) {
            // Only the identifier is kept; the page object passed in is ignored and looked up
            // later in the gallery's context.
            items.push_back(std::make_shared<SVGalleryAttachmentViewSubAttachmentItem>(identifier, context));
        });
    return items;
}

// ---- The view ----

SVGalleryAttachmentView::~SVGalleryAttachmentView() {
    removeObservers();
}

void SVGalleryAttachmentView::removeObservers() {
    auto center = NSNotificationCenter::defaultCenter();
    if (_attachmentDidLoadObserver)
        center->removeObserver(_attachmentDidLoadObserver);
    if (_ziravazImagesDidUpdateObserver)
        center->removeObserver(_ziravazImagesDidUpdateObserver);
    // Clearing the tokens lets this run repeatedly, from setAttachment and the destructor, and
    // makes isObserving report false.
    _attachmentDidLoadObserver = nullptr;
    _ziravazImagesDidUpdateObserver = nullptr;
}

CGFloat SVGalleryAttachmentView::collectionViewItemHeight() const {
    const Metrics m = metrics();
    // The margin counts twice, for top and bottom. With a height of 200, margins of 10 and a
    // button of 30, items get 150; a height of 40 would give -10 and is raised to 16.
    const CGFloat height = bounds().size.height - (2 * m.collectionViewTopBottomMargins + m.topButtonHeight);
    if (std::isnan(height))
        return kMinimumItemHeight;
    return std::max(kMinimumItemHeight, height);
}

void SVGalleryAttachmentView::invalidateCollectionViewLayout() {
    invalidateCollectionViewLayoutWithNewItemHeight(collectionViewItemHeight());
}

void SVGalleryAttachmentView::setFrame(NSRect frame) {
    // Read before the base class stores the new frame; a move without a resize then leaves the
    // layout alone.
    const NSRect old = this->frame();
    SVAttachmentView::setFrame(frame);
    if (frame.size.width != old.size.width || frame.size.height != old.size.height)
        invalidateCollectionViewLayout();
    // Reached on every call with a usable frame and an attachment, even when the size is
    // unchanged, so the subclass's setup must tolerate repeated calls.
    if (!NSIsEmptyRect(frame) && TSDRectIsFinite(frame) && attachment())
        setupCollectionViewIfNecessary();
}

void SVGalleryAttachmentView::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    if (attachment == this->attachment())
        return;
    SVAttachmentView::setAttachment(attachment);
    invalidateCollectionViewLayout();
    // Done before the null check, so a view whose attachment is cleared stops listening as well.
    removeObservers();
    if (!attachment)
        return;
    (void)updateItems();
    // The notification center holds the block. A strong reference in it would keep the view alive,
    // and the destructor that removes the observers would never run.
    std::weak_ptr<SVGalleryAttachmentView> weakSelf =
        std::static_pointer_cast<SVGalleryAttachmentView>(shared_from_this());
    auto observe = [weakSelf](const NSNotification& notification) {
        auto objectID = SVCheckedDynamicCast<NSManagedObjectID>(notification.objectAs<NSObject>());
        if (!objectID)
            return;
        // Posted on the thread of the save: the lookup runs on the main queue, in the view's
        // context, with the saved values merged in.
        DispatchQueue::main()->async([weakSelf, objectID] {
            if (auto view = weakSelf.lock())
                view->updateItemForObjectID(objectID);
        });
    };
    auto center = NSNotificationCenter::defaultCenter();
    // Both observers accept notifications about any object; updateItemForObjectID later drops
    // those that are not pages of this gallery.
    _attachmentDidLoadObserver =
        center->addObserverForName(SVAttachmentDidLoadNotification, NSAny(), nullptr, observe);
    _ziravazImagesDidUpdateObserver =
        center->addObserverForName(SVAttachmentZiravazImagesDidUpdateNotification, NSAny(), nullptr, observe);
}

bool SVGalleryAttachmentView::updateItems() {
    auto items = subAttachmentItemsForGalleryAttachment(attachment());
    // For an equal list the old items stay, along with the pages and sizes they have cached.
    if (SVGalleryItemsEqual(items, _subAttachmentItems))
        return false;
    _subAttachmentItems = std::move(items);
    return true;
}

void SVGalleryAttachmentView::updateItemsAndLayout() {
    if (updateItems()) {
        // The subclass hears about the new items before the size change, so it can drop item views
        // built for the old list first.
        didUpdateSubAttachmentItems();
        didChangeSize();
    }
}

void SVGalleryAttachmentView::didChangeMergeableData() {
    std::weak_ptr<SVGalleryAttachmentView> weakSelf =
        std::static_pointer_cast<SVGalleryAttachmentView>(shared_from_this());
    // If several changes queue up, the first run picks up the current pages and later runs find an
    // equal list and do nothing.
    DispatchQueue::main()->async([weakSelf] {
        if (auto view = weakSelf.lock())
            view->updateItemsAndLayout();
    });
}

void SVGalleryAttachmentView::didUpdateZiravazImages() {
    didChangeSize();
}

void SVGalleryAttachmentView::updateItemForObjectID(const std::shared_ptr<NSManagedObjectID>& objectID) {
    auto gallery = attachment();
    auto context = gallery ? gallery->managedObjectContext() : nullptr;
    if (!context || !objectID)
        return;
    auto page = context->performAndWait([&]() -> std::shared_ptr<SVAttachment> {
        auto object = sv_existingObjectWithID<SVAttachment>(objectID, *context);
        if (!object || object->parentAttachment() != gallery)
            return nullptr;
        // Refreshed before the item reads its size below, so that updateSize compares against the
        // saved values.
        sv_refreshObject(*context, object, true);
        return object;
    });
    if (!page)
        return;
    for (size_t index = 0; index < _subAttachmentItems.size(); ++index) {
        auto& item = _subAttachmentItems[index];
        // Compares pointers, which works because a managed object context keeps a single object
        // per object ID, and the items use the context their gallery had when they were made.
        if (item->attachment() != page)
            continue;
        const bool changed = item->updateSize();
        std::weak_ptr<SVGalleryAttachmentView> weakSelf =
            std::static_pointer_cast<SVGalleryAttachmentView>(shared_from_this());
        DispatchQueue::main()->async([weakSelf, index, changed] {
            auto view = weakSelf.lock();
            if (!view)
                return;
            if (changed)
                view->didChangeSize();
            // Sent even when the size is the same, since new previews may change the picture
            // alone. A resize goes first, so the view is already resized when the subclass updates
            // the item.
            view->didUpdateSubAttachmentAtIndex(index, changed);
        });
        return;
    }
}

void SVGalleryAttachmentView::setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    SVAttachmentView::setHighlightPatternRegex(std::move(regex));
    updateAttachmentTitleLabel();
}
