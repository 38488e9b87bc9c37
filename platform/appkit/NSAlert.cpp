#include "appkit/NSAlert.h"

#include "appkit/NSButton.h"
#include "foundation/NSError.h"
#include "foundation/NSRunLoop.h"
#include <deque>

namespace {
struct ScriptedAnswer {
    NSModalResponse response;
    bool suppressionChecked;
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
    if (auto reason = NSDictionaryValue(error.userInfo(), NSLocalizedFailureReasonErrorKey).string()) {
        alert->setInformativeText(*reason);
    }
    alert->addButtonWithTitle("OK");
    return alert;
}

std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(std::string title) {
    auto button = NSButton::buttonWithTitle(std::move(title), nullptr, {});
    button->setTag(NSAlertFirstButtonReturn + static_cast<NSInteger>(_buttons.size()));
    if (_buttons.empty()) {
        button->setKeyEquivalent("\r");
    } else if (button->title() == "Cancel") {
        button->setKeyEquivalent("\x1b");
    }
    _buttons.push_back(button);
    return button;
}

std::shared_ptr<NSButton> NSAlert::suppressionButton() {
    if (!_suppressionButton) {
        _suppressionButton = NSButton::checkboxWithTitle("Do not show this message again", nullptr, {});
    }
    return _suppressionButton;
}

NSModalResponse NSAlert::answer(bool asSheet) {
    auto& script = alertScript();
    NSModalResponse response = NSAlertFirstButtonReturn;
    bool suppress = false;
    if (!script.answers.empty()) {
        response = script.answers.front().response;
        suppress = script.answers.front().suppressionChecked;
        script.answers.pop_front();
    }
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
    script.shown.push_back(std::move(record));
    return response;
}

NSModalResponse NSAlert::runModal() {
    return answer(false);
}

void NSAlert::beginSheetModalForWindow(const std::shared_ptr<NSWindow>&,
                                       std::function<void(NSModalResponse)> completionHandler) {
    NSModalResponse response = answer(true);
    if (!completionHandler) {
        return;
    }
    auto keepAlive = self<NSAlert>(); // the sheet holds its alert until answered
    dispatch_async_main([keepAlive, completionHandler = std::move(completionHandler), response] {
        completionHandler(response);
    });
}

void NSAlert::scriptResponse(NSModalResponse response, bool suppressionChecked) {
    alertScript().answers.push_back({response, suppressionChecked});
}

size_t NSAlert::pendingScriptedResponses() {
    return alertScript().answers.size();
}
const std::vector<NSAlertRecord>& NSAlert::shownAlerts() {
    return alertScript().shown;
}

void NSAlert::resetScript() {
    alertScript().answers.clear();
    alertScript().shown.clear();
}
