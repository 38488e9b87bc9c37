/*
 * Replays a table's undo steps, either on the view controller that shows the table or, with none,
 * on the provider's table directly. Both kinds of step, structural commands and a cell's earlier
 * text, look the controller up when the undo is performed and not when it is registered. The paths
 * without a controller change the table, register the inverse with the same undo manager and save
 * through the provider. Structural inverses are gathered by a temporary table delegate, while a
 * cell's inverse is its text read just before the replacement.
 */
#include "tables/SVTableUndoTarget.h"
#include "foundation/NSUndoManager.h"
#include "tables/SVTableAttachmentViewController.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include <fmt/format.h>

namespace {
// Stands in for the controller while a replay runs with none: collects the inverses the replay
// reports, and marks the attachments of columns and rows that go or come back as a controller
// does.
class InverseCollector : public SVTableDelegate {
public:
    // Keeps the table by reference, so the collector is usable only while its creator holds the
    // table; replayWithoutController does so with a local shared pointer.
    InverseCollector(SVTable& table, std::shared_ptr<NSManagedObjectContext> context)
        : _table(table), _context(std::move(context)) {}
    // The object is ignored because each block receives the table to work on as its argument when
    // it is replayed.
    void addUndoCommandsForObject(const std::shared_ptr<NSObject>&,
                                  std::function<void(SVTable& table)> block) override {
        commands.push_back(std::move(block));
    }
    void tableWillRemoveColumnID(const NSUUID& columnID) override { mark(true, columnID, true); }
    void tableDidInsertColumnID(const NSUUID& columnID) override { mark(true, columnID, false); }
    void tableWillRemoveRowID(const NSUUID& rowID) override { mark(false, rowID, true); }
    void tableDidInsertRowID(const NSUUID& rowID) override { mark(false, rowID, false); }
    SVTableUndoCommands commands;

private:
    // Removal passes true and insertion false, so undoing a removal takes back the mark that the
    // removal set. Without a context nothing is marked.
    void mark(bool isColumn, const NSUUID& item, bool deleted) {
        if (_context)
            SVMarkAttachmentsInTableCellsForDeletion(_table, isColumn, item, *_context, deleted);
    }
    SVTable& _table;
    std::shared_ptr<NSManagedObjectContext> _context;
};
} // namespace

std::shared_ptr<SVTableAttachmentViewController>
SVTableUndoTarget::tableAttachmentViewControllerForUndo() const {
    if (auto controller = _controller.lock())
        return controller;
    if (!_provider)
        return nullptr;
    auto delegate = _provider->delegate();
    auto controller = std::dynamic_pointer_cast<SVTableAttachmentViewController>(delegate);
    // A provider without a delegate also gives a null controller and passes; only a delegate of
    // another type trips the assertion.
    SVAssert(controller != nullptr || !delegate, "Expected the provider's delegate to be a table controller");
    return controller;
}

void SVTableUndoTarget::registerUndoCommands(NSUndoManager& manager, SVTableUndoCommands commands) {
    auto target = std::static_pointer_cast<SVTableUndoTarget>(shared_from_this());
    // Held weakly because the manager stores the handler: a strong pointer in it would make the
    // manager keep itself alive.
    std::weak_ptr<NSUndoManager> weakManager =
        std::static_pointer_cast<NSUndoManager>(manager.weak_from_this().lock());
    // The handler keeps the target (and through it the provider) for as long as the undo
    // manager keeps the action.
    manager.registerUndo(target, [target, commands = std::move(commands), weakManager] {
        // If neither a controller nor the manager is left, the action does nothing.
        if (auto controller = target->tableAttachmentViewControllerForUndo())
            controller->replayUndoCommands(commands);
        else if (auto manager = weakManager.lock())
            target->replayWithoutController(commands, *manager);
    });
}

void SVTableUndoTarget::replayWithoutController(const SVTableUndoCommands& commands, NSUndoManager& manager) {
    auto table = _provider ? _provider->table() : nullptr;
    if (!table)
        return;
    auto previous = table->delegate();
    auto attachment = _provider->attachment();
    auto collector =
        std::make_shared<InverseCollector>(*table, attachment ? attachment->managedObjectContext() : nullptr);
    // The commands report their inverses to the table's delegate, so the collector has to be in
    // place before the first one runs. The earlier delegate returns once the last has run.
    table->setDelegate(collector);
    // Later commands may build on earlier ones, so they are undone last to first. For commands A,
    // B the replay runs B, A and collects B', A'; the next replay reverses that again and runs A',
    // B'.
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
        (*it)(*table);
    table->setDelegate(previous);
    if (!collector->commands.empty())
        registerUndoCommands(manager, std::move(collector->commands));
    _provider->save(true);
}

void SVTableUndoTarget::applyUndoGroup(const SVTableCellEditingUndoGroup& group,
                                       const std::weak_ptr<NSUndoManager>& manager) const {
    if (auto controller = tableAttachmentViewControllerForUndo())
        controller->applyUndoGroup(group);
    else if (auto undo = manager.lock())
        applyUndoGroupWithoutController(group, *undo);
}

void SVTableUndoTarget::applyUndoGroupWithoutController(const SVTableCellEditingUndoGroup& group,
                                                        NSUndoManager& manager) const {
    auto table = _provider ? _provider->table() : nullptr;
    // The cell's column or row may have gone since the step was registered. The step then ends
    // without an inverse and without saving.
    if (!table || !table->containsColumn(group.columnID) || !table->containsRow(group.rowID))
        return;
    auto storage = table->textStorageForColumn(group.columnID);
    if (!storage)
        return;
    // Must be read before the new text goes in, since this copy becomes the inverse; read later it
    // would equal group.text and redo would change nothing.
    const NSAttributedString current = table->attributedStringForColumnID(group.columnID, group.rowID);
    SVTableApplyCellText(*storage, group.rowID, group.text);
    SVTableCellEditingUndoGroup inverse{group.columnID, group.rowID, current, group.tableSelection};
    auto target =
        std::static_pointer_cast<SVTableUndoTarget>(std::const_pointer_cast<NSObject>(shared_from_this()));
    std::weak_ptr<NSUndoManager> weakManager =
        std::static_pointer_cast<NSUndoManager>(manager.weak_from_this().lock());
    // The inverse goes through applyUndoGroup again, so a controller that has appeared by then
    // takes over the step.
    manager.registerUndo(target,
                         [target, inverse, weakManager] { target->applyUndoGroup(inverse, weakManager); });
    _provider->save(true);
}

void SVTableApplyCellText(SVTableColumnTextStorage& storage, const NSUUID& rowID,
                          const NSAttributedString& text) {
    storage.applyUndoWithBlock([&] {
        // The range is looked up inside the block, directly before the edit that relies on it. A
        // row without a cell in this storage leaves the text as it is.
        const NSRange cell = storage.characterRangeForRowID(rowID);
        if (NSRangeIsNotFound(cell))
            return;
        storage.replaceCharactersInRange(cell, text.string());
        text.enumerateAttributesInRange(
            NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
            [&](const NSAttributes& attributes, NSRange run, bool&) {
                // Runs are counted from the start of `text`, so they are shifted by the cell's
                // location: with the cell at 10, the run {2, 3} becomes {12, 3}. The replacement
                // above passes only the plain string, hence the attributes follow run by run.
                storage.setAttributes(attributes, NSMakeRange(cell.location + run.location, run.length));
            });
    });
}

std::string SVTableUndoTarget::description() const {
    // Shows the registering controller only, so a null pointer here does not mean that an undo
    // finds no controller through the provider.
    auto controller = _controller.lock();
    return fmt::format("<SVTableUndoTarget {}, {}, {}>", static_cast<const void*>(this),
                       static_cast<const void*>(controller.get()), static_cast<const void*>(_provider.get()));
}
