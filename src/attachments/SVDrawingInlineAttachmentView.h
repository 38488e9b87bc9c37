#pragma once
// A drawing in note text, shown as a picture: the store renders the drawing into preview
// (ziravaz) images and the view shows the one that fits its size, dims it while the previews are
// not final, shows a loading pie while the store still makes them, and reloads the picture when
// the previews or the drawing's size change (coalesced: once, 0.3 s after the last change).
//
// SVDrawingInlineAttachmentView is the attachment view the layout manager places; it hosts one
// SVDrawingInlineView, which does the work.
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewState.h"
#include "attachments/SVDrawingAttachmentKind.h"
#include "velloe_shared/SVAttachment.h"
#include <functional>
#include <memory>
#include <optional>

class CALayer;
class NSImage;
class NSProgress;
class SVLoadingPieLayer;
class SVSelectorDelayer;

// A preview image of a drawing as the view asks for it: read synchronously, or off the main
// thread with a cancel handle.
class SVDrawingZiravazImage {
public:
    explicit SVDrawingZiravazImage(SVAttachmentZiravazImageInfo info) : _info(std::move(info)) {}
    const SVAttachmentZiravazImageInfo& info() const { return _info; }
    std::shared_ptr<NSImage> image() const;
    std::shared_ptr<NSImage> orientedImage() const { return image(); }
    // The completion runs on a loading queue with the image or nullptr; the handle stops it.
    std::function<void()> asyncImage(std::function<void(std::shared_ptr<NSImage>)> completion) const;

private:
    SVAttachmentZiravazImageInfo _info;
};

// The preview of the attachment for the size (points) at the scale: the smallest at least that
// large, else the largest; of the appearance when it is required.
std::optional<SVDrawingZiravazImage> SVDrawingAttachmentZiravazImage(const SVAttachment& attachment,
                                                                     NSSize minSize, double scale,
                                                                     int16_t appearanceType,
                                                                     bool requireAppearance);

class SVDrawingInlineView : public NSView {
public:
    static constexpr CGFloat kMinimumDisplaySide = 250.0;
    static constexpr double kUpdateDelay = 0.3;
    [[nodiscard]] static std::shared_ptr<SVDrawingInlineView> make(NSRect frame, bool forManualRendering);
    explicit SVDrawingInlineView(NSRect frame) : NSView(frame) {}
    ~SVDrawingInlineView() override;

    bool isFlipped() const override { return true; }

    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(const std::shared_ptr<SVAttachment>& attachment);
    std::shared_ptr<CALayer> imageLayer() const { return _imageLayer; }
    // The loading pie while it is shown (it leaves its superlayer when its progress ends).
    std::shared_ptr<SVLoadingPieLayer> loadingProgressLayer() const;
    std::shared_ptr<SVSelectorDelayer> ziravazImageUpdateDelayer() const { return _delayer; }
    bool isLoading() const { return static_cast<bool>(_imageLoadingCancelBlock); }
    std::optional<CGColor> borderColor() const { return _borderColor; }
    NSSize attachmentContentSize() const { return _attachmentContentSize; }
    void setAttachmentContentSize(NSSize size) { _attachmentContentSize = size; }
    bool thumbnailDisplay() const { return _thumbnailDisplay; }
    void setThumbnailDisplay(bool value) { _thumbnailDisplay = value; }
    bool hideLoadingProgress() const { return _hideLoadingProgress; }
    void setHideLoadingProgress(bool value) { _hideLoadingProgress = value; }
    bool isEditable() const { return _editable; }
    void setEditable(bool value) { _editable = value; }
    bool showGotoNote() const { return _showGotoNote; }
    void setShowGotoNote(bool value) { _showGotoNote = value; }
    bool isInAttachmentBrowser() const { return _isInAttachmentBrowser; }
    void setIsInAttachmentBrowser(bool value) { _isInAttachmentBrowser = value; }
    bool fullscreen() const { return _fullscreen; }
    void setFullscreen(bool value) { _fullscreen = value; }
    bool forManualRendering() const { return _forManualRendering; }
    bool needsToUpdateImage() const { return _needsToUpdateImage; }

    bool hasImage() const;
    std::optional<CGColor> drawingBackgroundColor() const;
    bool shouldUseLightDrawingBackground() const;
    // The part of the drawing's canvas shown, in drawing coordinates.
    NSRect boundsForDisplay() const;
    NSRect imageFrame() const;
    std::optional<SVDrawingZiravazImage> ziravazImage() const;
    std::shared_ptr<NSImage> attachmentImage() const;
    bool isReadyToPresent() const { return !loadingProgressLayer(); }
    bool isAttachmentEditable() const { return _editable; }
    bool isVisibleWithinScrollView() const { return true; }
    // The view's background (the placeholder grey, the light background) or none.
    std::optional<CGColor> backgroundColor() const;
    // The duration of the last animated replacement of a shown picture (0: set at once).
    double lastReplacementAnimationDuration() const { return _lastReplacementAnimationDuration; }

    void attachmentZiravazImagesDidUpdate();
    void attachmentZiravazDidStart(const std::shared_ptr<NSProgress>& progress);
    void delayedZiravazImageChanged();
    void updateImageWithAnimation(bool animated);
    void updateLayerImage(const std::shared_ptr<NSImage>& image, bool animated);
    void observeZiravazGenerationProgress(const std::shared_ptr<NSProgress>& progress);
    void updateBorderWidth();
    void animateImageArrivalWithAnimationDuration(double duration);

    void didScrollIntoVisibleRange();
    void didScrollOutOfVisibleRange();
    bool cancelDidScrollIntoVisibleRange();

    void setFrame(NSRect frame) override;
    void updateLayer() override;
    bool wantsUpdateLayer() const override { return true; }
    void viewDidChangeEffectiveAppearance();
    void viewDidChangeBackingProperties();

private:
    void commonInit(bool forManualRendering);
    void setBackground(std::optional<CGColor> color);
    void stopObserving();
    CGFloat backingScaleFactor() const;
    int16_t appearanceType() const;

    std::shared_ptr<SVAttachment> _attachment;
    std::shared_ptr<CALayer> _imageLayer;
    std::weak_ptr<SVLoadingPieLayer> _loadingProgressLayer;
    std::shared_ptr<SVSelectorDelayer> _delayer;
    std::function<void()> _imageLoadingCancelBlock;
    std::optional<CGColor> _borderColor;
    NSSize _attachmentContentSize{};
    bool _thumbnailDisplay = false;
    bool _hideLoadingProgress = false;
    bool _editable = false;
    bool _showGotoNote = false;
    bool _isInAttachmentBrowser = false;
    bool _fullscreen = false;
    bool _forManualRendering = false;
    bool _needsToUpdateImage = false;
    bool _observing = false;
    double _lastReplacementAnimationDuration = 0;
};

class SVDrawingInlineAttachmentView : public SVAttachmentView,
                                      public SVAttachmentViewDrawingBounds,
                                      public SVInlineDrawingDataView,
                                      public SVAttachmentViewStateDescribing {
public:
    static std::shared_ptr<SVDrawingInlineAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVDrawingInlineAttachmentView>(NSRect{}, textAttachment, forManualRendering);
    }
    using SVAttachmentView::SVAttachmentView;
    ~SVDrawingInlineAttachmentView() override;

    std::shared_ptr<SVDrawingInlineView> drawingInlineView() const { return _drawingInlineView; }
    NSRect boundsForDisplay() const override;

    void sharedInit(bool showsSmallImages) override;
    void setAttachment(std::shared_ptr<SVAttachment> attachment) override;
    void setFrame(NSRect frame) override;
    void didChangeSize() override;
    void didTapAttachment(const id& sender) override;
    void didScrollIntoVisibleRange() override;
    void didScrollOutOfVisibleRange() override;
    bool cancelDidScrollIntoVisibleRange() override;
    bool shouldAddPanGesture() const { return true; }
    // A double click goes on to the note's text view, which opens the drawing's picture.
    bool shouldOpenAttachmentOnDoubleClick() const override { return false; }
    // New drawing data from the store: the picture follows once its previews change.
    void drawingDataDidChange(const NSData& drawingData) override;

    std::string attachmentViewState() const override;

private:
    std::shared_ptr<SVDrawingInlineView> _drawingInlineView;
    bool _observing = false;
};
