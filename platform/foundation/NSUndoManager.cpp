#include "foundation/NSUndoManager.h"

#include "foundation/NSRunLoop.h"
#include <algorithm>

void NSUndoManager::beginUndoGrouping() {
    _open.push_back(Group{});
}

void NSUndoManager::endUndoGrouping() {
    if (_open.empty()) {
        return;
    }
    Group group = std::move(_open.back());
    _open.pop_back();
    if (_open.empty()) {
        _eventGroupOpen = false;
    }
    closeGroupInto(std::move(group), false);
}

// A nested group's actions join its parent in order; a closed top-level group goes onto the undo
// stack (empty ones are dropped).
void NSUndoManager::closeGroupInto(Group group, bool toRedo) {
    if (!_open.empty()) {
        auto& parent = _open.back();
        for (auto& action : group.actions) {
            parent.actions.push_back(std::move(action));
        }
        if (parent.actionName.empty()) {
            parent.actionName = std::move(group.actionName);
        }
        return;
    }
    if (group.actions.empty()) {
        return;
    }
    if (toRedo) {
        _redoStack.push_back(std::move(group));
    } else {
        _undoStack.push_back(std::move(group));
        trimUndoStack();
    }
}

void NSUndoManager::trimUndoStack() {
    if (_levelsOfUndo > 0 && _undoStack.size() > _levelsOfUndo) {
        _undoStack.erase(_undoStack.begin(),
                         _undoStack.begin() + static_cast<std::ptrdiff_t>(_undoStack.size() - _levelsOfUndo));
    }
}

void NSUndoManager::setLevelsOfUndo(NSUInteger levels) {
    _levelsOfUndo = levels;
    trimUndoStack();
    if (_levelsOfUndo > 0 && _redoStack.size() > _levelsOfUndo) {
        _redoStack.erase(_redoStack.begin(),
                         _redoStack.begin() + static_cast<std::ptrdiff_t>(_redoStack.size() - _levelsOfUndo));
    }
}

void NSUndoManager::registerUndo(const void* target, Handler handler) {
    if (!isUndoRegistrationEnabled() || !handler) {
        return;
    }
    if (!_undoing && !_redoing) {
        // A new change makes what was undone unreachable.
        _redoStack.clear();
    }
    if (_open.empty()) {
        auto weak = weak_from_this();
        if (_groupsByEvent && !weak.expired()) {
            // The group of the current event: closed on the next turn of the main run loop.
            beginUndoGrouping();
            _eventGroupOpen = true;
            dispatch_async_main([weak] {
                auto strong = std::dynamic_pointer_cast<NSUndoManager>(weak.lock());
                if (strong && strong->_eventGroupOpen && strong->_open.size() == 1) {
                    strong->endUndoGrouping();
                }
            });
        } else {
            // Without event grouping a lone registration is an undo step of its own.
            Group group;
            group.actions.push_back(Action{target, std::move(handler)});
            closeGroupInto(std::move(group), false);
            return;
        }
    }
    _open.back().actions.push_back(Action{target, std::move(handler)});
}

void NSUndoManager::run(std::vector<Group>& from, bool undoing) {
    if (_open.size() == 1 && _eventGroupOpen) {
        endUndoGrouping(); // the event's own group closes before it can be undone
    }
    if (!_open.empty() || from.empty() || _undoing || _redoing) {
        return;
    }
    Group group = std::move(from.back());
    from.pop_back();
    (undoing ? _undoing : _redoing) = true;
    // What the actions register becomes the opposite step, under the same name.
    _open.push_back(Group{{}, group.actionName});
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        it->handler();
    }
    // Fold any group an action left open into the opposite step.
    while (_open.size() > 1) {
        Group inner = std::move(_open.back());
        _open.pop_back();
        closeGroupInto(std::move(inner), false);
    }
    Group opposite = std::move(_open.back());
    _open.pop_back();
    (undoing ? _undoing : _redoing) = false;
    if (opposite.actions.empty()) {
        return;
    }
    if (undoing) {
        _redoStack.push_back(std::move(opposite));
    } else {
        _undoStack.push_back(std::move(opposite));
        trimUndoStack();
    }
}

void NSUndoManager::undo() {
    run(_undoStack, true);
}

void NSUndoManager::redo() {
    run(_redoStack, false);
}

bool NSUndoManager::canUndo() const {
    if (!_undoStack.empty()) {
        return true;
    }
    // An event group with actions in it will be undoable once it closes.
    return _eventGroupOpen && _open.size() == 1 && !_open.front().actions.empty();
}

bool NSUndoManager::canRedo() const {
    return !_redoStack.empty();
}

void NSUndoManager::setActionName(const std::string& name) {
    if (!_open.empty()) {
        _open.front().actionName = name;
    } else if (!_undoStack.empty()) {
        _undoStack.back().actionName = name;
    }
}

std::string NSUndoManager::undoActionName() const {
    if (_eventGroupOpen && _open.size() == 1 && !_open.front().actions.empty()) {
        return _open.front().actionName;
    }
    return _undoStack.empty() ? std::string() : _undoStack.back().actionName;
}

std::string NSUndoManager::redoActionName() const {
    return _redoStack.empty() ? std::string() : _redoStack.back().actionName;
}

void NSUndoManager::removeAllActions() {
    _undoStack.clear();
    _redoStack.clear();
    // Open groups stay open (their begin/end calls must still balance) but lose their actions.
    for (auto& group : _open) {
        group.actions.clear();
    }
    _disabled = 0; // as on the platform, clearing also enables registration again
}

void NSUndoManager::removeAllActionsWithTarget(const void* target) {
    auto strip = [target](Group& group) {
        std::erase_if(group.actions, [target](const Action& action) { return action.target == target; });
    };
    for (auto* stack : {&_undoStack, &_redoStack}) {
        for (auto& group : *stack) {
            strip(group);
        }
        std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
    }
    for (auto& group : _open) {
        strip(group);
    }
}
