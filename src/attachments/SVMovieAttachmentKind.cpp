/*
 * Describes how movies in note text are displayed, with their own view class and the size rule of
 * images, and hands that description over while the program initialises its static objects.
 */
#include "attachments/SVMovieAttachmentKind.h"

#include "attachments/SVAttachmentKind.h"
#include "attachments/SVImageAttachmentKind.h"
#include "attachments/SVMovieAttachmentView.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

SVAttachmentKind<SVMovieTextAttachment> SVMovieAttachmentKind() {
    SVAttachmentKind<SVMovieTextAttachment> kind;
    kind.name = "attachments.SVMovieTextAttachment";
    kind.viewClassName = SVMovieAttachmentViewClassName;
    kind.viewClass = SVAttachmentViewClass::of<SVMovieAttachmentView>(SVMovieAttachmentViewClassName);
    kind.sizeForTextContainer = [](SVMovieTextAttachment& textAttachment,
                                   const std::shared_ptr<NSTextContainer>& container) {
        return SVImageAttachmentSize(textAttachment, container);
    };
    return kind;
}

// Nothing refers to this object by name: constructing it is its whole use.
const SVAttachmentKindRegistration movieKindRegistration{SVMovieAttachmentKind()};

} // namespace
