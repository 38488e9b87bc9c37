/*
 * Shows a movie's poster with a play button over it and plays the movie in place. A click on the
 * button makes the view the controller's active one, brings the player up to date and then starts
 * or pauses it; that order matters, because a change of active view discards the old player view.
 * The controller holds the state that the views share, the active view and the player view, and a
 * view compares itself with the active one before it treats the player as its own. Assets are
 * compared by pointer, which works because SVAttachmentMovieAsset hands out the same object while
 * it lives.
 */
#include "attachments/SVMovieAttachmentView.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "appkit/NSAccessibility.h"
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSImage.h"
#include "appkit/NSWindow.h"
#include "avfoundation/AVPlayer.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_ui/SVAccessibility.h"

namespace {

// Applies to the fallback disc; a picture from the bundle keeps its own size, and the button's
// frame follows the picture.
constexpr CGFloat kPlayButtonSide = 44;

// The play button's picture: the bundle's, else a white disc of the button's size.
std::shared_ptr<NSImage> makePlayButtonImage() {
    if (auto named = NSImage::imageNamed(SVMovieAttachmentPlayButtonImageName))
        return named;
    auto disc = NSImage::imageWithColor(*NSColor::whiteColor(), NSMakeSize(kPlayButtonSide, kPlayButtonSide));
    disc->setSize(NSMakeSize(kPlayButtonSide, kPlayButtonSide));
    return disc;
}

} // namespace

std::shared_ptr<AVAsset> SVAttachmentMovieAsset(const SVAttachment& attachment) {
    // The mutex guards the map. Its entries are weak, so the map does not keep an asset alive:
    // once the last holder lets go, the next request for the same key creates a new one in the
    // same entry.
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<AVAsset>> assets;
    auto url = attachment.mediaURL();
    if (!url)
        return nullptr;
    // The line break keeps identifier and URL apart, so that "a" with "bc" and "ab" with "c" give
    // different keys. With the URL in the key, a media file at a new URL gets a new asset.
    const std::string key = attachment.identifier() + "\n" + url->absoluteString();
    std::lock_guard lock(mutex);
    // For a new key the subscript adds an empty weak pointer, whose lock() gives null, so first
    // use and an expired asset both go on to the creation below.
    if (auto existing = assets[key].lock())
        return existing;
    auto asset = AVAsset::assetWithURL(*url);
    assets[key] = asset;
    return asset;
}

// ---- The view ----

NSRect SVMovieAttachmentView::centredPlayButtonFrame() const {
    const NSSize size = _playButtonImage ? _playButtonImage->size() : NSZeroSize;
    const NSRect b = bounds();
    // In a view of 300 by 100 a button of 44 by 44 lands at (128, 28). In a view 30 wide the sum
    // gives -7, which is raised to 0, so the button sticks out on the far side rather than on
    // both.
    return NSMakeRect(std::max<CGFloat>(0, b.origin.x + (b.size.width - size.width) * 0.5),
                      std::max<CGFloat>(0, b.origin.y + (b.size.height - size.height) * 0.5), size.width,
                      size.height);
}

void SVMovieAttachmentView::sharedInit(bool showsSmallImages) {
    // The base set-up comes first because the button's layer is inserted relative to imageLayer().
    SVImageAttachmentView::sharedInit(showsSmallImages);
    _playButtonImage = makePlayButtonImage();
    _playButtonLayer = CALayer::make();
    _playButtonFrame = centredPlayButtonFrame();
    _playButtonLayer->setFrame(_playButtonFrame);
    _playButtonLayer->setContentsGravity(kCAGravityResize);
    _playButtonLayer->setContents(_playButtonImage);
    // Invisible until the first size update.
    _playButtonLayer->setOpacity(0.0f);
    if (auto layer = this->layer())
        layer->insertSublayerAbove(_playButtonLayer, imageLayer());
}

void SVMovieAttachmentView::updateImageSize() {
    // Layer changes animate by default. The zero duration makes poster, player and button jump to
    // their new places together.
    CATransaction::begin();
    CATransaction::setAnimationDuration(0);
    const NSRect current = imageLayer() ? imageLayer()->frame() : NSZeroRect;
    const NSSize size = imageSize();
    // Compared before the frame is set below; afterwards the two sizes would agree and no change
    // would be announced.
    const bool same = TSDNearlyEqualSizes(size, current.size);
    const NSRect frame{current.origin, size};
    if (imageLayer())
        imageLayer()->setFrame(frame);
    auto controller = SVMovieController::sharedController();
    // In full screen the player does not sit over the poster, so its frame is left alone.
    if (auto player = controller->moviePlayerView(); player && !player->isFullscreen())
        player->setFrame(frame);
    if (_playButtonLayer) {
        _playButtonFrame = centredPlayButtonFrame();
        _playButtonLayer->setFrame(_playButtonFrame);
        _playButtonLayer->setOpacity(1.0f);
    }
    CATransaction::commit();
    if (!same)
        didChangeSizeAsynchronously();
}

void SVMovieAttachmentView::showLoadingText(bool show) {
    SVImageAttachmentView::showLoadingText(show);
    // Hiding is separate from the opacity that updateImageSize raises: the button shows once a
    // size has been set and no loading text is up.
    if (_playButtonLayer)
        _playButtonLayer->setHidden(show);
}

bool SVMovieAttachmentView::mouseEventIsOverPlayButtonForEvent(const std::shared_ptr<NSEvent>& event) const {
    if (!event)
        return false;
    // A null source view means window coordinates, which is what the event carries;
    // _playButtonFrame is in the view's own.
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const double distance =
        std::hypot(point.x - NSMidX(_playButtonFrame), point.y - NSMidY(_playButtonFrame));
    // The hit area is a circle about the button's centre, a fifth larger than the button: a width
    // of 44 gives a radius of 26.4. The height of the frame plays no part.
    return distance <= 0.5 * _playButtonFrame.size.width * 1.2;
}

void SVMovieAttachmentView::selectAttachmentView(const std::shared_ptr<NSEvent>& event) {
    auto controller = SVMovieController::sharedController();
    // Once this view is the active one, a click here selects the attachment like any other click;
    // starting by the button is for a view that is not active yet.
    if (mouseEventIsOverPlayButtonForEvent(event) && controller->activeMovieAttachmentView().get() != this) {
        didTapAttachment(self<NSObject>());
        return;
    }
    SVImageAttachmentView::selectAttachmentView(event);
}

void SVMovieAttachmentView::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    // A drag over the button is swallowed, so a slightly unsteady click on it does not drag the
    // attachment.
    if (mouseEventIsOverPlayButtonForEvent(event))
        return;
    SVImageAttachmentView::mouseDragged(event);
}

void SVMovieAttachmentView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    SVImageAttachmentView::mouseDown(event);
    // Done after the base handling, so that a focus change made there does not take the keyboard
    // from the player.
    makePlayerViewFirstResponderIfNecessary();
}

void SVMovieAttachmentView::didTapAttachment(const id& sender) {
    (void)sender;
    auto controller = SVMovieController::sharedController();
    // On a first tap this drops the old player view, updatePlayer then returns at once, and
    // moviePlayerTapped builds a player and plays. On a tap while this view is already active the
    // player view stays, updatePlayer checks that its movie is still the right one, and
    // moviePlayerTapped switches between playing and paused.
    controller->setActiveMovieAttachmentView(self<SVMovieAttachmentView>());
    controller->updatePlayer();
    controller->moviePlayerTapped();
    makePlayerViewFirstResponderIfNecessary();
}

void SVMovieAttachmentView::makePlayerViewFirstResponderIfNecessary() {
    auto controller = SVMovieController::sharedController();
    auto player = controller->moviePlayerView();
    auto window = this->window();
    // The player takes the keyboard focus for the active view alone, and not when it already has
    // it, which spares it a needless loss and return of focus.
    if (controller->activeMovieAttachmentView().get() == this && player && window &&
        window->firstResponder() != player)
        window->makeFirstResponder(player);
}

void SVMovieAttachmentView::viewWillMoveToSuperview(const std::shared_ptr<NSView>& newSuperview) {
    // A null superview means removal. Pausing rather than stopping keeps the position in the
    // movie.
    if (!newSuperview)
        SVMovieController::sharedController()->pauseIfPlaying();
    SVImageAttachmentView::viewWillMoveToSuperview(newSuperview);
}

void SVMovieAttachmentView::willDeleteAttachment() {
    // Stopping comes before the removal, because stopIfPlaying reaches the player through the
    // player view that removePlayerView lets go.
    SVMovieController::stopIfPlayingShared();
    SVMovieController::sharedController()->removePlayerView();
}

void SVMovieAttachmentView::didChangeAttachment() {
    SVImageAttachmentView::didChangeAttachment();
    auto controller = SVMovieController::sharedController();
    // The player shows the active view's movie, so a change in another view does not concern it. A
    // new media URL yields a different asset, and updatePlayer then swaps the player.
    if (controller->activeMovieAttachmentView().get() == this)
        controller->updatePlayer();
}

void SVMovieAttachmentView::didChangeMedia() {
    SVImageAttachmentView::didChangeMedia();
    auto controller = SVMovieController::sharedController();
    if (controller->activeMovieAttachmentView().get() == this)
        controller->updatePlayer();
}

std::string SVMovieAttachmentView::accessibilityHelp() const {
    return NSLocalizedString("Perform press to play movie");
}

std::string SVMovieAttachmentView::svaxTypeDescription() const {
    return NSLocalizedString("movie attachment");
}

bool SVMovieAttachmentView::accessibilityPerformPress() {
    if (auto window = NSApp()->mainWindow())
        SVAccessibilityPostHighPriorityAnnouncementNotification(window, NSLocalizedString("playing movie"));
    svaxActivate();
    // The player that now shows takes the focus of assistive clients.
    NSDictionary focus;
    // Looked up after the activation, which may have put a new player view in place. Without one
    // the notification goes out with no element to focus.
    if (auto player = SVMovieController::sharedController()->moviePlayerView())
        focus[SVAccessibilityElementToFocusForLayoutChangeKey] =
            NSAny(std::static_pointer_cast<NSObject>(player));
    NSAccessibilityPostNotificationWithUserInfo(shared_from_this(), NSAccessibilityLayoutChangedNotification,
                                                std::move(focus));
    return true;
}

std::vector<id> SVMovieAttachmentView::accessibilityChildren() const {
    auto player = SVMovieController::sharedController()->moviePlayerView();
    if (!player)
        return {};
    player->setAccessibilityLabel(NSLocalizedString("movie player"));
    return {player};
}

std::string SVMovieAttachmentView::attachmentViewState() const {
    auto controller = SVMovieController::sharedController();
    // The player's state is reported for the active view alone; other movie views, and an active
    // one without a player view, describe their poster.
    if (controller->activeMovieAttachmentView().get() == this) {
        if (auto playerView = controller->moviePlayerView()) {
            auto player = playerView->player();
            return player && player->rate() != 0 ? "movie playing" : "movie paused";
        }
    }
    std::string poster = SVImageAttachmentView::attachmentViewState();
    const std::string prefix = "image ";
    // The base text for an image is turned into one for a poster: "image X" becomes "movie poster
    // X".
    if (poster.starts_with(prefix))
        poster = poster.substr(prefix.size());
    std::string state = "movie poster " + poster;
    auto attachment = this->attachment();
    if (auto seconds = attachment ? SVAttachmentMovieDuration(*attachment) : std::nullopt;
        seconds && *seconds > 0) {
        // Rounds to the nearest second: 125.6 becomes 126 and is shown as 2:06. Hours are not
        // split off, so 3725 seconds read 62:05. The upper limit keeps the conversion to an
        // integer in range even for an infinite duration, and a NaN has already failed the test
        // above.
        const auto whole = static_cast<long long>(std::min(*seconds, 1e12) + 0.5);
        state += fmt::format(", {}:{:02}", whole / 60, whole % 60);
    }
    return state;
}

// ---- The controller ----

namespace {
// Lets the static forwarders ask whether the controller exists without calling sharedController(),
// which would create it.
std::atomic<bool> sharedControllerExists{false};
}

std::shared_ptr<SVMovieController> SVMovieController::sharedController() {
    // The language runs this initialiser once, even when several threads arrive together. The flag
    // is raised after the controller is built.
    static const auto shared = [] {
        auto controller = std::make_shared<SVMovieController>();
        sharedControllerExists = true;
        return controller;
    }();
    return shared;
}

void SVMovieController::stopIfPlayingShared() {
    if (sharedControllerExists)
        sharedController()->stopIfPlaying();
}

void SVMovieController::pauseIfPlayingShared() {
    if (sharedControllerExists)
        sharedController()->pauseIfPlaying();
}

SVMovieController::~SVMovieController() {
    stopIfPlaying();
    removePlayerView();
}

void SVMovieController::removePlayerView() {
    if (_moviePlayerView)
        _moviePlayerView->removeFromSuperview();
    _moviePlayerView = nullptr;
}

void SVMovieController::stopIfPlaying() {
    if (!_moviePlayerView)
        return;
    if (auto player = _moviePlayerView->player()) {
        // Pausing alone would keep the position; the seek makes the next play start from the
        // beginning.
        player->pause();
        player->seekToTime(kCMTimeZero);
    }
}

void SVMovieController::pauseIfPlaying() {
    if (_moviePlayerView)
        if (auto player = _moviePlayerView->player())
            player->pause();
}

void SVMovieController::play() {
    auto attachment = _activeMovieAttachmentView ? _activeMovieAttachmentView->attachment() : nullptr;
    // Posted before the player starts, so observers can react while the movie is still at rest.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVMovieAttachmentViewWillPlayMovieNotification,
        NSAny(std::static_pointer_cast<NSObject>(attachment)));
    if (_moviePlayerView)
        if (auto player = _moviePlayerView->player())
            player->play();
}

void SVMovieController::updatePlayer() {
    if (!_moviePlayerView || !_activeMovieAttachmentView)
        return;
    auto attachment = _activeMovieAttachmentView->attachment();
    auto movie = attachment ? SVAttachmentMovieAsset(*attachment) : nullptr;
    auto current = _moviePlayerView->player();
    auto currentAsset = current && current->currentItem() ? current->currentItem()->asset() : nullptr;
    // The same asset object means the right movie is loaded already, and the player keeps its
    // position and rate. Replacing it regardless would restart the movie on every media or
    // attachment notice.
    if (currentAsset != movie || !current)
        _moviePlayerView->setPlayer(AVPlayer::playerWithPlayerItem(AVPlayerItem::playerItemWithAsset(movie)));
}

bool SVMovieController::prepareForPlayback() {
    auto view = _activeMovieAttachmentView;
    auto attachment = view ? view->attachment() : nullptr;
    auto model = attachment ? attachment->attachmentModel() : nullptr;
    // Nothing has been changed at this point, so a refusal leaves the controller as it was and
    // moviePlayerTapped does not go on to play.
    if (!model || !model->isReadyToPresent())
        return false;
    auto playerView = AVPlayerView::make(view->bounds());
    playerView->setShowsSharingServiceButton(true);
    playerView->setShowsFullScreenToggleButton(true);
    // Set before updatePlayer is called below, which returns without doing anything when there is
    // no player view.
    _moviePlayerView = playerView;
    playerView->setTranslatesAutoresizingMaskIntoConstraints(true);
    playerView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    view->addSubview(playerView);
    // The view's own recognizers would compete with the player's controls for clicks.
    // setActiveMovieAttachmentView turns them on again when another view takes over.
    view->setGestureRecognizersEnabled(false);
    updatePlayer();
    return true;
}

void SVMovieController::moviePlayerTapped() {
    auto attachment = _activeMovieAttachmentView ? _activeMovieAttachmentView->attachment() : nullptr;
    auto movie = attachment ? SVAttachmentMovieAsset(*attachment) : nullptr;
    auto player = _moviePlayerView ? _moviePlayerView->player() : nullptr;
    auto asset = player && player->currentItem() ? player->currentItem()->asset() : nullptr;
    // The asset is tested on its own because a missing asset and a missing movie are both null and
    // would compare equal.
    if (_moviePlayerView && asset && asset == movie) {
        if (player->rate() == 0.0f)
            play();
        else
            pauseIfPlaying();
        return;
    }
    // Stopped while _moviePlayerView still leads to this player; prepareForPlayback puts a new
    // view in its place.
    if (player && player->rate() != 0.0f)
        stopIfPlaying();
    if (prepareForPlayback())
        play();
}

void SVMovieController::setActiveMovieAttachmentView(const std::shared_ptr<SVMovieAttachmentView>& view) {
    // Without this early return, a tap on the movie that is playing would rewind it and discard
    // its player instead of pausing it.
    if (view == _activeMovieAttachmentView)
        return;
    // The order counts: the player is stopped while its view is still held, and the old view gets
    // its recognizers back before the pointer to it is replaced. A null view leaves no view
    // active.
    stopIfPlaying();
    if (_activeMovieAttachmentView)
        _activeMovieAttachmentView->setGestureRecognizersEnabled(true);
    removePlayerView();
    _activeMovieAttachmentView = view;
}
