#pragma once
// The target of a table's undo actions. It outlives the controller that registered them: it
// keeps the table's provider and the controller weakly, so that an undo performed after that
// controller went still finds the controller that shows the table now (the provider's delegate).
#include "foundation/NSObject.h"
#include <memory>
#include <string>

class SVTableAttachmentProvider;
class SVTableAttachmentViewController;
struct SVTableCellEditingUndoGroup;

class SVTableUndoTarget : public NSObject {
public:
    // initWithProvider:viewController:
    SVTableUndoTarget(std::shared_ptr<SVTableAttachmentProvider> provider,
                      const std::shared_ptr<SVTableAttachmentViewController>& controller)
        : _provider(std::move(provider)), _controller(controller) {}

    std::shared_ptr<SVTableAttachmentProvider> provider() const { return _provider; }
    void setProvider(std::shared_ptr<SVTableAttachmentProvider> provider) { _provider = std::move(provider); }
    std::shared_ptr<SVTableAttachmentViewController> tableAttachmentViewController() const {
        return _controller.lock();
    }
    void
    setTableAttachmentViewController(const std::shared_ptr<SVTableAttachmentViewController>& controller) {
        _controller = controller;
    }
    // The registering controller while it lives, else the provider's current delegate; nullptr
    // when there is neither.
    std::shared_ptr<SVTableAttachmentViewController> tableAttachmentViewControllerForUndo() const;
    void applyUndoGroup(const SVTableCellEditingUndoGroup& group) const;
    std::string description() const override;

private:
    std::shared_ptr<SVTableAttachmentProvider> _provider;
    std::weak_ptr<SVTableAttachmentViewController> _controller;
};
