#pragma once
// The single holder of the older store's account proxies (IMAP and EWS accounts), by account
// object ID. It makes proxies for enabled accounts of the shared main-thread context, drops the
// proxies of accounts that are gone or disabled, and runs server fetches on each proxy's remote
// task queue. The offline coordinator of the main-thread context asks it for proxies.
//
// Used on the main thread.
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSObject.h"
#include "velloe_html/NFAccountProxy.h"
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class NFAccount;

// Account object ID -> proxy; IDs compare by equality.
using VelloeAssistantAccountProxyTable =
    std::unordered_map<std::shared_ptr<NSManagedObjectID>, std::shared_ptr<NFAccountProxy>,
                       NSManagedObjectIDHash, NSManagedObjectIDEqual>;

class VelloeAssistantAccountManager : public NSObject, public SVNFMCAccountProxyManager {
public:
    // The single instance, made once per process.
    static std::shared_ptr<VelloeAssistantAccountManager> sharedInstance();

    const VelloeAssistantAccountProxyTable& accounts() const { return _accounts; }
    void setAccounts(VelloeAssistantAccountProxyTable accounts) { _accounts = std::move(accounts); }

    // The proxy of the account; when there is none yet, the proxies are reloaded and the lookup
    // repeated. nil for an account that gets none (disabled, deleted, local, or unknown kind).
    std::shared_ptr<NFAccountProxy>
    accountProxyForAccount(const std::shared_ptr<NFAccount>& account) override;
    // Fetches the account from its server when it has a proxy; nothing otherwise (no reload).
    void performFetchForAccount(const std::shared_ptr<NFAccount>& account);

    // Brings the proxies in step with the enabled accounts of the shared main-thread context.
    void _reloadAccounts();
    // For each identifier's proxy, on its remote task queue: the mailbox list; and when the
    // account is online, every mailbox's contents and the account's queued offline actions.
    void _performFetchForAccountsWithIdentifiers(
        const std::vector<std::shared_ptr<NSManagedObjectID>>& identifiers);

protected:
    // Only sharedInstance() makes the class itself (a second holder of the proxies would make
    // proxies of its own); subclasses construct normally.
    VelloeAssistantAccountManager() = default;

private:
    VelloeAssistantAccountProxyTable _accounts;
};
