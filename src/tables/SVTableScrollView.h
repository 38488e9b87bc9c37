#pragma once
// The horizontally scrolling view that holds a table's grid and column text views. Wheel events
// that are mostly vertical go on to the next responder (the note scrolls), as do all of them
// while scrolling is switched off; the rest scroll the table.
#include "appkit/NSScrollView.h"

class SVMForwardVerticalScrollEventsScrollView : public NSScrollView {
public:
    explicit SVMForwardVerticalScrollEventsScrollView(NSRect frame = {}) : NSScrollView(frame) {}
    bool isScrollingDisabled() const { return _scrollingDisabled; }
    void setScrollingDisabled(bool disabled) { _scrollingDisabled = disabled; }
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override;

private:
    bool _scrollingDisabled = false;
};

class SVTableScrollView : public SVMForwardVerticalScrollEventsScrollView {
public:
    explicit SVTableScrollView(NSRect frame = {}) : SVMForwardVerticalScrollEventsScrollView(frame) {}
    [[nodiscard]] static std::shared_ptr<SVTableScrollView> make(NSRect frame = {}) {
        return std::make_shared<SVTableScrollView>(frame);
    }
    static bool isCompatibleWithResponsiveScrolling() { return true; }
    bool isAccessibilityElement() const override { return false; }
};
