#pragma once
// Watches the older store's context: every save that changes notes of server accounts (IMAP,
// EWS) queues the matching offline actions (NFOfflineActionManager), to be sent when the account
// is next fetched. Notes of the local account never leave the device.
#include "coredata/Forward.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "velloe_html/Forward.h"
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class SVNFMCAccountProxyManager;

class NFOfflineCoordinator : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // initWithContext:accountProxyManager:. The coordinator observes the context's saves until
    // it goes away.
    static std::shared_ptr<NFOfflineCoordinator>
    make(const std::shared_ptr<NSManagedObjectContext>& context,
         std::shared_ptr<SVNFMCAccountProxyManager> accountProxyManager,
         std::shared_ptr<NFOfflineActionManager> actionManager = nullptr);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit NFOfflineCoordinator(MakeKey, Args&&... args)
        : NFOfflineCoordinator(std::forward<Args>(args)...) {}

private:
    NFOfflineCoordinator(const std::shared_ptr<NSManagedObjectContext>& context,
                         std::shared_ptr<SVNFMCAccountProxyManager> accountProxyManager,
                         std::shared_ptr<NFOfflineActionManager> actionManager);

public:
    ~NFOfflineCoordinator() override;

    std::shared_ptr<NSManagedObjectContext> context() const { return _context.lock(); }
    std::shared_ptr<SVNFMCAccountProxyManager> accountProxyManager() const { return _accountProxyManager; }
    std::shared_ptr<NFOfflineActionManager> actionManager() const { return _actionManager; }

private:
    void start();
    void contextWillSave();
    void contextDidSave(const NSNotification& notification);

    std::weak_ptr<NSManagedObjectContext> _context;
    std::shared_ptr<SVNFMCAccountProxyManager> _accountProxyManager;
    std::shared_ptr<NFOfflineActionManager> _actionManager;
    std::mutex _lock;
    // Server account of each note deleted in the save that is under way (note identifier ->
    // account identifier), read before the save while the note still knows its folder.
    std::map<std::string, std::string> _deletedNoteAccounts;
};
