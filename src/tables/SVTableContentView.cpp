/*
 * Gives each table line and outer border a layer-backed view, called a stroke here, and moves,
 * splits and paints these. The borders sit in the same two maps as the row and column lines, so
 * loops over the maps reach them too. A layout pass goes through updateLayout, which places the
 * borders and ends in updateColors; setLinePosition places the other lines. setExclusionRect
 * splits crossed strokes into sublayers, and unsplitStroke removes them.
 */
#include "tables/SVTableContentView.h"
#include "appkit/NSColor.h"
#include "appkit/NSWindow.h"
#include "velloe_tables/SVTableConstants.h"
#include <cmath>

namespace {
const std::string kTableBorderColorName = "table_border_color";

std::optional<CGColor> cgColorOf(const std::shared_ptr<NSColor>& color) {
    if (!color)
        return std::nullopt;
    return color->cgColor();
}
bool isClear(const std::optional<CGColor>& color) {
    return !color || color->alpha == 0;
}

// The lines' view: in the grid's coordinates (flipped, at the grid's origin, as large as the
// grid), and transparent to clicks, which go to the column text views or the grid.
class GridLinesView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
    std::shared_ptr<NSView> hitTest(NSPoint) override { return nullptr; }
};
} // namespace

std::shared_ptr<SVTableContentView> SVTableContentView::make(NSRect frame) {
    auto view = std::make_shared<SVTableContentView>(frame);
    // Has to run before the first layout, since updateLayout dereferences the views made there.
    view->sharedInit();
    return view;
}

void SVTableContentView::sharedInit() {
    setWantsLayer(true);
    if (auto l = layer())
        l->setMasksToBounds(true);
    _linesView = std::make_shared<GridLinesView>(bounds());
    _linesView->setWantsLayer(true);
    _linesView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    // Below with a null sibling puts this view under all other subviews. It must exist before the
    // borders, because createStroke adds to it.
    addSubview(_linesView, NSWindowOrderingMode::Below, nullptr);
    _topBorder = createStroke();
    _bottomBorder = createStroke();
    _leftBorder = createStroke();
    _rightBorder = createStroke();
    _horizontalStrokes.emplace(NSUUID(), _topBorder);
    _horizontalStrokes.emplace(NSUUID(), _bottomBorder);
    _verticalStrokes.emplace(NSUUID(), _leftBorder);
    _verticalStrokes.emplace(NSUUID(), _rightBorder);
}

std::shared_ptr<NSColor> SVTableContentView::innerBorderColor() {
    // The application's asset catalogue names the colour; a headless host may not have it.
    if (auto named = NSColor::colorNamed(kTableBorderColorName))
        return named;
    // Registered under the same name, so the lookup below finds the fallback.
    NSColor::registerColorNamed(kTableBorderColorName, 0.85, 0.85, 0.85, 1.0);
    return NSColor::colorNamed(kTableBorderColorName);
}

std::shared_ptr<NSColor> SVTableContentView::outerBorderColor() const {
    auto inner = innerBorderColor();
    if (!_highlightColor)
        return inner;
    // The highlight's alpha is the blend fraction: 0 leaves the inner colour, 1 gives the
    // highlight, 0.25 goes a quarter of the way.
    return inner->blendedColorWithFraction(_highlightColor->alphaComponent(), *_highlightColor);
}

CGFloat SVTableContentView::outerBorderWidth() const {
    // The same alpha drives the colour blend. Without a highlight it is 0, which gives
    // innerBorderWidth; 0.5 gives the mean of both widths.
    const CGFloat a = _highlightColor ? _highlightColor->alphaComponent() : 0;
    return a * SVAuthorHighlightsControllerHighlightedBorderWidth + (1 - a) * innerBorderWidth;
}

void SVTableContentView::setHighlightColor(const std::shared_ptr<NSColor>& color) {
    // Stores a copy and repaints nothing. The borders take the new width at the next updateLayout;
    // updateColors alone changes only their colour.
    _highlightColor = color ? std::make_shared<NSColor>(*color) : nullptr;
}

void SVTableContentView::layout() {
    NSView::layout();
    updateLayout();
}

void SVTableContentView::updateLayer() {
    NSView::updateLayer();
    updateColors();
}

void SVTableContentView::viewDidChangeEffectiveAppearance() {
    updateColors();
}

CGFloat SVTableContentView::alignedPosition(CGFloat position) const {
    auto w = window();
    const CGFloat scale = w ? w->backingScaleFactor() : 1.0;
    if (scale <= 0)
        return position;
    // At scale 2, 10.3 becomes 20.6, rounds to 21 and returns 10.5; at scale 1 it returns 10.
    return std::round(position * scale) / scale; // std::round takes halves away from zero
}

std::shared_ptr<NSView> SVTableContentView::createStroke() {
    auto stroke = std::make_shared<NSView>(NSRect{});
    stroke->setWantsLayer(true);
    stroke->layer()->setBackgroundColor(cgColorOf(innerBorderColor()));
    // Lines do not overlap one another: their order among themselves does not matter.
    _linesView->addSubview(stroke);
    return stroke;
}

void SVTableContentView::updateLayout() {
    const CGFloat w = outerBorderWidth();
    const NSSize size = bounds().size;
    _linesView->setFrame(bounds());
    _topBorder->setFrame(NSMakeRect(0, 0, size.width, w));
    _bottomBorder->setFrame(NSMakeRect(0, alignedPosition(size.height - w), size.width, w));
    _leftBorder->setFrame(NSMakeRect(0, 0, w, size.height));
    _rightBorder->setFrame(NSMakeRect(size.width - w, 0, w, size.height));
    updateColors();
}

void SVTableContentView::setLinePosition(std::unordered_map<NSUUID, std::shared_ptr<NSView>>& strokes,
                                         std::optional<CGFloat> position, const NSUUID& key, bool vertical) {
    auto it = strokes.find(key);
    // Removing an unknown key does nothing. The view is detached before the erase, which
    // invalidates the iterator.
    if (!position) {
        if (it != strokes.end()) {
            it->second->removeFromSuperview();
            strokes.erase(it);
        }
        return;
    }
    std::shared_ptr<NSView> stroke;
    if (it != strokes.end()) {
        stroke = it->second;
    } else {
        stroke = createStroke();
        stroke->setAutoresizingMask(vertical ? NSViewHeightSizable | NSViewMaxYMargin
                                             : NSViewWidthSizable | NSViewMaxXMargin);
        strokes.emplace(key, stroke);
    }
    // New and existing strokes both get a full-length frame. The exclusion rectangle is not
    // applied here; the next setExclusionRect call splits the line.
    const CGFloat at = alignedPosition(*position);
    stroke->setFrame(vertical ? NSMakeRect(at, 0, innerBorderWidth, bounds().size.height)
                              : NSMakeRect(0, at, bounds().size.width, innerBorderWidth));
}

void SVTableContentView::setVerticalLinePosition(std::optional<CGFloat> x, const NSUUID& key) {
    setLinePosition(_verticalStrokes, x, key, true);
}

void SVTableContentView::setHorizontalLinePosition(std::optional<CGFloat> y, const NSUUID& key) {
    setLinePosition(_horizontalStrokes, y, key, false);
}

void SVTableContentView::setExclusionRect(NSRect rect) {
    // Kept as given; the snapping below changes only the local copy.
    _exclusionRect = rect;
    if (NSIsEmptyRect(rect)) {
        for (auto& [key, stroke] : _horizontalStrokes)
            unsplitStroke(stroke);
        for (auto& [key, stroke] : _verticalStrokes)
            unsplitStroke(stroke);
        return;
    }
    const NSSize size = bounds().size;
    // Within 2 points of an edge the rectangle reaches 1 point past it, so the border along
    // that edge is split too.
    if (NSMinX(rect) < 2) {
        rect.size.width = NSMaxX(rect) + 1;
        rect.origin.x = -1;
    }
    if (NSMinY(rect) < 2) {
        rect.size.height = NSMaxY(rect) + 1;
        rect.origin.y = -1;
    }
    // Needs the origin already adjusted above. In a grid 200 wide, x 150 and width 49 end at 199,
    // so the width becomes 51 and the edge 201.
    if (NSMaxX(rect) > size.width - 2)
        rect.size.width = size.width + 1 - rect.origin.x;
    if (NSMaxY(rect) > size.height - 2)
        rect.size.height = size.height + 1 - rect.origin.y;
    for (auto& [key, stroke] : _horizontalStrokes)
        (void)splitStroke(stroke, rect);
    for (auto& [key, stroke] : _verticalStrokes)
        (void)splitStroke(stroke, rect);
}

std::shared_ptr<CALayer> SVTableContentView::addSubstrokeWithFrame(NSRect frame,
                                                                   const std::shared_ptr<NSView>& stroke) {
    // A piece cut off by an edge has no (or a negative) extent: nothing to paint.
    if (NSIsEmptyRect(frame))
        return nullptr;
    // The frame is in grid coordinates, a sublayer in its stroke's own: on a row line at y 40, a
    // piece at y 40 lands at 0.
    const NSRect local = stroke->convertRectFromView(frame, this);
    if (NSIsEmptyRect(local))
        return nullptr;
    auto substroke = CALayer::make();
    substroke->setFrame(local);
    substroke->setBackgroundColor(cgColorOf(innerBorderColor()));
    stroke->layer()->addSublayer(substroke);
    return substroke;
}

bool SVTableContentView::splitStroke(const std::shared_ptr<NSView>& stroke, NSRect rect) {
    // Drops the pieces of an earlier rectangle, so repeated calls do not pile them up.
    unsplitStroke(stroke);
    const NSRect frame = stroke->frame();
    if (!NSIntersectsRect(frame, rect))
        return false;
    const NSRect strokeBounds = stroke->bounds();
    const NSSize size = bounds().size;
    if (strokeBounds.size.width > strokeBounds.size.height) {
        // The line must reach more than 1 point into the rectangle. For one from y 40 to 80,
        // 1-point lines at 40 and 79 stay whole and one at 41 is split. An edge snapped to -1 lets
        // the border at 0 pass this test.
        if (!(NSMaxY(frame) > NSMinY(rect) + 1 && NSMaxY(rect) - 1 > NSMinY(frame)))
            return false;
        // The stroke's own layer is cleared to open the gap, and the pieces carry the colour. In a
        // grid 300 wide, a rectangle from x 100 to 180 leaves 0 to 100 and 180 to 300.
        stroke->layer()->setBackgroundColor(NSColor::clearColor()->cgColor());
        (void)addSubstrokeWithFrame(NSMakeRect(0, frame.origin.y, rect.origin.x, strokeBounds.size.height),
                                    stroke);
        (void)addSubstrokeWithFrame(
            NSMakeRect(NSMaxX(rect), frame.origin.y, size.width - NSMaxX(rect), strokeBounds.size.height),
            stroke);
    } else {
        if (!(NSMaxX(frame) > NSMinX(rect) + 1 && NSMaxX(rect) - 1 > NSMinX(frame)))
            return false;
        stroke->layer()->setBackgroundColor(NSColor::clearColor()->cgColor());
        (void)addSubstrokeWithFrame(NSMakeRect(frame.origin.x, 0, strokeBounds.size.width, rect.origin.y),
                                    stroke);
        (void)addSubstrokeWithFrame(
            NSMakeRect(frame.origin.x, NSMaxY(rect), strokeBounds.size.width, size.height - NSMaxY(rect)),
            stroke);
    }
    return true;
}

void SVTableContentView::unsplitStroke(const std::shared_ptr<NSView>& stroke) {
    auto l = stroke->layer();
    if (!l)
        return;
    // Borders get the inner colour here too; updateColors gives them the outer one.
    l->setBackgroundColor(cgColorOf(innerBorderColor()));
    const auto sublayers = l->sublayers(); // a copy: the list changes while it is walked
    for (const auto& sublayer : sublayers)
        sublayer->removeFromSuperlayer();
}

// Goes down the tree to reach the pieces of a split stroke. With ignoreIfClear a clear layer keeps
// its background, but its sublayers are still visited.
void SVTableContentView::recursivelyUpdateLayer(CALayer& layer, const NSColor& color, bool ignoreIfClear) {
    if (!(ignoreIfClear && isClear(layer.backgroundColor())))
        layer.setBackgroundColor(color.cgColor());
    for (const auto& sublayer : layer.sublayers())
        recursivelyUpdateLayer(*sublayer, color, ignoreIfClear);
}

void SVTableContentView::updateColors() {
    auto inner = innerBorderColor();
    for (auto& [key, stroke] : _horizontalStrokes)
        if (auto l = stroke->layer())
            recursivelyUpdateLayer(*l, *inner, false);
    for (auto& [key, stroke] : _verticalStrokes)
        if (auto l = stroke->layer())
            recursivelyUpdateLayer(*l, *inner, false);
    // The loops above have also given the borders the inner colour, as they are in the stroke
    // maps, so the outer colour has to come last.
    auto outer = outerBorderColor();
    for (auto& border : {_topBorder, _bottomBorder, _rightBorder, _leftBorder})
        if (auto l = border->layer())
            recursivelyUpdateLayer(*l, *outer, true);
}
