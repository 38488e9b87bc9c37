/*
 * Connects text attachments to the layout manager that keeps their views. A static registration
 * hands the view provider and placement functions to the attachment kind machinery; the functions
 * then pass each request on to the attachment layout manager. Lookups return nullptr when that
 * manager is missing or the attachment has no shared owner, whereas placement still goes ahead and
 * only leaves out the manager's notifications. Placement also turns the attachment's margins and
 * the paragraph's direction into the final frame.
 */
#include "attachments/SVTextAttachmentKind.h"

#include "appkit/NSView.h"
#include "appkit/text/NSLayoutManager.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

SVAttachmentKind<SVTextAttachment> SVTextAttachmentKind() {
    SVAttachmentKind<SVTextAttachment> kind;
    kind.name = "attachments.SVTextAttachment";
    // The lambda adapts the parameter: the free function takes the abstract attachment type, the
    // kind passes an SVTextAttachment. placeView already takes that type and is stored directly.
    kind.viewProviderForParentView = [](SVTextAttachment& textAttachment,
                                        const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                                        const std::shared_ptr<NSLayoutManager>& layoutManager) {
        return viewProviderForParentView(textAttachment, parentView, characterIndex, layoutManager);
    };
    kind.placeView = placeView;
    return kind;
}

// Constructed during static initialization, so the kind is registered without any explicit call;
// the object exists only for that effect.
const SVAttachmentKindRegistration textKindRegistration{SVTextAttachmentKind()};

} // namespace

std::shared_ptr<NSViewController> newlyCreatedViewControllerForManualRendering(
    SVAbstractTextAttachment& textAttachment, bool forManualRendering,
    const std::shared_ptr<NSLayoutManager>& layoutManager, NSUInteger initialCharacterIndex) {
    // The attachment chooses the controller class. An empty class means it has no view controller,
    // and nullptr is returned.
    auto controllerClass = textAttachment.attachmentViewControllerClass();
    if (!controllerClass)
        return nullptr;
    return controllerClass.make(textAttachment.self<SVAbstractTextAttachment>(), forManualRendering,
                                layoutManager, initialCharacterIndex);
}

std::shared_ptr<NSView> viewForLayoutManager(SVAbstractTextAttachment& textAttachment,
                                             const std::shared_ptr<NSLayoutManager>& layoutManager) {
    // Another kind of layout manager is reported; nil passes silently.
    auto attachmentLayoutManager = SVCheckedDynamicCast<SVAttachmentLayoutManager>(layoutManager);
    // The layout manager is given a shared pointer, so an attachment not owned by one yields
    // nullptr here.
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    if (!attachmentLayoutManager || !shared)
        return nullptr;
    return attachmentLayoutManager->viewForTextAttachment(shared);
}

std::shared_ptr<NSTextAttachmentViewProvider>
viewProviderForParentView(SVAbstractTextAttachment& textAttachment, const std::shared_ptr<NSView>& parentView,
                          NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto attachmentLayoutManager = SVAttachmentLayoutManagerOf(layoutManager);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    if (!attachmentLayoutManager || !shared)
        return nullptr;
    return attachmentLayoutManager->viewProviderForTextAttachment(shared, parentView, characterIndex);
}

void placeView(SVTextAttachment& textAttachment, const std::shared_ptr<NSView>& view, NSRect frame,
               const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
               const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto attachmentLayoutManager = SVAttachmentLayoutManagerOf(layoutManager);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    // Must be read before placing, which changes the superview. Both the early sizing and the
    // final notification use it to tell a view entering the parent from one placed there again.
    auto previousSuperview = view ? view->superview() : nullptr;

    const SVAttachmentBoundsMargins margins = textAttachment.attachmentBoundsMargins();
    auto paragraphStyle = attachmentLayoutManager
                              ? attachmentLayoutManager->paragraphStyleForCharacterIndex(characterIndex)
                              : nullptr;
    // Right-to-left paragraphs (by style, or natural ones whose text starts right to left) start
    // their content after the trailing margin.
    auto text = layoutManager ? layoutManager->textStorage() : nullptr;
    // Without an attachment layout manager the style is null, and without any layout manager the
    // text is too; the direction check is then called with null pointers.
    const bool rightToLeft =
        !SVBaseLayoutManager::paragraphIsLeftToRight(paragraphStyle.get(), text.get(), characterIndex);
    const CGFloat horizontalOffset = rightToLeft ? margins.trailing : margins.leading;

    // Sent on every placement, also when the view already sits in this parent, and before its
    // frame changes; didAddViewForTextAttachment below follows only when the superview was a
    // different one.
    if (attachmentLayoutManager && shared)
        attachmentLayoutManager->willPlaceView(view, shared);
    // The size loses both margins in either direction; only the origin depends on it. With x 10,
    // width 200, leading 4 and trailing 6, the width becomes 190, and x becomes 14 left to right
    // or 16 right to left.
    NSRect placed = NSMakeRect(frame.origin.x + horizontalOffset, frame.origin.y + margins.top,
                               frame.size.width - (margins.leading + margins.trailing),
                               frame.size.height - (margins.top + margins.bottom));
    // A view new to the parent is sized before it is added: joining a window starts its work
    // (a PDF page render, an image load) at the size it has then, and a render that already runs
    // keeps that size.
    if (view && parentView && previousSuperview != parentView && view->frame() != placed)
        view->setFrame(placed);
    // The qualified name calls the base class's placement without virtual dispatch, so an override
    // that leads to this function cannot cause endless recursion. It receives the frame already
    // shrunk, so margins must not be applied again.
    textAttachment.NSTextAttachment::placeView(view, placed, parentView, characterIndex, layoutManager);
    if (previousSuperview != parentView && attachmentLayoutManager && shared)
        attachmentLayoutManager->didAddViewForTextAttachment(shared);
}
