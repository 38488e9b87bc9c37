/*
 * Turns keyboard, command and mouse input on a table's selection into calls on objects held only
 * by weak pointers: the selection view talks to its delegate, the knobs to their controller. Each
 * handler locks its pointer for the length of the call, so input arriving after the owner has gone
 * falls back to NSView or does nothing. Keys are tried as selection commands first and become
 * typing only if none fits. A knob drag runs through mouseDown, mouseDragged and mouseUp, reported
 * as Began, Changed and Ended with points in the grid's coordinates.
 */
#include "tables/SVTableSelectionView.h"
#include "appkit/NSApplication.h"
#include "appkit/NSBezierPath.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "quartzcore/CALayer.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableContentView.h"
#include "velloe_tables/SVTableConstants.h"

// ---- Selection view ----

std::shared_ptr<SVTableSelectionView> SVTableSelectionView::make(NSRect frame) {
    auto view = std::make_shared<SVTableSelectionView>(frame);
    // Layer backing has to be on before the border is set up: the width here and the colour in
    // updateAccentColor are both skipped when the view has no layer.
    view->setWantsLayer(true);
    if (auto layer = view->layer())
        layer->setBorderWidth(2.0);
    view->updateAccentColor();
    return view;
}

// The layer keeps the CGColor it was given, which does not follow the accent colour, so this has
// to run again whenever the accent changes.
void SVTableSelectionView::updateAccentColor() {
    if (auto layer = this->layer())
        layer->setBorderColor(NSColor::controlAccentColor()->cgColor());
}

bool SVTableSelectionView::becomeFirstResponder() {
    // The delegate hears of it before it is known whether the change succeeds.
    if (auto delegate = this->delegate())
        delegate->selectionWillBecomeFirstResponder(self<NSView>());
    return NSView::becomeFirstResponder();
}

// Unlike becomeFirstResponder, this asks NSView first and tells the delegate only once focus has
// really been given up; a refusal leaves the delegate uninformed.
bool SVTableSelectionView::resignFirstResponder() {
    const bool resigned = NSView::resignFirstResponder();
    if (resigned)
        if (auto delegate = this->delegate())
            delegate->selectionDidResignFirstResponder(self<NSView>());
    return resigned;
}

void SVTableSelectionView::keyDown(const std::shared_ptr<NSEvent>& event) {
    if (!event)
        return;
    auto delegate = this->delegate();
    const std::u16string& characters = event->charactersIgnoringModifiers();
    const NSEventModifierFlags flags = event->modifierFlags();
    const bool option = (flags & NSEventModifierFlagOption) != 0;
    const bool command = (flags & NSEventModifierFlagCommand) != 0;
    const bool shift = (flags & NSEventModifierFlagShift) != 0;
    // Arrow and delete keys arrive as a single UTF-16 unit. When the delegate accepts no
    // keystrokes this whole block is skipped, but the key can still begin editing further down.
    if (characters.size() == 1 && delegate && delegate->acceptsKeystrokes()) {
        const char16_t key = characters[0];
        // NSNotFound stands for "not an arrow key", so it must stay distinct from the four
        // direction values.
        NSUInteger direction = NSNotFound;
        switch (key) {
        case NSUpArrowFunctionKey:
            direction = SVTableCellDirectionUp;
            break;
        case NSDownArrowFunctionKey:
            direction = SVTableCellDirectionDown;
            break;
        case NSLeftArrowFunctionKey:
            direction = SVTableCellDirectionLeft;
            break;
        case NSRightArrowFunctionKey:
            direction = SVTableCellDirectionRight;
            break;
        case NSDeleteFunctionKey:
        case NSDeleteCharacter:
        case NSBackspaceCharacter:
            // Modifiers are not looked at here: a delete key removes the selection with or without
            // Shift, Option or Command.
            delegate->deleteSelection(self<NSObject>());
            return;
        default:
            break;
        }
        if (direction != NSNotFound) {
            // Option and Command together add a row or column on the arrow's side. A delegate
            // without SVTableStructureKeyHandling leaves the key unhandled, and it ends at
            // NSView::keyDown because the editing step excludes both modifiers.
            if (option && command) {
                if (auto adding = std::dynamic_pointer_cast<SVTableStructureKeyHandling>(
                        std::dynamic_pointer_cast<NSObject>(delegate))) {
                    const id sender = self<NSObject>();
                    switch (direction) {
                    case SVTableCellDirectionUp:
                        adding->addRowAbove(sender);
                        break;
                    case SVTableCellDirectionDown:
                        adding->addRowBelow(sender);
                        break;
                    case SVTableCellDirectionLeft:
                        adding->addColumnToLeft(sender);
                        break;
                    default:
                        adding->addColumnToRight(sender);
                        break;
                    }
                    return;
                }
            } else if (shift) {
                // Command decides how far the range grows: Shift-Command-Down passes true for
                // toEnd, Shift-Down passes false. An arrow without Shift gets past this branch
                // and, with no other modifier, begins editing.
                delegate->extendCellRangeSelectionInDirection(direction, command);
                return;
            }
        }
    }
    // Not handled: a plain key begins editing, and the key goes up the chain to the responder
    // that took over typing. When no cell took it over (a range of several cells), the key stops
    // here, with a beep: further up the chain is the note's text, which must not receive what
    // was typed over the table's cells.
    if (delegate && !option && !command) {
        auto responder = delegate->beginEditingForSelectionView(self<NSView>());
        if (!responder) {
            NSBeep();
            return;
        }
        // The link has to be set before NSView::keyDown runs, since that call passes the key to
        // the next responder; in the other order the first typed character would miss the cell.
        setNextResponder(responder);
    }
    NSView::keyDown(event);
}

// These four names must match the list in performAction: one added only here would be announced as
// supported and then handed to NSView.
bool SVTableSelectionView::respondsToAction(const std::string& selector) const {
    return selector == "cut:" || selector == "copy:" || selector == "paste:" || selector == "delete:" ||
           NSView::respondsToAction(selector);
}

bool SVTableSelectionView::performAction(const std::string& selector, const id& sender) {
    auto delegate = this->delegate();
    if (!delegate ||
        !(selector == "cut:" || selector == "copy:" || selector == "paste:" || selector == "delete:"))
        return NSView::performAction(selector, sender);
    if (selector == "cut:")
        delegate->cutSelection(sender);
    else if (selector == "copy:")
        delegate->copySelection(sender);
    else if (selector == "paste:")
        delegate->pasteIntoSelection(sender);
    else
        delegate->deleteSelection(sender);
    // The delegate's methods return nothing, so true means the command was handed over, not that
    // the table changed.
    return true;
}

std::shared_ptr<NSView> SVTableSelectionView::hitTest(NSPoint point) {
    // The point alone doesn't tell which button is down, so the application's current event is
    // consulted. With no current event, or one of another type such as a drag, the view is passed
    // over. A left click counts as secondary only while Control is held.
    auto event = NSApplication::sharedApplication()->currentEvent();
    const bool secondary = event && (event->type() == NSEventType::RightMouseDown ||
                                     (event->type() == NSEventType::LeftMouseDown &&
                                      (event->modifierFlags() & NSEventModifierFlagControl) != 0));
    return secondary ? NSView::hitTest(point) : nullptr;
}

// ---- Knobs ----

std::shared_ptr<SVTableSelectionKnob>
SVTableSelectionKnob::make(const std::shared_ptr<SVTableAttachmentViewController>& controller) {
    // The knob is built with an empty frame, so no point hits it until it has been given a real
    // one.
    auto knob = std::make_shared<SVTableSelectionKnob>();
    knob->_controller = controller;
    return knob;
}

// The role is not stored in the knob but found by comparing identities with the controller's
// current start knob, so it follows if the controller exchanges its knobs. Without a controller,
// isStart and isEnd are both false.
bool SVTableSelectionKnob::isStart() const {
    auto controller = _controller.lock();
    return controller && controller->startKnob().get() == this;
}

bool SVTableSelectionKnob::isEnd() const {
    auto controller = _controller.lock();
    return controller && controller->endKnob().get() == this;
}

void SVTableSelectionKnob::drawRect(NSRect) {
    const NSRect b = bounds();
    // The circle is centred but keeps its radius whatever the size of the view: bounds of 20 by 20
    // put the centre at 10, 10, and a larger frame only widens the area that can be grabbed.
    const NSPoint centre = NSMakePoint(b.size.width / 2, b.size.height / 2);
    NSColor::controlAccentColor()->setFill();
    NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(centre.x - SVTABLE_KNOB_RADIUS,
                                                      centre.y - SVTABLE_KNOB_RADIUS, 2 * SVTABLE_KNOB_RADIUS,
                                                      2 * SVTABLE_KNOB_RADIUS))
        ->fill();
}

std::shared_ptr<NSView> SVTableSelectionKnob::hitTest(NSPoint point) {
    // The point is in the superview's coordinates, hence the test against the frame and not the
    // bounds.
    return NSPointInRect(point, frame()) ? self<NSView>() : nullptr;
}

namespace {
NSPoint gridPoint(const SVTableAttachmentViewController& controller, const std::shared_ptr<NSEvent>& event) {
    // Grid coordinates do not depend on where the knob itself lies. The null view means the point
    // is converted from window coordinates; without a grid the result is 0, 0. Callers check the
    // event before calling.
    auto grid = controller.tableContentView();
    return grid ? grid->convertPointFromView(event->locationInWindow(), static_cast<const NSView*>(nullptr))
                : NSPoint{};
}
} // namespace

void SVTableSelectionKnob::mouseDown(const std::shared_ptr<NSEvent>& event) {
    // The knob passes itself along so that the controller can tell which end is being dragged.
    if (auto controller = _controller.lock(); controller && event)
        controller->dragCellRange(NSGestureRecognizerState::Began, gridPoint(*controller, event),
                                  self<NSView>());
}

void SVTableSelectionKnob::mouseDragged(const std::shared_ptr<NSEvent>& event) {
    if (auto controller = _controller.lock(); controller && event)
        controller->dragCellRange(NSGestureRecognizerState::Changed, gridPoint(*controller, event),
                                  self<NSView>());
}

void SVTableSelectionKnob::mouseUp(const std::shared_ptr<NSEvent>& event) {
    if (auto controller = _controller.lock(); controller && event)
        controller->dragCellRange(NSGestureRecognizerState::Ended, gridPoint(*controller, event),
                                  self<NSView>());
}
