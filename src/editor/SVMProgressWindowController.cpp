/*
 * Keeps a progress sheet's state in flags: showing sets the visible flags at once or through a
 * delayed block on the main queue, and hiding first makes that block do nothing. Stop presses go
 * to a weakly held delegate.
 */
#include "editor/SVMProgressWindowController.h"
#include "foundation/Dispatch.h"

std::shared_ptr<SVMProgressWindowController>
SVMProgressWindowController::progressWindowControllerWithDelegate(const std::shared_ptr<NSObject>& delegate) {
    auto controller = std::make_shared<SVMProgressWindowController>();
    controller->_delegate = delegate;
    return controller;
}

void SVMProgressWindowController::setProgressText(std::string text) {
    _texts.push_back(text);
    _progressText = std::move(text);
}

void SVMProgressWindowController::showInWindow(const std::shared_ptr<NSWindow>& window) {
    _window = window;
    _hidden = false;
    // The delayed block holds the controller weakly, so waiting out the threshold does not keep it
    // alive.
    std::weak_ptr<SVMProgressWindowController> weak =
        std::static_pointer_cast<SVMProgressWindowController>(shared_from_this());
    auto appear = [weak] {
        auto self = weak.lock();
        if (!self || self->_hidden)
            return;
        self->_visible = self->_shown = true;
    };
    // With the default threshold of 0 the sheet counts as visible before this call returns.
    if (_threshold <= 0)
        appear();
    else
        DispatchQueue::main()->asyncAfter(_threshold, appear);
}

void SVMProgressWindowController::hide() {
    _hidden = true;
    _visible = false;
}

void SVMProgressWindowController::pressStopButton() {
    if (_stopButtonHidden || _hidden)
        return;
    // A delegate that is gone or does not adopt the protocol gives null here, and the press is
    // dropped.
    auto delegate = dynamic_cast<SVMProgressWindowControllerDelegate*>(_delegate.lock().get());
    if (delegate)
        delegate->didTapCancelButtonInProgressWindowController(
            std::static_pointer_cast<SVMProgressWindowController>(shared_from_this()));
}
