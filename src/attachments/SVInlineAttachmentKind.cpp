/*
 * Sizes inline attachments from their views: when layout asks for bounds, the attachment's view is
 * told the available width and then measured. The kind registered here directs that question to
 * SVInlineAttachmentBounds, and requests for a view provider to viewProviderForParentView.
 */
#include "attachments/SVInlineAttachmentKind.h"

#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVTextAttachmentKind.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"

namespace {

SVAttachmentKind<SVInlineTextAttachment> SVInlineAttachmentKind() {
    SVAttachmentKind<SVInlineTextAttachment> kind;
    kind.name = "attachments.SVInlineTextAttachment";
    kind.viewControllerClassName = SVInlineAttachmentViewControllerClassName;
    kind.boundsForTextContainer = SVInlineAttachmentBounds;
    kind.viewProviderForParentView = [](SVInlineTextAttachment& textAttachment,
                                        const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                                        const std::shared_ptr<NSLayoutManager>& layoutManager) {
        return viewProviderForParentView(textAttachment, parentView, characterIndex, layoutManager);
    };
    return kind;
}

const SVAttachmentKindRegistration inlineKindRegistration{SVInlineAttachmentKind()};

} // namespace

NSRect SVInlineAttachmentBounds(SVInlineTextAttachment& textAttachment,
                                const std::shared_ptr<NSTextContainer>& container,
                                NSRect proposedLineFragment, NSPoint glyphPosition,
                                NSUInteger characterIndex) {
    auto layoutManager = SVAttachmentLayoutManagerOfContainer(container);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    // A view can be requested only with both the layout manager and a shared pointer to the
    // attachment; otherwise the attachment's class answers.
    if (!layoutManager || !shared) {
        return textAttachment.classAttachmentBoundsForTextContainer(container, proposedLineFragment,
                                                                    glyphPosition, characterIndex);
    }
    auto view = layoutManager->viewForTextAttachment(shared, characterIndex);
    auto inlineView = std::dynamic_pointer_cast<SVInlineAttachmentView>(view);
    // The width is set before the frame is read, since the view may size itself by it. A 500-wide
    // container with a padding of 5 passes 490.
    if (inlineView)
        inlineView->setTextContainerWidth(container->size().width - 2 * container->lineFragmentPadding());
    const NSSize size = view ? view->frame().size : NSSize{};
    // A baseline 4 points above the view's bottom gives y = -4, which lines it up with the text's
    // baseline. Without a view the rectangle is empty.
    return NSMakeRect(0, inlineView ? -inlineView->baselineOffsetFromBottom() : 0, size.width, size.height);
}
