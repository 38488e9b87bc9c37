/*
 * Fills the attachment cards with text and a picture and works out their size. Setting an
 * attachment copies its title, subtitle and picture into the card, and the accessibility value is
 * built from those copies. A later change to the attachment therefore shows only once the content
 * is taken again, while fittingSize asks about the attachment on each call.
 */
#include "attachments/SVAttachmentBrickViews.h"

#include "appkit/NSImage.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_ui/SVMZoomController.h"

void SVAttachmentBrickViewBase::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    _attachment = std::move(attachment);
    takeContentFromAttachment();
}

void SVAttachmentBrickViewBase::takeContentFromAttachment() {
    // Cleared first, so that a null attachment leaves an empty card rather than the previous one's
    // content.
    _title.clear();
    _subtitle.clear();
    _thumbnail = nullptr;
    if (!_attachment)
        return;
    // An empty title counts as absent, so the fallbacks below still apply.
    if (auto title = _attachment->userTitle(); title && !title->empty())
        _title = *title;
    else if (auto stored = _attachment->title(); stored && !stored->empty())
        _title = *stored;
    // An untitled link shows its address as both title and subtitle; an untitled file a.pdf shows
    // that name above its type.
    if (_attachment->isURL()) {
        _subtitle = _attachment->urlString().value_or("");
        if (_title.empty())
            _title = _subtitle;
    } else if (auto url = _attachment->mediaURL()) {
        if (_title.empty())
            _title = url->lastPathComponent();
        _subtitle = _attachment->typeUTI();
    }
    if (_title.empty())
        _title = NSLocalizedString("Attachment");
    _thumbnail = SVGenericBrickThumbnail(_attachment);
}

std::string SVAttachmentBrickViewBase::accessibilityValueDescription() const {
    return _subtitle.empty() ? _title : _title + ", " + _subtitle;
}

std::string SVAttachmentBrickViewBase::typeDescriptionForAccessibility() const {
    if (_attachment && _attachment->isURL())
        return NSLocalizedString("link");
    return NSLocalizedString("file");
}

std::shared_ptr<SVAttachmentBrickViewLP> SVAttachmentBrickViewLP::makeWithType(int type) {
    auto view = std::make_shared<SVAttachmentBrickViewLP>(NSZeroRect);
    view->_type = type;
    return view;
}

NSSize SVAttachmentBrickViewLP::fittingSize() const {
    return SVAttachmentBrickSizeWithSize(
        SVAttachmentMaximumBrickSizeForAttachment(attachment(), SVAttachmentBrickSize::Small));
}

NSSize SVAttachmentBrickViewV2::fittingSize() const {
    const NSSize size = SVAttachmentBrickSizeWithSize(
        _forceDefaultBrickSize
            ? SVAttachmentBrickSize::Small
            : SVAttachmentMaximumBrickSizeForAttachment(attachment(), SVAttachmentBrickSize::Small));
    // Zoom applies after the brick size is chosen: 100 by 50 at factor 1.5 gives 150 by 75.
    return NSMakeSize(size.width * _zoomFactor, size.height * _zoomFactor);
}

void SVAttachmentBrickViewV2::hostViewDidZoom(const std::shared_ptr<SVMZoomController>& controller) {
    // Without a controller the card returns to its unzoomed size.
    _zoomFactor = controller ? controller->zoomFactor() : 1;
}
