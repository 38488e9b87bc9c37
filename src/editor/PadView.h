#pragma once
// A layer-backed container that fades its content out over the last 7 points towards one
// horizontal edge (textFaderEdge 1: minimum y, 3: maximum y; other values: no fade) through a
// gradient mask on its layer, and offers its view controller the actions it can perform.
#include "appkit/NSView.h"
#include "quartzcore/CAGradientLayer.h"
#include <memory>
#include <vector>

class NSViewController;

class PadView : public NSView {
public:
    explicit PadView(NSRect frame = {});
    static std::shared_ptr<PadView> make(NSRect frame = {});
    // The nearest ancestor of the view (not the view itself) that is a pad view.
    static std::shared_ptr<PadView> enclosingPadViewForView(const std::shared_ptr<NSView>& view);

    std::shared_ptr<NSViewController> viewController() const { return _viewController.lock(); }
    void setViewController(const std::shared_ptr<NSViewController>& controller) {
        _viewController = controller;
    }
    uint64_t textFaderEdge() const { return _textFaderEdge; }
    void setTextFaderEdge(uint64_t edge) { _textFaderEdge = edge; }
    std::shared_ptr<CAGradientLayer> maskLayer() const { return _maskLayer; }
    void setMaskLayer(std::shared_ptr<CAGradientLayer> layer) { _maskLayer = std::move(layer); }
    const std::vector<CGColor>& maskLayerMinYColors() const { return _minYColors; }
    void setMaskLayerMinYColors(std::vector<CGColor> colors) { _minYColors = std::move(colors); }
    const std::vector<CGColor>& maskLayerMaxYColors() const { return _maxYColors; }
    void setMaskLayerMaxYColors(std::vector<CGColor> colors) { _maxYColors = std::move(colors); }

    // When the layer's content is redrawn (2: during view resize).
    NSInteger layerContentsRedrawPolicy() const { return _layerContentsRedrawPolicy; }
    void setLayerContentsRedrawPolicy(NSInteger policy) { _layerContentsRedrawPolicy = policy; }
    bool wantsUpdateLayer() const override { return true; }
    // Sets the mask's frame, colours and points for the edge and installs it on the layer.
    void updateLayer() override;
    // The view controller when it performs the action, else nullptr.
    std::shared_ptr<NSResponder> supplementalTargetForAction(const std::string& action,
                                                             const id& sender) const;

    static constexpr CGFloat kFadeLength = 7.0;

private:
    void padViewCommonInit();

    std::weak_ptr<NSViewController> _viewController;
    uint64_t _textFaderEdge = 0;
    NSInteger _layerContentsRedrawPolicy = 0;
    std::shared_ptr<CAGradientLayer> _maskLayer;
    std::vector<CGColor> _minYColors;
    std::vector<CGColor> _maxYColors;
};
