#include "tables/SVMacTableAttachmentViewController.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSSplitView.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "quartzcore/CATransaction.h"
#include "tables/SVTableAttachmentView.h"
#include "tables/SVTableClipView.h"
#include "tables/SVTableContentView.h"
#include "tables/SVTableScrollView.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVTableConstants.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMacBaseTextView.h"

std::shared_ptr<SVMacTableAttachmentViewController>
SVMacTableAttachmentViewController::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                         bool forManualRendering,
                                         const std::shared_ptr<NSLayoutManager>& layoutManager) {
    return std::make_shared<SVMacTableAttachmentViewController>(
        std::dynamic_pointer_cast<SVTextAttachment>(textAttachment), forManualRendering, layoutManager);
}

SVMacTableAttachmentViewController::~SVMacTableAttachmentViewController() {
    auto center = NSNotificationCenter::defaultCenter();
    center->removeObserver(static_cast<const void*>(&_shownObserverKey));
    center->removeObserver(static_cast<const void*>(this));
}

void SVMacTableAttachmentViewController::loadView() {
    SVTableAttachmentViewController::loadView();
    auto scroll = tableScrollView();
    if (!scroll)
        return;
    scroll->setDrawsBackground(false);
    scroll->setVerticalScrollElasticity(NSScrollElasticity::None);
    scroll->setDocumentView(tableContentView());
    scroll->contentView()->setPostsBoundsChangedNotifications(true);
    if (auto header = headerClipView())
        header->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    scroll->setHasHorizontalScroller(true);
    if (auto attachmentView = std::dynamic_pointer_cast<SVTableAttachmentView>(view()))
        attachmentView->outsideViews().push_back(scroll);
    _textSelectionAnchorIndex = NSNotFound;
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    NSNotificationCenter::defaultCenter()->addObserver(static_cast<const void*>(this),
                                                       NSSplitViewDidResizeSubviewsNotification, NSAny(),
                                                       [weak](const NSNotification&) {
                                                           if (auto me = weak.lock())
                                                               me->splitViewDidResize();
                                                       });
}

void SVMacTableAttachmentViewController::viewDidAppear() {
    SVTableAttachmentViewController::viewDidAppear();
    // The controller on screen is the one merges and saves should reach.
    claimProviderDelegate();
    auto center = NSNotificationCenter::defaultCenter();
    const void* key = &_shownObserverKey;
    center->removeObserver(key);
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    const auto scrolled = [weak](const NSNotification&) {
        if (auto me = weak.lock())
            me->tableDidScroll();
    };
    const auto resized = [weak](const NSNotification&) {
        if (auto me = weak.lock())
            me->windowDidResize();
    };
    if (auto scroll = tableScrollView())
        center->addObserver(key, NSViewBoundsDidChangeNotification,
                            NSAny(std::static_pointer_cast<NSObject>(scroll->contentView())), scrolled);
    if (auto note = noteScrollView())
        center->addObserver(key, NSViewBoundsDidChangeNotification,
                            NSAny(std::static_pointer_cast<NSObject>(note->contentView())), scrolled);
    if (auto window = view()->window()) {
        const NSAny object(std::static_pointer_cast<NSObject>(window));
        center->addObserver(key, NSWindowDidResizeNotification, object, resized);
        center->addObserver(key, NSWindowDidEnterFullScreenNotification, object, resized);
        center->addObserver(key, NSWindowDidExitFullScreenNotification, object, resized);
    }
    center->addObserver(key, NSViewFrameDidChangeNotification,
                        NSAny(std::static_pointer_cast<NSObject>(view())), [weak](const NSNotification&) {
                            if (auto me = weak.lock())
                                me->viewFrameChanged();
                        });
}

void SVMacTableAttachmentViewController::viewDidDisappear() {
    SVTableAttachmentViewController::viewDidDisappear();
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(&_shownObserverKey));
}

void SVMacTableAttachmentViewController::viewWillLayout() {
    SVTableAttachmentViewController::viewWillLayout();
    auto view = this->view();
    if (auto scroll = tableScrollView()) {
        NSRect frame = view->bounds();
        frame.size.height += scrollerOutset();
        scroll->setFrame(frame);
    }
    if (!view->inLiveResize())
        updateTiles();
}

void SVMacTableAttachmentViewController::viewDidLayout() {
    SVTableAttachmentViewController::viewDidLayout();
    updateHorizontalScroller();
    performInitialLayoutIfNeeded();
}

void SVMacTableAttachmentViewController::tableDidScroll() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    auto note = noteTextView();
    auto storage = note ? note->textStorage() : nullptr;
    if (storage && storage->editingNestingLevel() > 0) {
        // Never tile inside the note's own editing transaction.
        std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
        dispatch_async_main([weak] {
            if (auto me = weak.lock())
                me->updateTiles();
        });
        return;
    }
    updateTiles();
}

void SVMacTableAttachmentViewController::viewFrameChanged() {
    SVAssert(NSThread::isMainThread(), "Unexpected call from background thread");
    const NSPoint origin = view()->frame().origin;
    if (NSEqualPoints(origin, _previousViewOrigin))
        return;
    _previousViewOrigin = origin;
    updateTiles();
}

void SVMacTableAttachmentViewController::splitViewDidResize() {
    std::weak_ptr<SVMacTableAttachmentViewController> weak = self<SVMacTableAttachmentViewController>();
    CATransaction::begin();
    CATransaction::setCompletionBlock([weak] {
        if (auto me = weak.lock())
            me->updateAvailableWidth();
    });
    CATransaction::commit();
}

CGFloat SVMacTableAttachmentViewController::scrollerOutset() const {
    if (NSScroller::preferredScrollerStyle() == NSScrollerStyle::Legacy)
        return NSScroller::scrollerWidthForControlSize(NSControlSize::Mini, NSScrollerStyle::Legacy);
    return SVTABLE_OVERLAY_SCROLLER_OUTSET;
}

std::shared_ptr<NSScrollView> SVMacTableAttachmentViewController::noteScrollView() const {
    auto note = noteTextView();
    auto clip = note ? note->superview() : nullptr;
    return clip ? std::dynamic_pointer_cast<NSScrollView>(clip->superview()) : nullptr;
}

CGFloat SVMacTableAttachmentViewController::noteScrollViewBottomContentInset() const {
    auto note = noteScrollView();
    return note ? note->contentInsets().bottom : 0;
}

NSRect SVMacTableAttachmentViewController::editingViewport() const {
    auto noteScroll = noteScrollView();
    auto view = const_cast<SVMacTableAttachmentViewController*>(this)->view();
    auto note = noteTextView();
    // A note outside any scroll view (laid out whole, as the preview does) shows all of itself:
    // its text view, or without one the text container it is laid out in.
    NSRect visible{};
    if (noteScroll) {
        visible = noteScroll->documentVisibleRect();
    } else if (note) {
        visible = note->bounds();
    } else if (auto layout = noteLayoutManager(); layout && !layout->textContainers().empty()) {
        visible = NSRect{{0, 0}, layout->textContainers().front()->size()};
    }
    NSRect viewport{};
    if (view->superview()) {
        const NSRect converted = noteScroll && noteScroll->documentView()
                                     ? view->convertRectFromView(visible, noteScroll->documentView().get())
                                     : visible;
        viewport.origin.y = converted.origin.y;
    } else {
        // Not placed yet (measured before placement): from the line fragment the size request gave.
        viewport.origin.y = visible.origin.y - proposedLineFragmentRect().origin.y -
                            (note ? note->textContainerOrigin().y : 0);
    }
    auto scroll = tableScrollView();
    viewport.origin.x = scroll ? scroll->documentVisibleRect().origin.x : 0;
    CGFloat sideRoom = 0;
    if (note) {
        sideRoom = note->textContainerInset().width +
                   (note->textContainer() ? note->textContainer()->lineFragmentPadding() : 0);
    }
    viewport.size.width = visible.size.width - 2 * sideRoom;
    viewport.size.height = visible.size.height;
    return viewport;
}

void SVMacTableAttachmentViewController::adjustScrollPositionByOffset(NSPoint offset) {
    auto scroll = tableScrollView();
    auto grid = tableContentView();
    if (!scroll || !grid)
        return;
    const NSRect visible = scroll->documentVisibleRect();
    grid->scrollPoint(NSMakePoint(visible.origin.x + offset.x, visible.origin.y + offset.y));
}

void SVMacTableAttachmentViewController::didUpdateContentSize() {
    SVTableAttachmentViewController::didUpdateContentSize();
    updateHorizontalScroller();
}

void SVMacTableAttachmentViewController::updateHorizontalScroller() {
    auto scroll = tableScrollView();
    auto grid = tableContentView();
    if (scroll && grid)
        scroll->setHasHorizontalScroller(grid->bounds().size.width > scroll->bounds().size.width);
}
