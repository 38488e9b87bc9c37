/*
 * Ties the view in the note text to the table's controller, which is looked up from superview to
 * layout manager to text attachment. The callers here cope with finding none, as when the view is
 * in no text view. Highlight colours go down to the controller, the accessibility element comes
 * back from it, and a point the normal hit test misses is offered to the outside views.
 */
#include "tables/SVTableAttachmentView.h"
#include "appkit/NSViewController.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSBundle.h"
#include "tables/SVTableAttachmentViewControlling.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"

void SVTableAttachmentView::sharedInit(bool showsSmallImages) {
    SVAttachmentView::sharedInit(showsSmallImages);
    _outsideViews.clear();
}

void SVTableAttachmentView::updateHighlights() {
    setAlphaValue(foregroundAlpha());
}

void SVTableAttachmentView::setForegroundAlpha(CGFloat alpha) {
    // The base class goes first, because updateHighlights() reads the alpha back through
    // foregroundAlpha().
    SVAttachmentView::setForegroundAlpha(alpha);
    updateHighlights();
}

void SVMacTableAttachmentView::sharedInit(bool showsSmallImages) {
    SVTableAttachmentView::sharedInit(showsSmallImages);
    setWantsLayer(true);
    // Without this the layer would cut off what the outside views draw beyond the bounds.
    if (auto l = layer())
        l->setMasksToBounds(false);
}

std::shared_ptr<SVTableAttachmentViewControlling>
SVMacTableAttachmentView::tableAttachmentViewController() const {
    auto textView = std::dynamic_pointer_cast<NSTextView>(superview());
    auto layoutManager =
        SVCheckedDynamicCast<SVLayoutManager>(textView ? textView->layoutManager() : nullptr);
    auto text = textAttachment();
    if (!layoutManager || !text)
        return nullptr;
    return SVCheckedDynamicCast<SVTableAttachmentViewControlling>(
        layoutManager->viewControllerForTextAttachment(text));
}

std::shared_ptr<NSView> SVMacTableAttachmentView::hitTest(NSPoint point) {
    if (auto hit = SVTableAttachmentView::hitTest(point))
        return hit;
    auto parent = superview();
    // The point is in the superview's coordinates, while a view's hitTest() expects those of its
    // own superview, hence the conversion for each one. The first hit in list order wins; hidden
    // views and views no longer under this one are passed over.
    for (const auto& view : outsideViews()) {
        if (!view || view->isHidden() || !view->isDescendantOf(this))
            continue;
        const NSPoint converted = view->superview()->convertPointFromView(point, parent.get());
        if (auto hit = view->hitTest(converted))
            return hit;
    }
    return nullptr;
}

void SVMacTableAttachmentView::viewDidMoveToWindow() {
    SVTableAttachmentView::viewDidMoveToWindow();
    // A colour set while the view was in no text view found no controller to go to, so it is
    // handed over again here.
    if (auto controller = tableAttachmentViewController())
        controller->setHighlightColor(highlightColor());
}

void SVMacTableAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    SVTableAttachmentView::setHighlightColor(color);
    if (auto controller = tableAttachmentViewController())
        controller->setHighlightColor(color);
}

id SVMacTableAttachmentView::axTableElement() const {
    auto controller = tableAttachmentViewController();
    return controller ? controller->tableAccessibilityElement() : nullptr;
}

std::vector<id> SVMacTableAttachmentView::accessibilityChildren() const {
    if (auto element = axTableElement())
        return {element};
    return {};
}

std::string SVMacTableAttachmentView::svaxTypeDescription() const {
    auto bundle = NSBundle::mainBundle();
    const std::string table = bundle ? bundle->localizedStringForKey("table", "") : std::string("table");
    return SVAccessibilityStringForVariables({table});
}
