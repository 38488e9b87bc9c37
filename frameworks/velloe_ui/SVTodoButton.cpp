/*
 * Draws a checklist box and passes clicks and drags on to its action and drag delegate. A click
 * does not flip the box itself: the state changes only through setDone, which the action's owner
 * has to call.
 */
#include "velloe_ui/SVTodoButton.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "velloe_ui/SVTextController.h"

std::string SVTodoButton::viewIdentifier() const {
    return _trackedParagraph ? _trackedParagraph->trackingUUID() : std::string();
}

void SVTodoButton::setDone(bool done, bool animated) {
    (void)animated;
    // An unchanged state asks for no redraw, so repeated calls cost little.
    if (done == _done)
        return;
    _done = done;
    setNeedsDisplay(true);
}

void SVTodoButton::setFrame(NSRect frame, bool leftToRight) {
    _leftToRight = leftToRight;
    NSView::setFrame(frame);
}

void SVTodoButton::mouseDown(const std::shared_ptr<NSEvent>& event) {
    (void)event;
    if (_action)
        _action(self<SVTodoButton>());
}

void SVTodoButton::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    (void)event;
    if (auto delegate = _dragDelegate.lock())
        delegate->todoButtonDidDrag(self<SVTodoButton>());
}

bool SVTodoButton::accessibilityPerformPress() {
    // Without an action the press reports false, as nothing was done.
    if (!_action)
        return false;
    _action(self<SVTodoButton>());
    return true;
}

void SVTodoButton::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    // Inset by 1 so the outline stays inside the bounds: a 16 by 16 button gets a 14 by 14 box.
    NSRect box = NSInsetRect(bounds(), 1, 1);
    if (_highlightColor)
        context->fillRect(bounds(), *_highlightColor);
    if (_done) {
        context->fillRect(box, *NSColor::controlAccentColor());
    } else {
        context->strokeRect(box, *NSColor::secondaryLabelColor(), 1);
    }
}
