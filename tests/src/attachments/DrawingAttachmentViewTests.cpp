// The drawing views: the display rectangle and the preview size asked for, coalesced reloads, a
// follow-up load after one requested during a load, final and dimmed pictures with the loading
// pie, scrolling out during a load, taps while previews are made, and store notifications from
// another thread handled on the main queue.
#include "AttachmentViewsTestSupport.h"
#include "attachments/SVDrawingAttachmentKind.h"
#include "attachments/SVDrawingInlineAttachmentView.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSNotificationCenter.h"
#include "quartzcore/CALayer.h"
#include "velloe_shared/SVAttachmentZiravazGenerationProgress.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSelectorDelayer.h"
#include "velloe_ui/SVLoadingPieLayer.h"
#include <future>
#include <thread>

namespace {

// Notes the calling thread on every size change and then runs the real handling, so a test can
// tell both how often and on which thread the view was told.
class HostRecordingSizeChanges : public SVDrawingInlineAttachmentView {
public:
    using SVDrawingInlineAttachmentView::SVDrawingInlineAttachmentView;
    void didChangeSize() override {
        threads.push_back(std::this_thread::get_id());
        SVDrawingInlineAttachmentView::didChangeSize();
    }
    std::vector<std::thread::id> threads;
};

class DrawingTest : public AttachmentViewsTest {
public:
    // bounds is the area of the ink and fullBounds the whole canvas; both go into the drawing's
    // data, while the attachment itself stores just the canvas. The drawing holds a single stroke.
    // A preview counts as final when it has the default pixel size, so passing false leaves the
    // attachment with no preview at all.
    std::shared_ptr<SVAttachment> drawingAttachment(NSRect bounds, NSRect fullBounds, bool withFinalPreview) {
        auto attachment = attachmentWithoutMedia(kSVUTIInlineDrawingV2);
        attachment->setMergeableData(
            SVDrawing(bounds, fullBounds, {{2.0, {{0, 0}, {10, 10}}}}).dataRepresentation());
        attachment->setBounds(fullBounds);
        if (withFinalPreview)
            addPreview(*attachment, SVDrawing::defaultPixelSize());
        return attachment;
    }
    // The PNG really has the given pixel size, at scale 1. A failed assertion here returns from
    // this helper alone, and the calling test goes on.
    void addPreview(SVAttachment& attachment, NSSize size) {
        auto png = pngBytes(static_cast<size_t>(size.width), static_cast<size_t>(size.height));
        ASSERT_TRUE(attachment.addZiravazImage(NSData::fromString(png), size, 1.0).has_value());
    }
    // Placing the view gives it its frame and window, and a first load is under way when this
    // returns. Its image arrives once the main queue runs, so tests that need the picture call
    // finishBackgroundWork() first.
    std::shared_ptr<SVDrawingInlineAttachmentView> hostFor(const std::shared_ptr<SVAttachment>& attachment,
                                                           NSRect frame = NSMakeRect(0, 0, 400, 300)) {
        auto view =
            SVDrawingInlineAttachmentView::make(textAttachmentOf<SVDrawingTextAttachment>(attachment), false);
        place(view, frame);
        return view;
    }
};

TEST_F(DrawingTest, TheDisplayRectangleGrowsToAtLeast250AboutItsCentre) {
    auto view = hostFor(drawingAttachment(NSMakeRect(0, 0, 100, 100), NSMakeRect(0, 0, 100, 100), true));
    // Each side is 150 short of 250, so the origin moves back by half of that, 75, and the centre
    // stays at (50, 50).
    EXPECT_EQ(view->boundsForDisplay(), NSMakeRect(-75, -75, 250, 250));
    // The drawing's canvas width counts, with its ink's height and origin.
    auto wide = hostFor(drawingAttachment(NSMakeRect(10, 20, 300, 260.5), NSMakeRect(0, 0, 768, 300), true));
    // The ink ends at 20 + 260.5 = 280.5, which rounds up to 281 and makes the height 261. The
    // width is the canvas's 768, not the ink's 300.
    EXPECT_EQ(wide->boundsForDisplay(), NSMakeRect(10, 20, 768, 261)) << "rounded outward";
    // No drawing (or an empty one): the default canvas.
    auto empty = attachmentWithoutMedia(kSVUTIInlineDrawingV2);
    EXPECT_EQ(hostFor(empty)->boundsForDisplay(), (NSRect{{0, 0}, SVDrawing::defaultSize()}));
}

TEST_F(DrawingTest, TheTextSizesTheDrawingFromItsDisplayRectangle) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 100, 100), NSMakeRect(0, 0, 100, 100), true);
    auto textAttachment = textAttachmentOf<SVDrawingTextAttachment>(attachment);
    auto container = NSTextContainer::make(NSMakeSize(410, 1e7));
    container->setLineFragmentPadding(5);
    // Outside the system's layout manager the drawing's own rectangles count.
    EXPECT_EQ(SVDrawingAttachmentSize(*textAttachment, container), NSMakeSize(400, 400));
}

TEST_F(DrawingTest, AFinalPreviewShowsAtFullOpacityWithoutPieOrBorder) {
    auto view = hostFor(drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true));
    finishBackgroundWork();
    auto drawing = view->drawingInlineView();
    ASSERT_TRUE(drawing->hasImage());
    EXPECT_FLOAT_EQ(drawing->imageLayer()->opacity(), 1.0f);
    EXPECT_FALSE(drawing->loadingProgressLayer());
    EXPECT_EQ(drawing->layer()->borderWidth(), 0);
    EXPECT_TRUE(drawing->isReadyToPresent());
}

TEST_F(DrawingTest, APreviewThatIsNotFinalIsDimmedWithAPieAndABorder) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), false);
    addPreview(*attachment, NSMakeSize(100, 30)); // smaller than the default pixel size
    auto view = hostFor(attachment);
    finishBackgroundWork();
    auto drawing = view->drawingInlineView();
    ASSERT_TRUE(drawing->hasImage());
    EXPECT_FLOAT_EQ(drawing->imageLayer()->opacity(), 0.7f);
    ASSERT_TRUE(drawing->loadingProgressLayer());
    EXPECT_EQ(drawing->layer()->borderWidth(), 1.0);
    // The pie sits 21 points in from the bottom-right corner.
    EXPECT_EQ(drawing->loadingProgressLayer()->position(), NSMakePoint(400 - 21, 300 - 21));

    // A tap while the pie is shown opens nothing.
    SVLogCapture log;
    view->didTapAttachment(nullptr);
    EXPECT_TRUE(NSWorkspace::sharedWorkspace()->standin_openedURLs().empty());
    EXPECT_TRUE(log.contains("because it's not ready yet"));

    // Once the preview at the default pixel size exists, the next update makes it final.
    addPreview(*attachment, SVDrawing::defaultPixelSize());
    // Asks for the update directly, without the delay that attachmentZiravazImagesDidUpdate() goes
    // through, so the clock need not be moved.
    drawing->updateImageWithAnimation(true);
    finishBackgroundWork();
    EXPECT_FLOAT_EQ(drawing->imageLayer()->opacity(), 1.0f);
    EXPECT_FALSE(drawing->loadingProgressLayer());
    EXPECT_EQ(drawing->lastReplacementAnimationDuration(), 0.3) << "a shown picture is replaced animated";
}

// The loading queue is expected to run its blocks in order: gate1, the first load, firstDone,
// gate2, then the follow-up load. While a gate is closed the load behind it stays in flight, so
// the flags can be read without a race.
TEST_F(DrawingTest, PreviewUpdatesAreCoalescedAndARequestDuringALoadRunsOnceMoreAfterIt) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true);
    auto view = hostFor(attachment);
    finishBackgroundWork();
    auto drawing = view->drawingInlineView();
    auto delayer = drawing->ziravazImageUpdateDelayer();
    // Loads wait behind gates on the loading queue, so that each step sees them in flight.
    std::promise<void> gate1, gate2, firstDone;
    auto queue = SVAttachmentImageLoadingQueue();
    // A plain future cannot be copied; share() gives one that can, so the closure holding it can
    // be copied too.
    queue->async([wait = gate1.get_future().share()] { wait.wait(); });
    drawing->attachmentZiravazImagesDidUpdate();
    clock->standin_advance(0.1);
    NSRunLoop::main().standin_runUntilIdle();
    drawing->attachmentZiravazImagesDidUpdate();
    // This is 0.39 s after the first request but 0.29 s after the second. The delayer is still
    // waiting, so the second request restarted the delay instead of adding to the first.
    clock->standin_advance(0.29);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(delayer->isScheduledToFire()) << "0.29 s after the second request";
    // Now 0.31 s have passed since the second request, and the two requests end in a single load,
    // held behind gate1.
    clock->standin_advance(0.02);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(delayer->isScheduledToFire());
    EXPECT_TRUE(drawing->isLoading()) << "one reload started";
    // Queued behind the first load, so once it runs, that load's block is done and its delivery
    // can be picked up by the main queue. gate2 then holds back the follow-up, which would
    // otherwise finish at a moment the test cannot control.
    queue->async([&firstDone] { firstDone.set_value(); });
    queue->async([wait = gate2.get_future().share()] { wait.wait(); });

    // With a load in flight this just marks that another is needed. The mark is cleared when the
    // first image arrives and the follow-up starts.
    drawing->updateImageWithAnimation(true);
    EXPECT_TRUE(drawing->needsToUpdateImage());
    gate1.set_value();
    firstDone.get_future().wait();
    NSRunLoop::main().standin_runUntilIdle(); // the first image arrives and the follow-up starts
    EXPECT_FALSE(drawing->needsToUpdateImage());
    EXPECT_TRUE(drawing->isLoading());
    // The gate must open before finishBackgroundWork(), whose sync() on the same queue would
    // otherwise wait behind it forever.
    gate2.set_value();
    finishBackgroundWork();
    EXPECT_FALSE(drawing->isLoading());
}

TEST_F(DrawingTest, ScrollingOutDuringALoadCancelsItAndALateImageIsNotInstalled) {
    auto view = hostFor(drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true));
    auto drawing = view->drawingInlineView();
    // The main queue has not run since the view was placed, so the load cannot have delivered yet,
    // however fast the loading queue was.
    ASSERT_TRUE(drawing->isLoading());
    // Returns true when there was a load to give up. Further down, with the picture shown, the
    // same call returns false and the picture stays; didScrollOutOfVisibleRange() is what drops
    // it.
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange());
    finishBackgroundWork();
    EXPECT_FALSE(drawing->hasImage());
    view->didScrollIntoVisibleRange();
    finishBackgroundWork();
    EXPECT_TRUE(drawing->hasImage());
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange()) << "a view that shows its picture keeps it";
    view->didScrollOutOfVisibleRange();
    EXPECT_FALSE(drawing->hasImage());
    // Moving without resizing loads nothing.
    view->didScrollIntoVisibleRange();
    finishBackgroundWork();
    // The origin changes but the size stays 400 × 300, so the picture already loaded still fits.
    view->setFrame(NSMakeRect(10, 10, 400, 300));
    EXPECT_FALSE(drawing->isLoading());
}

TEST_F(DrawingTest, SizeNotificationsFromAnotherThreadReachTheHostOnTheMainQueue) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true);
    // The notification names the attachment by its permanent object ID, so the attachment is saved
    // before that ID is asked for.
    ASSERT_TRUE(context->save());
    auto view = SVAttachmentView::makeView<HostRecordingSizeChanges>(
        NSRect{}, textAttachmentOf<SVDrawingTextAttachment>(attachment), false);
    place(view, NSMakeRect(0, 0, 400, 300));
    finishBackgroundWork();
    // Drops the calls made while the view was being set up and placed, leaving the posted
    // notification as the one source of entries.
    view->threads.clear();
    auto objectID = sv_permanentObjectID(attachment);
    // The thread takes a copy of the ID and not the attachment, so the managed object is not
    // touched off the main thread.
    std::thread poster([objectID] {
        NSNotificationCenter::defaultCenter()->postNotificationName(SVAttachmentDidChangeSizeNotification,
                                                                    NSAny(objectID));
    });
    // After the join the post has returned, so the empty list proves that the handling was put off
    // to the main queue and not run on the posting thread.
    poster.join();
    EXPECT_TRUE(view->threads.empty());
    NSRunLoop::main().standin_runUntilIdle();
    ASSERT_EQ(view->threads.size(), 1u);
    EXPECT_EQ(view->threads[0], std::this_thread::get_id());
}

TEST_F(DrawingTest, AnAttachmentWithoutASizeAsksForAPreviewAsLargeAsTheView) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true);
    // Clears just the size stored on the attachment; the drawing's own data keeps its rectangles.
    // The scale for the preview cannot be worked out from an empty size.
    attachment->setBounds(NSRect{});
    auto view = hostFor(attachment);
    auto preview = view->drawingInlineView()->ziravazImage();
    ASSERT_TRUE(preview.has_value()) << "no division by the empty size";
    finishBackgroundWork();
    EXPECT_TRUE(view->drawingInlineView()->hasImage());
}

TEST_F(DrawingTest, AGenerationProgressShowsAPieThatLeavesWhenItFinishes) {
    auto attachment = drawingAttachment(NSMakeRect(0, 0, 300, 200), NSMakeRect(0, 0, 768, 200), true);
    ASSERT_TRUE(context->save());
    auto view = hostFor(attachment);
    finishBackgroundWork();
    auto drawing = view->drawingInlineView();
    // The final preview shows no pie of its own, so the one found later comes from the generation
    // progress.
    ASSERT_FALSE(drawing->loadingProgressLayer());
    auto progress = NSProgress::make(2);
    // The progress starts on another thread, so the pie appears after the main queue has run. The
    // closure refers to locals of the test, hence the join right after it.
    std::thread starter(
        [&] { SVBeginZiravazGenerationProgress(sv_permanentObjectID(attachment), progress); });
    starter.join();
    NSRunLoop::main().standin_runUntilIdle();
    auto pie = drawing->loadingProgressLayer();
    ASSERT_TRUE(pie);
    EXPECT_FALSE(drawing->isReadyToPresent());
    // One unit of two gives the fraction 0.5. The pie follows through the main queue, so each
    // change of the progress is followed by a run of the loop before the pie is checked.
    progress->setCompletedUnitCount(1);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_DOUBLE_EQ(pie->fractionShown(), 0.5);
    progress->setCompletedUnitCount(2);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(pie->superlayer()) << "removed on completion";
}

} // namespace
