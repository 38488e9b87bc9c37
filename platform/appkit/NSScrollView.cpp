/*
 * Arranges a clip view and up to two scrollers inside a frame and sets the scrollers from what the
 * clip view shows. Changes to size, border, scroller style or scroller presence end in tile(),
 * which recomputes the frames. Wheel events move the clip view's origin, and
 * reflectScrolledClipView turns the clip view's position into knob values. Background and document
 * calls are handed to the clip view, which holds that state.
 */
#include "appkit/NSScrollView.h"

#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include <algorithm>
#include <fmt/format.h>

NSScrollView::NSScrollView(NSRect frame)
    : NSView(frame), _scrollerStyle(NSScroller::preferredScrollerStyle()) {
    _contentView = std::make_shared<NSClipView>(NSRect{{0, 0}, frame.size});
    _contentView->setBackgroundColor(NSColor::controlBackgroundColor());
    // No shared_ptr owns the object yet inside its constructor, so weak_from_this() is empty and
    // the usual addSubview path is not used.
    adoptSubviewInConstructor(_contentView);
}

void NSScrollView::setContentView(const std::shared_ptr<NSClipView>& clipView) {
    if (!clipView || clipView == _contentView) {
        return;
    }
    // Read before the swap, because documentView() asks whichever clip view _contentView points
    // to.
    auto document = documentView();
    if (_contentView) {
        _contentView->removeFromSuperview();
    }
    _contentView = clipView;
    addSubview(clipView, NSWindowOrderingMode::Below, nullptr);
    // A document the new clip view already has wins over the old one.
    if (document && !clipView->documentView()) {
        clipView->setDocumentView(document);
    }
    tile();
}

std::shared_ptr<NSView> NSScrollView::documentView() const {
    return _contentView ? _contentView->documentView() : nullptr;
}

void NSScrollView::setDocumentView(const std::shared_ptr<NSView>& view) {
    if (_contentView) {
        _contentView->setDocumentView(view);
    }
    reflectScrolledClipView(_contentView);
}

NSRect NSScrollView::documentVisibleRect() const {
    return _contentView ? _contentView->documentVisibleRect() : NSZeroRect;
}

NSSize NSScrollView::contentSize() const {
    return _contentView ? _contentView->frame().size : NSZeroSize;
}

void NSScrollView::setHasVerticalScroller(bool has) {
    _hasVertical = has;
    // The scroller is made once and then kept: switching off only hides it, and switching on again
    // shows the same object.
    if (has && !_verticalScroller) {
        _verticalScroller = std::make_shared<NSScroller>(NSMakeRect(0, 0, 15, 100));
        _verticalScroller->setScrollerStyle(scrollerStyle());
        // An expired weak pointer means no shared_ptr owns this view yet, as when a subclass
        // constructor calls this setter.
        if (weak_from_this().expired()) {
            adoptSubviewInConstructor(_verticalScroller);
        } else {
            addSubview(_verticalScroller);
        }
    }
    if (_verticalScroller) {
        _verticalScroller->setHidden(!has);
    }
    tile();
}

void NSScrollView::setHasHorizontalScroller(bool has) {
    _hasHorizontal = has;
    if (has && !_horizontalScroller) {
        _horizontalScroller = std::make_shared<NSScroller>(NSMakeRect(0, 0, 100, 15));
        _horizontalScroller->setScrollerStyle(scrollerStyle());
        if (weak_from_this().expired()) {
            adoptSubviewInConstructor(_horizontalScroller);
        } else {
            addSubview(_horizontalScroller);
        }
    }
    if (_horizontalScroller) {
        _horizontalScroller->setHidden(!has);
    }
    tile();
}

void NSScrollView::setScrollerStyle(NSScrollerStyle style) {
    _scrollerStyle = style;
    if (_verticalScroller) {
        _verticalScroller->setScrollerStyle(style);
    }
    if (_horizontalScroller) {
        _horizontalScroller->setScrollerStyle(style);
    }
    tile();
}

void NSScrollView::setBorderType(NSBorderType type) {
    _borderType = type;
    tile();
}

bool NSScrollView::drawsBackground() const {
    return _contentView && _contentView->drawsBackground();
}
void NSScrollView::setDrawsBackground(bool draws) {
    if (_contentView) {
        _contentView->setDrawsBackground(draws);
    }
}
std::shared_ptr<NSColor> NSScrollView::backgroundColor() const {
    return _contentView ? _contentView->backgroundColor() : nullptr;
}
void NSScrollView::setBackgroundColor(std::shared_ptr<NSColor> color) {
    if (_contentView) {
        _contentView->setBackgroundColor(std::move(color));
    }
}

bool NSScrollView::isOpaque() const {
    return drawsBackground();
}

void NSScrollView::tile() {
    NSRect inner = bounds();
    CGFloat border =
        _borderType == NSBorderType::NoBorder ? 0 : (_borderType == NSBorderType::LineBorder ? 1 : 2);
    inner = NSInsetRect(inner, border, border);
    // Goes through the virtual getter, so a subclass that overrides scrollerStyle() also steers
    // the layout.
    NSScrollerStyle style = scrollerStyle();
    // Overlay scrollers report a width of 0 so that they reserve no room, yet their frames need a
    // real thickness, hence the legacy width. In a 200 wide view without a border, a legacy
    // vertical scroller leaves the clip view 185; an overlay one leaves it 200 and covers its last
    // 15.
    CGFloat width = NSScroller::scrollerWidthForControlSize(NSControlSize::Regular, NSScrollerStyle::Legacy);
    CGFloat verticalRoom =
        _hasVertical ? NSScroller::scrollerWidthForControlSize(NSControlSize::Regular, style) : 0;
    CGFloat horizontalRoom =
        _hasHorizontal ? NSScroller::scrollerWidthForControlSize(NSControlSize::Regular, style) : 0;
    bool flipped = isFlipped();
    NSRect clip = inner;
    // Stops at zero when the view is smaller than its scrollers, so the clip view gets no negative
    // size.
    clip.size.width = std::max(0.0, clip.size.width - verticalRoom);
    clip.size.height = std::max(0.0, clip.size.height - horizontalRoom);
    if (!flipped) {
        clip.origin.y += horizontalRoom; // the horizontal scroller sits at the bottom
    }
    if (_contentView) {
        _contentView->setFrame(clip);
    }
    // Overlay scrollers float over the content's edges.
    if (_verticalScroller) {
        _verticalScroller->setFrame(NSMakeRect(NSMaxX(inner) - width, NSMinY(clip), width, clip.size.height));
    }
    if (_horizontalScroller) {
        // Both cases mean the bottom edge. For a 100 high view with a legacy scroller and no
        // border, y is 85 when flipped and 0 when not, where the clip view starts at 15.
        CGFloat y = flipped ? NSMaxY(inner) - width : NSMinY(inner);
        _horizontalScroller->setFrame(NSMakeRect(NSMinX(inner), y, clip.size.width, width));
    }
}

void NSScrollView::setFrameSize(NSSize size) {
    // The base class takes the size first, since tile() reads bounds().
    NSView::setFrameSize(size);
    tile();
}

void NSScrollView::reflectScrolledClipView(const std::shared_ptr<NSClipView>& clipView) {
    if (!clipView || clipView != _contentView) {
        return;
    }
    ++_reflectCount;
    NSRect doc = clipView->documentRect();
    NSRect visible = clipView->bounds();
    auto update = [](const std::shared_ptr<NSScroller>& scroller, CGFloat docMin, CGFloat docSize,
                     CGFloat visMin, CGFloat visSize) {
        if (!scroller) {
            return;
        }
        // The range is the distance the document can travel. A 400 high document seen through 100
        // at offset 150 has range 300, value 0.5 and knob 0.25. A document that fits gives value
        // 0, a full knob and a disabled scroller; an empty one skips the division.
        CGFloat range = docSize - visSize;
        scroller->setKnobProportion(docSize > 0 ? std::min(1.0, visSize / docSize) : 1);
        scroller->setDoubleValue(range > 0 ? (visMin - docMin) / range : 0);
        scroller->setEnabled(range > 0);
    };
    update(_horizontalScroller, NSMinX(doc), doc.size.width, NSMinX(visible), visible.size.width);
    update(_verticalScroller, NSMinY(doc), doc.size.height, NSMinY(visible), visible.size.height);
}

void NSScrollView::flashScrollers() {
    ++_flashCount;
}

void NSScrollView::scrollWheel(const std::shared_ptr<NSEvent>& event) {
    if (!event || !_contentView) {
        return;
    }
    CGFloat dx = event->scrollingDeltaX(), dy = event->scrollingDeltaY();
    // Imprecise deltas count lines: 3 lines at the default line scroll move 30 points.
    if (!event->hasPreciseScrollingDeltas()) {
        dx *= _horizontalLineScroll;
        dy *= _verticalLineScroll;
    }
    // Positive deltas move the content towards the left / top edge.
    NSPoint origin = _contentView->bounds().origin;
    origin.x -= dx;
    // Moving towards the top lowers y in a flipped clip view and raises it in an unflipped one.
    origin.y += _contentView->isFlipped() ? -dy : dy;
    _contentView->scrollToPoint(origin);
}

void NSScrollView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    attributes.push_back(scrollerStyle() == NSScrollerStyle::Overlay ? "scrollers=overlay"
                                                                     : "scrollers=legacy");
    NSRect visible = documentVisibleRect();
    attributes.push_back(fmt::format("visible={}", CGRectDescription(visible)));
}

std::string NSScrollView::accessibilityRole() const {
    auto role = NSView::accessibilityRole();
    return role.empty() ? NSAccessibilityScrollAreaRole : role;
}
