#pragma once
// A movie attachment: its poster (the store's preview image) loaded, shown and dropped like an
// image, with a play button over it. A click on the play button plays the movie in place, in the
// one player view of the process, which the shared movie controller moves between movie views:
// making another view active stops and rewinds the old player and takes its view away.
#include "attachments/SVImageAttachmentView.h"
#include <memory>

class AVPlayerView;
class NSEvent;

inline const std::string SVMovieAttachmentViewWillPlayMovieNotification =
    "SVMovieAttachmentViewWillPlayMovieNotification";
// The play button's picture in the main bundle.
inline const std::string SVMovieAttachmentPlayButtonImageName = "attachment_video_play";

class SVMovieAttachmentView : public SVImageAttachmentView {
public:
    static std::shared_ptr<SVMovieAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVMovieAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                               forManualRendering);
    }
    using SVImageAttachmentView::SVImageAttachmentView;

    std::shared_ptr<NSImage> playButtonImage() const { return _playButtonImage; }
    std::shared_ptr<CALayer> playButtonLayer() const { return _playButtonLayer; }
    NSRect playButtonFrame() const { return _playButtonFrame; }
    // Whether the view's click and drag recognizers answer (off while the player view is shown).
    bool gestureRecognizersEnabled() const { return _gestureRecognizersEnabled; }
    void setGestureRecognizersEnabled(bool enabled) { _gestureRecognizersEnabled = enabled; }

    void sharedInit(bool showsSmallImages) override;
    void updateImageSize() override;
    void showLoadingText(bool show) override;
    bool mouseEventIsOverPlayButtonForEvent(const std::shared_ptr<NSEvent>& event) const;
    void selectAttachmentView(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void didTapAttachment(const id& sender) override;
    void makePlayerViewFirstResponderIfNecessary();
    // Leaving the superview (removeFromSuperview) pauses whatever movie plays.
    void viewWillMoveToSuperview(const std::shared_ptr<NSView>& newSuperview) override;
    void willDeleteAttachment();
    void didChangeAttachment() override;
    void didChangeMedia() override;
    std::string accessibilityHelp() const override;
    // A press plays the movie: "playing movie" is announced and the player takes the focus.
    bool accessibilityPerformPress() override;
    std::string svaxTypeDescription() const override;
    std::vector<id> accessibilityChildren() const override;

    std::string attachmentViewState() const override;

private:
    NSRect centredPlayButtonFrame() const;
    std::shared_ptr<NSImage> _playButtonImage;
    std::shared_ptr<CALayer> _playButtonLayer;
    NSRect _playButtonFrame{};
    bool _gestureRecognizersEnabled = true;
};

class AVAsset;
// The attachment's movie: one asset object per attachment and media file, so that the controller
// can tell by identity whether its player plays this attachment's movie.
std::shared_ptr<AVAsset> SVAttachmentMovieAsset(const SVAttachment& attachment);

class SVMovieController : public NSObject {
public:
    static std::shared_ptr<SVMovieController> sharedController();
    // Forward to the shared controller when it exists; they never create it.
    static void stopIfPlayingShared();
    static void pauseIfPlayingShared();
    ~SVMovieController() override;

    std::shared_ptr<SVMovieAttachmentView> activeMovieAttachmentView() const {
        return _activeMovieAttachmentView;
    }
    void setActiveMovieAttachmentView(const std::shared_ptr<SVMovieAttachmentView>& view);
    std::shared_ptr<AVPlayerView> moviePlayerView() const { return _moviePlayerView; }
    void removePlayerView();

    void stopIfPlaying();
    void pauseIfPlaying();
    void play();
    void updatePlayer();
    [[nodiscard]] bool prepareForPlayback();
    void moviePlayerTapped();

private:
    std::shared_ptr<SVMovieAttachmentView> _activeMovieAttachmentView;
    std::shared_ptr<AVPlayerView> _moviePlayerView;
};
