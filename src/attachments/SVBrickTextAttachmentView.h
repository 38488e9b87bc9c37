#pragma once
// The attachment view that hosts a card in note text: it makes the card that the link
// presentation setting asks for, takes the card's size, and hands content changes, highlights,
// zoom, printing and the Scrapleaf state on to it.
#include "attachments/SVAttachmentBrickViews.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewState.h"
#include "attachments/SVBrickAttachmentKind.h"
#include <memory>

class SVMZoomController;

class SVBrickTextAttachmentView : public SVAttachmentView,
                                  public SVAttachmentViewSizing,
                                  public SVAttachmentViewStateDescribing {
public:
    static std::shared_ptr<SVBrickTextAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVBrickTextAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                                   forManualRendering);
    }
    using SVAttachmentView::SVAttachmentView;

    // The card of the moment: the modern one while link presentation is on, else the older one
    // (nullptr when that one was not made).
    std::shared_ptr<NSView> brickView() const;
    std::shared_ptr<SVAttachmentBrickViewLP> brickViewModern() const { return _brickViewModern; }
    std::shared_ptr<SVAttachmentBrickViewV2> brickViewLegacy() const { return _brickViewLegacy; }
    std::shared_ptr<SVMZoomController> zoomController() const { return _zoomController; }

    NSSize attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container) override;
    // What attachmentSizeForTextContainer answers for a card of the link presentation view that
    // shows `attachment`, without making the view.
    [[nodiscard]] static NSSize cardSizeForTextContainer(const std::shared_ptr<SVAttachment>& attachment,
                                                         const std::shared_ptr<NSTextContainer>& container);
    void sharedInit(bool showsSmallImages) override;
    void setupConstraints() override;
    void setInsideScrapleaf(bool inside) override;
    void requestAttachmentContentUpdate();
    void didChangeAttachment() override;
    void didChangeAttachmentTitle();
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;
    void setHighlightColor(std::shared_ptr<NSColor> color) override;
    void prepareForPrinting() override;
    void setZoomController(const std::shared_ptr<SVMZoomController>& controller);
    void hostViewDidZoom(const std::shared_ptr<SVMZoomController>& controller);
    std::string accessibilityValueDescription() const;
    std::string svaxTypeDescription() const;
    void updateCornerRadius() {}

    std::string attachmentViewState() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    // The attachment view takes the card's size; the card sits at its leading and bottom edges.
    void followBrickSize();
    std::shared_ptr<SVAttachmentBrickViewLP> _brickViewModern;
    std::shared_ptr<SVAttachmentBrickViewV2> _brickViewLegacy;
    std::shared_ptr<SVMZoomController> _zoomController;
};
