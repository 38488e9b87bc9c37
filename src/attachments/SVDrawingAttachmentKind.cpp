#include "attachments/SVDrawingAttachmentKind.h"

#include <algorithm>
#include <cmath>

#include "appkit/NSView.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVDrawingInlineAttachmentView.h"
#include "attachments/SVImageAttachmentKind.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

SVAttachmentKind<SVDrawingTextAttachment> SVDrawingAttachmentKind() {
    SVAttachmentKind<SVDrawingTextAttachment> kind;
    kind.name = "attachments.SVDrawingTextAttachment";
    kind.viewClassName = SVDrawingInlineAttachmentViewClassName;
    kind.viewClass =
        SVAttachmentViewClass::of<SVDrawingInlineAttachmentView>(SVDrawingInlineAttachmentViewClassName);
    kind.sizeForTextContainer = [](SVDrawingTextAttachment& textAttachment,
                                   const std::shared_ptr<NSTextContainer>& container) {
        return SVDrawingAttachmentSize(textAttachment, container);
    };
    return kind;
}

const SVAttachmentKindRegistration drawingKindRegistration{SVDrawingAttachmentKind()};

} // namespace

NSSize SVDrawingAttachmentSize(SVTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container) {
    const CGFloat width = textAttachment.availableWidthForTextContainer(container);
    NSSize reference{};
    if (SVAttachmentLayoutManagerOfContainer(container)) {
        if (auto bounds = std::dynamic_pointer_cast<SVAttachmentViewDrawingBounds>(
                SVAttachmentViewInContainer(textAttachment, container))) {
            reference = bounds->boundsForDisplay().size;
        }
    } else if (auto attachment = textAttachment.attachment()) {
        // Outside the system's layout manager: the drawing itself tells its proportions.
        auto model = attachment->drawingModel();
        if (auto drawing = model ? model->drawing() : nullptr) {
            reference = NSMakeSize(std::max(drawing->fullBounds().size.width, drawing->bounds().size.width),
                                   drawing->bounds().size.height);
        }
    }
    // Dividing by a zero (or unusable) reference width gives no finite height; such a drawing
    // takes the framework's size until its drawing or view can tell its proportions.
    const bool usableWidth = std::isfinite(reference.width) && reference.width > 0;
    if (!usableWidth || !std::isfinite(reference.height) || reference.height < 0) {
        return textAttachment.classAttachmentSizeForTextContainer(container);
    }
    // Bounds come from the store, which synced data fills: held to the limits images keep.
    return SVAttachmentBoundedSize(NSMakeSize(width, reference.height * width / reference.width));
}
