/*
 * Checks how a movie attachment shows its poster and play button, and how playback moves between
 * movie views. A view is made from an attachment, placed in the window, and loads its poster in
 * the background, so poster checks wait for finishBackgroundWork(). Playback goes through one
 * shared controller that holds the active view and the single player view; clicks, taps and
 * accessibility presses all lead there. Since that controller outlives a test, each test has to
 * leave it without an active view.
 */
#include "AttachmentViewsTestSupport.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSEvent.h"
#include "attachments/SVMovieAttachmentView.h"
#include "avfoundation/AVPlayer.h"
#include "quartzcore/CALayer.h"
#include "velloe_ui/SVAccessibility.h"

namespace {

class MovieAttachmentViewTest : public AttachmentViewsTest {
public:
    // Without this, the next test could begin with this one's player view still in place; some
    // tests first expect that there is none. It runs before the base class takes its own fixtures
    // down.
    void TearDown() override {
        SVMovieController::sharedController()->setActiveMovieAttachmentView(nullptr);
        AttachmentViewsTest::TearDown();
    }
    // A movie whose poster is the store's preview image (8 × 4 pixels).
    std::shared_ptr<SVMovieAttachmentView> movieView(bool withMedia = true) {
        // Without media the attachment still gets its poster below but has no movie to play, which
        // is how the tests obtain a view that is not ready.
        auto attachment = withMedia
                              ? attachmentWithMedia("public.mpeg-4", "clip.mp4", "not decoded", {400, 200})
                              : attachmentWithoutMedia("public.mpeg-4");
        const std::string png = pngBytes(8, 4);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(attachment->addZiravazImage(NSData::fromString(png), NSMakeSize(8, 4), 1));
        auto view = SVMovieAttachmentView::make(textAttachmentOf<SVMovieTextAttachment>(attachment), false);
        place(view, NSMakeRect(0, 0, 400, 200));
        return view;
    }
    // Takes the point in the view's own coordinates and converts it to window coordinates, which
    // mouse events carry; a null target view means the window.
    std::shared_ptr<NSEvent> clickAt(const NSView& view, NSPoint point) {
        return NSEvent::mouseEvent(NSEventType::LeftMouseDown, view.convertPointToView(point, nullptr), 0, 1);
    }
    // Gives null while nothing is active. The player is fetched anew on each call, so after a
    // switch this returns the new movie's player and not the earlier one.
    std::shared_ptr<AVPlayer> player() {
        auto playerView = SVMovieController::sharedController()->moviePlayerView();
        return playerView ? playerView->player() : nullptr;
    }
};

} // namespace

TEST_F(MovieAttachmentViewTest, ShowsThePosterWithAPlayButtonThatAppearsAtTheFirstSizeUpdate) {
    auto attachment = attachmentWithMedia("public.mpeg-4", "clip.mp4", "movie bytes", {400, 200});
    ASSERT_TRUE(attachment->addZiravazImage(NSData::fromString(pngBytes(8, 4)), NSMakeSize(8, 4), 1));
    // Built by hand because movieView() also places the view, and the state before the first
    // placement is what is checked next.
    auto view = SVMovieAttachmentView::make(textAttachmentOf<SVMovieTextAttachment>(attachment), false);
    // Opacity and the hidden flag are separate: the first changes with the size update, the second
    // with the loading label. The button is visible only when both have changed.
    EXPECT_EQ(view->playButtonLayer()->opacity(), 0.0f) << "transparent before the first size update";
    EXPECT_TRUE(view->playButtonLayer()->isHidden()) << "hidden while the loading label shows";
    place(view, NSMakeRect(0, 0, 400, 200));
    finishBackgroundWork();
    EXPECT_EQ(view->playButtonLayer()->opacity(), 1.0f);
    EXPECT_FALSE(view->playButtonLayer()->isHidden());
    // The 44-point square is centred in 400 × 200: (400 - 44) / 2 = 178 and (200 - 44) / 2 = 78.
    EXPECT_EQ(view->playButtonFrame(), NSMakeRect(178, 78, 44, 44));
    EXPECT_EQ(view->attachmentViewState(), "movie poster loaded 8x4");
}

// Without a preview image in the store, the poster is the movie's first picture and the view
// knows its duration, both read from the movie file; a file that is no movie shows the
// placeholder, and a preview the store has wins over the file.
TEST_F(MovieAttachmentViewTest, WithoutAPreviewThePosterAndDurationComeFromTheMovieFile) {
    const std::string clip = fixtureBytes("media/blue-clip.mp4"); // 64 × 36, 2 s, blue
    ASSERT_FALSE(clip.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool preview;
        std::string state;
    } cases[] = {
        {"movie, no preview", clip, false, "movie poster loaded 64x36, 0:02"},
        {"no movie, no preview", "not a movie at all", false,
         "movie poster unreadable (placeholder, \u201cThis image can\u2019t be shown.\u201d shown)"},
        {"movie and a preview", clip, true, "movie poster loaded 8x4"},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty image cache, so a poster cannot come from an earlier case
        // instead of the source being tested.
        SVAttachmentImageCacheRemoveAll();
        auto attachment = attachmentWithMedia("public.mpeg-4", "clip.mp4", c.bytes, {64, 36});
        if (c.preview) {
            ASSERT_TRUE(attachment->addZiravazImage(NSData::fromString(pngBytes(8, 4)), NSMakeSize(8, 4), 1));
        }
        auto view = SVMovieAttachmentView::make(textAttachmentOf<SVMovieTextAttachment>(attachment), false);
        place(view, NSMakeRect(0, 0, 400, 225));
        finishBackgroundWork();
        EXPECT_EQ(view->attachmentViewState(), c.state) << c.name;
        // Picks the case whose poster was read from the movie; it is the one whose expected state
        // ends in a duration.
        if (c.state.ends_with("0:02")) {
            auto poster = view->image();
            ASSERT_TRUE(poster && poster->cgImage());
            // The middle of the 64 × 36 picture. Component 2 is blue, and the tolerance leaves
            // room for lossy video compression.
            auto pixel = poster->cgImage()->pixelAt(32, 18);
            EXPECT_NEAR(pixel[2], 200, 12) << "the movie's own blue picture";
            ASSERT_TRUE(SVAttachmentMovieDuration(*attachment));
            EXPECT_NEAR(*SVAttachmentMovieDuration(*attachment), 2.0, 0.15);
        } else if (c.preview) {
            EXPECT_FALSE(SVAttachmentMovieDuration(*attachment)) << "the file was not read";
        } else {
            EXPECT_FALSE(SVAttachmentMovieDuration(*attachment)) << "no movie, no duration";
        }
        view->removeFromSuperview();
    }
}

TEST_F(MovieAttachmentViewTest, ThePlayButtonHitsWithinACircleOf0_6TimesItsWidth) {
    auto view = movieView();
    const NSRect button = view->playButtonFrame();
    const NSPoint centre{NSMidX(button), NSMidY(button)};
    // For the 44-point button the radius is 26.4, while half its side is 22. A point 25.9 to the
    // right is outside the square but hits; the corner, about 31 from the centre, misses.
    const CGFloat radius = 0.6 * button.size.width;
    struct Case {
        const char* name;
        NSPoint point;
        bool over;
    } cases[] = {
        {"centre", centre, true},
        {"just outside the square, inside the circle", {centre.x + radius - 0.5, centre.y}, true},
        {"just outside the circle", {centre.x + radius + 0.5, centre.y}, false},
        {"the square's corner", {NSMaxX(button) - 0.1, NSMaxY(button) - 0.1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view->mouseEventIsOverPlayButtonForEvent(clickAt(*view, c.point)), c.over) << c.name;
}

TEST_F(MovieAttachmentViewTest, AClickOnThePlayButtonPlaysInTheOnePlayerViewAndATapToggles) {
    auto view = movieView();
    // Created before the first click, so it counts each start of playback in this test.
    NotificationCounter willPlay(SVMovieAttachmentViewWillPlayMovieNotification);
    const NSRect button = view->playButtonFrame();
    // Off the button: selection only, no playback.
    view->mouseDown(clickAt(*view, NSMakePoint(5, 5)));
    // A missing player view shows that nothing has been started, since it appears once a movie
    // view becomes active.
    EXPECT_FALSE(SVMovieController::sharedController()->moviePlayerView());
    view->mouseDragged(clickAt(*view, NSMakePoint(NSMidX(button), NSMidY(button))));
    EXPECT_FALSE(SVMovieController::sharedController()->moviePlayerView())
        << "a drag on the button does nothing";

    view->mouseDown(clickAt(*view, NSMakePoint(NSMidX(button), NSMidY(button))));
    auto controller = SVMovieController::sharedController();
    ASSERT_TRUE(controller->moviePlayerView());
    EXPECT_EQ(controller->activeMovieAttachmentView(), view);
    EXPECT_EQ(controller->moviePlayerView()->superview(), view);
    EXPECT_EQ(controller->moviePlayerView()->frame(), view->bounds());
    EXPECT_TRUE(controller->moviePlayerView()->showsSharingServiceButton());
    EXPECT_FALSE(view->gestureRecognizersEnabled());
    ASSERT_TRUE(player());
    // The player must use the attachment's shared asset, not a second one made from the same file.
    EXPECT_EQ(player()->currentItem()->asset(), SVAttachmentMovieAsset(*view->attachment()));
    EXPECT_EQ(player()->standin_recordedCalls(), std::vector<std::string>{"play"});
    EXPECT_EQ(willPlay.count(), 1);
    EXPECT_EQ(view->attachmentViewState(), "movie playing");

    // A click on the active view's button selects; activation toggles.
    view->mouseDown(clickAt(*view, NSMakePoint(NSMidX(button), NSMidY(button))));
    // The rate is still 1, so a click on the button of the active view does not pause. Only the
    // taps below toggle, from 1 to 0 and back to 1.
    EXPECT_EQ(player()->rate(), 1.0f);
    view->didTapAttachment(nullptr);
    EXPECT_EQ(player()->rate(), 0.0f);
    view->didTapAttachment(nullptr);
    EXPECT_EQ(player()->rate(), 1.0f);
    // The first click and the resuming tap each posted the notification; the pausing tap and the
    // click on the active view did not.
    EXPECT_EQ(willPlay.count(), 2);

    // Removing any movie view from its superview pauses.
    auto other = movieView();
    other->removeFromSuperview();
    EXPECT_EQ(player()->rate(), 0.0f);
}

// A screen reader's press plays the movie, says so, and moves the focus to the player.
TEST_F(MovieAttachmentViewTest, AnAccessibilityPressAnnouncesThePlayingMovieAndFocusesThePlayer) {
    window->makeKeyAndOrderFront(nullptr);
    auto view = movieView();
    EXPECT_EQ(view->svaxTypeDescription(), "movie attachment");
    // Clears what earlier steps recorded, so the single announcement expected below can only come
    // from the press.
    standin_SVAccessibilityClearRecordedAnnouncements();
    NSAccessibilityClearPostedNotifications();
    ASSERT_TRUE(view->accessibilityPerformPress());
    auto controller = SVMovieController::sharedController();
    ASSERT_TRUE(controller->moviePlayerView());
    EXPECT_EQ(player()->rate(), 1.0f);
    const auto announced = standin_SVAccessibilityRecordedAnnouncements();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].announcement, "playing movie");
    EXPECT_TRUE(announced[0].highPriority);
    EXPECT_EQ(announced[0].element.lock(), window);
    bool focused = false;
    for (const auto& posted : NSAccessibilityPostedNotifications()) {
        // Other layout changes may be posted too, so only those from the movie view count. If it
        // posts several, the last one decides, and it has to name the player view as the element
        // to focus.
        if (posted.name == NSAccessibilityLayoutChangedNotification && posted.element.lock() == view)
            focused = NSDictionaryValue(posted.userInfo, SVAccessibilityElementToFocusForLayoutChangeKey)
                          .object<NSObject>() == controller->moviePlayerView();
    }
    EXPECT_TRUE(focused) << "no layout change focused the player";
}

TEST_F(MovieAttachmentViewTest, StartingAnotherMovieStopsAndRewindsTheFirst) {
    auto first = movieView();
    first->didTapAttachment(nullptr);
    // Held here because player() returns the second movie's player after the switch, and the calls
    // made on the first could no longer be read.
    auto firstPlayer = player();
    ASSERT_TRUE(firstPlayer);
    auto second = movieView();
    second->didTapAttachment(nullptr);
    // The pause comes before the seek, so the first movie is stopped when it returns to its start
    // and shows its beginning if played again.
    EXPECT_EQ(firstPlayer->standin_recordedCalls(), (std::vector<std::string>{"play", "pause", "seek 0"}));
    EXPECT_TRUE(first->gestureRecognizersEnabled());
    EXPECT_TRUE(first->subviews().empty() ||
                first->subviews().back() != SVMovieController::sharedController()->moviePlayerView());
    EXPECT_EQ(SVMovieController::sharedController()->moviePlayerView()->superview(), second);
    EXPECT_EQ(player()->rate(), 1.0f);

    // A movie that is not ready to present does not play.
    NotificationCounter willPlay(SVMovieAttachmentViewWillPlayMovieNotification);
    auto notReady = movieView(false);
    notReady->didTapAttachment(nullptr);
    // The attempt still ends the second movie: the player view is gone although no new movie took
    // its place.
    EXPECT_FALSE(SVMovieController::sharedController()->moviePlayerView());
    EXPECT_EQ(willPlay.count(), 0);

    // In full screen the player view keeps its frame when movie views change size.
    auto third = movieView();
    third->didTapAttachment(nullptr);
    auto playerView = SVMovieController::sharedController()->moviePlayerView();
    // Differs from the image layer's frame, so an unwanted reset during full screen would show.
    const NSRect elsewhere = NSMakeRect(0, 0, 10, 10);
    playerView->setFullscreen(true);
    playerView->setFrame(elsewhere);
    third->updateImageSize();
    EXPECT_EQ(playerView->frame(), elsewhere);
    playerView->setFullscreen(false);
    // Leaving full screen alone is not relied on to restore the frame; the next size update fits
    // the player view to the image layer again.
    third->updateImageSize();
    EXPECT_EQ(playerView->frame(), third->imageLayer()->frame());
}
