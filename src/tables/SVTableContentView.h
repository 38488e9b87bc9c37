#pragma once
// The table's grid: the document view of the table's scroll view and the superview of the column
// text views. One thin line per column and per row, kept under the column's or row's UUID so that
// the tiler can move or remove any of them, and four outer borders whose width and colour follow
// the table's highlight colour. Lines sit on the display's pixel grid. An exclusion rectangle
// splits every line that crosses it into the pieces outside it (the area of a dragged column or
// row). Lines are layer-backed views; nothing is drawn by hand. They all live in one view of
// their own, the grid's first subview and as large as the grid, so that they lie below the column
// text views and a new line is appended to that view's list, not put in front of every view of
// the grid (a long table brings thousands in and out while scrolling).
#include "appkit/NSView.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <optional>
#include <unordered_map>

class NSColor;

class SVTableContentView : public NSView {
public:
    [[nodiscard]] static std::shared_ptr<SVTableContentView> make(NSRect frame = {});
    explicit SVTableContentView(NSRect frame = {}) : NSView(frame) {}

    bool isFlipped() const override { return true; }
    void layout() override;
    void updateLayer() override;
    bool wantsUpdateLayer() const override { return true; }
    // The view's appearance changed (light / dark): the lines are painted again.
    void viewDidChangeEffectiveAppearance();

    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    void setHighlightColor(const std::shared_ptr<NSColor>& color);

    // Places the four borders, then paints.
    void updateLayout();
    // A column line at X (created when new); nullopt removes it.
    void setVerticalLinePosition(std::optional<CGFloat> x, const NSUUID& key);
    // A row line at Y (created when new); nullopt removes it.
    void setHorizontalLinePosition(std::optional<CGFloat> y, const NSUUID& key);
    // Splits every line around the rectangle (snapped to edges within 2 points); an empty
    // rectangle joins them again.
    void setExclusionRect(NSRect rect);
    NSRect exclusionRect() const { return _exclusionRect; }
    void updateColors();

    const std::unordered_map<NSUUID, std::shared_ptr<NSView>>& horizontalStrokes() const {
        return _horizontalStrokes;
    }
    const std::unordered_map<NSUUID, std::shared_ptr<NSView>>& verticalStrokes() const {
        return _verticalStrokes;
    }
    // The view that holds every line and border (never the target of a click).
    std::shared_ptr<NSView> linesView() const { return _linesView; }
    std::shared_ptr<NSView> topBorder() const { return _topBorder; }
    std::shared_ptr<NSView> bottomBorder() const { return _bottomBorder; }
    std::shared_ptr<NSView> leftBorder() const { return _leftBorder; }
    std::shared_ptr<NSView> rightBorder() const { return _rightBorder; }

    static constexpr CGFloat innerBorderWidth = 1.0;
    static std::shared_ptr<NSColor> innerBorderColor();
    std::shared_ptr<NSColor> outerBorderColor() const;
    CGFloat outerBorderWidth() const;

    // round(p x scale) / scale, halves away from zero; scale = the window's backing scale (1
    // outside a window).
    CGFloat alignedPosition(CGFloat position) const;
    std::shared_ptr<NSView> createStroke();
    std::shared_ptr<CALayer> addSubstrokeWithFrame(NSRect frame, const std::shared_ptr<NSView>& stroke);
    bool splitStroke(const std::shared_ptr<NSView>& stroke, NSRect rect);
    void unsplitStroke(const std::shared_ptr<NSView>& stroke);
    static void recursivelyUpdateLayer(CALayer& layer, const NSColor& color, bool ignoreIfClear);

protected:
    void sharedInit();

private:
    // Creates, moves or removes the line under the key.
    void setLinePosition(std::unordered_map<NSUUID, std::shared_ptr<NSView>>& strokes,
                         std::optional<CGFloat> position, const NSUUID& key, bool vertical);

    std::shared_ptr<NSColor> _highlightColor;
    std::unordered_map<NSUUID, std::shared_ptr<NSView>> _horizontalStrokes;
    std::unordered_map<NSUUID, std::shared_ptr<NSView>> _verticalStrokes;
    std::shared_ptr<NSView> _linesView;
    std::shared_ptr<NSView> _topBorder, _bottomBorder, _leftBorder, _rightBorder;
    NSRect _exclusionRect{};
};
