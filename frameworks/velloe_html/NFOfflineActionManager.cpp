/*
 * Keeps an in-memory queue of note changes and sends one account's share of it through that
 * account's proxy. addOfflineAction merges changes to the same note on entry, so sending can
 * simply walk the queue in order. One queue serves the accounts together, guarded by _lock, which
 * is not held while a request runs.
 */
#include "velloe_html/NFOfflineActionManager.h"
#include "velloe_html/NFAccountProxy.h"
#include <algorithm>

std::shared_ptr<NFOfflineActionManager> NFOfflineActionManager::sharedManager() {
    static const std::shared_ptr<NFOfflineActionManager> manager = std::make_shared<NFOfflineActionManager>();
    return manager;
}

void NFOfflineActionManager::addOfflineAction(const NFOfflineAction& action) {
    std::lock_guard lock(_lock);
    auto sameNote = [&](const NFOfflineAction& queued) {
        return queued.accountIdentifier == action.accountIdentifier &&
               queued.noteIdentifier == action.noteIdentifier;
    };
    if (action.kind == NFOfflineActionKind::DeleteNote) {
        std::erase_if(_actions, [&](const NFOfflineAction& queued) {
            return sameNote(queued) && queued.kind == NFOfflineActionKind::SaveNote;
        });
    } else if (std::any_of(_actions.begin(), _actions.end(), [&](const NFOfflineAction& queued) {
                   return sameNote(queued) && queued.kind == NFOfflineActionKind::SaveNote;
               })) {
        // The earlier save keeps its place: saving A, B, A leaves A, B. A queued deletion does not
        // count here, so a save that follows one is appended behind it.
        return;
    }
    _actions.push_back(action);
}

std::vector<NFOfflineAction>
NFOfflineActionManager::pendingActionsForAccountIdentifier(const std::string& accountIdentifier) const {
    std::lock_guard lock(_lock);
    std::vector<NFOfflineAction> result;
    for (auto& action : _actions) {
        if (action.accountIdentifier == accountIdentifier)
            result.push_back(action);
    }
    return result;
}

size_t NFOfflineActionManager::executeOfflineActionsForAccount(const std::shared_ptr<NFAccountProxy>& proxy) {
    if (!proxy || proxy->accountState() != NFAccountStateOnline)
        return 0;
    size_t sent = 0;
    // Walks a copy, so other threads can queue actions during a request.
    for (auto& action : pendingActionsForAccountIdentifier(proxy->accountIdentifier())) {
        std::string request = (action.kind == NFOfflineActionKind::SaveNote ? "saveNote:" : "deleteNote:") +
                              action.noteIdentifier;
        // A refusal ends the run: the refused action and those after it stay queued in their
        // order.
        if (!proxy->performServerRequest(request))
            break;
        std::lock_guard lock(_lock);
        // Looked up by value, since the queue may have shifted during the request;
        // removeAllActions may even have emptied it.
        auto it = std::find(_actions.begin(), _actions.end(), action);
        if (it != _actions.end())
            _actions.erase(it);
        ++sent;
    }
    return sent;
}

void NFOfflineActionManager::removeAllActions() {
    std::lock_guard lock(_lock);
    _actions.clear();
}
