#pragma once
// Inline attachments (hashtags, mentions, links to notes): tokens that sit in the line like a
// character, shown by the inline view with a controller that styles it like its text.
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>

class NSTextContainer;
class SVInlineTextAttachment;

inline const std::string SVInlineAttachmentViewControllerClassName = "SVInlineAttachmentViewController";

// attachmentBoundsForTextContainer:proposedLineFragment:glyphPosition:characterIndex: the inline
// view's frame size, below the baseline by its baseline offset (the framework's bounds outside a
// layout manager that keeps attachment views).
[[nodiscard]] NSRect SVInlineAttachmentBounds(SVInlineTextAttachment& textAttachment,
                                              const std::shared_ptr<NSTextContainer>& container,
                                              NSRect proposedLineFragment, NSPoint glyphPosition,
                                              NSUInteger characterIndex);
