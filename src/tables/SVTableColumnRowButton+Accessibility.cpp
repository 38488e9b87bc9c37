/*
 * Ties a handle's accessibility actions to the table controller above it in the responder chain.
 * The controller is looked up on each call and not stored, so the result follows the handle's
 * current place in the chain. Without a controller, only NSButton's own actions remain.
 */
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnRowButton.h"

std::shared_ptr<SVTableAttachmentViewController>
SVTableColumnRowButton::tableAttachmentViewController() const {
    for (auto responder = nextResponder(); responder; responder = responder->nextResponder())
        if (auto controller = std::dynamic_pointer_cast<SVTableAttachmentViewController>(responder))
            return controller;
    return nullptr;
}

std::shared_ptr<SVTableAccessibilityController> SVTableColumnRowButton::tableAXController() const {
    auto controller = tableAttachmentViewController();
    if (!controller)
        return nullptr;
    // Has to run before the getter below, which could otherwise be read before the accessibility
    // controller is made.
    controller->initializeTableAccessibilityControllerIfNecessary();
    return controller->tableAXController();
}

std::vector<std::string> SVTableColumnRowButton::accessibilityActionNames() const {
    auto names = NSButton::accessibilityActionNames();
    if (auto controller = tableAttachmentViewController()) {
        const auto swaps = accessibilityActionNames(*controller);
        names.insert(names.end(), swaps.begin(), swaps.end());
    }
    return names;
}

void SVTableColumnRowButton::accessibilityPerformAction(const std::string& action) {
    // A swap changes the table: only in a note the user may change.
    auto controller = tableAttachmentViewController();
    // The tests run left to right, so a read-only note never reaches the swap; a swap returning
    // false also falls through to NSButton.
    if (controller && controller->isNoteEditable() && accessibilityPerformAction(*controller, action))
        return;
    NSButton::accessibilityPerformAction(action);
}
