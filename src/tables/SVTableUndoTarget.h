#pragma once
// The target of a table's undo actions. It outlives the controller that registered them: it
// keeps the table's provider and the controller weakly, so that an undo performed after that
// controller went still finds the controller that shows the table now (the provider's delegate).
// When no controller shows the table, the target replays the action on the provider's table
// itself and registers its inverse, so the step changes the table and keeps its place on the
// undo and redo stacks.
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SVTableAttachmentProvider;
class NSUndoManager;
class SVTable;
class SVTableAttachmentViewController;
struct SVTableCellEditingUndoGroup;

using SVTableUndoCommands = std::vector<std::function<void(SVTable&)>>;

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
    // Registers, with the manager, the action that replays the structural inverses (in reverse
    // order) on the controller that shows the table then, or on the table itself.
    void registerUndoCommands(NSUndoManager& manager, SVTableUndoCommands commands);
    // Puts the cell's text back (and registers the inverse with the manager) on the controller
    // that shows the table, or on the table itself.
    void applyUndoGroup(const SVTableCellEditingUndoGroup& group,
                        const std::weak_ptr<NSUndoManager>& manager) const;
    std::string description() const override;

private:
    void replayWithoutController(const SVTableUndoCommands& commands, NSUndoManager& manager);
    void applyUndoGroupWithoutController(const SVTableCellEditingUndoGroup& group,
                                         NSUndoManager& manager) const;
    std::shared_ptr<SVTableAttachmentProvider> _provider;
    std::weak_ptr<SVTableAttachmentViewController> _controller;
};

class NSAttributedString;
struct NSUUID;
class SVTableColumnTextStorage;
// Puts `text` into the row's cell of the storage as an undo step of the storage.
void SVTableApplyCellText(SVTableColumnTextStorage& storage, const NSUUID& rowID,
                          const NSAttributedString& text);
