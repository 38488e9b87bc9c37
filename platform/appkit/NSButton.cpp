/*
 * Builds, measures, draws and fires buttons. The factories share makeButton, which sets a button
 * up and sizes it to its content. Key equivalents and accessibility presses both end in
 * performClick, which advances the state, asks for a redraw and then sends the action. Measuring
 * and drawing rely on the same fixed distances, so a change to one has to be matched in the other.
 */
#include "appkit/NSButton.h"

#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "foundation/NSString.h"

namespace {
std::shared_ptr<NSButton> makeButton(std::string title, const id& target, NSSelector action,
                                     NSButtonType type) {
    auto button = std::make_shared<NSButton>();
    button->setButtonType(type);
    button->setTitle(std::move(title));
    button->setTarget(target);
    button->setAction(std::move(action));
    // Measured last, because the size depends on the type and the title set above.
    button->setFrameSize(button->intrinsicContentSize());
    return button;
}

// Radio is listed although performClick handles it before asking here: the view tree dump uses
// this list too and reports a radio button's state.
bool keepsState(NSButtonType type) {
    return type == NSButtonType::PushOnPushOff || type == NSButtonType::Toggle ||
           type == NSButtonType::Switch || type == NSButtonType::Radio || type == NSButtonType::OnOff;
}
} // namespace

std::shared_ptr<NSButton> NSButton::buttonWithTitle(std::string title, const id& target, NSSelector action) {
    return makeButton(std::move(title), target, std::move(action), NSButtonType::MomentaryPushIn);
}

std::shared_ptr<NSButton> NSButton::checkboxWithTitle(std::string title, const id& target,
                                                      NSSelector action) {
    return makeButton(std::move(title), target, std::move(action), NSButtonType::Switch);
}

std::shared_ptr<NSButton> NSButton::radioButtonWithTitle(std::string title, const id& target,
                                                         NSSelector action) {
    return makeButton(std::move(title), target, std::move(action), NSButtonType::Radio);
}

std::shared_ptr<NSButton> NSButton::buttonWithImage(std::shared_ptr<NSImage> image, const id& target,
                                                    NSSelector action) {
    auto button = makeButton({}, target, std::move(action), NSButtonType::MomentaryPushIn);
    button->setImage(std::move(image));
    // makeButton measured an empty button, and setImage does not resize, so the frame is fitted
    // again now that the image counts.
    button->setFrameSize(button->intrinsicContentSize());
    return button;
}

void NSButton::setTitle(std::string title) {
    // The old title is captured before the move replaces it, so that the change notice can carry
    // both values.
    NSAny old(_title);
    _title = std::move(title);
    didChangeValueForKey("title", old, NSAny(_title));
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSButton::setState(NSControlStateValue state) {
    // A button that does not allow the mixed state turns a request for it into on.
    if (state == NSControlStateValueMixed && !_allowsMixed) {
        state = NSControlStateValueOn;
    }
    _state = state;
    setNeedsDisplay(true);
}

void NSButton::performClick(const id&) {
    if (!isEnabled()) {
        return;
    }
    // Counted after the enabled check, so clicks on a disabled button leave the count alone.
    ++_clicks;
    // Clicking a radio button that is on leaves it on; it is never switched off by its own click.
    if (_type == NSButtonType::Radio) {
        _state = NSControlStateValueOn;
    } else if (keepsState(_type)) {
        if (_allowsMixed) {
            // off -> on -> mixed -> off
            _state = _state == NSControlStateValueOff  ? NSControlStateValueOn
                     : _state == NSControlStateValueOn ? NSControlStateValueMixed
                                                       : NSControlStateValueOff;
        } else {
            // Anything but on becomes on, so a button still in the mixed state goes to on here.
            _state = _state == NSControlStateValueOn ? NSControlStateValueOff : NSControlStateValueOn;
        }
    }
    setNeedsDisplay(true);
    // Sent after the state has changed, so a target that reads the state sees the new one.
    sendAction(action(), target());
}

bool NSButton::performKeyEquivalent(const std::shared_ptr<NSEvent>& event) {
    // An empty key equivalent means the button has none and must not match an event without
    // characters.
    if (!event || _keyEquivalent.empty() || !isEnabled() || isHiddenOrHasHiddenAncestor()) {
        return false;
    }
    // Other flags, such as caps lock, are masked out. The four that remain must equal the button's
    // mask exactly: a button set to Command does not fire on Command with Shift.
    NSEventModifierFlags flags =
        event->modifierFlags() & (NSEventModifierFlagShift | NSEventModifierFlagControl |
                                  NSEventModifierFlagOption | NSEventModifierFlagCommand);
    if (NSUTF8(event->charactersIgnoringModifiers()) != _keyEquivalent || flags != _keyMask) {
        return false;
    }
    performClick(nullptr);
    return true;
}

bool NSButton::accessibilityPerformPress() {
    // performClick returns nothing, so the enabled check is repeated here to tell the caller
    // whether the press took effect.
    if (!isEnabled()) {
        return false;
    }
    performClick(nullptr);
    return true;
}

std::string NSButton::accessibilityRole() const {
    auto role = NSView::accessibilityRole();
    // A role that NSView already has wins over the one derived from the button type.
    if (!role.empty()) {
        return role;
    }
    return _type == NSButtonType::Switch ? NSAccessibilityCheckBoxRole : NSAccessibilityButtonRole;
}

NSSize NSButton::intrinsicContentSize() const {
    auto f = font();
    CGFloat width = f->widthOfString(std::string_view(_title));
    CGFloat height = f->lineHeight();
    if (_image) {
        // The gap of 4 separates image and title, so an image alone goes without it.
        width += _image->size().width + (_title.empty() ? 0 : 4);
        height = std::max(height, _image->size().height);
    }
    if (_type == NSButtonType::Switch || _type == NSButtonType::Radio) {
        // The 18 is the 14 wide mark plus a gap of 4, as in drawRect. A title 40 wide with a line
        // height of 16 gives 58 by 18.
        return NSMakeSize(width + 18, std::max(height, 14.0) + 2);
    }
    // The same title, 40 by 16, gives 64 by 24 with a border and 44 by 18 without one.
    return NSMakeSize(width + (_bordered ? 24 : 4), height + (_bordered ? 8 : 2));
}

void NSButton::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context) {
        return;
    }
    NSRect b = bounds();
    if (_bordered && _type != NSButtonType::Switch && _type != NSButtonType::Radio) {
        auto& cg = *context->cgContext();
        cg.setFillColor(NSColor::controlColor()->cgColor());
        cg.fillPath(CGPath::withRoundedRect(b, 5, 5));
    }
    // x is the left edge of the next thing to draw: the mark moves it, then the image, and the
    // title starts where it ends up.
    CGFloat x = NSMinX(b) + 4;
    if (_type == NSButtonType::Switch || _type == NSButtonType::Radio) {
        NSRect mark = NSMakeRect(NSMinX(b), NSMidY(b) - 7, 14, 14);
        auto& cg = *context->cgContext();
        cg.setStrokeColor(NSColor::controlTextColor()->cgColor());
        cg.setLineWidth(1);
        cg.strokePath(_type == NSButtonType::Radio ? CGPath::withEllipseInRect(mark)
                                                   : CGPath::withRoundedRect(mark, 3, 3));
        // Every state other than off fills the mark. The inset of 3 on each side leaves an 8 by 8
        // shape inside the 14 by 14 outline.
        if (_state != NSControlStateValueOff) {
            cg.setFillColor(NSColor::controlAccentColor()->cgColor());
            cg.fillPath(_type == NSButtonType::Radio
                            ? CGPath::withEllipseInRect(NSInsetRect(mark, 3, 3))
                            : CGPath::withRoundedRect(NSInsetRect(mark, 3, 3), 2, 2));
        }
        x = NSMinX(b) + 18;
    }
    if (_image) {
        NSSize s = _image->size();
        NSRect imageRect = NSMakeRect(x, NSMidY(b) - s.height / 2, s.width, s.height);
        context->drawImage(*_image, imageRect);
        x += s.width + 4;
    }
    if (!_title.empty()) {
        auto f = font();
        // Only a bordered button with no mark or image centres its title; otherwise the title
        // follows what is drawn to its left.
        if (_bordered && _type != NSButtonType::Switch && _type != NSButtonType::Radio && !_image) {
            x = NSMidX(b) - f->widthOfString(std::string_view(_title)) / 2;
        }
        // Baseline so that the line box is centred vertically.
        CGFloat baseline = isFlipped() ? NSMidY(b) - f->lineHeight() / 2 + f->ascender()
                                       : NSMidY(b) + f->lineHeight() / 2 - f->ascender();
        auto color = isEnabled() ? NSColor::controlTextColor() : NSColor::disabledControlTextColor();
        context->drawText(std::string_view(_title), NSMakePoint(x, baseline), *f, *color);
    }
}

void NSButton::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSControl::standin_viewTreeDumpAttributes(attributes);
    // Momentary buttons get no state entry, since a click does not change theirs.
    if (keepsState(_type)) {
        attributes.push_back(_state == NSControlStateValueOn    ? "state=on"
                             : _state == NSControlStateValueOff ? "state=off"
                                                                : "state=mixed");
    }
    if (_image) {
        attributes.push_back("image=" + _image->standin_dumpName());
    }
}

NSAny NSButton::valueForKey(const std::string& key) const {
    if (key == "title")
        return NSAny(title());
    return NSControl::valueForKey(key);
}

bool NSButton::setValueForKey(const NSAny& value, const std::string& key) {
    if (key == "title") {
        // A value that holds no string clears the title. Going through setTitle gives the change
        // notice and the redraw as well.
        setTitle(value.string().value_or(""));
        return true;
    }
    return NSControl::setValueForKey(value, key);
}

std::vector<std::string> NSButton::exposedBindings() const {
    auto bindings = NSControl::exposedBindings();
    // Added to the control's own bindings, which stay available.
    bindings.push_back(NSTitleBinding);
    return bindings;
}
