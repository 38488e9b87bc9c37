#include "attachments/SVGalleryAttachmentKind.h"

#include "attachments/SVAttachmentKind.h"
#include "velloe_shared/SVNote.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

// The gallery form's size: the view class's own answer, else the framework's.
NSSize gallerySize(SVGalleryTextAttachment& textAttachment,
                   const std::shared_ptr<NSTextContainer>& container) {
    auto traits = SVRegisteredAttachmentViewClassTraits(SVMGalleryAttachmentViewClassName);
    if (traits.sizeOfViewForAttachment) {
        return traits.sizeOfViewForAttachment(textAttachment.attachment(),
                                              textAttachment.availableWidthForTextContainer(container));
    }
    return textAttachment.classAttachmentSizeForTextContainer(container);
}

SVAttachmentKind<SVGalleryTextAttachment> SVGalleryAttachmentKind() {
    SVAttachmentKind<SVGalleryTextAttachment> kind;
    kind.name = "attachments.SVGalleryTextAttachment";
    kind.viewClassName = SVMGalleryAttachmentViewClassName;
    kind.brickViewClassName = SVBrickGalleryAttachmentViewClassName;
    kind.usesBrickView = [](SVGalleryTextAttachment& textAttachment) { return useBrickView(textAttachment); };
    kind.sizeForTextContainer = gallerySize;
    return kind;
}

const SVAttachmentKindRegistration registration{SVGalleryAttachmentKind()};

} // namespace

bool useBrickView(SVGalleryTextAttachment& textAttachment) {
    return SVAttachmentViewTypeOfTextAttachment(textAttachment) == SVAttachmentViewTypeSmall;
}

NSSize SVGalleryAttachmentSize(SVGalleryTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container) {
    if (useBrickView(textAttachment))
        return SVBrickModeAttachmentSize(textAttachment, container);
    return gallerySize(textAttachment, container);
}
