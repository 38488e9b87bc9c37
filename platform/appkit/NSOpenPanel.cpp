/*
 * Plays an open panel from queued answers. Beginning a sheet records the panel and takes the next
 * answer at once, then finishes in a block on the main queue, so answers go to panels in the order
 * of the begin calls. gMutex guards the two shared lists, not the fields of a panel.
 */
#include "appkit/NSOpenPanel.h"
#include "foundation/Dispatch.h"
#include <deque>
#include <mutex>

namespace {
std::mutex gMutex;
std::deque<NSOpenPanel::ScriptedAnswer>& answers() {
    static std::deque<NSOpenPanel::ScriptedAnswer> queue;
    return queue;
}
std::vector<std::shared_ptr<NSOpenPanel>>& shown() {
    static std::vector<std::shared_ptr<NSOpenPanel>> panels;
    return panels;
}
} // namespace

void NSOpenPanel::standin_scriptAnswer(ScriptedAnswer answer) {
    std::lock_guard lock(gMutex);
    answers().push_back(std::move(answer));
}

std::vector<std::shared_ptr<NSOpenPanel>> NSOpenPanel::standin_shownPanels() {
    std::lock_guard lock(gMutex);
    return shown();
}

void NSOpenPanel::standin_reset() {
    std::lock_guard lock(gMutex);
    answers().clear();
    shown().clear();
}

void NSOpenPanel::beginSheetModalForWindow(const std::shared_ptr<NSWindow>& window,
                                           std::function<void(NSModalResponse)> completionHandler) {
    std::optional<ScriptedAnswer> answer;
    {
        std::lock_guard lock(gMutex);
        shown().push_back(std::static_pointer_cast<NSOpenPanel>(shared_from_this()));
        if (!answers().empty()) {
            answer = std::move(answers().front());
            answers().pop_front();
        }
    }
    _sheetWindow = window;
    _showing = true;
    // The block's strong reference keeps the panel alive until it ends, even if the caller drops
    // it.
    auto self = std::static_pointer_cast<NSOpenPanel>(shared_from_this());
    DispatchQueue::main()->async(
        [self, answer = std::move(answer), completionHandler = std::move(completionHandler)] {
            NSModalResponse response = answer ? answer->response : NSModalResponseCancel;
            if (response == NSModalResponseOK) {
                self->_URLs = answer->URLs;
                // The directory stands in before the trim. With multiple selection off, three
                // scripted URLs leave the first.
                if (self->_URLs.empty() && self->_directoryURL)
                    self->_URLs.push_back(*self->_directoryURL);
                if (!self->_allowsMultipleSelection && self->_URLs.size() > 1)
                    self->_URLs.resize(1);
            }
            // The panel is marked closed before the handler runs, so the handler sees it ended.
            self->_showing = false;
            self->_sheetWindow.reset();
            if (completionHandler)
                completionHandler(response);
        });
}
