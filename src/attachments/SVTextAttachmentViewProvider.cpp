/*
 * Loads the view by asking the attachment for this provider's layout manager; an attachment of
 * another class gets a null view.
 */
#include "attachments/SVTextAttachmentViewProvider.h"

#include "attachments/SVTextAttachmentKind.h"
#include "velloe_ui/SVAbstractTextAttachment.h"

void SVTextAttachmentViewProvider::loadView() {
    auto textAttachment = std::dynamic_pointer_cast<SVAbstractTextAttachment>(this->textAttachment());
    setView(textAttachment ? viewForLayoutManager(*textAttachment, layoutManager()) : nullptr);
}
