/*
 * Small view helpers: a background colour with a fallback, painting a view's background through
 * its layer, and pinning a view to its superview's edges.
 */
#include "velloe_ui/SVViewAdditions.h"

#include "appkit/NSColor.h"
#include "appkit/NSView.h"

std::shared_ptr<NSColor> SVBackgroundColor() {
    // The named colour when the bundle has one, else the text background of the appearance.
    if (auto named = NSColor::colorNamed("SVBackgroundColor")) {
        return named;
    }
    return NSColor::textBackgroundColor();
}

void sv_setBackgroundColor(NSView& view, const std::shared_ptr<NSColor>& color) {
    // The colour is kept on the layer, so the view must be layer-backed before the layer is asked
    // for.
    if (!view.wantsLayer()) {
        view.setWantsLayer(true);
    }
    if (auto layer = view.layer()) {
        if (color) {
            layer->setBackgroundColor(color->cgColor());
        } else {
            // A null colour clears the background set earlier.
            layer->setBackgroundColor(std::nullopt);
        }
    }
}

void sv_addAnchorsToFillSuperview(const std::shared_ptr<NSView>& view) {
    if (!view) {
        return;
    }
    auto superview = view->superview();
    if (!superview) {
        return;
    }
    // Must be off, or the constraints made from the autoresizing mask could conflict with the four
    // below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({
        view->leadingAnchor().constraintEqualToAnchor(superview->leadingAnchor()),
        view->trailingAnchor().constraintEqualToAnchor(superview->trailingAnchor()),
        view->topAnchor().constraintEqualToAnchor(superview->topAnchor()),
        view->bottomAnchor().constraintEqualToAnchor(superview->bottomAnchor()),
    });
}
