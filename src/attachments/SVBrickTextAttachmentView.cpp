/*
 * Shows an attachment as a card by hosting one brick view, modern or legacy, and giving itself
 * that brick's size. sharedInit makes one of the two, according to the link presentation setting
 * at that moment, and later calls forward attachment, title, highlight and zoom changes to it.
 * Changing the attachment or refreshing its content ends in followBrickSize, because either can
 * alter the brick's fitting size. The size given to text layout is worked out apart from the
 * frame, by cardSize, which also limits the width to the container.
 */
#include "attachments/SVBrickTextAttachmentView.h"

#include <algorithm>
#include <fmt/format.h>

#include "appkit/text/NSTextContainer.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/SVMZoomController.h"

// Chosen by the setting as it is now, not by which brick exists. If the setting has changed since
// sharedInit the result is null, so callers must check it.
std::shared_ptr<NSView> SVBrickTextAttachmentView::brickView() const {
    if (SVInternalSettingsIsLinkPresentationEnabled())
        return _brickViewModern;
    return _brickViewLegacy;
}

namespace {
NSSize cardSize(NSSize fitting, const std::shared_ptr<NSTextContainer>& container) {
    if (!container || container->containerSize().width <= 0)
        return NSZeroSize;
    // The padding lies on both sides: a container 300 wide with padding 5 leaves 290, so a 320 x
    // 72 card becomes 290 x 72. In a container 600 wide it stays 320 x 72. The height is not
    // adapted to a narrower width.
    const CGFloat available = container->containerSize().width - 2 * container->lineFragmentPadding();
    return NSMakeSize(std::min(available, fitting.width), fitting.height);
}
} // namespace

NSSize
SVBrickTextAttachmentView::attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    auto brick = brickView();
    return cardSize(brick ? brick->fittingSize() : NSZeroSize, container);
}

NSSize
SVBrickTextAttachmentView::cardSizeForTextContainer(const std::shared_ptr<SVAttachment>& attachment,
                                                    const std::shared_ptr<NSTextContainer>& container) {
    // Needs no view: the size class comes from the model, then goes through the same width limit
    // as the size of a live view.
    return cardSize(SVAttachmentBrickSizeWithSize(
                        SVAttachmentMaximumBrickSizeForAttachment(attachment, SVAttachmentBrickSize::Small)),
                    container);
}

void SVBrickTextAttachmentView::sharedInit(bool showsSmallImages) {
    SVAttachmentView::sharedInit(showsSmallImages);
    std::shared_ptr<NSView> brick;
    if (SVInternalSettingsIsLinkPresentationEnabled()) {
        _brickViewModern = SVAttachmentBrickViewLP::makeWithType(2);
        brick = _brickViewModern;
    } else {
        _brickViewLegacy = std::make_shared<SVAttachmentBrickViewV2>(NSZeroRect);
        // The legacy brick gets its rendering mode and size rule before it is added as a subview
        // and before didChangeAttachment hands it an attachment.
        _brickViewLegacy->setForManualRendering(forManualRendering());
        _brickViewLegacy->setForceDefaultBrickSize(showsSmallImages);
        brick = _brickViewLegacy;
    }
    // Keeps AppKit from turning the autoresizing mask into constraints; followBrickSize sets the
    // frame itself.
    brick->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(brick);
}

void SVBrickTextAttachmentView::setupConstraints() {
    followBrickSize();
}

void SVBrickTextAttachmentView::followBrickSize() {
    auto brick = brickView();
    // After a change of the setting brickView gives null, so this falls back to the brick that was
    // made and the frame still follows it.
    if (!brick)
        brick = _brickViewModern ? std::static_pointer_cast<NSView>(_brickViewModern) : _brickViewLegacy;
    if (!brick)
        return;
    const NSSize size = brick->fittingSize();
    brick->setFrame(NSMakeRect(0, 0, size.width, size.height));
    // This frame takes the full fitting size; the container's width limit is applied only in the
    // size reported to layout.
    setFrameSize(size);
}

void SVBrickTextAttachmentView::setInsideScrapleaf(bool inside) {
    if (_brickViewModern)
        _brickViewModern->setInsideScrapleaf(inside);
}

void SVBrickTextAttachmentView::requestAttachmentContentUpdate() {
    // Both pointers are tested instead of the setting, so the existing brick is refreshed even
    // after the setting has changed.
    if (_brickViewLegacy)
        _brickViewLegacy->updateContentFromAttachment();
    if (_brickViewModern)
        _brickViewModern->reloadData();
    updateCornerRadius();
    // Last, because the new content may have changed the fitting size.
    followBrickSize();
}

void SVBrickTextAttachmentView::didChangeAttachment() {
    if (SVInternalSettingsIsLinkPresentationEnabled()) {
        if (_brickViewModern)
            _brickViewModern->setAttachment(attachment());
    } else if (_brickViewLegacy) {
        _brickViewLegacy->setAttachment(attachment());
        auto attachment = this->attachment();
        auto note = attachment ? attachment->note() : nullptr;
        // Worked out anew for each attachment, since the next one may belong to a note with
        // another view type. Without an attachment or a note the default size is not forced.
        _brickViewLegacy->setForceDefaultBrickSize(note &&
                                                   note->attachmentViewType() == SVAttachmentViewTypeSmall);
    }
    // The brick already has the new attachment when the base class handles the change; the corner
    // radius and size are brought up to date after both.
    SVAttachmentView::didChangeAttachment();
    updateCornerRadius();
    followBrickSize();
}

void SVBrickTextAttachmentView::didChangeAttachmentTitle() {
    // The legacy brick reloads all its content and is measured again, while the modern one updates
    // only its title and this view's frame is left alone.
    if (!SVInternalSettingsIsLinkPresentationEnabled())
        requestAttachmentContentUpdate();
    else if (_brickViewModern)
        _brickViewModern->updateTitle();
}

void SVBrickTextAttachmentView::setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    SVAttachmentView::setHighlightPatternRegex(regex);
    if (_brickViewModern)
        _brickViewModern->setHighlightPatternRegex(regex);
    if (_brickViewLegacy)
        _brickViewLegacy->setHighlightPatternRegex(regex);
}

void SVBrickTextAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    // The base class keeps its part in either case; the colour is passed on to the modern brick
    // only, unlike the pattern above, which goes to both kinds.
    SVAttachmentView::setHighlightColor(color);
    if (_brickViewModern)
        _brickViewModern->setHighlightColor(color);
}

void SVBrickTextAttachmentView::prepareForPrinting() {
    if (_brickViewLegacy)
        _brickViewLegacy->prepareForPrinting();
}

void SVBrickTextAttachmentView::setZoomController(const std::shared_ptr<SVMZoomController>& controller) {
    // Setting the same controller again does nothing, which spares the brick another zoom pass and
    // measurement.
    if (controller == _zoomController)
        return;
    // Must be stored before hostViewDidZoom is called below, which asserts that the controller it
    // gets is the stored one.
    _zoomController = controller;
    if (_brickViewLegacy)
        _brickViewLegacy->setZoomController(controller);
    hostViewDidZoom(controller);
}

void SVBrickTextAttachmentView::hostViewDidZoom(const std::shared_ptr<SVMZoomController>& controller) {
    SVAssert(controller == _zoomController, "zoomController is different from the textView's zoomController");
    if (_brickViewLegacy) {
        _brickViewLegacy->hostViewDidZoom(controller);
        // Zooming can change the legacy brick's fitting size, so the frame is taken from it again.
        followBrickSize();
    }
}

std::string SVBrickTextAttachmentView::accessibilityValueDescription() const {
    // A null brick stays null through the cast, and the description is then an empty string.
    auto brick = std::dynamic_pointer_cast<SVAttachmentBrickViewBase>(brickView());
    return brick ? brick->accessibilityValueDescription() : std::string();
}

std::string SVBrickTextAttachmentView::svaxTypeDescription() const {
    auto brick = std::dynamic_pointer_cast<SVAttachmentBrickViewBase>(brickView());
    return brick ? brick->typeDescriptionForAccessibility() : std::string();
}

std::string SVBrickTextAttachmentView::attachmentViewState() const {
    auto brick = std::dynamic_pointer_cast<SVAttachmentBrickViewBase>(brickView());
    if (!brick)
        return "card not made (the link presentation setting changed)";
    // The title stands in quotes and the subtitle follows after a space: title Plan and subtitle
    // Notes give card "Plan" Notes. An empty subtitle adds nothing, not even the space.
    return fmt::format("card \"{}\"{}", brick->title(),
                       brick->subtitle().empty() ? "" : " " + brick->subtitle());
}

void SVBrickTextAttachmentView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    SVAttachmentView::standin_viewTreeDumpAttributes(attributes);
    // Added after the base class's attributes, so those keep their places in the list.
    attributes.push_back(attachmentViewState());
}
