#pragma once
// The screen: one main screen with a frame and a backing scale factor tests may change.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>

class NSScreen : public NSObject {
public:
    static std::shared_ptr<NSScreen> mainScreen();
    NSRect frame() const { return _frame; }
    void setFrame(NSRect frame) { _frame = frame; }
    // The frame less the menu bar (24 points at the top).
    NSRect visibleFrame() const {
        return NSMakeRect(_frame.origin.x, _frame.origin.y, _frame.size.width, _frame.size.height - 24);
    }
    CGFloat backingScaleFactor() const { return _scale; }
    void setBackingScaleFactor(CGFloat scale) { _scale = scale; }

private:
    NSRect _frame = NSMakeRect(0, 0, 1440, 900);
    CGFloat _scale = 2;
};
