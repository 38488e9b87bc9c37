#pragma once
// A PDF attachment shown as its first page: the layer's contents are the page rendered at the
// view's pixel width. Renders run on one shared serial queue, so that one page of all PDF views
// of the process is rendered at a time; a render still running after 0.3 s shows a spinner, and
// a page that arrives after the spinner fades in. A view rendered manually (printing) renders at
// once, 1536 pixels wide. The rendered page goes to the attachment's image cache, so a view that
// scrolls back, or a new view of the same attachment, shows it again without a render.
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewState.h"
#include "attachments/SVPDFAttachmentKind.h"
#include "foundation/NSOperationQueue.h"
#include <memory>
#include <mutex>
#include <optional>

class CGPDFDocument;
class CGPDFPage;
class NSImage;
class NSProgressIndicator;
class SVPDFAttachmentView;
class SVSelectorDelayer;

class SVPDFAttachmentRenderOperation : public NSOperation {
public:
    explicit SVPDFAttachmentRenderOperation(const std::shared_ptr<SVPDFAttachmentView>& view);

    std::shared_ptr<SVPDFAttachmentView> view() const { return _view.lock(); }
    NSSize size() const;
    void setSize(NSSize size);
    double scale() const { return _scale; }

    void main() override;
    // The synchronous render for printing: 1536 pixels wide, the view's aspect ratio.
    std::shared_ptr<NSImage> generateImageForPrinting();

    // The page renderer: page P at scale s into a bitmap of ⌊w·s⌋ × ⌊h·s⌋ pixels on white, the
    // crop box stretched onto it (each axis on its own). The image's size is in pixels. nullptr
    // without a page, a colour space, or a bitmap of that size.
    static std::shared_ptr<NSImage> renderedImageForPage(const std::shared_ptr<CGPDFPage>& page, double scale,
                                                         NSSize size, bool hasColorSpace);
    static constexpr double printWidth = 1536.0;

private:
    std::weak_ptr<SVPDFAttachmentView> _view;
    mutable std::mutex _sizeMutex;
    NSSize _size{};
    double _scale = 1.0;
    bool _hasColorSpace = false;
};

class SVPDFAttachmentView : public SVAttachmentView,
                            public SVAttachmentViewPDFPage,
                            public SVAttachmentViewStateDescribing {
public:
    static std::shared_ptr<SVPDFAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        auto view = std::make_shared<SVPDFAttachmentView>(NSMakeRect(0, 0, 300, 100));
        view->initWithTextAttachment(textAttachment, forManualRendering);
        view->setWantsLayer(true);
        return view;
    }
    using SVAttachmentView::SVAttachmentView;
    ~SVPDFAttachmentView() override;

    // The shared queue: "com.corvane.velloe.PDF-rendering-queue", one operation at a time.
    static std::shared_ptr<NSOperationQueue> renderingQueue();

    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image);
    std::shared_ptr<SVPDFAttachmentRenderOperation> renderOperation() const {
        return _renderOperation.lock();
    }
    bool isRendering() const { return _rendering; }
    void setRendering(bool rendering);
    std::shared_ptr<NSProgressIndicator> progressView() const { return _progressView; }
    bool isManaullyGeneratingImage() const { return _isManaullyGeneratingImage; }

    // Page 1 of the media file (opened on first need; nil when the file is no readable PDF).
    std::shared_ptr<CGPDFPage> page();
    void cleanupPDFDocument();
    std::optional<NSRect> pageCropBox() const override;

    void setAttachment(std::shared_ptr<SVAttachment> attachment) override;
    void startImageRenderIfNeeded();
    bool cancelRenderingIfPossible();
    void didChangeMedia() override;
    void didScrollIntoVisibleRange() override;
    void didScrollOutOfVisibleRange() override;
    bool cancelDidScrollIntoVisibleRange() override;
    void viewDidMoveToWindow() override;
    void setHighlightColor(std::shared_ptr<NSColor> color) override;
    void setFrameSize(NSSize size) override;
    void viewDidChangeBackingProperties();
    void prepareForPrinting() override;
    std::string accessibilityHelp() const override;
    std::string svaxTypeDescription() const;

    void startProgress();
    void stopProgress();
    void updateLayerContentsWithFade(bool fade);
    void setupBorderForLayer(CALayer& layer);

    std::string attachmentViewState() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    mutable std::mutex _documentMutex;
    std::shared_ptr<CGPDFDocument> _pdf;
    std::shared_ptr<CGPDFPage> _page;
    std::shared_ptr<NSImage> _image;
    std::weak_ptr<SVPDFAttachmentRenderOperation> _renderOperation;
    bool _rendering = false;
    std::shared_ptr<NSProgressIndicator> _progressView;
    std::shared_ptr<SVSelectorDelayer> _startProgressSelectorDelayer;
    bool _isManaullyGeneratingImage = false;
};
