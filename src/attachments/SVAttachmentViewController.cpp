/*
 * Makes the controller of an attachment view and, on demand, the view itself from its text
 * attachment. Both attachments are held weakly, so loadView and textAttachment lock them at each
 * use and must cope with their being gone. The nib and coder entries return null after reporting
 * the assertion, so callers of those two must expect no controller.
 */
#include "attachments/SVAttachmentViewController.h"

#include "velloe_shared/SVAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVTextAttachment.h"

SVAttachmentViewController::SVAttachmentViewController(
    const std::shared_ptr<SVTextAttachment>& textAttachment, bool forManualRendering)
    : _forManualRendering(forManualRendering), _textAttachment(textAttachment) {
    // Taken once: a later setTextAttachment leaves this store attachment as it is.
    if (textAttachment)
        _attachment = textAttachment->attachment();
}

std::shared_ptr<SVAttachmentViewController>
SVAttachmentViewController::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                 bool forManualRendering,
                                 const std::shared_ptr<NSLayoutManager>& layoutManager) {
    (void)layoutManager;
    // The cast gives null for a text attachment of another class; the controller is still made,
    // but holds neither attachment.
    return std::make_shared<SVAttachmentViewController>(
        std::dynamic_pointer_cast<SVTextAttachment>(textAttachment), forManualRendering);
}

std::shared_ptr<SVAttachmentViewController>
SVAttachmentViewController::makeWithNibName(const std::string& nibName) {
    (void)nibName;
    handleFailedAssertWithConditionMessage(
        "NO", __PRETTY_FUNCTION__, true, false,
        "SVAttachmentViewController should never be initialized from nib.");
    return nullptr;
}

std::shared_ptr<SVAttachmentViewController> SVAttachmentViewController::makeWithCoder() {
    handleFailedAssertWithConditionMessage("NO", __PRETTY_FUNCTION__, true, false,
                                           "SVAttachmentViewController should never be archived.");
    return nullptr;
}

std::shared_ptr<SVTextAttachment> SVAttachmentViewController::textAttachment() {
    auto textAttachment = _textAttachment.lock();
    if (textAttachment)
        return textAttachment;
    // Asks only for a view that is already loaded, so this lookup does not start loadView.
    if (auto view = std::dynamic_pointer_cast<SVBaseAttachmentView>(viewIfLoaded())) {
        textAttachment = view->textAttachment();
        _textAttachment = textAttachment;
    }
    return textAttachment;
}

void SVAttachmentViewController::loadView() {
    auto textAttachment = _textAttachment.lock();
    // With the text attachment gone there is nothing to make a view from, and no view is set.
    if (!textAttachment)
        return;
    setView(_forManualRendering ? textAttachment->newlyCreatedViewForManualRendering()
                                : textAttachment->newlyCreatedView());
}
