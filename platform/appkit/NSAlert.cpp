/*
 * Answers alerts from a queue instead of waiting for a user. Both ways of showing an alert go
 * through answer(), which takes the next queued answer, applies its typed text and check box state
 * to the alert's controls, and appends a record of what was shown. The queue and the records are
 * shared by all alerts in the process, so answers are used up in the order alerts are shown, and a
 * reset is needed to keep one scenario's leftovers from the next.
 */
#include "appkit/NSAlert.h"

#include "appkit/NSButton.h"
#include "appkit/NSTextField.h"
#include "foundation/NSError.h"
#include "foundation/NSRunLoop.h"
#include <deque>
#include <optional>

namespace {
struct ScriptedAnswer {
    NSModalResponse response;
    bool suppressionChecked;
    std::optional<std::string> typedText;
};
struct AlertScript {
    std::deque<ScriptedAnswer> answers;
    std::vector<NSAlertRecord> shown;
};
AlertScript& alertScript() {
    static AlertScript script;
    return script;
}
} // namespace

std::shared_ptr<NSAlert> NSAlert::alertWithError(const NSError& error) {
    auto alert = make();
    alert->setMessageText(error.localizedDescription());
    // An error without a failure reason leaves the informative text empty.
    if (auto reason = NSDictionaryValue(error.userInfo(), NSLocalizedFailureReasonErrorKey).string()) {
        alert->setInformativeText(*reason);
    }
    alert->addButtonWithTitle("OK");
    return alert;
}

std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(std::string title) {
    auto button = NSButton::buttonWithTitle(std::move(title), nullptr, {});
    // The tag is taken before the button is appended, so it equals the response the button stands
    // for: 1000 for the first, 1002 for the third.
    button->setTag(NSAlertFirstButtonReturn + static_cast<NSInteger>(_buttons.size()));
    // Position wins over title: a first button called "Cancel" gets Return, not Escape.
    if (_buttons.empty()) {
        button->setKeyEquivalent("\r");
    } else if (button->title() == "Cancel") {
        button->setKeyEquivalent("\x1b");
    }
    _buttons.push_back(button);
    return button;
}

void NSAlert::setAccessoryView(std::shared_ptr<NSView> view) {
    // Before the panel exists the accessory view has not been added to it, so there is nothing to
    // remove; window() adds whichever view is set by then.
    if (_accessoryView && _window)
        _accessoryView->removeFromSuperview();
    _accessoryView = std::move(view);
    if (_accessoryView && _window && _window->contentView())
        _window->contentView()->addSubview(_accessoryView);
}

std::shared_ptr<NSWindow> NSAlert::window() {
    if (!_window) {
        // A panel of the alert's own: not one of the application's windows.
        _window = std::make_shared<NSWindow>(NSMakeRect(0, 0, 420, 160));
        if (_accessoryView && _window->contentView())
            _window->contentView()->addSubview(_accessoryView);
    }
    return _window;
}

std::shared_ptr<NSButton> NSAlert::suppressionButton() {
    if (!_suppressionButton) {
        _suppressionButton = NSButton::checkboxWithTitle("Do not show this message again", nullptr, {});
    }
    return _suppressionButton;
}

NSModalResponse NSAlert::answer(bool asSheet) {
    (void)window(); // shown: the panel exists and holds the accessory view
    auto& script = alertScript();
    // Stands when the queue is empty, even for an alert without buttons. A scripted response is
    // not checked against the buttons either.
    NSModalResponse response = NSAlertFirstButtonReturn;
    bool suppress = false;
    std::optional<std::string> typed;
    if (!script.answers.empty()) {
        response = script.answers.front().response;
        suppress = script.answers.front().suppressionChecked;
        // Moved out before pop_front destroys the entry.
        typed = std::move(script.answers.front().typedText);
        script.answers.pop_front();
    }
    auto field = std::dynamic_pointer_cast<NSTextField>(_accessoryView);
    // Typed text is dropped when the accessory view is not itself a text field; the answer is used
    // up all the same.
    if (field && typed)
        field->setStringValue(*typed);
    // Overwrites whatever state the check box had: an unscripted alert ends with it off.
    if (_showsSuppression) {
        suppressionButton()->setState(suppress ? NSControlStateValueOn : NSControlStateValueOff);
    }
    NSAlertRecord record;
    record.messageText = _messageText;
    record.informativeText = _informativeText;
    for (const auto& button : _buttons) {
        record.buttonTitles.push_back(button->title());
    }
    record.alertStyle = _style;
    record.showsSuppressionButton = _showsSuppression;
    record.asSheet = asSheet;
    record.response = response;
    if (_accessoryView) {
        record.accessoryViewClassName = _accessoryView->className();
        record.accessoryView = _accessoryView;
    }
    // Read after the typing above, so the record holds the text as it stood when the button was
    // pressed.
    if (field)
        record.accessoryText = field->standin_viewTreeDumpText();
    script.shown.push_back(std::move(record));
    return response;
}

NSModalResponse NSAlert::runModal() {
    return answer(false);
}

void NSAlert::beginSheetModalForWindow(const std::shared_ptr<NSWindow>&,
                                       std::function<void(NSModalResponse)> completionHandler) {
    // The answer is taken and recorded now, and only the handler waits. Two sheets begun in a row
    // therefore get their answers in call order, and a sheet without a handler still uses one up.
    NSModalResponse response = answer(true);
    if (!completionHandler) {
        return;
    }
    auto keepAlive = self<NSAlert>(); // the sheet holds its alert until answered
    dispatch_async_main([keepAlive, completionHandler = std::move(completionHandler), response] {
        completionHandler(response);
    });
}

void NSAlert::standin_scriptResponse(NSModalResponse response, bool suppressionChecked) {
    alertScript().answers.push_back({response, suppressionChecked, std::nullopt});
}

void NSAlert::standin_scriptResponseTypingText(NSModalResponse response, std::string text) {
    alertScript().answers.push_back({response, false, std::move(text)});
}

size_t NSAlert::standin_pendingScriptedResponses() {
    return alertScript().answers.size();
}
// A reference to the live list: showing another alert may move its elements and a reset empties
// it, so copy a record that must last.
const std::vector<NSAlertRecord>& NSAlert::standin_shownAlerts() {
    return alertScript().shown;
}

void NSAlert::standin_resetScript() {
    alertScript().answers.clear();
    alertScript().shown.clear();
}
