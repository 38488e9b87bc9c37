/*
 * Checks how an image attachment's view loads, shows, releases and reloads its picture, and what
 * it displays when no picture can be had. A view that is placed starts a load on the loader's
 * queue, and the result reaches its layer when the test drains the background work. Most tests
 * therefore look at the view twice, before and after that call, and the order of the two is what
 * they test. Decoded images are cached per attachment, so a later view, or one scrolled back in,
 * can show its image without a new load.
 */
#include "AttachmentViewsTestSupport.h"
#include "appkit/NSTextField.h"
#include "attachments/SVImageAttachmentView.h"
#include "quartzcore/CALayer.h"

namespace {

// The views are judged by what their layers hold, next to the flags and the state text they
// report.
class ImageAttachmentViewTest : public AttachmentViewsTest {
public:
    // Unlike a helper that drains the queue, this returns with the load still in flight. Tests
    // call finishBackgroundWork themselves when they want the result.
    std::shared_ptr<SVImageAttachmentView> imageView(const std::shared_ptr<SVAttachment>& attachment,
                                                     NSRect frame = NSMakeRect(0, 0, 300, 120)) {
        auto view = SVImageAttachmentView::make(textAttachmentOf<SVImageTextAttachment>(attachment), false);
        place(view, frame);
        return view;
    }
    // Reads the layer's contents, which is what is on screen, and not the view's own image. The
    // result is null when the layer is empty or holds something other than an NSImage.
    std::shared_ptr<NSImage> shownImage(const SVImageAttachmentView& view) {
        return std::dynamic_pointer_cast<NSImage>(view.imageLayer()->contents());
    }
};

} // namespace

TEST_F(ImageAttachmentViewTest, ShowsThePlaceholderWhileLoadingThenFadesTheImageIn) {
    auto attachment = attachmentWithMedia("com.compuserve.gif", "logo.gif",
                                          fixtureBytes("images/xslt-logo-90x34.gif"), {90, 34});
    auto view = imageView(attachment);
    // The load is in flight: placeholder, border, label (the view is wider than 200 points).
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(view->layer()->backgroundColor().has_value());
    ASSERT_TRUE(view->loadingLabel());
    EXPECT_EQ(view->loadingLabel()->stringValue(), "Loading…");
    EXPECT_EQ(view->attachmentViewState(), "image loading (Loading… shown)");

    finishBackgroundWork();
    auto shown = shownImage(*view);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), NSMakeSize(90, 34));
    EXPECT_EQ(view->image(), shown);
    EXPECT_FALSE(view->isLoading());
    EXPECT_FALSE(view->loadingLabel());
    EXPECT_EQ(view->imageLayer()->contentsGravity(), kCAGravityResizeAspect);
    // Delivered by the loader's queue: it fades in over 0.1 s and the grey goes with the group.
    auto fade = std::dynamic_pointer_cast<CABasicAnimation>(view->imageLayer()->animationForKey("opacity"));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->fromValue(), 0.0);
    EXPECT_EQ(fade->toValue(), 1.0);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.1);
    // Clear and absent are different states: the colour is clear while the fade runs and is
    // removed when the animation group completes.
    EXPECT_EQ(view->layer()->backgroundColor(), CGColor::clear());
    // The run loop's clock is moved by exactly the length of the fade, so the test does not wait
    // in real time.
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_TRUE(fade->isFinished());
    EXPECT_FALSE(view->layer()->backgroundColor().has_value());
    EXPECT_EQ(view->attachmentViewState(), "image loaded 90x34");

    // A second view of the attachment gets the decoded image at once, on the main thread: no
    // placeholder, no fade.
    auto second = imageView(attachment);
    EXPECT_FALSE(second->isLoading());
    EXPECT_TRUE(shownImage(*second));
    EXPECT_FALSE(second->imageLayer()->animationForKey("opacity"));
    EXPECT_FALSE(second->layer()->backgroundColor().has_value());
}

TEST_F(ImageAttachmentViewTest, UnreadableFilesKeepThePlaceholder) {
    const std::string gif = fixtureBytes("images/xslt-logo-90x34.gif");
    // Every row is stored as a PNG whatever its bytes are, so the outcome depends on decoding and
    // not on the declared type.
    struct Case {
        const char* name;
        std::string bytes;
        NSRect frame;
        bool label;
    } cases[] = {
        {"truncated GIF", gif.substr(0, 20), NSMakeRect(0, 0, 300, 100), true},
        {"text called a PNG", "not an image at all", NSMakeRect(0, 0, 300, 100), true},
        {"a PDF called a PNG", fixtureBytes("pdf/page.pdf"), NSMakeRect(0, 0, 300, 100), true},
        {"200 points wide: no label", gif.substr(0, 20), NSMakeRect(0, 0, 200, 100), false},
    };
    // In a GIF the header and screen descriptor take 13 bytes and an image descriptor 10 more, so
    // the cut at 20 leaves no picture data. The last row repeats it at 200 points, where the label
    // is dropped because it needs more than 200.
    for (const auto& c : cases) {
        auto view = imageView(attachmentWithMedia("public.png", "x.png", c.bytes, {90, 34}), c.frame);
        finishBackgroundWork();
        EXPECT_FALSE(shownImage(*view)) << c.name;
        // A failed load must still end the loading state, or the view would wait for ever. The
        // placeholder's fill and border stay, unlike after a successful load.
        EXPECT_FALSE(view->isLoading()) << c.name;
        EXPECT_EQ(view->layer()->backgroundColor(), CGColor::white(0.0, 0.04)) << c.name;
        EXPECT_EQ(view->imageLayer()->borderColor(), CGColor::white(0.0, 0.08)) << c.name;
        EXPECT_EQ(view->loadingLabel() != nullptr, c.label) << c.name;
        // Where the label fits it says the image will not come, not that it is loading.
        EXPECT_EQ(
            view->attachmentViewState(),
            std::string(
                c.label ? "image unreadable (placeholder, \u201cThis image can\u2019t be shown.\u201d shown)"
                        : "image unreadable (placeholder)"))
            << c.name;
        // The label check above does not stop the test, so the pointer is tested again before it
        // is used.
        if (c.label && view->loadingLabel()) {
            EXPECT_EQ(view->loadingLabel()->stringValue(), "This image can\u2019t be shown.") << c.name;
        }
    }

    // A missing file, and a view of zero size that fails: nothing changes.
    auto missing = attachmentWithMedia("public.png", "gone.png", pngBytes(4, 4), {4, 4});
    // The file goes before the view is made, so the load cannot find it.
    std::filesystem::remove(missing->mediaURL()->path());
    auto empty = SVImageAttachmentView::make(textAttachmentOf<SVImageTextAttachment>(missing), false);
    place(empty, NSZeroRect);
    // The colour is read while the load is pending and compared after it failed, so the check
    // holds whatever the initial colour is.
    const auto background = empty->layer()->backgroundColor();
    finishBackgroundWork();
    EXPECT_EQ(empty->layer()->backgroundColor(), background);
    EXPECT_FALSE(shownImage(*empty));
}

TEST_F(ImageAttachmentViewTest, AChangeDuringALoadRetriesOnceOnlyIfThatLoadFails) {
    auto attachment = attachmentWithMedia("public.png", "p.png", "not yet an image", {4, 4});
    auto view = imageView(attachment);
    ASSERT_TRUE(view->isLoading());
    // The attachment changes while its load is in flight: no second load, a retry is noted.
    view->didChangeAttachment();
    EXPECT_TRUE(view->shouldTryToReloadImageIfLoadingFails());
    // The first load fails: one more load starts, and this one reads the fixed file.
    std::filesystem::remove(attachment->mediaURL()->path());
    const std::string png = pngBytes(4, 4);
    // The empty block waits its turn on the loader's queue behind the first load. If the good file
    // were written sooner, that load could succeed and the retry would go untested.
    SVAttachmentImageLoadingQueue()->sync([] {});
    { std::ofstream(attachment->mediaURL()->path(), std::ios::binary) << png; }
    // The braces above close the stream, so the PNG is complete on disk before the remaining work
    // is drained.
    finishBackgroundWork();
    EXPECT_TRUE(shownImage(*view)) << "the retry read the fixed file";
    // The note is used up by the retry, so a failure of the second load would not start a third.
    EXPECT_FALSE(view->shouldTryToReloadImageIfLoadingFails());

    // Without a change in flight a failure is final.
    auto bad = imageView(attachmentWithMedia("public.png", "b.png", "still not an image", {4, 4}));
    finishBackgroundWork();
    EXPECT_FALSE(bad->isLoading());
    EXPECT_FALSE(shownImage(*bad));
}

TEST_F(ImageAttachmentViewTest, ScrollingOutCancelsOrReleasesAndScrollingBackReloads) {
    auto attachment = attachmentWithMedia("public.png", "p.png", pngBytes(8, 8), {8, 8});
    auto view = imageView(attachment);
    ASSERT_TRUE(view->isLoading());
    // Out before anything showed: the load is cancelled and the layout manager may forget the
    // pending scroll-out; its result never arrives.
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange());
    EXPECT_FALSE(view->isLoading());
    finishBackgroundWork();
    EXPECT_FALSE(shownImage(*view));
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange()) << "nothing in flight";

    view->didScrollIntoVisibleRange();
    finishBackgroundWork();
    ASSERT_TRUE(shownImage(*view));
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange()) << "the image is shown";
    // Once an image is shown, leaving the visible range drops it from the layer instead of
    // cancelling a load.
    view->didScrollOutOfVisibleRange();
    EXPECT_FALSE(view->imageLayer()->contents());
    EXPECT_EQ(view->attachmentViewState(), "image released");
    // No background work is drained before the next check, so the image must come from the cache.
    view->didScrollIntoVisibleRange();
    EXPECT_TRUE(shownImage(*view)) << "back from the cache at once";
}

TEST_F(ImageAttachmentViewTest, TheLoadingLabelFollowsTheWidthUntilItWasTurnedOff) {
    auto attachment = attachmentWithMedia("public.png", "p.png", "unreadable", {4, 4});
    // The load fails while the view is too narrow, so the wish for a label is kept although none
    // is made. Widening to 400 can then create it.
    auto view = imageView(attachment, NSMakeRect(0, 0, 150, 100));
    finishBackgroundWork();
    EXPECT_FALSE(view->loadingLabel()) << "150 points: too narrow";
    EXPECT_TRUE(view->shouldShowLoadingText()) << "the failed load's placeholder asks for it";
    view->setFrame(NSMakeRect(0, 0, 400, 100));
    EXPECT_TRUE(view->loadingLabel()) << "wide enough now";
    // Here a label exists and has to go, and that also clears the wish. This is the difference
    // from starting out narrow, and why going back to 400 brings nothing.
    view->setFrame(NSMakeRect(0, 0, 200, 100));
    EXPECT_FALSE(view->loadingLabel());
    EXPECT_FALSE(view->shouldShowLoadingText()) << "turned off when the frame could not fit it";
    view->setFrame(NSMakeRect(0, 0, 400, 100));
    EXPECT_FALSE(view->loadingLabel()) << "not again after it was turned off";
    view->setupImagePlaceholder();
    EXPECT_TRUE(view->loadingLabel()) << "a new placeholder asks again";
    // 201 is the narrowest whole width that still has room for the label; 200 has not.
    view->setFrame(NSMakeRect(0, 0, 201, 100));
    EXPECT_TRUE(view->loadingLabel());
}

TEST_F(ImageAttachmentViewTest, ThumbnailNotesShowASquareThumbnailOnlyForLargeImages) {
    // The note's view type is set before the views are made, so they start out as thumbnail views.
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    auto large = attachmentWithMedia("public.png", "l.png", pngBytes(400, 200), {400, 200});
    auto view = imageView(large, NSMakeRect(0, 0, 160, 100));
    view->setAttachmentContentSize(NSMakeSize(100, 100));
    view->setFrame(NSMakeRect(0, 0, 160, 100));
    EXPECT_TRUE(view->isThumbnailView());
    EXPECT_FALSE(view->loadingLabel()) << "a thumbnail view never shows the label";
    finishBackgroundWork();
    auto thumbnail = shownImage(*view);
    ASSERT_TRUE(thumbnail);
    ASSERT_TRUE(thumbnail->cgImage());
    // The middle 200 by 200 of the 400 by 200 image is scaled down to 100 by 100.
    EXPECT_EQ(thumbnail->cgImage()->width(), 100u);
    EXPECT_EQ(thumbnail->cgImage()->height(), 100u);
    // The middle square of a half-red, half-blue image holds both.
    EXPECT_EQ(thumbnail->cgImage()->pixelAt(10, 50)[0], 255);
    EXPECT_EQ(thumbnail->cgImage()->pixelAt(90, 50)[2], 255);
    // Centred in the content size.
    EXPECT_EQ(view->imageFrame(), NSMakeRect(30, 0, 100, 100));

    // 80 by 60 is smaller than a thumbnail would be, and a square crop would lose part of it, so
    // the image keeps its own shape.
    auto small = attachmentWithMedia("public.png", "s.png", pngBytes(80, 60), {80, 60});
    auto smallView = imageView(small, NSMakeRect(0, 0, 80, 60));
    finishBackgroundWork();
    ASSERT_TRUE(shownImage(*smallView));
    EXPECT_EQ(shownImage(*smallView)->size(), NSMakeSize(80, 60))
        << "no larger than the thumbnail: full image";
}

TEST_F(ImageAttachmentViewTest, AStoredSizeOfZeroAsksForLayoutOnceTheImageArrivesAndPrintingLoadsAtOnce) {
    // No size is passed, so the layout cannot know the image's shape until it is decoded. The flag
    // notes that a new layout is due and is cleared when the image arrives.
    auto unsized = attachmentWithMedia("public.png", "u.png", pngBytes(6, 6));
    auto view = imageView(unsized);
    EXPECT_TRUE(view->shouldUpdateLayoutInImageDidLoad());
    finishBackgroundWork();
    EXPECT_FALSE(view->shouldUpdateLayoutInImageDidLoad());

    auto sized = imageView(attachmentWithMedia("public.png", "s.png", pngBytes(6, 6), {6, 6}));
    EXPECT_FALSE(sized->shouldUpdateLayoutInImageDidLoad());

    // A view made for printing has its image before it is asked to print.
    auto print = SVImageAttachmentView::make(textAttachmentOf<SVImageTextAttachment>(attachmentWithMedia(
                                                 "public.png", "p.png", pngBytes(6, 6), {6, 6})),
                                             true);
    EXPECT_TRUE(print->image());
    print->prepareForPrinting();
    auto contents = std::dynamic_pointer_cast<NSImage>(print->imageLayer()->contents());
    ASSERT_TRUE(contents);
    // The pointers must differ while the sizes agree: the layer gets its own image for the print
    // job and not the one the view holds.
    EXPECT_NE(contents, print->image()) << "a fixed copy";
    EXPECT_EQ(contents->size(), NSMakeSize(6, 6));
}
