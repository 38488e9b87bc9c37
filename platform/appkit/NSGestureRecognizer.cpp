/*
 * Attaches gesture recognizers to views and drives them from left mouse events through a state
 * machine. sendEventToRecognizersOfView offers an event to a view's recognizers; handleEvent
 * checks the state, records the location and calls the mouse methods, which the click and press
 * recognizers use to change state. transition sends the action for Began, Changed and Ended, while
 * setState sends it only when an active gesture is cancelled. The press recognizer also waits for
 * a delayed block on the main queue.
 */
#include "appkit/NSGestureRecognizer.h"
#include "appkit/NSResponder.h"
#include "appkit/NSView.h"
#include "foundation/Dispatch.h"
#include <algorithm>

// ---- NSView's recognizers ----

void NSView::addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    if (!recognizer)
        return;
    // A recognizer belongs to one view at a time. Removal clears its view, so it has to come
    // before the new view is set below.
    if (auto old = recognizer->view(); old && old.get() != this)
        old->removeGestureRecognizer(recognizer);
    if (std::find(_gestureRecognizers.begin(), _gestureRecognizers.end(), recognizer) ==
        _gestureRecognizers.end())
        _gestureRecognizers.push_back(recognizer);
    recognizer->_view = std::static_pointer_cast<NSView>(shared_from_this());
}

void NSView::removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    auto it = std::find(_gestureRecognizers.begin(), _gestureRecognizers.end(), recognizer);
    if (it == _gestureRecognizers.end())
        return;
    (*it)->_view.reset();
    _gestureRecognizers.erase(it);
}

// ---- NSGestureRecognizer ----

void NSGestureRecognizer::setState(NSGestureRecognizerState state) {
    // Must be read before the state is overwritten: a cancellation is reported only for a gesture
    // that had reached Began or Changed. Setting Began, Changed or Ended through this method sends
    // no action.
    const bool wasActive =
        _state == NSGestureRecognizerState::Began || _state == NSGestureRecognizerState::Changed;
    _state = state;
    if (state == NSGestureRecognizerState::Cancelled && wasActive)
        sendAction();
    // Lets a subclass drop pending work, such as the delayed block of a press.
    if (state == NSGestureRecognizerState::Cancelled || state == NSGestureRecognizerState::Failed)
        reset();
}

void NSGestureRecognizer::transition(NSGestureRecognizerState state) {
    // Stored before the action goes out, so the target reads the new state.
    _state = state;
    if (state == NSGestureRecognizerState::Began || state == NSGestureRecognizerState::Changed ||
        state == NSGestureRecognizerState::Ended)
        sendAction();
}

void NSGestureRecognizer::reset() {
}

NSPoint NSGestureRecognizer::locationInView(const std::shared_ptr<NSView>& view) const {
    if (!view)
        return _locationInWindow;
    // A null source view stands for window coordinates, as in AppKit.
    return view->convertPointFromView(_locationInWindow, static_cast<const NSView*>(nullptr));
}

bool NSGestureRecognizer::shouldAttempt(const std::shared_ptr<NSEvent>& event) {
    auto delegate = dynamic_cast<NSGestureRecognizerDelegate*>(_delegate.lock().get());
    // Without a delegate of this interface, every press may be attempted.
    if (!delegate)
        return true;
    return delegate->gestureRecognizer(std::static_pointer_cast<NSGestureRecognizer>(shared_from_this()),
                                       event);
}

void NSGestureRecognizer::sendAction() {
    // The target is held weakly; once it is gone, actions are dropped.
    if (auto target = _target.lock())
        target->performAction(_action, shared_from_this());
}

// Answers whether the recognizer took the event; other event types and a disabled recognizer give
// false.
bool NSGestureRecognizer::handleEvent(const std::shared_ptr<NSEvent>& event) {
    if (!event || !_enabled)
        return false;
    switch (event->type()) {
    case NSEventType::LeftMouseDown:
        _locationInWindow = event->locationInWindow();
        // A finished gesture starts over with the next press.
        if (_state != NSGestureRecognizerState::Possible && _state != NSGestureRecognizerState::Began &&
            _state != NSGestureRecognizerState::Changed) {
            _state = NSGestureRecognizerState::Possible;
            reset();
        }
        // The delegate is asked at each press. A refusal leaves the state Failed, so the drags and
        // the release that follow are turned away too.
        if (!shouldAttempt(event)) {
            _state = NSGestureRecognizerState::Failed;
            reset();
            return false;
        }
        mouseDown(event);
        return true;
    case NSEventType::LeftMouseDragged:
        if (_state == NSGestureRecognizerState::Failed)
            return false;
        _locationInWindow = event->locationInWindow();
        mouseDragged(event);
        return true;
    case NSEventType::LeftMouseUp:
        if (_state == NSGestureRecognizerState::Failed)
            return false;
        _locationInWindow = event->locationInWindow();
        mouseUp(event);
        return true;
    default:
        return false;
    }
}

bool NSGestureRecognizer::sendEventToRecognizersOfView(const std::shared_ptr<NSView>& view,
                                                       const std::shared_ptr<NSEvent>& event) {
    if (!view)
        return false;
    bool took = false;
    // A copy, because an action sent from the loop may add or remove recognizers of this view.
    auto recognizers = view->gestureRecognizers();
    // handleEvent stands left of the ||, so later recognizers still get an event that an earlier
    // one took.
    for (const auto& recognizer : recognizers)
        took = recognizer->handleEvent(event) || took;
    return took;
}

// ---- Click ----

void NSClickGestureRecognizer::mouseDown(const std::shared_ptr<NSEvent>&) {
    _tracking = true;
}

void NSClickGestureRecognizer::mouseUp(const std::shared_ptr<NSEvent>& event) {
    if (!_tracking)
        return;
    // With _clicks at 2, the first release (count 1) changes nothing and the second (count 2) ends
    // the gesture.
    if (event->clickCount() >= _clicks) {
        _tracking = false;
        transition(NSGestureRecognizerState::Ended);
    }
}

// ---- Press ----

void NSPressGestureRecognizer::reset() {
    // A new number makes a block that is still waiting see that its press is over.
    ++_press;
    _down = false;
}

void NSPressGestureRecognizer::mouseDown(const std::shared_ptr<NSEvent>&) {
    // The block acts only if its number is still current. If press 5 is released early, mouseUp
    // raises the counter to 6 and reset to 7, so the block holding 5 returns.
    const uint64_t press = ++_press;
    _down = true;
    // Weak, so that a waiting block doesn't keep the recognizer alive.
    std::weak_ptr<NSPressGestureRecognizer> weak =
        std::static_pointer_cast<NSPressGestureRecognizer>(shared_from_this());
    DispatchQueue::main()->asyncAfter(_duration, [weak, press] {
        auto self = weak.lock();
        if (!self || self->_press != press || !self->_down ||
            self->state() != NSGestureRecognizerState::Possible)
            return;
        self->transition(NSGestureRecognizerState::Began);
    });
}

void NSPressGestureRecognizer::mouseDragged(const std::shared_ptr<NSEvent>&) {
    // Movement before the gesture has begun is ignored: it neither fails the press nor restarts
    // the delay.
    if (state() == NSGestureRecognizerState::Began || state() == NSGestureRecognizerState::Changed)
        transition(NSGestureRecognizerState::Changed);
}

void NSPressGestureRecognizer::mouseUp(const std::shared_ptr<NSEvent>&) {
    // Read before the state changes below. A release before the delay has passed finds the state
    // still Possible and fails the gesture without an action.
    const bool active =
        state() == NSGestureRecognizerState::Began || state() == NSGestureRecognizerState::Changed;
    _down = false;
    ++_press;
    if (active) {
        transition(NSGestureRecognizerState::Ended);
    } else {
        setState(NSGestureRecognizerState::Failed);
    }
}
