#pragma once
// The process's one undo manager that the store's undoable operations register with (the
// platform's `NSUndoManager.shared` of the store framework). Main thread only.
#include <memory>

class NSUndoManager;

NSUndoManager& SVSharedUndoManager();
std::shared_ptr<NSUndoManager> SVSharedUndoManagerPointer();
// Undoing or redoing now.
bool sv_isUndoingOrRedoing(const NSUndoManager& undoManager);
// Forgets every registration (tests).
void standin_SVResetSharedUndoManagerForTesting();
