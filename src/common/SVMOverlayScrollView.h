#pragma once
// A scroll view that can be forced to use overlay scrollers whatever the preferred style, and
// can flash its scrollers whenever the mouse moves over it.
#include "appkit/NSScrollView.h"
#include "appkit/NSTrackingArea.h"
#include <memory>

class SVMOverlayScrollView : public NSScrollView {
public:
    explicit SVMOverlayScrollView(NSRect frame = {}) : NSScrollView(frame) {}
    [[nodiscard]] static std::shared_ptr<SVMOverlayScrollView> make(NSRect frame = {}) {
        return std::make_shared<SVMOverlayScrollView>(frame);
    }
    ~SVMOverlayScrollView() override;

    bool forceOverlayScrollers() const { return _forceOverlayScrollers; }
    // Turning it on makes the style overlay now; turning it off changes nothing until the next
    // setScrollerStyle.
    void setForceOverlayScrollers(bool force);
    NSScrollerStyle scrollerStyle() const override;
    void setScrollerStyle(NSScrollerStyle style) override;

    bool flashesScrollersOnMouseMoved() const { return _flashesScrollersOnMouseMoved; }
    // On: a mouse-moved tracking area over the visible rectangle; off: it is removed.
    void setFlashesScrollersOnMouseMoved(bool flashes);
    std::shared_ptr<NSTrackingArea> mouseEnteredExitedTrackingArea() const {
        return _mouseEnteredExitedTrackingArea;
    }
    void setMouseEnteredExitedTrackingArea(std::shared_ptr<NSTrackingArea> area) {
        _mouseEnteredExitedTrackingArea = std::move(area);
    }

    void mouseMoved(const std::shared_ptr<NSEvent>& event) override;

private:
    bool _forceOverlayScrollers = false;
    bool _flashesScrollersOnMouseMoved = false;
    std::shared_ptr<NSTrackingArea> _mouseEnteredExitedTrackingArea;
};
