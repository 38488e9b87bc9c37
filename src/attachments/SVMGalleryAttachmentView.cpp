/*
 * Builds and runs the inline view of a scanned-document gallery: an attachment view in the note's
 * text wraps a panel with a title, an activity indicator and a horizontally scrolling strip of
 * pages. The panel is the strip's data source and delegate and answers from its own ordered page
 * list, not from the model directly. Changes in the gallery's context, and attachments that finish
 * loading, come in as notifications, move to the main queue and there update that list, the strip
 * and, if the size differs, the height in the text. The outlets must be set before the panel
 * awakes, since awakeFromNib configures them.
 */
#include "attachments/SVMGalleryAttachmentView.h"
#include "attachments/SVAttachmentImageLoading.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "appkit/NSAnimationContext.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSNib.h"
#include "appkit/NSTextField.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRegularExpression.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVAttachmentZiravazImageCache.h"
#include "velloe_shared/SVGalleryAttachmentUtilities.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVCollapsibleActivityView.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVViewAdditions.h"

namespace {

constexpr CGFloat kPanelCornerRadius = 8.0;
constexpr CGFloat kActivityLeadingSpace = 2.0;
constexpr CGFloat kActivityAlpha = 0.5;

// Strips spaces, tabs and line ends from both ends and leaves inner ones alone, so " a b\n" gives
// "a b". Text of nothing but such characters gives an empty string, which the accessibility label
// relies on to leave out a meaningless OCR line.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // A non-blank character is known to exist here, so this search can't fail; for " a b\n" first
    // is 1 and last is 3, and the length 3 - 1 + 1 = 3 includes both ends.
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

// ---- The panel's interface file ----

static const NSNibRegistration
    panelInterface(SVMGalleryAttachmentCollectionViewNibName, [](NSNibBuilderContext& context) {
        // Builds the panel's view tree in code under the nib name that newCollectionView loads.
        // The frames are only starting values, because layoutPanel places the label, the activity
        // view and the scroll view again from the panel's bounds.
        auto panel = context.addTopLevel(
            std::make_shared<SVMGalleryAttachmentCollectionView>(NSMakeRect(0, 0, 300, 200)));
        auto label = context.add(NSTextField::labelWithString(""));
        auto activity = context.add(
            SVCollapsibleActivityView::make(NSMakeRect(0, 0, 0, SVCollapsibleActivityView::kSpinnerSide)));
        auto scroll = context.add(
            std::make_shared<SVMGalleryAttachmentCollectionViewScrollView>(NSMakeRect(0, 0, 300, 176)));
        auto collection =
            context.add(std::make_shared<SVMImageGalleryCollectionView>(NSMakeRect(0, 0, 300, 176)));
        scroll->setHasHorizontalScroller(true);
        scroll->setHasVerticalScroller(false);
        // The strip goes in as the scroll view's document, not as a subview of the panel;
        // hasEnoughContentToScroll and the drag scrolling work on that document view.
        scroll->setDocumentView(collection);
        panel->addSubview(label);
        panel->addSubview(activity);
        panel->addSubview(scroll);
        // The rounded corners and the highlight border are set on the panel's layer, and the code
        // that sets them skips a panel without one.
        panel->setWantsLayer(true);
        panel->setOutlets(collection, scroll, label, activity);
        return true;
    });

// ---- Attachment view ----

std::shared_ptr<SVMGalleryAttachmentView>
SVMGalleryAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                               bool forManualRendering) {
    // Two steps are needed: setUpPanel calls shared_from_this, which works only once a shared
    // pointer owns the view, so it can't run from the constructor.
    auto view =
        makeView<SVMGalleryAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment, forManualRendering);
    view->setUpPanel();
    return view;
}

// Loads the panel and connects it to this view. If loading fails the view stays without a panel,
// which is why the other methods test for one before using it.
void SVMGalleryAttachmentView::setUpPanel() {
    auto panel = SVMGalleryAttachmentCollectionView::newCollectionView();
    if (!panel)
        return;
    auto textAttachment = this->textAttachment();
    // The text attachment's own attachment takes precedence; the view's attachment is used only
    // when there is no text attachment.
    panel->setAttachment(textAttachment ? textAttachment->attachment() : attachment());
    // Sized before it is added: without a superview the panel's setFrame skips its branch that
    // lays the strip out again and refreshes the visible items.
    panel->setFrame(bounds());
    panel->setDelegate(std::static_pointer_cast<SVMGalleryAttachmentView>(shared_from_this()));
    addSubview(panel);
    _panel = panel;
    _collectionViewContainer = panel;
}

std::shared_ptr<NSCollectionView> SVMGalleryAttachmentView::collectionView() const {
    auto panel = collectionViewContainer();
    return panel ? panel->collectionView() : nullptr;
}

// The panel's updateContentFrameIfNecessary asks the same utility and compares the answer with its
// bounds. The two must agree, or the panel would find a difference after each layout and report a
// size change again.
NSSize SVMGalleryAttachmentView::sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                                         CGFloat textViewContentWidth) {
    return SVGalleryAttachmentUtilities::sizeOfViewForAttachment(attachment, textViewContentWidth);
}

// Passing the bounds on makes the panel place its parts again and, once it has a superview,
// recompute the page sizes, which depend on the strip's height.
void SVMGalleryAttachmentView::setFrame(NSRect frame) {
    SVAttachmentView::setFrame(frame);
    if (auto panel = collectionViewContainer())
        panel->setFrame(bounds());
}

// Hands over the current colour again, because setHighlightColor reaches the panel only if the
// panel already exists at that moment.
void SVMGalleryAttachmentView::viewDidMoveToSuperview() {
    SVAttachmentView::viewDidMoveToSuperview();
    if (auto panel = collectionViewContainer())
        panel->setHighlightColor(highlightColor());
}

void SVMGalleryAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    SVAttachmentView::setHighlightColor(color);
    if (auto panel = collectionViewContainer())
        panel->setHighlightColor(color);
}

void SVMGalleryAttachmentView::setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    SVAttachmentView::setHighlightPatternRegex(regex);
    if (auto panel = collectionViewContainer())
        panel->setHighlightPatternRegex(regex);
}

// The text layout reserves the room for this view, so a new size must invalidate the attachment's
// layout there. When the superview is not a text view, or has no layout manager, this step is
// skipped.
void SVMGalleryAttachmentView::didChangeSize() {
    SVAttachmentView::didChangeSize();
    auto textView = std::dynamic_pointer_cast<NSTextView>(superview());
    if (auto layoutManager = textView ? textView->layoutManager() : nullptr)
        SVInvalidateLayoutOfAttachment(*layoutManager, attachment());
}

// The width a line really offers: the padding is taken off at both ends, so a container 600 wide
// with a padding of 5 gives 590. Without a text container it returns 0, the same value the panel
// uses when it has no delegate.
CGFloat SVMGalleryAttachmentView::textViewContentWidth() const {
    auto textView = this->textView();
    auto container = textView ? textView->textContainer() : nullptr;
    if (!container)
        return 0;
    return container->containerSize().width - 2 * container->lineFragmentPadding();
}

// Joins the base label, the page count and, if the first page has recognized text, that text. The
// count comes from the panel's displayed list, so it matches the strip even while the model is
// ahead of it.
std::string SVMGalleryAttachmentView::accessibilityLabel() const {
    auto panel = collectionViewContainer();
    const size_t count = panel ? panel->displayedAttachments().size() : 0;
    // The cast is required by the format: %lu reads an unsigned long, and size_t need not be that
    // type on each platform.
    std::vector<std::optional<std::string>> parts{
        SVAttachmentView::accessibilityLabel(),
        NSStringWithFormat(NSLocalizedString("%lu scans"), static_cast<unsigned long>(count))};
    if (panel && !panel->displayedAttachments().empty()) {
        const std::string text = trimmed(panel->displayedAttachments().front()->ocrSummary().value_or(""));
        if (!text.empty())
            parts.push_back(NSStringWithFormat(NSLocalizedString("Possible text for first scan: %@"), text));
    }
    return SVAccessibilityStringForVariables(parts);
}

std::string SVMGalleryAttachmentView::dcaxShowServicePickerTypeDescription() const {
    return NSLocalizedString("scanned document attachment");
}

// Describes the panel as one line of text: title, page count, then each page's frame, pinning and
// decode record. Pages for which the strip has no frame are left out, though they still count in
// the total.
std::string SVMGalleryAttachmentView::attachmentViewState() const {
    auto panel = collectionViewContainer();
    if (!panel)
        return "gallery without its panel";
    auto label = panel->label();
    std::string state = fmt::format("gallery \"{}\", {} pages", label ? label->stringValue() : "",
                                    panel->displayedAttachments().size());
    auto strip = panel->collectionView();
    if (!strip)
        return state;
    // Wide pages are pinned to the leading edge, so the side named below depends on the layout
    // direction; tall pages are pinned to the top in both.
    const bool rightToLeft = userInterfaceLayoutDirection() == NSUserInterfaceLayoutDirection::RightToLeft;
    for (size_t index = 0; index < panel->displayedAttachments().size(); ++index) {
        const auto& page = panel->displayedAttachments()[index];
        auto frame = strip->frameForItemAtIndexPath({0, static_cast<NSInteger>(index)});
        if (!frame)
            continue;
        const NSSize size = page->size();
        // Width over height, with 0 standing in when the height is 0 to avoid the division. The
        // test below also wants both sides positive, so that 0 is never taken for a very tall
        // page. A 500 by 2000 page has the ratio 0.25 and counts as pinned if that lies under the
        // minimum.
        const CGFloat ratio = size.height > 0 ? size.width / size.height : 0;
        std::string pinned;
        if (size.width > 0 && size.height > 0 &&
            (ratio < SVGalleryAttachmentMinAspectRatio || ratio > SVGalleryAttachmentMaxAspectRatio)) {
            pinned = size.height > size.width ? ", pinned top"
                                              : (rightToLeft ? ", pinned right" : ", pinned left");
        }
        // What showing the page cost: how often its picture was decoded, and at what size.
        std::string decoded;
        if (const auto decodes = SVAttachmentImageDecodeRecord(*page); decodes.count > 0)
            decoded = fmt::format(", decoded {}x at {}x{} px", decodes.count, decodes.pixelWidth,
                                  decodes.pixelHeight);
        // The page number is index + 1, so the item at index path 0 is reported as page 1.
        state += fmt::format("; page {} ({:g},{:g},{:g},{:g}){}{}", index + 1, frame->origin.x,
                             frame->origin.y, frame->size.width, frame->size.height, pinned, decoded);
    }
    return state;
}

// ---- Scroll view of the strip ----

SVMGalleryAttachmentCollectionViewScrollView::SVMGalleryAttachmentCollectionViewScrollView(NSRect frame)
    : SVMForwardVerticalScrollEventsScrollView(frame) {
}

// True only when the strip is strictly wider than its visible part; equal widths leave nothing to
// scroll, and mouseDragged then passes the event to the base class.
bool SVMGalleryAttachmentCollectionViewScrollView::hasEnoughContentToScroll() const {
    auto document = documentView();
    return document && document->frame().size.width > documentVisibleRect().size.width;
}

void SVMGalleryAttachmentCollectionViewScrollView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    // Stored for single clicks too, since mouseDragged measures its first step from here.
    _dragPoint = event->locationInWindow();
    // Only a double click goes on (up the chain to the attachment view, which opens it).
    if (event->clickCount() == 2)
        SVMForwardVerticalScrollEventsScrollView::mouseDown(event);
}

void SVMGalleryAttachmentCollectionViewScrollView::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    if (!hasEnoughContentToScroll()) {
        SVMForwardVerticalScrollEventsScrollView::mouseDragged(event);
        return;
    }
    // Old point minus new point, so the content follows the pointer. Going from x 200 to x 170
    // gives 30, and a visible origin of 50 becomes 80: dragging left shows pages further right.
    const NSPoint delta = TSDSubtractPoints(_dragPoint, event->locationInWindow());
    const NSPoint target = TSDAddPoints(documentVisibleRect().origin, delta);
    if (auto document = documentView())
        document->scrollPoint(target);
    // Moves the reference point along, so each event adds only its own step. Measured from the
    // first click, the whole distance would be added again on each event, as the target starts
    // from the already scrolled origin.
    _dragPoint = event->locationInWindow();
    flashScrollers();
}

// ---- Panel ----

std::shared_ptr<SVMGalleryAttachmentCollectionView> SVMGalleryAttachmentCollectionView::newCollectionView() {
    std::vector<id> topLevel;
    std::shared_ptr<SVMGalleryAttachmentCollectionView> result;
    // Takes the first top-level object of the panel's type. Failing to load and loading without
    // such an object end the same way, with an assertion and a null result that setUpPanel
    // accepts.
    if (NSLoadNibNamed(SVMGalleryAttachmentCollectionViewNibName, nullptr, &topLevel)) {
        for (auto& object : topLevel) {
            if ((result = std::dynamic_pointer_cast<SVMGalleryAttachmentCollectionView>(object)))
                break;
        }
    }
    if (!result) {
        SVAssert(result != nullptr, "Unable to load attachment collection view");
        return nullptr;
    }
    result->setTranslatesAutoresizingMaskIntoConstraints(true);
    result->setAutoresizingMask(18);
    return result;
}

// Two registrations have to go: the load observer, registered under this object, and the context
// observer, known only by its token. The blocks hold the panel weakly, so they don't keep this
// destructor from running.
SVMGalleryAttachmentCollectionView::~SVMGalleryAttachmentCollectionView() {
    auto center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this);
    if (_contextObserver)
        center->removeObserver(_contextObserver);
}

void SVMGalleryAttachmentCollectionView::setOutlets(
    const std::shared_ptr<SVMImageGalleryCollectionView>& collectionView,
    const std::shared_ptr<SVMGalleryAttachmentCollectionViewScrollView>& scrollView,
    const std::shared_ptr<NSTextField>& label,
    const std::shared_ptr<SVCollapsibleActivityView>& activityView) {
    _collectionView = collectionView;
    _scrollView = scrollView;
    _label = label;
    _collapsibleActivityView = activityView;
}

// One-time setup of the parts that setOutlets stored. Each part is tested for null, and no
// attachment is needed yet: the pages arrive later through setAttachment.
void SVMGalleryAttachmentCollectionView::awakeFromNib() {
    NSView::awakeFromNib();
    auto self = std::static_pointer_cast<SVMGalleryAttachmentCollectionView>(shared_from_this());
    if (auto collection = collectionView()) {
        collection->setSelectable(false);
        collection->setDataSource(self);
        collection->setDelegate(self);
        collection->setAllowsEmptySelection(true);
        collection->setBackgroundColors({NSColor::clearColor()});
    }
    // Registers a light grey only if the name has no colour yet, so an existing definition wins
    // and a second panel doesn't register it again.
    if (!NSColor::colorNamed(SVAttachmentBrickBackgroundColorName))
        NSColor::registerColorNamed(SVAttachmentBrickBackgroundColorName, 0.96, 0.96, 0.96);
    auto background = NSColor::colorNamed(SVAttachmentBrickBackgroundColorName);
    sv_setBackgroundColor(*this, background);
    if (auto layer = this->layer())
        layer->setCornerRadius(kPanelCornerRadius);
    if (auto label = this->label()) {
        label->setDrawsBackground(true);
        label->setBackgroundColor(background);
    }
    if (auto activity = collapsibleActivityView()) {
        activity->setCollapsed(true);
        activity->setLeadingSpace(kActivityLeadingSpace);
        activity->setAlphaValue(kActivityAlpha);
    }
    if (auto scroll = scrollView()) {
        scroll->setForceOverlayScrollers(true);
        scroll->setFlashesScrollersOnMouseMoved(true);
    }
    // The notification centre keeps the block, so a strong pointer here would keep the panel alive
    // and its destructor, which removes the observer, would never run.
    std::weak_ptr<SVMGalleryAttachmentCollectionView> weakSelf = self;
    NSNotificationCenter::defaultCenter()->addObserver(
        this, SVAttachmentDidLoadNotification, NSAny(), [weakSelf](const NSNotification& notification) {
            auto objectID = notification.objectAs<NSManagedObjectID>();
            if (!objectID)
                return;
            // Posted on the thread of the save: the panel and its attachment's context are
            // touched on the main queue only.
            DispatchQueue::main()->async([weakSelf, objectID] {
                if (auto panel = weakSelf.lock())
                    panel->attachmentDidLoad(objectID);
            });
        });
    layoutPanel();
}

// Puts the title row at the top and gives the strip the rest. With a width of 300, margins of 10
// and an activity view occupying 20, the label runs from 10 to 270 and the activity view starts at
// 270. Must run again after the activity view collapses or expands, as its occupied width enters
// here.
void SVMGalleryAttachmentCollectionView::layoutPanel() {
    const NSRect b = bounds();
    const SVGalleryViewMetrics metrics = SVGalleryAttachmentUtilities::macGalleryViewMetrics();
    // Capped at the panel's height, so in a very low panel the title row takes everything and the
    // strip gets height 0, not a negative one.
    const CGFloat titleHeight = std::min(metrics.topButtonHeight, b.size.height);
    auto activity = collapsibleActivityView();
    const CGFloat activityWidth = activity ? activity->occupiedWidth() : 0;
    if (auto label = this->label()) {
        label->setFrame(NSMakeRect(
            metrics.leftRightMargins, b.size.height - titleHeight,
            std::max<CGFloat>(0, b.size.width - 2 * metrics.leftRightMargins - activityWidth), titleHeight));
    }
    if (activity) {
        activity->setFrameOrigin(NSMakePoint(
            b.size.width - metrics.leftRightMargins - activityWidth,
            b.size.height - titleHeight + (titleHeight - SVCollapsibleActivityView::kSpinnerSide) / 2));
    }
    if (auto scroll = scrollView())
        scroll->setFrame(NSMakeRect(0, 0, b.size.width, std::max<CGFloat>(0, b.size.height - titleHeight)));
}

std::shared_ptr<SVAttachmentZiravazImageCache> SVMGalleryAttachmentCollectionView::imageCache() {
    // The lock covers both the test and the creation, so callers on different threads can't each
    // create a cache and all get the same one.
    std::lock_guard lock(_imageCacheMutex);
    if (!_imageCache)
        _imageCache = std::make_shared<SVAttachmentZiravazImageCache>();
    return _imageCache;
}

std::shared_ptr<SVAttachmentGalleryModel> SVMGalleryAttachmentCollectionView::galleryModel() const {
    return _attachment ? _attachment->galleryModel() : nullptr;
}

// Collects the pages in the order the model enumerates them, skipping null ones. The result is a
// snapshot: callers store it in _displayedAttachments, and later model changes don't alter it.
// Without an attachment or a model it is empty.
std::vector<std::shared_ptr<SVAttachment>> SVMGalleryAttachmentCollectionView::orderedAttachments() const {
    std::vector<std::shared_ptr<SVAttachment>> pages;
    if (auto model = galleryModel()) {
        model->enumerateSubAttachmentsWithBlock(
            [&](const std::shared_ptr<SVAttachment>& page, const std::string&, bool&) {
                if (page)
                    pages.push_back(page);
            });
    }
    return pages;
}

std::shared_ptr<NSCollectionViewFlowLayout> SVMGalleryAttachmentCollectionView::flowLayout() const {
    auto layout = std::make_shared<NSCollectionViewFlowLayout>();
    layout->minimumLineSpacing = SVGalleryAttachmentInterItemSpacing;
    layout->minimumInteritemSpacing = SVGalleryAttachmentInterItemSpacing;
    layout->scrollDirection = NSCollectionViewScrollDirection::Horizontal;
    // The inset equals the gap between items, so the first and last page stand as far from the
    // edge as from each other. The item height subtracts this inset twice; changing one means
    // changing the other.
    const CGFloat s = SVGalleryAttachmentInterItemSpacing;
    layout->sectionInset = {s, s, s, s};
    layout->singleColumnOrRow = true;
    layout->collapsesSectionsToFirstItem = true;
    return layout;
}

void SVMGalleryAttachmentCollectionView::setAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (attachment == _attachment)
        return;
    if (attachment && attachment->typeUTI() != kSVUTIGallery) {
        SVAssert(false, "Trying to open attachment as a gallery, but it's the wrong type.");
        loadAttachment(attachment);
        return;
    }
    // The old observer is removed before the new one is registered, because _contextObserver holds
    // a single token and overwriting it would leave the old registration behind.
    if (_attachment)
        stopObservingAttachment(_observedAttachment);
    _attachment = attachment;
    if (attachment)
        startObservingAttachment(attachment);
    // Comes after _attachment is assigned: the title and the page list are read from that field,
    // not from the argument. Null is allowed and empties both.
    loadAttachment(attachment);
}

void SVMGalleryAttachmentCollectionView::loadAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    (void)attachment;
    updateTitleLabel();
    // The list must be renewed before reloadData, which asks the data source methods that answer
    // from it.
    _displayedAttachments = orderedAttachments();
    if (auto collection = collectionView()) {
        collection->setCollectionViewLayout(flowLayout());
        collection->reloadData();
    }
}

void SVMGalleryAttachmentCollectionView::startObservingAttachment(
    const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    // The store's objects report their changes through their context: a change of the gallery's
    // data, title or download state shows up among the context's updated or refreshed objects.
    auto context = attachment->managedObjectContext();
    // Both the panel and the gallery are captured weakly, so an observation that is still
    // registered keeps neither alive.
    std::weak_ptr<SVMGalleryAttachmentCollectionView> weakSelf =
        std::static_pointer_cast<SVMGalleryAttachmentCollectionView>(shared_from_this());
    std::weak_ptr<SVAttachment> weakAttachment = attachment;
    if (context) {
        _contextObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextObjectsDidChangeNotification, NSAny(context), nullptr,
            [weakSelf, weakAttachment](const NSNotification& notification) {
                auto gallery = weakAttachment.lock();
                if (!gallery)
                    return;
                bool changed = false;
                // The context reports changes of all its objects, so both sets are searched for
                // this very gallery, by pointer. A change to a page alone, without the gallery
                // among the objects, does not trigger the update here.
                for (const auto& key : {NSUpdatedObjectsKey, NSRefreshedObjectsKey}) {
                    for (const auto& object : NSManagedObjectsInUserInfo(notification.userInfo, key)) {
                        if (object == gallery)
                            changed = true;
                    }
                }
                if (!changed)
                    return;
                // The notification may arrive on the context's own thread, while the panel's views
                // belong to the main queue. The panel may also be gone by the time the block runs,
                // hence the second lock.
                DispatchQueue::main()->async([weakSelf] {
                    if (auto panel = weakSelf.lock()) {
                        panel->updateSubAttachmentsToMatchModel();
                        panel->updateTitleLabel();
                    }
                });
            });
    }
    _observedAttachment = attachment;
}

void SVMGalleryAttachmentCollectionView::stopObservingAttachment(
    const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    if (_contextObserver) {
        NSNotificationCenter::defaultCenter()->removeObserver(_contextObserver);
        _contextObserver = nullptr;
    }
    _observedAttachment = nullptr;
}

// Called on the main queue for any attachment that has loaded, whichever gallery it belongs to.
// Only a page whose parent is this gallery leads to an update of the strip.
void SVMGalleryAttachmentCollectionView::attachmentDidLoad(
    const std::shared_ptr<NSManagedObjectID>& objectID) {
    auto gallery = _attachment;
    auto context = gallery ? gallery->managedObjectContext() : nullptr;
    if (!context || !objectID)
        return;
    // In the attachment's context, on its queue, with what the save brought merged in.
    const bool ours = context->performAndWait([&] {
        auto page = sv_existingObjectWithID<SVAttachment>(objectID, *context);
        if (!page)
            return false;
        sv_refreshObject(*context, page, true);
        return page->parentAttachment() == gallery;
    });
    if (ours)
        updateSubAttachmentsToMatchModel();
}

// Shows either the download text with the activity view, or the title with its highlight matches.
// Both paths end in layoutPanel, because switching the activity view changes the width left for
// the label.
void SVMGalleryAttachmentCollectionView::updateTitleLabel() {
    auto label = this->label();
    auto activity = collapsibleActivityView();
    // Cleared first, so ranges found in an earlier title don't remain while the download text is
    // shown or when there is no pattern.
    _titleHighlightRanges.clear();
    if (_attachment && _attachment->needsInitialFetchFromCloud()) {
        if (label)
            label->setStringValue(NSLocalizedString("Downloading Attachment…"));
        if (activity)
            activity->setCollapsed(false);
        layoutPanel();
        return;
    }
    if (activity)
        activity->setCollapsed(true);
    const std::string title = _attachment ? _attachment->title().value_or("") : "";
    if (label)
        label->setStringValue(title);
    if (_highlightPatternRegex) {
        // The expression counts in UTF-16 units, not in the bytes of the std::string: "é" is two
        // bytes in UTF-8 but one unit here, so ranges built from title.size() would be off after
        // it.
        const std::u16string text = NSUTF16(title);
        _titleHighlightRanges = _highlightPatternRegex->matchesInString(text, NSMakeRange(0, text.size()));
    }
    layoutPanel();
}

// Brings the strip in line with the model: takes a new snapshot, asks for a new size if the page
// count changed, then animates from the old order to the new. A gallery that is still a fault is
// left as it is.
void SVMGalleryAttachmentCollectionView::updateSubAttachmentsToMatchModel() {
    if (!_attachment || _attachment->isFault())
        return;
    auto old = _displayedAttachments;
    auto now = orderedAttachments();
    // Replaced before the edits are applied, because the strip asks for its item count and items
    // while they run and must get the new state; the old list survives only in the local copy.
    _displayedAttachments = now;
    if (old.size() != now.size())
        updateContentFrameIfNecessary();
    // Compares the page pointers in order, so a pure swap counts as a change: from [A, B] to [B,
    // A] the sizes match and no resize is requested, but the strip still animates.
    if (_isAnimatingSizeStateChange || now == old)
        return;
    if (auto collection = collectionView()) {
        std::weak_ptr<SVMGalleryAttachmentCollectionView> weakSelf =
            std::static_pointer_cast<SVMGalleryAttachmentCollectionView>(shared_from_this());
        // Once the edits have finished, the visible items are given their pages again by index, so
        // each shows the page now at its place.
        collection->applyPermutationsFromArray(old, now, [weakSelf](bool) {
            if (auto panel = weakSelf.lock())
                panel->reloadVisibleItems();
        });
    }
}

void SVMGalleryAttachmentCollectionView::updateContentFrameIfNecessary() {
    if (_isAnimatingSizeStateChange)
        return;
    auto delegate = this->delegate();
    // The height wanted for the current pages at the text's width. The comparison below allows
    // small differences, so rounding alone doesn't start another layout of the text.
    const NSSize size = SVGalleryAttachmentUtilities::sizeOfViewForAttachment(
        _attachment, delegate ? delegate->textViewContentWidth() : 0);
    if (TSDNearlyEqualSizes(size, bounds().size))
        return;
    // The panel doesn't resize itself: it tells the delegate, and the new frame comes back through
    // setFrame. The group runs its block before returning, which makes the capture by reference
    // valid.
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext&) {
        ++_sizeStateChangeCount;
        if (delegate)
            delegate->sizeStateDidChange();
    });
}

void SVMGalleryAttachmentCollectionView::reloadVisibleItems() {
    auto collection = collectionView();
    if (!collection)
        return;
    for (const auto& indexPath : collection->indexPathsForVisibleItems()) {
        auto item = std::dynamic_pointer_cast<SVMGalleryAttachmentCollectionViewItem>(
            collection->itemAtIndexPath(indexPath));
        // The strip may still show an item whose index lies past the end of a list that has just
        // become shorter; such an item is skipped.
        if (item && indexPath.item < static_cast<NSInteger>(_displayedAttachments.size()))
            item->setAttachment(_displayedAttachments[static_cast<size_t>(indexPath.item)]);
    }
}

// Returns null for an index outside the list, which the callers handle: the item is then given no
// page, and the layout uses a square placeholder size.
std::shared_ptr<SVAttachment>
SVMGalleryAttachmentCollectionView::subAttachmentAtIndex(NSInteger index) const {
    if (index < 0 || index >= static_cast<NSInteger>(_displayedAttachments.size()))
        return nullptr;
    return _displayedAttachments[static_cast<size_t>(index)];
}

void SVMGalleryAttachmentCollectionView::setHighlightColor(std::shared_ptr<NSColor> color) {
    _highlightColor = std::move(color);
    if (auto layer = this->layer()) {
        // A null colour means no highlight; the width must go to 0 as well as the colour, so that
        // no border remains.
        layer->setBorderWidth(_highlightColor ? SVAuthorHighlightsControllerHighlightedBorderWidth : 0.0);
        layer->setBorderColor(_highlightColor ? std::optional<CGColor>(_highlightColor->cgColor())
                                              : std::nullopt);
    }
}

void SVMGalleryAttachmentCollectionView::setHighlightPatternRegex(
    std::shared_ptr<NSRegularExpression> regex) {
    // The title ranges depend on the pattern, so they are computed again at once; a null pattern
    // leaves them empty.
    _highlightPatternRegex = std::move(regex);
    updateTitleLabel();
}

void SVMGalleryAttachmentCollectionView::setFrame(NSRect frame) {
    NSView::setFrame(frame);
    layoutPanel();
    auto collection = collectionView();
    // Page sizes come from the scroll view's height, so after layoutPanel has set that height the
    // old layout is stale: it is invalidated, tiled again and the visible items refreshed. Without
    // a superview, or during a size animation, this is skipped, and a full reload happens only if
    // one was requested.
    if (superview() && !_isAnimatingSizeStateChange) {
        if (auto layout = collection ? collection->collectionViewLayout() : nullptr)
            layout->invalidateLayout();
        if (collection)
            collection->tile();
        reloadVisibleItems();
    } else if (_reloadDataOnSetFrame) {
        _displayedAttachments = orderedAttachments();
        if (collection)
            collection->reloadData();
        // The request is good for one reload; later frame changes don't repeat it until the flag
        // is set again.
        _reloadDataOnSetFrame = false;
    }
}

NSInteger SVMGalleryAttachmentCollectionView::collectionViewNumberOfItemsInSection(NSCollectionView&,
                                                                                   NSInteger) {
    // Counts the snapshot, not the model, so the number always agrees with the pages that
    // subAttachmentAtIndex can return. The section is ignored, as the strip uses only one.
    return static_cast<NSInteger>(_displayedAttachments.size());
}

std::shared_ptr<NSCollectionViewItem>
SVMGalleryAttachmentCollectionView::collectionViewItemForRepresentedObjectAtIndexPath(
    NSCollectionView& collectionView, NSIndexPath indexPath) {
    auto item = std::dynamic_pointer_cast<SVMGalleryAttachmentCollectionViewItem>(
        collectionView.makeItemWithIdentifier(SVMGalleryAttachmentCollectionViewItemIdentifier, indexPath));
    if (!item)
        return nullptr;
    item->setDelegate(std::static_pointer_cast<SVMGalleryAttachmentCollectionView>(shared_from_this()));
    item->setAttachment(subAttachmentAtIndex(indexPath.item));
    return item;
}

NSSize SVMGalleryAttachmentCollectionView::collectionViewLayoutSizeForItemAtIndexPath(
    NSCollectionView& collectionView, NSCollectionViewLayout&, NSIndexPath indexPath) {
    std::shared_ptr<NSScrollView> scroll;
    // Climbs the whole chain of superviews, because a document view's direct parent is normally
    // the clip view and not the scroll view.
    for (auto ancestor = collectionView.superview(); ancestor && !scroll; ancestor = ancestor->superview())
        scroll = std::dynamic_pointer_cast<NSScrollView>(ancestor);
    // The room left for a page between the insets: a scroll view 176 high with a spacing of s
    // gives 176 - 2s. Without a scroll view, or with a very low one, the result is negative, and
    // the limits below turn it into 0.01.
    const CGFloat h = (scroll ? scroll->bounds().size.height : 0) - 2 * SVGalleryAttachmentInterItemSpacing;
    auto page = subAttachmentAtIndex(indexPath.item);
    NSSize size = page ? SVGalleryAttachmentUtilities::sizeOfSubAttachment(page, h) : NSMakeSize(h, h);
    // Not a number can come from a page with no usable size, such as 0 divided by 0. Both sides
    // are then replaced, so a half-valid size never reaches the flow layout.
    if (std::isnan(size.width) || std::isnan(size.height))
        return NSMakeSize(0.01, 0.01);
    size.width = std::max<CGFloat>(0.01, size.width);
    size.height = std::max<CGFloat>(0.01, size.height);
    return size;
}

// Called by an item whose picture turned out to have another size. The panel's own size is checked
// first, then that one item is reloaded so that the layout asks for its size again. An item no
// longer in the strip has no index path and is ignored.
void SVMGalleryAttachmentCollectionView::collectionViewItemDidUpdateImageSize(
    SVMGalleryAttachmentCollectionViewItem& item) {
    auto collection = collectionView();
    if (!collection)
        return;
    auto indexPath =
        collection->indexPathForItem(std::static_pointer_cast<NSCollectionViewItem>(item.shared_from_this()));
    if (!indexPath)
        return;
    updateContentFrameIfNecessary();
    if (_isAnimatingSizeStateChange)
        return;
    // Read before the reload, which can drop the item's selection, and put back afterwards without
    // scrolling.
    const auto selection = collection->selectionIndexPaths();
    collection->animator()->reloadItemsAtIndexPaths({*indexPath});
    collection->selectItemsAtIndexPaths(selection, NSCollectionViewScrollPositionNone);
}

bool SVMGalleryAttachmentCollectionView::galleryAttachmentViewIsForManualRendering() {
    auto delegate = this->delegate();
    // Without a delegate the answer is false, so the items treat the gallery as shown on screen.
    return delegate && delegate->forManualRendering();
}
