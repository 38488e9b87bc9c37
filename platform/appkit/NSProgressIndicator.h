/*
 * Keeps a style, a range with a current value, and flags that decide what is painted. The range
 * setters only store their number, while value changes go through setDoubleValue, which clamps
 * against the range in force at that moment. Set the range first: 150 given with the default
 * maximum of 100 is stored as 100, and raising the maximum later does not bring it back.
 */
#pragma once
// A progress bar or spinner. Spinning (animating) is a state tests read; a stopped indicator
// that is not displayed when stopped draws nothing.
#include "appkit/NSView.h"

enum class NSProgressIndicatorStyle : NSUInteger { Bar = 0, Spinning = 1 };

class NSProgressIndicator : public NSView {
public:
    NSProgressIndicator() = default;
    explicit NSProgressIndicator(NSRect frame) : NSView(frame) {}

    NSProgressIndicatorStyle style() const { return _style; }
    void setStyle(NSProgressIndicatorStyle style) { _style = style; }
    bool isIndeterminate() const { return _indeterminate; }
    void setIndeterminate(bool indeterminate) { _indeterminate = indeterminate; }
    double doubleValue() const { return _value; }
    void setDoubleValue(double value);
    double minValue() const { return _min; }
    void setMinValue(double value) { _min = value; }
    double maxValue() const { return _max; }
    void setMaxValue(double value) { _max = value; }
    // A negative delta steps back; a step past either end stops there, so 95 plus 10 gives 100
    // with the default range.
    void incrementBy(double delta) { setDoubleValue(_value + delta); }
    bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    void setDisplayedWhenStopped(bool displayed) { _displayedWhenStopped = displayed; }

    void startAnimation(const id& sender);
    void stopAnimation(const id& sender);
    bool isAnimating() const { return _animating; }

    std::string accessibilityRole() const override;
    void drawRect(NSRect dirtyRect) override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    NSProgressIndicatorStyle _style = NSProgressIndicatorStyle::Bar;
    // True by default, so a bar shows no filled part until setIndeterminate(false).
    bool _indeterminate = true;
    double _value = 0, _min = 0, _max = 100;
    bool _displayedWhenStopped = true;
    bool _animating = false;
};
