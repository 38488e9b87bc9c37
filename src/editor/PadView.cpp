/*
 * Fades one edge of its content with a gradient layer used as the mask of its own layer. The mask
 * and its two colour lists are made once at construction, and updateLayer fits them to the current
 * frame and chosen edge. It also finds the pad around a view and offers its view controller as a
 * target for actions.
 */
#include "editor/PadView.h"
#include "appkit/NSViewController.h"
#include "quartzcore/CALayer.h"
#include "quartzcore/CATransaction.h"

namespace {
constexpr uint64_t kEdgeMinY = 1;
constexpr uint64_t kEdgeMaxY = 3;
constexpr NSInteger kRedrawDuringViewResize = 2;
} // namespace

PadView::PadView(NSRect frame) : NSView(frame) {
    padViewCommonInit();
}

std::shared_ptr<PadView> PadView::make(NSRect frame) {
    auto view = std::make_shared<PadView>(frame);
    view->setWantsLayer(true);
    return view;
}

void PadView::padViewCommonInit() {
    // The gradient points depend on the height, so the layer must be updated during a resize.
    setLayerContentsRedrawPolicy(kRedrawDuringViewResize);
    _maskLayer = CAGradientLayer::make();
    // Only alpha matters in a mask: content shows where it is opaque and vanishes where it is
    // clear.
    _maxYColors = {CGColor::clear(), CGColor{0, 0, 0, 1}};
    _minYColors = {CGColor{0, 0, 0, 1}, CGColor::clear()};
}

std::shared_ptr<PadView> PadView::enclosingPadViewForView(const std::shared_ptr<NSView>& view) {
    // The search starts at the superview, so a PadView is never its own enclosing pad.
    for (auto ancestor = view ? view->superview() : nullptr; ancestor; ancestor = ancestor->superview()) {
        if (auto pad = std::dynamic_pointer_cast<PadView>(ancestor))
            return pad;
    }
    return nullptr;
}

void PadView::updateLayer() {
    auto layer = this->layer();
    if (!layer || !_maskLayer)
        return;
    CATransaction::begin();
    // Without this, Core Animation would animate the mask's changes and the fade would lag behind
    // a resize.
    CATransaction::setDisableActions(true);
    const CGFloat h = bounds().size.height;
    // A view without height has no last 7 points: the whole square fades.
    const CGFloat fade = h > 0 ? kFadeLength / h : 1.0;
    if (_textFaderEdge == kEdgeMinY) {
        _maskLayer->setFrame(layer->frame());
        _maskLayer->setColors(_minYColors);
        // With a fade length of 7 and a height of 70, this ramp runs from 0.9 to 1, and the one
        // for the other edge from 0 to 0.1.
        _maskLayer->setStartPoint(CGPoint{0, h > 0 ? (h - kFadeLength) / h : 0});
        _maskLayer->setEndPoint(CGPoint{0, 1.0});
    } else if (_textFaderEdge == kEdgeMaxY) {
        _maskLayer->setFrame(layer->frame());
        _maskLayer->setColors(_maxYColors);
        _maskLayer->setStartPoint(CGPoint{0, 0});
        _maskLayer->setEndPoint(CGPoint{0, fade});
    }
    layer->setMask(_maskLayer);
    CATransaction::commit();
}

std::shared_ptr<NSResponder> PadView::supplementalTargetForAction(const std::string& action,
                                                                  const id&) const {
    auto controller = viewController();
    if (controller && controller->respondsToAction(action))
        return controller;
    return nullptr;
}
