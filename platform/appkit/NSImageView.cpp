/*
 * Shows one image inside a view, scaled and aligned within the bounds. Setting the image
 * invalidates the layout size and requests a redraw; drawing then asks imageRect for the
 * destination, which starts from the font-based symbol size when there is one and from the image's
 * own size otherwise.
 */
#include "appkit/NSImageView.h"

#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include <algorithm>

std::shared_ptr<NSImageView> NSImageView::imageViewWithImage(std::shared_ptr<NSImage> image) {
    auto view = std::make_shared<NSImageView>();
    view->setImage(std::move(image));
    view->setFrameSize(view->intrinsicContentSize());
    return view;
}

void NSImageView::setImage(std::shared_ptr<NSImage> image) {
    _image = std::move(image);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

std::optional<NSSize> NSImageView::symbolImageSize() const {
    // Without a symbol name or a symbol font there is no special size, and imageRect falls back to
    // the image's size.
    if (!_image || _image->symbolName().empty() || !_symbolFont)
        return std::nullopt;
    // A symbol is drawn as high as the font's point size, a little smaller or larger by scale.
    const CGFloat factor = _symbolScale == 1 ? 0.8 : _symbolScale == 3 ? 1.25 : 1.0;
    const NSSize natural = _image->size();
    const CGFloat height = _symbolFont->pointSize() * factor;
    // Width follows the natural proportions. A 16 x 16 symbol with a 20 point font at scale 3
    // becomes 25 x 25; a natural height of 0 gives a square.
    const CGFloat width = natural.height > 0 ? natural.width * height / natural.height : height;
    return NSMakeSize(width, height);
}

NSRect NSImageView::imageRect() const {
    if (!_image) {
        return NSZeroRect;
    }
    NSRect b = bounds();
    NSSize s = symbolImageSize().value_or(_image->size());
    // Also keeps the scale computation below from dividing by zero.
    if (s.width <= 0 || s.height <= 0) {
        return NSZeroRect;
    }
    switch (_scaling) {
    case NSImageScaling::AxesIndependently:
        // The image fills the bounds, so alignment has no effect.
        return b;
    case NSImageScaling::None:
        break;
    case NSImageScaling::ProportionallyDown:
        // An image that already fits keeps its size; a larger one falls through and shrinks.
        if (s.width <= b.size.width && s.height <= b.size.height) {
            break;
        }
        [[fallthrough]];
    case NSImageScaling::ProportionallyUpOrDown: {
        // The smaller ratio keeps the whole image inside. A 100 x 50 image in 40 x 40 bounds
        // scales by 0.4 to 40 x 20, and centred it sits at y 10.
        CGFloat scale = std::min(b.size.width / s.width, b.size.height / s.height);
        s = NSMakeSize(s.width * scale, s.height * scale);
        break;
    }
    }
    bool left = _alignment == NSImageAlignment::Left || _alignment == NSImageAlignment::TopLeft ||
                _alignment == NSImageAlignment::BottomLeft;
    bool right = _alignment == NSImageAlignment::Right || _alignment == NSImageAlignment::TopRight ||
                 _alignment == NSImageAlignment::BottomRight;
    bool top = _alignment == NSImageAlignment::Top || _alignment == NSImageAlignment::TopLeft ||
               _alignment == NSImageAlignment::TopRight;
    bool bottom = _alignment == NSImageAlignment::Bottom || _alignment == NSImageAlignment::BottomLeft ||
                  _alignment == NSImageAlignment::BottomRight;
    CGFloat x = left ? NSMinX(b) : right ? NSMaxX(b) - s.width : NSMidX(b) - s.width / 2;
    CGFloat y;
    if (top) {
        // The visual top is the minimum y in a flipped view and the maximum y otherwise, so the
        // top and bottom cases mirror each other.
        y = isFlipped() ? NSMinY(b) : NSMaxY(b) - s.height;
    } else if (bottom) {
        y = isFlipped() ? NSMaxY(b) - s.height : NSMinY(b);
    } else {
        y = NSMidY(b) - s.height / 2;
    }
    return NSMakeRect(x, y, s.width, s.height);
}

std::string NSImageView::accessibilityRole() const {
    auto role = NSView::accessibilityRole();
    // A role supplied by the base class takes precedence; the image role is only the default.
    return role.empty() ? NSAccessibilityImageRole : role;
}

NSSize NSImageView::intrinsicContentSize() const {
    return _image ? _image->size() : NSMakeSize(NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric);
}

// The dirty rectangle is ignored and the whole image is drawn each time.
void NSImageView::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context || !_image) {
        return;
    }
    NSRect rect = imageRect();
    if (!NSIsEmptyRect(rect)) {
        context->drawImage(*_image, rect);
    }
}

void NSImageView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSControl::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back("image=" + (_image ? _image->standin_dumpName() : std::string("none")));
}
