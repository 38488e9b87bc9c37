#pragma once
// The attachment character of a store attachment, as the editor inserts it into note text: one
// U+FFFC carrying a text attachment of the attachment's kind (which the text storage mirrors
// into the note's text as the attachment's model value).
#include "foundation/NSAttributedString.h"
#include <memory>
#include <vector>

class SVAttachment;

NSAttributedString SVEditorAttachmentString(const std::shared_ptr<SVAttachment>& attachment);
NSAttributedString SVEditorAttachmentsString(const std::vector<std::shared_ptr<SVAttachment>>& attachments);
