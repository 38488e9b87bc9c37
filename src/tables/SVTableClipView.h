#pragma once
// The header strip above a table that holds the column handle button. It never takes a click
// itself: a point that none of its subviews takes falls through to the view below.
#include "appkit/NSView.h"

class SVTableClipView : public NSView {
public:
    [[nodiscard]] static std::shared_ptr<SVTableClipView> make(NSRect frame);
    explicit SVTableClipView(NSRect frame) : NSView(frame) {}
    bool isFlipped() const override { return true; }
    std::shared_ptr<NSView> hitTest(NSPoint point) override;
};
