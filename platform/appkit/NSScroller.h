#pragma once
// A scroll bar: its style, knob position and proportion. Overlay scrollers float over the
// content and take no room; legacy scrollers take their width.
#include "appkit/NSView.h"

enum class NSScrollerStyle : NSInteger { Legacy = 0, Overlay = 1 };
enum class NSControlSize : NSUInteger { Regular = 0, Small = 1, Mini = 2, Large = 3 };

class NSScroller : public NSView {
public:
    NSScroller() = default;
    explicit NSScroller(NSRect frame) : NSView(frame) {}

    // The style the user prefers (overlay by default; tests may change it).
    static NSScrollerStyle preferredScrollerStyle();
    static void standin_setPreferredScrollerStyle(NSScrollerStyle style);
    // 15 points for legacy scrollers, 0 for overlay ones (they take no room).
    static CGFloat scrollerWidthForControlSize(NSControlSize size, NSScrollerStyle style);

    NSScrollerStyle scrollerStyle() const { return _style; }
    void setScrollerStyle(NSScrollerStyle style) { _style = style; }
    // Knob position 0...1 and size as a part of the track 0...1.
    double doubleValue() const { return _value; }
    void setDoubleValue(double value);
    CGFloat knobProportion() const { return _proportion; }
    void setKnobProportion(CGFloat proportion);
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isVertical() const { return _frame_isVertical(); }

    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    NSScrollerStyle _style = NSScrollerStyle::Overlay;
    double _value = 0;
    CGFloat _proportion = 1;
    bool _enabled = true;
    bool _frame_isVertical() const { return frame().size.height >= frame().size.width; }
};
