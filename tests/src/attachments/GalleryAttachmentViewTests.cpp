// The gallery view of large-images notes: its panel and strip, the items' geometry (aspect fill,
// pinned pages, fade masks), reordering as one batch of edits, stale thumbnails, changes of the
// store followed on the main queue, dragging, stepping with the space bar, and the abstract
// gallery view's page items and size rule.
#include "AttachmentViewsTestSupport.h"
#include "appkit/NSTextField.h"
#include "attachments/SVGalleryAttachmentView.h"
#include "attachments/SVMGalleryAttachmentView.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSNotificationCenter.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVGalleryAttachmentUtilities.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVCollapsibleActivityView.h"
#include <thread>

namespace {

// Builds real attachments in the store of the base fixture and shows them in a placed gallery
// view. The tests then compare three things that have to agree: the gallery's sub-attachments, the
// pages the panel displays and the items in the strip.
class GalleryTest : public AttachmentViewsTest {
public:
    // The PNG is really w by h pixels and the stored size says the same, so a thumbnail's size
    // tells which page it came from. The title also names the media file.
    std::shared_ptr<SVAttachment> page(size_t w, size_t h, const std::string& title = "page") {
        auto page = attachmentWithMedia(kSVUTIPNG, title + ".png", pngBytes(w, h), NSMakeSize(w, h));
        page->setTitle(title);
        return page;
    }
    // Pages are added in the order given, and the tests expect that order in the strip. The fixed
    // title is what the label checks look for.
    std::shared_ptr<SVAttachment> gallery(const std::vector<std::shared_ptr<SVAttachment>>& pages) {
        auto gallery = attachmentWithoutMedia(kSVUTIGallery);
        gallery->setTitle("Receipts");
        for (auto& p : pages)
            gallery->addSubAttachment(p);
        return gallery;
    }
    // The view gets its frame before the pending work is drained, so on return the strip is laid
    // out and the first thumbnails have arrived. A test that needs a fetch or a notification in
    // flight must start it after this call.
    std::shared_ptr<SVMGalleryAttachmentView> viewOf(const std::shared_ptr<SVAttachment>& gallery,
                                                     NSRect frame) {
        auto view = SVMGalleryAttachmentView::make(textAttachmentOf<SVGalleryTextAttachment>(gallery), false);
        place(view, frame);
        finishBackgroundWork();
        return view;
    }
    // The index is an item of section 0. The cast gives null for a missing item or one of another
    // class, so tests assert the result before they rely on it.
    static std::shared_ptr<SVMGalleryAttachmentCollectionViewItem>
    itemAt(const SVMGalleryAttachmentView& view, NSInteger index) {
        return std::dynamic_pointer_cast<SVMGalleryAttachmentCollectionViewItem>(
            view.collectionView()->itemAtIndexPath({0, index}));
    }
};

TEST_F(GalleryTest, ThePanelShowsTheTitleAndOneItemPerPageInOrder) {
    auto a = page(300, 400, "A"), b = page(400, 300, "B"), c = page(100, 400, "C");
    auto g = gallery({a, b, c});
    auto view = viewOf(g, NSMakeRect(0, 0, 600, 200));
    auto panel = view->collectionViewContainer();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->displayedAttachments(), (std::vector<std::shared_ptr<SVAttachment>>{a, b, c}));
    EXPECT_EQ(panel->label()->stringValue(), "Receipts");
    EXPECT_TRUE(panel->collapsibleActivityView()->isCollapsed());
    // The strip: 176 high below a 24-point title, items 176 - 2 × 8 high, as wide as their shape
    // (within the aspect limits) makes them.
    const CGFloat h = 176 - 2 * SVGalleryAttachmentInterItemSpacing;
    auto strip = view->collectionView();
    // 300 / 400 is 0.75, inside the limits, so with h at 160 the first item is 120 wide. It starts
    // one spacing of 8 in from the left and the top.
    EXPECT_EQ(strip->frameForItemAtIndexPath({0, 0}), NSMakeRect(8, 8, std::round(0.75 * h), h));
    // 100 / 400 is 0.25, below the lower limit, so the width comes from 0.5: 80 points instead of
    // 40.
    EXPECT_EQ(strip->frameForItemAtIndexPath({0, 2})->size.width, std::round(0.5 * h))
        << "a tall page counts as 0.5";
    ASSERT_TRUE(itemAt(*view, 0));
    EXPECT_EQ(itemAt(*view, 0)->attachment(), a);
    // Fragments are searched for, not the whole text, so the rest of the description may change.
    // Page C, the tall one, is what makes an item pinned to its top.
    EXPECT_NE(view->attachmentViewState().find("page 3"), std::string::npos);
    EXPECT_NE(view->attachmentViewState().find("pinned top"), std::string::npos);
}

TEST_F(GalleryTest, AGalleryStillDownloadingSaysSoWithASpinner) {
    auto g = gallery({page(300, 400)});
    g->setNeedsInitialFetchFromCloud(true);
    auto view = viewOf(g, NSMakeRect(0, 0, 400, 200));
    auto panel = view->collectionViewContainer();
    EXPECT_EQ(panel->label()->stringValue(), "Downloading Attachment…");
    EXPECT_FALSE(panel->collapsibleActivityView()->isCollapsed());
    g->setNeedsInitialFetchFromCloud(false);
    // The flag is cleared on the model and the panel is then told to read it again. The test does
    // not depend on the setter reaching the label by itself.
    panel->updateTitleLabel();
    EXPECT_EQ(panel->label()->stringValue(), "Receipts");
    EXPECT_TRUE(panel->collapsibleActivityView()->isCollapsed());
}

TEST_F(GalleryTest, PagesOutsideTheAspectRangeArePinnedAndFadeAtTheCutSide) {
    // One row gives the stored page size, the frame forced on the item, and the anchor, mask and
    // gradient that must follow from them.
    struct Case {
        NSSize pageSize;
        NSSize itemSize;
        bool rightToLeft;
        CGPoint anchor;
        bool fades;
        NSRect gradient; // in the mask's coordinates (origin bottom-left)
    };
    // The anchor names the edge that stays visible, and the fade lies at the opposite one. For the
    // wide page read left to right the strip is 12 deep in an item 240 wide, so it starts at 240 -
    // 12 = 228; right to left it starts at 0.
    const std::vector<Case> cases{
        {{300, 400}, {90, 120}, false, {0.5, 0.5}, false, {}},
        {{100, 400}, {60, 120}, false, {0.5, 1.0}, true, {0, 0, 60, 12}},     // tall: the bottom fades
        {{900, 100}, {240, 120}, false, {0.0, 0.5}, true, {228, 0, 12, 120}}, // wide: the right edge
        {{900, 100}, {240, 120}, true, {1.0, 0.5}, true, {0, 0, 12, 120}},    // right to left: the left edge
    };
    for (const auto& c : cases) {
        // The bitmap is a tenth of the page in both directions, 90 by 10 for the 900 by 100 page,
        // which keeps the shape and makes the test cheap. The full size is then stored on the
        // attachment.
        auto p =
            page(static_cast<size_t>(c.pageSize.width / 10), static_cast<size_t>(c.pageSize.height / 10));
        p->setSize(c.pageSize);
        auto view = viewOf(gallery({p}), NSMakeRect(0, 0, 600, 200));
        auto item = itemAt(*view, 0);
        ASSERT_TRUE(item);
        // The direction is set before the frame, so the layout caused by the new frame already
        // uses it. With the two swapped, the right-to-left row could be checked against
        // left-to-right geometry.
        item->view()->setUserInterfaceLayoutDirection(c.rightToLeft
                                                          ? NSUserInterfaceLayoutDirection::RightToLeft
                                                          : NSUserInterfaceLayoutDirection::LeftToRight);
        // The item is framed by hand because the strip would make it 160 high, while the expected
        // values are worked out for 120.
        item->view()->setFrame(NSRect{{0, 0}, c.itemSize});
        EXPECT_EQ(item->imageLayer()->anchorPoint(), c.anchor) << c.pageSize.width;
        auto mask = item->imageLayerContainer()->layer()->mask();
        EXPECT_EQ(mask != nullptr, c.fades) << c.pageSize.width;
        // A page inside the range has no mask, so there is no gradient to measure and its row
        // leaves that field empty.
        if (!c.fades)
            continue;
        const NSRect gradient = item->fadeImageLayer()->frame();
        // The gradient for wide pages is a turned layer, whose frame is computed through a
        // rotation, so a small tolerance replaces exact equality.
        EXPECT_NEAR(gradient.origin.x, c.gradient.origin.x, 1e-6);
        EXPECT_NEAR(gradient.origin.y, c.gradient.origin.y, 1e-6);
        EXPECT_NEAR(gradient.size.width, c.gradient.size.width, 1e-6);
        EXPECT_NEAR(gradient.size.height, c.gradient.size.height, 1e-6);
        // A layer's frame is the box around it after its transform, while its bounds are not
        // transformed. A strip 12 high in its bounds therefore shows as 12 wide in its frame after
        // the quarter turn, and checking both proves the turn.
        if (c.pageSize.width > c.pageSize.height) { // the strip was turned before it was framed
            EXPECT_NEAR(item->fadeImageLayer()->bounds().size.height, 12, 1e-6);
        }
    }
}

TEST_F(GalleryTest, ReorderingIsOneBatchOfEditsAndEveryItemEndsOnItsPage) {
    auto a = page(300, 400, "A"), b = page(300, 400, "B"), c = page(300, 400, "C");
    auto view = viewOf(gallery({a, b, c}), NSMakeRect(0, 0, 600, 200));
    auto strip = std::dynamic_pointer_cast<SVMImageGalleryCollectionView>(view->collectionView());
    auto panel = view->collectionViewContainer();
    // Both flags start at the opposite of what is expected, so a completion handler that does not
    // run, or runs with the wrong answer, fails the test.
    bool called = false, finished = true;
    strip->applyPermutationsFromArray({a, b, c}, {a, b, c}, [&](bool done) {
        called = true;
        finished = done;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(finished) << "equal orders answer NO at once";

    // The data source moves first, as the store does.
    auto g = view->attachment();
    // Only the model is changed here; the panel learns of the new order from the update call that
    // follows.
    g->setRelatedObjects("subAttachments", {c, a, b});
    panel->updateSubAttachmentsToMatchModel();
    // Paths read as section.item. Going from A B C to C A B needs one move, the last item to the
    // front, since A and B keep their order.
    EXPECT_EQ(strip->lastBatchEdits(), (std::vector<std::string>{"move 0.2 0.0"}));
    finishBackgroundWork();
    // The edits alone could be right while an item still holds its old page, so every position is
    // compared with the panel's list once the work is done.
    for (NSInteger i = 0; i < 3; ++i)
        EXPECT_EQ(itemAt(*view, i)->attachment(), panel->displayedAttachments()[static_cast<size_t>(i)]);

    // From C A B to C B: moving item 2 to place 1 gives C B A, and the page to drop is then at 2.
    // The delete index counts after the move, so the order of the two edits matters.
    g->setRelatedObjects("subAttachments", {c, b});
    // Earlier steps may have raised the counter already, so the check is on the difference.
    const size_t sizeChangesBefore = panel->sizeStateChangeCount();
    panel->updateSubAttachmentsToMatchModel();
    EXPECT_EQ(strip->lastBatchEdits(), (std::vector<std::string>{"move 0.2 0.1", "delete 0.2"}));
    EXPECT_EQ(panel->sizeStateChangeCount(), sizeChangesBefore + 1) << "a page fewer asks for a new size";
}

TEST_F(GalleryTest, AReusedItemShowsNothingUntilItsThumbnailArrivesAndStaleOnesAreDropped) {
    auto a = page(30, 40, "A"), b = page(40, 30, "B");
    auto view = viewOf(gallery({a}), NSMakeRect(0, 0, 600, 200));
    auto item = itemAt(*view, 0);
    ASSERT_TRUE(item && item->image());
    // The two pages have swapped sides, 30 by 40 and 40 by 30, so the image size alone shows whose
    // thumbnail is in place.
    EXPECT_EQ(item->image()->size(), NSMakeSize(30, 40));
    item->prepareForReuse();
    EXPECT_EQ(item->imageLayerContainer()->alphaValue(), 0.0);
    // The delegate is in place before a page is set, because setting the page is what starts the
    // fetch.
    item->setDelegate(view->collectionViewContainer());
    item->setAttachment(a);
    // No work is drained between the two setters, so the item gets its second page before the
    // first thumbnail can be delivered. A result for A that arrives now must not replace the one
    // for B.
    item->setAttachment(b); // a's fetch is still on its way
    finishBackgroundWork();
    EXPECT_EQ(item->attachment(), b);
    EXPECT_EQ(item->image()->size(), NSMakeSize(40, 30));
    EXPECT_EQ(item->imageLayerContainer()->alphaValue(), 1.0);
}

TEST_F(GalleryTest, LoadNotificationsFromAnotherThreadAreHandledOnTheMainQueue) {
    auto a = page(300, 400, "A");
    auto g = gallery({a});
    // Saving comes first because Core Data gives an object its permanent ID when it is saved, and
    // the notification identifies the page by that ID.
    ASSERT_TRUE(context->save());
    auto view = viewOf(g, NSMakeRect(0, 0, 600, 200));
    auto panel = view->collectionViewContainer();
    auto b = page(300, 400, "B");
    g->addSubAttachment(b);
    ASSERT_TRUE(context->save());
    // Whatever the edit and the save queued on the main run loop is thrown away, so that the
    // notification posted below is what brings in the second page.
    NSRunLoop::main().standin_removeAllPendingWork();
    auto objectID = sv_permanentObjectID(b);
    // The thread takes the object ID by value and not the attachment, since a managed object must
    // be used on its own context's queue.
    std::thread poster([objectID] {
        NSNotificationCenter::defaultCenter()->postNotificationName(SVAttachmentDidLoadNotification,
                                                                    NSAny(objectID));
    });
    // Posting is synchronous, so after the join the observers have returned. The count of 1 that
    // follows shows they queued the work for the main queue.
    poster.join();
    EXPECT_EQ(panel->displayedAttachments().size(), 1u) << "nothing ran on the posting thread";
    finishBackgroundWork();
    EXPECT_EQ(panel->displayedAttachments().size(), 2u);

    // A page of another gallery changes nothing.
    auto other = gallery({page(300, 400, "X")});
    ASSERT_TRUE(context->save());
    // The handler is called directly on the main thread here, so there is nothing to drain before
    // the count is checked.
    panel->attachmentDidLoad(sv_permanentObjectID(other->subAttachments().front()));
    EXPECT_EQ(panel->displayedAttachments().size(), 2u);
}

TEST_F(GalleryTest, DraggingScrollsALongStripByTheMouseMovementOnly) {
    std::vector<std::shared_ptr<SVAttachment>> pages;
    // Eight pages of shape 0.75 are 120 points wide each, at least 960 together, far more than the
    // 300 points of the view.
    for (int i = 0; i < 8; ++i)
        pages.push_back(page(300, 400));
    auto view = viewOf(gallery(pages), NSMakeRect(0, 0, 300, 200));
    auto scroll = view->collectionViewContainer()->scrollView();
    ASSERT_TRUE(scroll->hasEnoughContentToScroll());
    // Mouse events carry window coordinates, and a null view in the conversion stands for the
    // window.
    const NSPoint start = scroll->convertPointToView(NSMakePoint(100, 50), nullptr);
    scroll->mouseDown(NSEvent::mouseEvent(NSEventType::LeftMouseDown, start));
    const size_t flashes = scroll->standin_flashScrollersCount();
    // Moving the mouse 40 points to the left pulls the content along, so the visible part starts
    // 40 points further right. The drag is measured from the mouse-down above, which therefore has
    // to come first.
    scroll->mouseDragged(
        NSEvent::mouseEvent(NSEventType::LeftMouseDragged, NSMakePoint(start.x - 40, start.y)));
    EXPECT_EQ(scroll->documentVisibleRect().origin.x, 40);
    EXPECT_EQ(scroll->standin_flashScrollersCount(), flashes + 1);

    // One page, 120 points wide, fits into 600, so there is nowhere to scroll to and the drag must
    // leave the origin at 0.
    auto shortView = viewOf(gallery({page(300, 400)}), NSMakeRect(0, 300, 600, 200));
    auto shortScroll = shortView->collectionViewContainer()->scrollView();
    EXPECT_FALSE(shortScroll->hasEnoughContentToScroll());
    shortScroll->mouseDragged(NSEvent::mouseEvent(NSEventType::LeftMouseDragged, NSMakePoint(0, 0)));
    EXPECT_EQ(shortScroll->documentVisibleRect().origin.x, 0);
}

TEST_F(GalleryTest, SpaceStepsThroughThePagesOnlyWithOnePageSelected) {
    auto view = viewOf(gallery({page(300, 400), page(300, 400), page(300, 400)}), NSMakeRect(0, 0, 600, 200));
    auto strip = std::dynamic_pointer_cast<SVMImageGalleryCollectionView>(view->collectionView());
    auto space = [](NSEventModifierFlags flags) {
        return NSEvent::keyEvent(NSEventType::KeyDown, u" ", flags);
    };
    strip->keyDown(space(0));
    EXPECT_TRUE(strip->selectionIndexPaths().empty()) << "nothing selected: nothing happens";
    // The selection starts on the middle page, so a step is possible in both directions.
    strip->setSelectionIndexPaths({{0, 1}});
    strip->keyDown(space(0));
    // The step goes from item 1 to item 2. Scroll positions differ by direction: bottom after a
    // step forward, top after a step back.
    EXPECT_EQ(strip->selectionIndexPaths(), (NSIndexPathSet{{0, 2}}));
    EXPECT_EQ(strip->lastScrollPosition(), NSCollectionViewScrollPositionBottom);
    // Besides answering false, the call must leave the selection on item 2; the step back below
    // starts from there and ends on 1.
    EXPECT_FALSE(strip->selectNextItemIfPossible()) << "at the last page";
    strip->keyDown(space(0x20000));
    EXPECT_EQ(strip->selectionIndexPaths(), (NSIndexPathSet{{0, 1}}));
    EXPECT_EQ(strip->lastScrollPosition(), NSCollectionViewScrollPositionTop);
    // The point lies left of the first item, which begins 8 points in, so this asks for the
    // nearest item and not for one that contains the point. The selected item plays no part in the
    // answer.
    EXPECT_EQ(strip->indexPathForItemClosestToPoint(NSMakePoint(4, 50)), (NSIndexPath{0, 0}));
}

TEST_F(GalleryTest, TheAccessibilityLabelCountsScansAndQuotesTheFirstScansText) {
    auto first = page(300, 400);
    // The blanks in front of the text must be gone from the label, otherwise the search for the
    // whole phrase below would not match.
    first->setOcrSummary("  Ferry ticket 07:10 \n");
    auto view = viewOf(gallery({first, page(300, 400), page(300, 400)}), NSMakeRect(0, 0, 600, 200));
    const std::string label = view->accessibilityLabel();
    EXPECT_NE(label.find("3 scans"), std::string::npos) << label;
    EXPECT_NE(label.find("Possible text for first scan: Ferry ticket 07:10"), std::string::npos) << label;
}

TEST_F(GalleryTest, AnAttachmentOfAnotherTypeIsRefusedAndTheGalleryStays) {
    auto g = gallery({page(300, 400)});
    auto view = viewOf(g, NSMakeRect(0, 0, 600, 200));
    auto panel = view->collectionViewContainer();
    // The capture has to exist before the refused call, so that the assertion is collected for
    // checking.
    SVAssertCapture assertions;
    // A plain PNG page is offered where a gallery is expected. The panel must keep both its old
    // attachment and its displayed pages.
    panel->setAttachment(page(10, 10));
    EXPECT_EQ(panel->attachment(), g);
    EXPECT_EQ(panel->displayedAttachments().size(), 1u);
    const auto failures = assertions.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Trying to open attachment as a gallery, but it's the wrong type.");
}

// ---- The abstract gallery view ----

class RowGalleryView : public SVGalleryAttachmentView {
public:
    // This subclass draws nothing: it records the calls the abstract view makes to its hooks, so
    // the base class can be tested without a strip. It starts at 300 by 100, which the frame
    // checks below build on.
    static std::shared_ptr<RowGalleryView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
        return makeView<RowGalleryView>(NSMakeRect(0, 0, 300, 100), textAttachment, false);
    }
    using SVGalleryAttachmentView::SVGalleryAttachmentView;
    // The expected sizes are worked out from these values: 10 beside and between items, 5 above
    // and below, 20 for the title and an item height of 200.
    Metrics metrics() const override { return {10, 5, 20, 200, 50, true}; }
    void setupCollectionViewIfNecessary() override { ++setups; }
    // All heights are kept, so a test can check both that no call came and which height the latest
    // one carried.
    void invalidateCollectionViewLayoutWithNewItemHeight(CGFloat height) override {
        itemHeights.push_back(height);
    }
    void didUpdateSubAttachmentItems() override { ++itemUpdates; }
    void didUpdateSubAttachmentAtIndex(NSUInteger index, bool changed) override {
        pageUpdates.emplace_back(index, changed);
    }
    void updateAttachmentTitleLabel() override { ++titleUpdates; }
    int setups = 0, itemUpdates = 0, titleUpdates = 0;
    std::vector<CGFloat> itemHeights;
    std::vector<std::pair<NSUInteger, bool>> pageUpdates;
};

TEST_F(GalleryTest, TheAbstractViewKeepsPageItemsAndReportsAPageThatChangedSize) {
    auto a = page(300, 400, "A"), b = page(300, 400, "B");
    auto g = gallery({a, b});
    ASSERT_TRUE(context->save());
    auto view = RowGalleryView::make(textAttachmentOf<SVGalleryTextAttachment>(g));
    ASSERT_EQ(view->subAttachmentItems().size(), 2u);
    EXPECT_EQ(view->subAttachmentItems()[1]->attachmentIdentifier(), b->identifier());
    // Each page is 0.75 × 200 = 150 wide, so the width is 3 × 10 + 2 × 150 = 330. The height is
    // 200 + 2 × 5 + 20 = 230.
    EXPECT_EQ(SVGalleryAttachmentView::sizeOfViewForAttachment(g, 640.4, view.get(), view->metrics()),
              NSMakeSize(330, 230))
        << "two pages whole at 640 points, no third to peek in";

    // A frame of the same size does not invalidate; a null frame sets nothing up.
    const size_t invalidations = view->itemHeights.size();
    view->setFrame(view->frame());
    EXPECT_EQ(view->itemHeights.size(), invalidations);
    view->setFrame(NSMakeRect(0, 0, 300, 150));
    EXPECT_EQ(view->itemHeights.back(), 150 - (2 * 5 + 20));

    // The shape goes from 0.75 to 1.5, which is why the update for this page must carry true.
    b->setSize(NSMakeSize(600, 400));
    ASSERT_TRUE(context->save());
    auto objectID = sv_permanentObjectID(b);
    std::thread poster([objectID] {
        NSNotificationCenter::defaultCenter()->postNotificationName(SVAttachmentDidLoadNotification,
                                                                    NSAny(objectID));
    });
    poster.join();
    EXPECT_TRUE(view->pageUpdates.empty()) << "nothing ran on the posting thread";
    NSRunLoop::main().standin_runUntilIdle();
    // Index 1 is b. The whole list is compared, so a report for a, or a second one for b, would
    // fail as well.
    EXPECT_EQ(view->pageUpdates, (std::vector<std::pair<NSUInteger, bool>>{{1, true}}));

    // While the gallery is still to be fetched, the downloading text takes the place of its own
    // title.
    g->setNeedsInitialFetchFromCloud(true);
    EXPECT_EQ(SVGalleryAttachmentView::titleForGalleryAttachment(*g), "Downloading…");
    g->setNeedsInitialFetchFromCloud(false);
    g->setTitle("");
    EXPECT_EQ(SVGalleryAttachmentView::titleForGalleryAttachment(*g), "Scanned Document");
}

} // namespace
