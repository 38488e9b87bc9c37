/*
 * Builds a basic opacity animation and adds it to the layer, whose own opacity value stays
 * unchanged.
 */
#include "attachments/SVAttachmentViewState.h"

#include "quartzcore/CAAnimation.h"
#include "quartzcore/CALayer.h"

void SVAddArrivalFadeAnimation(CALayer& layer) {
    auto fade = CABasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(0.0);
    fade->setToValue(1.0);
    fade->setDuration(0.1);
    layer.addAnimation(fade, "opacity");
}
