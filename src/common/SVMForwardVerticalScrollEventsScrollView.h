#pragma once
// A horizontally scrolling strip inside vertically scrolling note text: it keeps a wheel event
// only when the event is mostly horizontal and the strip can still move that way; every other
// event goes up the responder chain, so the note scrolls through the strip.
#include "common/SVMOverlayScrollView.h"
#include <memory>

class SVMForwardVerticalScrollEventsScrollView : public SVMOverlayScrollView {
public:
    explicit SVMForwardVerticalScrollEventsScrollView(NSRect frame = {}) : SVMOverlayScrollView(frame) {}
    [[nodiscard]] static std::shared_ptr<SVMForwardVerticalScrollEventsScrollView> make(NSRect frame = {}) {
        return std::make_shared<SVMForwardVerticalScrollEventsScrollView>(frame);
    }

    // Every wheel event is forwarded; the view never scrolls by wheel.
    bool isScrollingDisabled() const { return _scrollingDisabled; }
    void setScrollingDisabled(bool disabled) { _scrollingDisabled = disabled; }

    void scrollWheel(const std::shared_ptr<NSEvent>& event) override;

private:
    void forward(const std::shared_ptr<NSEvent>& event);
    bool _scrollingDisabled = false;
};
