#pragma once
// Undo and redo stacks of groups of actions.
//
// Actions are registered with a target (an identity, used by removeAllActionsWithTarget) and a
// block that performs the inverse. Groups nest; only top-level groups are undone and redone, and
// undoing a group runs its actions in reverse order of registration. What is registered while
// undoing goes to the redo stack as one group under the same action name; what is registered
// while redoing goes back to the undo stack. A registration outside undo/redo clears the redo
// stack.
//
// groupsByEvent is off by default: a registration with no group open then forms a group of its
// own. With it on, such a registration opens a group that closes at the end of the current turn
// of the main run loop (so every registration of one event undoes together).
// Main thread only, like the objects whose changes it records.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSUndoManager : public NSObject {
public:
    using Handler = std::function<void()>;

    [[nodiscard]] static std::shared_ptr<NSUndoManager> make() { return std::make_shared<NSUndoManager>(); }
    NSUndoManager() = default;
    ~NSUndoManager() override = default;

    // Grouping.
    void beginUndoGrouping();
    // Closing a group with none open is ignored. An empty top-level group is dropped.
    void endUndoGrouping();
    NSInteger groupingLevel() const { return static_cast<NSInteger>(_open.size()); }
    bool groupsByEvent() const { return _groupsByEvent; }
    void setGroupsByEvent(bool groupsByEvent) { _groupsByEvent = groupsByEvent; }

    // Registers an inverse action. Ignored while registration is disabled.
    void registerUndo(const void* target, Handler handler);
    template <class T> void registerUndo(const std::shared_ptr<T>& target, Handler handler) {
        registerUndo(static_cast<const void*>(target.get()), std::move(handler));
    }

    // Undoes the last top-level group (closing an automatic event group first). Nothing happens
    // with nothing to undo, or while a group the caller opened is still open.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return _undoing; }
    bool isRedoing() const { return _redoing; }

    // Action names: set on the group being built (or, with none open, the last group of the
    // undo stack); while undoing, on the redo group being built.
    void setActionName(const std::string& name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    // Registration switch; counts, so each disable needs its enable.
    void disableUndoRegistration() { ++_disabled; }
    void enableUndoRegistration() {
        if (_disabled > 0)
            --_disabled;
    }
    bool isUndoRegistrationEnabled() const { return _disabled == 0; }

    // Clears both stacks and enables registration again.
    void removeAllActions();
    // Removes the target's actions from both stacks (groups left empty go away).
    void removeAllActionsWithTarget(const void* target);
    template <class T> void removeAllActionsWithTarget(const std::shared_ptr<T>& target) {
        removeAllActionsWithTarget(static_cast<const void*>(target.get()));
    }

    // Keeps at most this many top-level groups on the undo stack (0: no limit).
    NSUInteger levelsOfUndo() const { return _levelsOfUndo; }
    void setLevelsOfUndo(NSUInteger levels);

    size_t undoCount() const { return _undoStack.size(); }
    // The action names of the undo (redo) stack, the next to be undone (redone) first.
    std::vector<std::string> undoActionNames() const { return namesOf(_undoStack); }
    std::vector<std::string> redoActionNames() const { return namesOf(_redoStack); }
    size_t redoCount() const { return _redoStack.size(); }

private:
    struct Action {
        const void* target;
        Handler handler;
    };
    struct Group {
        std::vector<Action> actions;
        std::string actionName;
    };
    void closeGroupInto(Group group, bool toRedo);
    static std::vector<std::string> namesOf(const std::vector<Group>& stack) {
        std::vector<std::string> names;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            names.push_back(it->actionName);
        return names;
    }
    void trimUndoStack();
    void run(std::vector<Group>& from, bool undoing);

    std::vector<Group> _undoStack;
    std::vector<Group> _redoStack;
    std::vector<Group> _open;
    bool _undoing = false;
    bool _redoing = false;
    bool _groupsByEvent = false;
    bool _eventGroupOpen = false;
    int _disabled = 0;
    NSUInteger _levelsOfUndo = 0;
};
