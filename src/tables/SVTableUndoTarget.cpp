#include "tables/SVTableUndoTarget.h"
#include "tables/SVTableAttachmentViewController.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include <fmt/format.h>

std::shared_ptr<SVTableAttachmentViewController>
SVTableUndoTarget::tableAttachmentViewControllerForUndo() const {
    if (auto controller = _controller.lock())
        return controller;
    if (!_provider)
        return nullptr;
    auto delegate = _provider->delegate();
    auto controller = std::dynamic_pointer_cast<SVTableAttachmentViewController>(delegate);
    SVAssert(controller != nullptr || !delegate, "Expected the provider's delegate to be a table controller");
    return controller;
}

void SVTableUndoTarget::applyUndoGroup(const SVTableCellEditingUndoGroup& group) const {
    if (auto controller = tableAttachmentViewControllerForUndo())
        controller->applyUndoGroup(group);
}

std::string SVTableUndoTarget::description() const {
    auto controller = _controller.lock();
    return fmt::format("<SVTableUndoTarget {}, {}, {}>", static_cast<const void*>(this),
                       static_cast<const void*>(controller.get()), static_cast<const void*>(_provider.get()));
}
