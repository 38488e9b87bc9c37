#pragma once
// The horizontally scrolling view that holds a table's grid and column text views. Wheel events
// that are mostly vertical go on to the next responder (the note scrolls), as do all of them
// while scrolling is switched off; the rest scroll the table.
#include "common/SVMForwardVerticalScrollEventsScrollView.h"

// The one scroll view class that forwards vertical wheel events (src/common): a second class of
// the same name here broke the one-definition rule once both were linked into a program.
class SVTableScrollView : public SVMForwardVerticalScrollEventsScrollView {
public:
    explicit SVTableScrollView(NSRect frame = {}) : SVMForwardVerticalScrollEventsScrollView(frame) {}
    [[nodiscard]] static std::shared_ptr<SVTableScrollView> make(NSRect frame = {}) {
        return std::make_shared<SVTableScrollView>(frame);
    }
    static bool isCompatibleWithResponsiveScrolling() { return true; }
    bool isAccessibilityElement() const override { return false; }
};
