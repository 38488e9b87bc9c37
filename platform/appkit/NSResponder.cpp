/*
 * Passes events and named commands along a chain of responders until one takes them. Unhandled
 * events climb as each default handler calls the same method on the next responder, and end in
 * noResponderFor. Key-downs given to interpretKeyEvents become either a command, which
 * tryToPerform offers to the chain, or text, which climbs through insertText. A beep marks a
 * command or text that nobody took.
 */
#include "appkit/NSResponder.h"

#include "appkit/NSApplication.h"
#include "appkit/NSEvent.h"

// Each expansion defines one default handler. The stringized name and the adjacent ":" join into
// one literal, so keyDown reports "keyDown:", the exact text noResponderFor compares with.
#define NS_FORWARD_EVENT(method)                                                                             \
    void NSResponder::method(const std::shared_ptr<NSEvent>& event) {                                        \
        if (auto next = nextResponder()) {                                                                   \
            next->method(event);                                                                             \
        } else {                                                                                             \
            noResponderFor(#method ":");                                                                     \
        }                                                                                                    \
    }

NS_FORWARD_EVENT(mouseDown)
NS_FORWARD_EVENT(mouseUp)
NS_FORWARD_EVENT(mouseDragged)
NS_FORWARD_EVENT(mouseMoved)
NS_FORWARD_EVENT(mouseEntered)
NS_FORWARD_EVENT(mouseExited)
NS_FORWARD_EVENT(rightMouseDown)
NS_FORWARD_EVENT(rightMouseUp)
NS_FORWARD_EVENT(otherMouseDown)
NS_FORWARD_EVENT(otherMouseUp)
NS_FORWARD_EVENT(scrollWheel)
NS_FORWARD_EVENT(keyDown)
NS_FORWARD_EVENT(keyUp)
NS_FORWARD_EVENT(flagsChanged)
NS_FORWARD_EVENT(cursorUpdate)

#undef NS_FORWARD_EVENT

bool NSResponder::performKeyEquivalent(const std::shared_ptr<NSEvent>&) {
    return false;
}

void NSResponder::noResponderFor(const std::string& eventSelector) {
    // Only an unhandled key-down is audible; mouse, scroll and other events end silently.
    if (eventSelector == "keyDown:") {
        NSBeep();
    }
}

namespace {
// The standard key bindings for the keys the system's text handling uses.
std::string commandForKey(char16_t c, NSEventModifierFlags flags) {
    bool shift = (flags & NSEventModifierFlagShift) != 0;
    auto select = [shift](const char* move, const char* modify) {
        return std::string(shift ? modify : move);
    };
    switch (c) {
    case NSCarriageReturnCharacter:
    case NSNewlineCharacter:
    case NSEnterCharacter:
        return "insertNewline:";
    case NSTabCharacter:
        return shift ? "insertBacktab:" : "insertTab:";
    // This character already means a backward tab, so Shift is not consulted.
    case NSBackTabCharacter:
        return "insertBacktab:";
    case NSDeleteCharacter:
    case NSBackspaceCharacter:
        return "deleteBackward:";
    case NSDeleteFunctionKey:
        return "deleteForward:";
    case NSEscapeCharacter:
        return "cancelOperation:";
    case NSLeftArrowFunctionKey:
        return select("moveLeft:", "moveLeftAndModifySelection:");
    case NSRightArrowFunctionKey:
        return select("moveRight:", "moveRightAndModifySelection:");
    case NSUpArrowFunctionKey:
        return select("moveUp:", "moveUpAndModifySelection:");
    case NSDownArrowFunctionKey:
        return select("moveDown:", "moveDownAndModifySelection:");
    case NSHomeFunctionKey:
        return "scrollToBeginningOfDocument:";
    case NSEndFunctionKey:
        return "scrollToEndOfDocument:";
    case NSPageUpFunctionKey:
        return "scrollPageUp:";
    case NSPageDownFunctionKey:
        return "scrollPageDown:";
    default:
        return {};
    }
}
} // namespace

void NSResponder::interpretKeyEvents(const std::vector<std::shared_ptr<NSEvent>>& events) {
    for (const auto& event : events) {
        if (!event || event->type() != NSEventType::KeyDown || event->characters().empty()) {
            continue;
        }
        const std::u16string& chars = event->characters();
        NSEventModifierFlags flags = event->modifierFlags();
        // Only single-character events can be commands; longer strings count as text. The lookup
        // comes before the modifier test below, so Left Arrow with Command still sends
        // "moveLeft:", while the letter "a" with Command finds no command and beeps.
        std::string command = chars.size() == 1 ? commandForKey(chars[0], flags) : std::string();
        if (!command.empty()) {
            doCommandBySelector(command);
            continue;
        }
        if ((flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) != 0) {
            NSBeep();
            continue;
        }
        insertText(chars);
    }
}

void NSResponder::insertText(const std::u16string& text) {
    if (auto next = nextResponder()) {
        // The base class stores no text; a responder that accepts typing overrides this and ends
        // the climb.
        next->insertText(text);
    } else {
        NSBeep();
    }
}

void NSResponder::doCommandBySelector(const std::string& selector) {
    if (!tryToPerform(selector, nullptr)) {
        NSBeep();
    }
}

bool NSResponder::respondsToAction(const std::string&) const {
    return false;
}
bool NSResponder::performAction(const std::string&, const id&) {
    return false;
}

bool NSResponder::tryToPerform(const std::string& selector, const id& sender) {
    // The shared_ptr keeps the current responder alive while its action runs, even if the action
    // drops other references to it.
    for (std::shared_ptr<NSResponder> r = self<NSResponder>(); r; r = r->nextResponder()) {
        // Responding is not enough: if performAction returns false, the search goes on to the next
        // responder.
        if (r->respondsToAction(selector) && r->performAction(selector, sender)) {
            return true;
        }
    }
    // A responder not owned by a shared_ptr still answers for itself.
    if (weak_from_this().expired() && respondsToAction(selector)) {
        // Only the object itself is asked here, and its answer is final.
        return performAction(selector, sender);
    }
    return false;
}

std::shared_ptr<NSResponder> NSResponder::targetForAction(const std::string& selector) {
    for (std::shared_ptr<NSResponder> r = self<NSResponder>(); r; r = r->nextResponder()) {
        // Nothing is performed here, and tryToPerform may end at a later responder if this one
        // declines.
        if (r->respondsToAction(selector)) {
            return r;
        }
    }
    return nullptr;
}
