#include "tables/SVTableClipView.h"

std::shared_ptr<SVTableClipView> SVTableClipView::make(NSRect frame) {
    auto view = std::make_shared<SVTableClipView>(frame);
    view->setWantsLayer(true);
    if (auto layer = view->layer())
        layer->setMasksToBounds(true);
    return view;
}

std::shared_ptr<NSView> SVTableClipView::hitTest(NSPoint point) {
    // The point comes in the superview's coordinates; subviews take it in this view's.
    const NSPoint local = convertPointFromView(point, superview().get());
    for (const auto& subview : subviews())
        if (auto hit = subview->hitTest(local))
            return hit;
    return nullptr;
}
