#pragma once
// An image attachment in note text. The image is drawn by one sublayer (the image layer); until
// it is there the view shows a placeholder: a faint grey background, a hairline border and, when
// the view is wider than 200 points, a centred "Loading…" label. Loading follows the visible
// range: scrolling out cancels a load that has shown nothing and drops the image; scrolling back
// loads again. In a small-images note the view shows a square thumbnail centred in its content
// size. Base of the movie view, which draws a play button over the poster.
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewState.h"
#include <functional>
#include <memory>

class CALayer;
class NSImage;
class NSTextField;

class SVImageAttachmentView : public SVAttachmentView, public SVAttachmentViewStateDescribing {
public:
    static std::shared_ptr<SVImageAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVImageAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                               forManualRendering);
    }
    using SVAttachmentView::SVAttachmentView;

    // ---- Fields ----
    std::shared_ptr<CALayer> imageLayer() const { return _imageLayer; }
    std::shared_ptr<NSImage> image() const { return _image.lock(); }
    bool isLoading() const { return static_cast<bool>(_imageLoadingCancelBlock); }
    std::shared_ptr<NSTextField> loadingLabel() const { return _loadingLabel; }
    bool shouldUpdateLayoutInImageDidLoad() const { return _shouldUpdateLayoutInImageDidLoad; }
    bool shouldTryToReloadImageIfLoadingFails() const { return _shouldTryToReloadImageIfLoadingFails; }
    bool shouldShowLoadingText() const { return _shouldShowLoadingText; }

    bool isThumbnailView() const;
    std::string imageContentsGravity() const;
    NSSize imageSize() const { return bounds().size; }
    NSRect imageFrame() const;
    NSRect frameForContent() const override;
    bool isAttachmentEditable() const { return true; }
    bool shouldIncludeAttachmentTitleInAXLabel() const { return true; }

    // ---- Hooks ----
    void sharedInit(bool showsSmallImages) override;
    void didChangeAttachment() override;
    void didChangeMedia() override;
    // The store's preview images of the attachment changed.
    virtual void didUpdateZiravazImages();
    void didScrollIntoVisibleRange() override;
    void didScrollOutOfVisibleRange() override;
    bool cancelDidScrollIntoVisibleRange() override;
    void setFrame(NSRect frame) override;
    void setFrameSize(NSSize size) override;
    void setHighlightColor(std::shared_ptr<NSColor> color) override;
    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void prepareForPrinting() override;
    std::string accessibilityHelp() const override;
    virtual std::string svaxTypeDescription() const;

    // ---- The view's own steps ----
    void updateImageInViewIfNecessary();
    void updateImageInView(bool fade);
    void imageDidLoad(const std::shared_ptr<NSImage>& image, bool shouldFade);
    void setupImagePlaceholder();
    void setupImagePlaceholderIfNecessary();
    virtual void showLoadingText(bool show);
    bool canFitLoadingText() const;
    // Frames the label to the view: standard spacing to both edges, centred vertically.
    void layoutLoadingLabel();
    void animateImageArrival();
    virtual void updateImageSize();
    void setupBorderForLayer(CALayer& layer);

    std::string attachmentViewState() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

protected:
    // The placeholder is up (the view has a background colour).
    bool hasPlaceholderBackground() const;
    void setPlaceholderBackground(std::optional<CGColor> color);
    // Sends didChangeSize on the next turn of the main queue.
    void didChangeSizeAsynchronously();
    CGFloat backingScaleFactor() const;
    CGFloat hairlineWidth() const { return 1.0 / backingScaleFactor(); }

private:
    std::shared_ptr<CALayer> _imageLayer;
    std::weak_ptr<NSImage> _image;
    SVImageLoadCancelBlock _imageLoadingCancelBlock;
    std::shared_ptr<NSTextField> _loadingLabel;
    bool _shouldUpdateLayoutInImageDidLoad = false;
    bool _shouldTryToReloadImageIfLoadingFails = false;
    bool _shouldShowLoadingText = false;
    // Whether the load numbered `load` is the one whose result is still awaited.
    bool isAwaitingLoad(size_t load) const { return _awaitingResult && _loadsStarted == load; }
    size_t _loadsStarted = 0;
    bool _failed = false;
    // A load was started and has not delivered nor been cancelled (thumbnail fetches have no
    // cancel handle, so isLoading() does not tell).
    bool _awaitingResult = false;
};
