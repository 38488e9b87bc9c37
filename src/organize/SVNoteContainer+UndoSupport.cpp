/*
 * Edits the stored order of a container's subfolders in place and registers the inverse of each
 * step. Setting and removing undo each other: placing a folder that was absent registers its
 * removal, while moving or removing a listed one registers its old index. Both finish with the
 * same sequence of saving, dating, counting and notifying. Moving a subfolder first reconciles the
 * stored identifiers with the visible folders, using the same undoable steps.
 */
#include "foundation/NSAny.h"
#include "foundation/NSDate.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVNoteContainer+UndoSupport.h"
#include "organize/SVOrganizingSupport.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_support/SVAssert.h"
#include <set>

namespace {

// Gives "(a, b)" for two identifiers and "()" for an empty order.
std::string orderDescription(const SVMutableOrderedIdentifierSet& order) {
    std::string text = "(";
    for (size_t i = 0; i < order.count(); ++i)
        text += (i ? ", " : "") + order.allObjects()[i];
    return text + ")";
}

// What every change of the order ends with.
void finishOrderChange(SVNoteContainer& container, SVFolder& child) {
    // The flag goes first because the save after it acts only if needed. The notification goes
    // last, so observers find the order, the date and the change counts already updated.
    container.setSubFolderOrderMergeableDataDirty(true);
    container.saveSubFolderMergeableDataIfNeeded();
    child.setParentModificationDate(NSDate::now());
    child.updateChangeCount();
    container.updateSubFolderMergeableDataChangeCount();
    SVOrganizingPost(SVNoteContainerOrderDidChangeNotification, NSAny(child.self<SVFolder>()));
}

} // namespace

std::shared_ptr<SVNoteContainer> SVNoteContainerOf(const std::shared_ptr<SVCloudSyncingObject>& object) {
    return std::dynamic_pointer_cast<SVNoteContainer>(object);
}

void undoablySetOrder(const std::shared_ptr<SVNoteContainer>& container, NSUInteger index,
                      const std::shared_ptr<SVFolder>& child) {
    if (!container || !child)
        return;
    auto order = container->subFolderIdentifiersOrderedSet();
    auto& undo = SVSharedUndoManager();
    const std::string identifier = child->identifier();
    // Must be read before the order changes: it is both the position to restore and the choice
    // between moving and inserting.
    const NSUInteger oldIndex = order->indexOfObject(identifier);
    if (oldIndex != NSNotFound)
        undo.registerUndo(&container->noteContainerObject(),
                          [container, oldIndex, child] { undoablySetOrder(container, oldIndex, child); });
    else
        undo.registerUndo(&container->noteContainerObject(),
                          [container, child] { undoablyRemoveFromOrder(container, child); });
    undo.setActionName(SVOrganizingLocalizedString("Set Folder Order"));
    if (oldIndex != NSNotFound) {
        // A listed folder can only go to an existing position, so with three entries the last
        // valid index is 2, and 3 falls back to 2 with a fault logged.
        if (index < order->count()) {
            order->moveObject(identifier, index);
        } else {
            SVOrganizingMoveLog().fault("Illegal subfolder move — setting as last subfolder "
                                        "{orderedIdentifiers: %@, folder: %@, index: %lu}",
                                        orderDescription(*order), child->sv_loggingDescription(),
                                        static_cast<unsigned long>(index));
            order->moveObject(identifier, order->count() - 1);
        }
    } else if (index <= order->count()) {
        // An insertion may also use the index equal to the count: with three entries, 3 is a plain
        // append, while 4 is logged and becomes 3.
        order->insertObject(identifier, index);
    } else {
        SVOrganizingMoveLog().fault("Illegal subfolder insert — setting as last subfolder "
                                    "{orderedIdentifiers: %@, folder: %@, index: %lu}",
                                    orderDescription(*order), child->sv_loggingDescription(),
                                    static_cast<unsigned long>(index));
        order->insertObject(identifier, order->count());
    }
    finishOrderChange(*container, *child);
}

void undoablyRemoveFromOrder(const std::shared_ptr<SVNoteContainer>& container,
                             const std::shared_ptr<SVFolder>& child) {
    if (!container || !child)
        return;
    auto order = container->subFolderIdentifiersOrderedSet();
    auto& undo = SVSharedUndoManager();
    const NSUInteger oldIndex = order->indexOfObject(child->identifier());
    // A folder that was not listed has no position to restore, so nothing is registered for it;
    // the closing steps still run and observers are still told.
    if (oldIndex != NSNotFound)
        undo.registerUndo(&container->noteContainerObject(),
                          [container, oldIndex, child] { undoablySetOrder(container, oldIndex, child); });
    undo.setActionName(SVOrganizingLocalizedString("Remove Folder Order"));
    order->removeObject(child->identifier());
    finishOrderChange(*container, *child);
}

void undoablyMoveSubFolder(const std::shared_ptr<SVNoteContainer>& container,
                           const std::shared_ptr<SVFolder>& child, NSUInteger index) {
    if (!container || !child)
        return;
    auto parent = child->parent();
    // A top-level folder has no parent and belongs through its account. Otherwise the parent must
    // be the very same object as the container, compared through their common base type.
    const bool belongsHere =
        (!parent && child->account() && child->account() == container->noteContainerAccount()) ||
        (parent &&
         static_cast<const SVCloudSyncingObject*>(parent.get()) == &container->noteContainerObject());
    SVAssert(belongsHere, "Trying to move subfolder in the wrong parent");

    auto visible = container->visibleSubFolders();
    auto order = container->subFolderIdentifiersOrderedSet();
    // Sets compare membership only: a stored (b, a) against a visible (a, b) counts as agreement
    // and its sequence is kept.
    std::set<std::string> visibleIdentifiers,
        orderedIdentifiers(order->allObjects().begin(), order->allObjects().end());
    for (auto& folder : visible)
        visibleIdentifiers.insert(folder->identifier());
    if (visibleIdentifiers != orderedIdentifiers) {
        // Stale entries go without undo; the visible order is then written out step by step.
        for (auto& identifier : std::vector<std::string>(order->allObjects())) {
            // The loop walks a copy of the list, since removing entries would disturb a walk over
            // the order's own list.
            if (!visibleIdentifiers.contains(identifier))
                order->removeObject(identifier);
        }
        // Ascending positions keep each index in range. With (x, c) stored and a, b, c visible, x
        // is dropped, then a at 0 gives (a, c), b at 1 gives (a, b, c), and c at 2 stays put.
        for (size_t k = 0; k < visible.size(); ++k)
            undoablySetOrder(container, k, visible[k]);
    }
    // The index refers to the repaired order. Registered last, this step is the first to be
    // undone, before those of the repair.
    undoablySetOrder(container, index, child);
}
