#pragma once
// The mask of a layer: another layer whose alpha masks the layer's content. It is kept beside
// the layer for as long as the layer lives (recorded; rendering does not apply it).
#include <memory>

class CALayer;

std::shared_ptr<CALayer> CALayerGetMask(const CALayer& layer);
void CALayerSetMask(const std::shared_ptr<CALayer>& layer, std::shared_ptr<CALayer> mask);
