/*
 * Draws, hit-tests and drives the handle of a table's columns or rows. The button's on/off state
 * decides the image, the clickable area and whether the disclosure button shows, so state changes
 * should go through setHandleState, which keeps the three in step. Mouse events are offered to the
 * gesture recognizers before NSButton handles them, and a secondary click sends the button's
 * action before the menu is asked for. Accessibility swaps are worked out from the stored
 * identifiers but carried out by the table controller.
 */
#include "tables/SVTableColumnRowButton.h"
#include "appkit/NSGestureRecognizer.h"
#include "appkit/NSMenu.h"
#include "foundation/ConstantInitialization.h"
#include "tables/SVTableAttachmentViewController.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>

std::shared_ptr<SVTableColumnRowButton> SVTableColumnRowButton::make(bool isColumn, bool isLeftToRight) {
    auto button = std::make_shared<SVTableColumnRowButton>(isColumn, isLeftToRight);
    button->setButtonType(NSButtonType::MomentaryChange);
    button->setWantsLayer(true);
    button->setBordered(false);
    // The disclosure button is built here and not in the constructor, so a handle constructed
    // directly has none; the other methods therefore test the pointer.
    button->_disclosureButton = std::make_shared<NSButton>(NSRect{});
    button->_disclosureButton->setButtonType(NSButtonType::MomentaryChange);
    button->_disclosureButton->setBordered(false);
    button->_disclosureButton->setHidden(true);
    button->addSubview(button->_disclosureButton);
    // Gives the new handle its first image name, which is empty until a state is set.
    button->setHandleState(NSControlStateValueOff);
    return button;
}

void SVTableColumnRowButton::setHandleState(NSControlStateValue state) {
    setState(state);
    // Any state other than on counts as off. A selected column handle gets
    // "attachment_table_dots_column_small", an unselected row handle
    // "attachment_table_action_row_small".
    const bool on = state == NSControlStateValueOn;
    _imageName = std::string("attachment_table_") + (on ? "dots_" : "action_") +
                 (_isColumn ? "column" : "row") + "_small";
    if (_disclosureButton)
        _disclosureButton->setHidden(!on);
}

NSRect SVTableColumnRowButton::hitRect() const {
    const NSRect b = bounds();
    if (state() == NSControlStateValueOn)
        return b;
    const NSPoint centre = NSMakePoint(NSMidX(b), NSMidY(b));
    // A fixed area around the centre, with its long side along the handle: in bounds of 100 by 20,
    // a column handle takes clicks from x 40 to 60 and y 3 to 17.
    return _isColumn ? NSMakeRect(centre.x - 10, centre.y - 7, 20, 14)
                     : NSMakeRect(centre.x - 7, centre.y - 10, 14, 20);
}

std::shared_ptr<NSView> SVTableColumnRowButton::hitTest(NSPoint point) {
    auto parent = superview();
    // The point arrives in the superview's coordinates, while the disclosure button's frame and
    // hitRect are in this button's own.
    const NSPoint local = parent ? convertPointFromView(point, parent.get()) : point;
    // Tested before hitRect, which covers the whole bounds when on and would otherwise claim the
    // disclosure button's clicks.
    if (state() == NSControlStateValueOn && _disclosureButton &&
        NSPointInRect(local, _disclosureButton->frame()))
        return _disclosureButton;
    return NSPointInRect(local, hitRect()) ? self<NSView>() : nullptr;
}

void SVTableColumnRowButton::layout() {
    NSButton::layout();
    if (!_disclosureButton)
        return;
    const NSRect b = bounds();
    // A column's disclosure button takes the trailing 22 points: in a handle 120 wide it starts at
    // x 98 left to right, and at 0 right to left. A row's takes the 15 points at the greatest y,
    // whatever the writing direction.
    if (_isColumn)
        _disclosureButton->setFrame(_isLTR ? NSMakeRect(b.size.width - 22, 0, 22, b.size.height)
                                           : NSMakeRect(0, 0, 22, b.size.height));
    else
        _disclosureButton->setFrame(NSMakeRect(0, b.size.height - 15, b.size.width, 15));
}

std::vector<std::string>
SVTableColumnRowButton::accessibilityActionNames(const SVTableAttachmentViewController& controller) const {
    std::vector<std::string> names;
    auto t = const_cast<SVTableAttachmentViewController&>(controller).table();
    if (!t || _identifiers.empty())
        return names;
    auto index = [&](const NSUUID& id) {
        return _isColumn ? t->columnIndexForIdentifier(id) : t->rowIndexForIdentifier(id);
    };
    // Only the two ends are looked up, so the identifiers are taken to be one unbroken run; either
    // end may come first. If either has left the table, no swap is offered.
    const NSUInteger first = index(_identifiers.front()), last = index(_identifiers.back());
    const NSUInteger count = _isColumn ? t->columnCount() : t->rowCount();
    if (first == NSNotFound || last == NSNotFound)
        return names;
    if (std::min(first, last) > 0)
        names.push_back(_isColumn ? SVSwapColumnBackwardAction : SVSwapRowBackwardAction);
    // With 4 columns, a selection of indexes 1 to 2 can go both ways (1 > 0 and 3 < 4), one ending
    // at index 3 only backward, and a selection of all 4 neither way.
    if (std::max(first, last) + 1 < count)
        names.push_back(_isColumn ? SVSwapColumnForwardAction : SVSwapRowForwardAction);
    return names;
}

std::string SVTableColumnRowButton::accessibilityActionDescription(const std::string& action) const {
    if (action == SVSwapColumnForwardAction)
        return "Swap column with next column";
    if (action == SVSwapRowForwardAction)
        return "Swap row with next row";
    if (action == SVSwapColumnBackwardAction)
        return "Swap column with previous column";
    if (action == SVSwapRowBackwardAction)
        return "Swap row with previous row";
    return {};
}

bool SVTableColumnRowButton::accessibilityPerformAction(SVTableAttachmentViewController& controller,
                                                        const std::string& action) {
    const bool forward = action == SVSwapColumnForwardAction || action == SVSwapRowForwardAction;
    const bool backward = action == SVSwapColumnBackwardAction || action == SVSwapRowBackwardAction;
    if (!forward && !backward)
        return false;
    // The axis comes from the handle, not from the action's name, and the identifiers are not
    // passed on: the controller settles what moves.
    return controller.swapCurrentColumnOrRow(_isColumn, forward);
}

// Every request for the menu sends the action, not just one from rightMouseDown; its result is
// ignored, so the menu is still asked for when nothing handled it.
std::shared_ptr<NSMenu> SVTableColumnRowButton::menuForEvent(const std::shared_ptr<NSEvent>& event) {
    (void)sendAction(action(), target());
    return NSButton::menuForEvent(event);
}

void SVTableColumnRowButton::rightMouseDown(const std::shared_ptr<NSEvent>& event) {
    if (auto menu = menuForEvent(event)) {
        // A null view means window coordinates, converted here to this button's own because the
        // menu is placed relative to it. Without an event the menu opens at the origin.
        const NSPoint location =
            event ? convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr))
                  : NSPoint{};
        (void)menu->popUpMenuPositioningItem(nullptr, location, self<NSView>());
    }
}

void SVTableColumnRowButton::mouseDown(const std::shared_ptr<NSEvent>& event) {
    // A Control-click returns before the recognizers see it, so it cannot begin a drag.
    if (event && (event->modifierFlags() & NSEventModifierFlagControl)) {
        rightMouseDown(event);
        return;
    }
    (void)NSGestureRecognizer::sendEventToRecognizersOfView(self<NSView>(), event);
    // Runs even when a recognizer took the press, unlike the drag and release below, which reach
    // NSButton only if no recognizer handled them.
    NSButton::mouseDown(event);
}

void SVTableColumnRowButton::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    if (!NSGestureRecognizer::sendEventToRecognizersOfView(self<NSView>(), event))
        NSButton::mouseDragged(event);
}

void SVTableColumnRowButton::mouseUp(const std::shared_ptr<NSEvent>& event) {
    if (!NSGestureRecognizer::sendEventToRecognizersOfView(self<NSView>(), event))
        NSButton::mouseUp(event);
}

// The constants SVTableColumnRowButton.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVSwapColumnForwardAction = "SVSwapColumnForwardAction";
VELLOE_CONSTANT_INIT const std::string SVSwapRowForwardAction = "SVSwapRowForwardAction";
VELLOE_CONSTANT_INIT const std::string SVSwapColumnBackwardAction = "SVSwapColumnBackwardAction";
VELLOE_CONSTANT_INIT const std::string SVSwapRowBackwardAction = "SVSwapRowBackwardAction";
