/*
 * Overrides the scroller style in both getter and setter while overlay is forced, and uses a
 * tracking area to receive the mouse moves that flash the scrollers.
 */
#include "common/SVMOverlayScrollView.h"

SVMOverlayScrollView::~SVMOverlayScrollView() {
    if (_mouseEnteredExitedTrackingArea)
        removeTrackingArea(_mouseEnteredExitedTrackingArea);
}

void SVMOverlayScrollView::setForceOverlayScrollers(bool force) {
    if (force == _forceOverlayScrollers)
        return;
    _forceOverlayScrollers = force;
    if (force)
        setScrollerStyle(NSScrollerStyle::Overlay);
}

NSScrollerStyle SVMOverlayScrollView::scrollerStyle() const {
    return _forceOverlayScrollers ? NSScrollerStyle::Overlay : NSScrollView::scrollerStyle();
}

void SVMOverlayScrollView::setScrollerStyle(NSScrollerStyle style) {
    // While forced, the requested style is dropped and not remembered for later.
    NSScrollView::setScrollerStyle(_forceOverlayScrollers ? NSScrollerStyle::Overlay : style);
}

void SVMOverlayScrollView::setFlashesScrollersOnMouseMoved(bool flashes) {
    if (flashes == _flashesScrollersOnMouseMoved)
        return;
    _flashesScrollersOnMouseMoved = flashes;
    if (flashes) {
        // With NSTrackingInVisibleRect, AppKit keeps the area matched to the visible rectangle, so
        // it needs no rebuilding after a resize or scroll.
        auto area = NSTrackingArea::make(
            bounds(), NSTrackingMouseMoved | NSTrackingActiveInActiveApp | NSTrackingInVisibleRect,
            self<NSResponder>());
        addTrackingArea(area);
        // Kept so that switching off and the destructor can remove this same area.
        _mouseEnteredExitedTrackingArea = area;
    } else if (_mouseEnteredExitedTrackingArea) {
        removeTrackingArea(_mouseEnteredExitedTrackingArea);
        _mouseEnteredExitedTrackingArea = nullptr;
    }
}

void SVMOverlayScrollView::mouseMoved(const std::shared_ptr<NSEvent>& event) {
    NSScrollView::mouseMoved(event);
    // The flag is checked because mouse moves can also arrive without this tracking area.
    if (_flashesScrollersOnMouseMoved)
        flashScrollers();
}
