/*
 * Registers the gallery attachment kind during static initialization, with two view classes: the
 * full gallery and a card. useBrickView picks the form for a text attachment; the kind carries
 * that rule as a callback, and SVGalleryAttachmentSize applies it when asked for a size directly.
 * The gallery form is measured by the class-level size function kept in the view class's traits,
 * which gallerySize fetches back from the registry by name.
 */
#include "attachments/SVGalleryAttachmentKind.h"

#include "attachments/SVAttachmentKind.h"
#include "attachments/SVBrickTextAttachmentView.h"
#include "attachments/SVMGalleryAttachmentView.h"
#include "velloe_shared/SVNote.h"
#include "velloe_ui/SVTextAttachment.h"

// A gallery shown as a card (small-images notes) has a view class of its own.
class SVBrickGalleryAttachmentView : public SVBrickTextAttachmentView {
public:
    static std::shared_ptr<SVBrickGalleryAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVBrickGalleryAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                                      forManualRendering);
    }
    using SVBrickTextAttachmentView::SVBrickTextAttachmentView;
};

namespace {

// The gallery form's size: the view class's own answer, else the framework's.
NSSize gallerySize(SVGalleryTextAttachment& textAttachment,
                   const std::shared_ptr<NSTextContainer>& container) {
    // Looked up by name on each call, so the answer follows what is registered for the class, not
    // the kind object built below.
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
    kind.viewClass = SVAttachmentViewClass::of<SVMGalleryAttachmentView>(SVMGalleryAttachmentViewClassName);
    kind.viewClassTraits.sizeOfViewForAttachment = SVMGalleryAttachmentView::sizeOfViewForAttachment;
    kind.brickViewClassName = SVBrickGalleryAttachmentViewClassName;
    kind.usesBrickView = [](SVGalleryTextAttachment& textAttachment) { return useBrickView(textAttachment); };
    // This function measures the gallery form without checking the card rule; usesBrickView
    // carries that choice separately.
    kind.sizeForTextContainer = gallerySize;
    return kind;
}

// The kind, with the card's view class beside its own.
const bool registered = [] {
    // The class-name strings are inline variables defined earlier in this translation unit, so
    // they are already constructed when this initializer runs.
    auto kind = SVGalleryAttachmentKind();
    SVAttachmentKindInstallation installation{kind.additions(), {}, {}};
    installation.viewClasses.emplace_back(kind.viewClass, kind.viewClassTraits);
    // The card class has empty traits and so offers no class-level size; SVGalleryAttachmentSize
    // measures cards with SVBrickModeAttachmentSize instead.
    installation.viewClasses.emplace_back(
        SVAttachmentViewClass::of<SVBrickGalleryAttachmentView>(SVBrickGalleryAttachmentViewClassName),
        SVAttachmentViewClassTraits{});
    SVRegisterAttachmentKind(std::move(installation));
    return true;
}();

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
