/*
 * Makes one undo manager on first use and hands it out as a shared pointer or as a reference to
 * the same object.
 */
#include "foundation/NSUndoManager.h"
#include "velloe_shared/NSUndoManager+SVShared.h"

std::shared_ptr<NSUndoManager> SVSharedUndoManagerPointer() {
    // Never destroyed: registrations hold store objects whose contexts may go first at exit.
    static auto* shared = new std::shared_ptr<NSUndoManager>(NSUndoManager::make());
    return *shared;
}

NSUndoManager& SVSharedUndoManager() {
    return *SVSharedUndoManagerPointer();
}

bool sv_isUndoingOrRedoing(const NSUndoManager& undoManager) {
    return undoManager.isUndoing() || undoManager.isRedoing();
}

void standin_SVResetSharedUndoManagerForTesting() {
    auto& manager = SVSharedUndoManager();
    // Open groups are closed first, so the manager is back at level 0 when its actions are
    // removed.
    while (manager.groupingLevel() > 0)
        manager.endUndoGrouping();
    manager.removeAllActions();
}
