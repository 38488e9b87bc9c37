#pragma once
// Changes to notes of server accounts that still have to reach the server. The offline
// coordinator queues them as the older store's context saves; they are sent, in order, when the
// account manager asks for an account whose proxy is online.
#include "foundation/NSObject.h"
#include "velloe_html/Forward.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class NFOfflineActionKind { SaveNote, DeleteNote };

struct NFOfflineAction {
    std::string accountIdentifier;
    std::string noteIdentifier;
    NFOfflineActionKind kind = NFOfflineActionKind::SaveNote;
    bool operator==(const NFOfflineAction&) const = default;
};

class NFOfflineActionManager : public NSObject {
public:
    static std::shared_ptr<NFOfflineActionManager> sharedManager();

    // Queues an action; a save of a note already queued for saving is kept once, and a deletion
    // replaces the note's queued save.
    void addOfflineAction(const NFOfflineAction& action);
    std::vector<NFOfflineAction>
    pendingActionsForAccountIdentifier(const std::string& accountIdentifier) const;
    // Sends the account's queued actions through its proxy, in order, while the proxy accepts
    // them; answers how many were sent. Nothing is sent for an account that is not online.
    size_t executeOfflineActionsForAccount(const std::shared_ptr<NFAccountProxy>& proxy);
    void removeAllActions();

private:
    mutable std::mutex _lock;
    std::vector<NFOfflineAction> _actions;
};
