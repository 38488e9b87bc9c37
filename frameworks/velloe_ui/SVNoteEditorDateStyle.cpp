/*
 * Supplies the date line's font, link colour and symbol images, and sizes an icon view so that its
 * image follows the text's zoom up to a cap. Both setters invalidate the intrinsic size, because
 * it is worked out from the controller and the cap whenever it is asked for.
 */
#include "velloe_ui/SVNoteEditorDateStyle.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "velloe_ui/SVMZoomController.h"
#include <algorithm>

std::shared_ptr<NSFont> sv_preferredFontForDateText() {
    return sv_preferredFontForDateTextWithZoomFactor(1.0);
}

std::shared_ptr<NSFont> sv_preferredFontForDateTextWithZoomFactor(CGFloat zoomFactor) {
    return NSFont::systemFontOfSize(kSVDateTextPointSize * (zoomFactor > 0 ? zoomFactor : 1.0));
}

std::shared_ptr<NSColor> SVLearnMoreLinkColor() {
    return NSColor::linkColor();
}

std::shared_ptr<NSImage> sv_systemImageNamed(const std::string& name) {
    return NSImage::imageWithSystemSymbolName(name);
}

void SVNoteEditorIconImageView::setZoomController(std::shared_ptr<SVMZoomController> controller) {
    _zoomController = std::move(controller);
    invalidateIntrinsicContentSize();
}

void SVNoteEditorIconImageView::setMaxZoomFactor(CGFloat factor) {
    // A cap of 0 or less becomes 1, so the icon still has a size.
    _maxZoomFactor = factor > 0 ? factor : 1;
    invalidateIntrinsicContentSize();
}

CGFloat SVNoteEditorIconImageView::effectiveZoomFactor() const {
    // Zoom 3 with a cap of 2 gives 2; zoom 0.5 stays 0.5, as only growth is capped.
    return _zoomController ? std::min(_zoomController->zoomFactor(), _maxZoomFactor) : 1.0;
}

NSSize SVNoteEditorIconImageView::intrinsicContentSize() const {
    auto shown = image();
    if (!shown)
        return NSMakeSize(0, 0);
    const CGFloat factor = effectiveZoomFactor();
    return NSMakeSize(shown->size().width * factor, shown->size().height * factor);
}
