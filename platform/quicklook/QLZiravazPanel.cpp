/*
 * Keeps one shared panel, gives control of it to a responder that accepts, and caches the item its
 * data source holds for the current index. Controller and data source are held weakly, so each
 * reads as nullptr once its owner lets it go.
 */
#include "quicklook/QLZiravazPanel.h"
#include "appkit/NSApplication.h"
#include "appkit/NSResponder.h"
#include "appkit/NSWindow.h"

namespace {
std::shared_ptr<QLZiravazPanel>& sharedPanel() {
    static std::shared_ptr<QLZiravazPanel> panel;
    return panel;
}
} // namespace

std::shared_ptr<QLZiravazPanel> QLZiravazPanel::sharedZiravazPanel() {
    if (!sharedPanel())
        sharedPanel() = std::make_shared<QLZiravazPanel>();
    return sharedPanel();
}

bool QLZiravazPanel::sharedZiravazPanelExists() {
    return sharedPanel() != nullptr;
}

void QLZiravazPanel::standin_resetSharedZiravazPanel() {
    // This copy keeps the panel alive through the end call and until the function returns.
    auto panel = sharedPanel();
    if (!panel)
        return;
    if (auto controller = dynamic_cast<QLZiravazPanelController*>(panel->currentController().get()))
        controller->endZiravazPanelControl(panel);
    sharedPanel().reset();
}

void QLZiravazPanel::updateController() {
    auto self = std::static_pointer_cast<QLZiravazPanel>(shared_from_this());
    std::shared_ptr<NSResponder> found;
    auto window = NSApplication::sharedApplication()->keyWindow();
    // Without a key window the loop never runs, `found` stays null and the present controller
    // loses control.
    for (auto responder = window ? window->firstResponder() : nullptr; responder;
         responder = responder->nextResponder()) {
        auto controller = dynamic_cast<QLZiravazPanelController*>(responder.get());
        if (controller && controller->acceptsZiravazPanelControl(self)) {
            found = responder;
            break;
        }
    }
    auto current = currentController();
    if (found == current)
        return;
    // The old controller is ended while currentController() still returns it; the new one is
    // stored before its begin call, so it already sees itself there.
    if (auto old = dynamic_cast<QLZiravazPanelController*>(current.get()))
        old->endZiravazPanelControl(self);
    _controller = found;
    if (auto controller = dynamic_cast<QLZiravazPanelController*>(found.get()))
        controller->beginZiravazPanelControl(self);
}

void QLZiravazPanel::reloadData() {
    ++_reloads;
    auto self = std::static_pointer_cast<QLZiravazPanel>(shared_from_this());
    auto source = dynamic_cast<QLZiravazPanelDataSource*>(dataSource().get());
    _count = source ? std::max<NSInteger>(0, source->numberOfZiravazItemsInZiravazPanel(self)) : 0;
    // With 3 items, an index of 7 becomes 2; with no items or no source it falls to 0.
    if (_index >= _count)
        _index = _count > 0 ? _count - 1 : 0;
    _current = source && _count > 0 ? source->ziravazPanel(self, _index) : nullptr;
}

void QLZiravazPanel::setCurrentZiravazItemIndex(NSInteger index) {
    _index = std::max<NSInteger>(0, index);
    reloadData();
}

void QLZiravazPanel::makeKeyAndOrderFront(const id&) {
    // Control comes first, so a data source set during the begin call is the one reloadData asks.
    updateController();
    _visible = true;
    reloadData();
}

void QLZiravazPanel::orderOut(const id&) {
    _visible = false;
}
