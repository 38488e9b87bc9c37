#include "appkit/NSBitmapImageRep.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include <cmath>

NSInteger NSBitmapImageRep::pixelsWide() const {
    return static_cast<NSInteger>(std::ceil(std::max<CGFloat>(0, _size.width) * _scale));
}

NSInteger NSBitmapImageRep::pixelsHigh() const {
    return static_cast<NSInteger>(std::ceil(std::max<CGFloat>(0, _size.height) * _scale));
}

std::shared_ptr<NSBitmapImageRep> NSView::bitmapImageRepForCachingDisplayInRect(NSRect rect) const {
    auto w = window();
    const CGFloat scale = w ? w->backingScaleFactor() : 1;
    const NSRect integral = NSIntegralRect(rect);
    return std::make_shared<NSBitmapImageRep>(integral.size, scale);
}

void NSView::cacheDisplayInRect(NSRect rect, const std::shared_ptr<NSBitmapImageRep>& rep) {
    if (!rep)
        return;
    rep->_content = CGContext::make();
    rep->_cachedRect = rect;
    auto context = NSGraphicsContext::graphicsContextWithCGContext(rep->_content, true);
    auto& cg = *rep->_content;
    cg.saveGState();
    cg.clipToRect(CGRect{{0, 0}, rep->_size});
    // The rectangle's bottom edge lands on the representation's bottom edge: a rectangle taller
    // than the representation shows its bottom part (in a flipped view the part that ends at its
    // maxY, otherwise the part that starts at its minY).
    const CGFloat height = std::min(rect.size.height, rep->_size.height);
    const NSRect shown = isFlipped()
                             ? NSMakeRect(NSMinX(rect), NSMaxY(rect) - height, rect.size.width, height)
                             : NSMakeRect(NSMinX(rect), NSMinY(rect), rect.size.width, height);
    // The drawing runs y down; an unflipped view is turned over inside its bounds first.
    const NSRect b = bounds();
    const CGFloat topDown = isFlipped() ? NSMinY(shown) : NSMinY(b) + NSMaxY(b) - NSMaxY(shown);
    cg.translateCTM(-NSMinX(shown), -topDown);
    displayRectIgnoringOpacity(shown, context);
    cg.restoreGState();
}
