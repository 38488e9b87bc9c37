/*
 * Describes the card kind to the attachment registry and works out how much room a card takes in a
 * text container. SVBrickAttachmentSize tries its sources in order: a view that already exists,
 * the model alone, the view for the container, and last a fixed size class. The model can stand in
 * for a view only while the card view is the class that would really be made, which
 * isMadeAsTheCardView checks.
 */
#include "attachments/SVBrickAttachmentKind.h"

#include "appkit/NSView.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVBrickTextAttachmentView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_ui/SVTextAttachment.h"
#include <typeinfo>

namespace {

SVAttachmentKind<SVBrickTextAttachment> SVBrickAttachmentKind() {
    SVAttachmentKind<SVBrickTextAttachment> kind;
    kind.name = "attachments.SVBrickTextAttachment";
    kind.viewClassName = SVBrickTextAttachmentViewClassName;
    kind.viewClass = SVAttachmentViewClass::of<SVBrickTextAttachmentView>(SVBrickTextAttachmentViewClassName);
    kind.sizeForTextContainer = [](SVBrickTextAttachment& textAttachment,
                                   const std::shared_ptr<NSTextContainer>& container) {
        return SVBrickAttachmentSize(textAttachment, container);
    };
    return kind;
}

// A namespace-scope object, constructed during static initialization, so no function here has to
// be called to register the kind.
const SVAttachmentKindRegistration brickKindRegistration{SVBrickAttachmentKind()};

// Whether the attachment's view would be the card view whose size the model gives (not another
// class registered under its name).
bool isMadeAsTheCardView(const SVTextAttachment& textAttachment) {
    // Two std::function objects cannot be compared with each other, so the type of the stored
    // maker is compared instead. The type_info lives as long as the program, so the reference
    // outlasts the temporary class description it is read from.
    static const std::type_info& cardView =
        SVAttachmentViewClass::of<SVBrickTextAttachmentView>(SVBrickTextAttachmentViewClassName)
            .make.target_type();
    return textAttachment.attachmentViewClass().make.target_type() == cardView;
}

} // namespace

NSSize SVBrickAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container) {
    auto layoutManager = SVAttachmentLayoutManagerOfContainer(container);
    if (layoutManager && SVInternalSettingsIsLinkPresentationEnabled()) {
        // The card view answers the size of its card, which follows from the model alone: laying
        // a note out makes no view for every card in it, only for those that are shown.
        if (auto sizing = std::dynamic_pointer_cast<SVAttachmentViewSizing>(
                layoutManager->existingViewForTextAttachment(
                    textAttachment.self<SVAbstractTextAttachment>()))) {
            return sizing->attachmentSizeForTextContainer(container);
        }
        // An attachment with an empty view identifier, or one whose view would be of another
        // class, goes on to the view lookup below.
        if (!textAttachment.viewIdentifier().empty() && isMadeAsTheCardView(textAttachment))
            return SVBrickTextAttachmentView::cardSizeForTextContainer(textAttachment.attachment(),
                                                                       container);
    }
    // Reached without a layout manager, with link presentation off, or when neither source above
    // applied. A view that does not adopt SVAttachmentViewSizing gives a null cast and falls
    // through to the fixed sizes.
    if (auto sizing = std::dynamic_pointer_cast<SVAttachmentViewSizing>(
            SVAttachmentViewInContainer(textAttachment, container))) {
        return sizing->attachmentSizeForTextContainer(container);
    }
    // Checked before the attachment's content, so a link with a preview image still gets 320 x 72
    // in a small-images note, not 320 x 246.
    if (SVAttachmentViewTypeOfTextAttachment(textAttachment) == SVAttachmentViewTypeSmall) {
        return SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small);
    }
    return SVAttachmentBrickSizeWithSize(
        SVAttachmentMaximumBrickSizeForAttachment(textAttachment.attachment(), SVAttachmentBrickSize::Small));
}

NSSize SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize size) {
    switch (size) {
    case SVAttachmentBrickSize::Compact:
        return NSMakeSize(240, 52);
    case SVAttachmentBrickSize::Small:
        return NSMakeSize(320, 72);
    case SVAttachmentBrickSize::Large:
        return NSMakeSize(320, 246);
    }
    // Reached only for a value outside the enumerators, which a cast can produce; it gets the
    // Small size.
    return NSMakeSize(320, 72);
}

SVAttachmentBrickSize
SVAttachmentMaximumBrickSizeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          SVAttachmentBrickSize defaultSize) {
    if (!attachment)
        return defaultSize;
    // A link or map card shows its preview image when it has one.
    if ((attachment->isURL() || attachment->isMap()) && attachment->hasZiravazImages())
        return SVAttachmentBrickSize::Large;
    // Both callers pass Small, so a link without a preview image takes 320 x 72.
    return defaultSize;
}
