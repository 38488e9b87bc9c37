/*
 * Follows one press through drag and release, driving the recogniser's state from Possible to
 * Began, Changed and Ended, or to Failed. The press point is stored in window coordinates and
 * converted only when a translation is asked for.
 */
#include "appkit/NSPanGestureRecognizer.h"
#include "appkit/NSView.h"

NSPoint NSPanGestureRecognizer::translationInView(const std::shared_ptr<NSView>& view) const {
    const NSPoint now = locationInView(view);
    const NSPoint start =
        view ? view->convertPointFromView(_startInWindow, static_cast<const NSView*>(nullptr))
             : _startInWindow;
    // With a null view, a press at (10, 10) and a pointer now at (25, 6) give (15, -4).
    return NSMakePoint(now.x - start.x, now.y - start.y);
}

void NSPanGestureRecognizer::reset() {
    _down = false;
}

void NSPanGestureRecognizer::mouseDown(const std::shared_ptr<NSEvent>& event) {
    _down = true;
    _startInWindow = event->locationInWindow();
}

void NSPanGestureRecognizer::mouseDragged(const std::shared_ptr<NSEvent>&) {
    // After reset a new press is needed before drags count again.
    if (!_down)
        return;
    transition(state() == NSGestureRecognizerState::Possible ? NSGestureRecognizerState::Began
                                                             : NSGestureRecognizerState::Changed);
}

void NSPanGestureRecognizer::mouseUp(const std::shared_ptr<NSEvent>&) {
    const bool active =
        state() == NSGestureRecognizerState::Began || state() == NSGestureRecognizerState::Changed;
    _down = false;
    if (active)
        transition(NSGestureRecognizerState::Ended);
    else
        setState(NSGestureRecognizerState::Failed);
}
