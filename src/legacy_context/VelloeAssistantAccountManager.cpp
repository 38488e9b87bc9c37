/*
 * Keeps a table of server proxies for the enabled accounts and queues their fetches. A lookup that
 * misses the table runs _reloadAccounts, which compares the table with a fresh fetch from the
 * shared context, erases stale entries and adds new ones. Server work goes to each proxy's own
 * task queue, while the table itself has no lock and must stay on one thread.
 */
#include "legacy_context/VelloeAssistantAccountManager.h"

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSOperationQueue.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFOfflineActionManager.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <mutex>

namespace {

// The proxy an account gets, by its kind; nil for kinds that talk to no server.
std::shared_ptr<NFAccountProxy> makeProxyForAccount(const std::shared_ptr<NFAccount>& account) {
    if (std::dynamic_pointer_cast<NFEWSAccount>(account)) {
        return NFAccountProxy::initWithManagedObject<NFEWSAccountProxy>(account);
    }
    // The Skyvault check sits inside the IMAP branch because it is a question only an IMAP account
    // answers.
    if (auto imap = std::dynamic_pointer_cast<NFIMAPAccount>(account)) {
        if (imap->isSkyvaultAccount()) {
            return NFAccountProxy::initWithManagedObject<NFBryImapAccountProxy>(account);
        }
        return NFAccountProxy::initWithManagedObject<NFIMAPAccountProxy>(account);
    }
    return nullptr;
}

} // namespace

// sharedMainThreadContext calls this while holding its own non-recursive lock, so the constructor
// must not ask for that context: it would deadlock.
std::shared_ptr<VelloeAssistantAccountManager> VelloeAssistantAccountManager::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<VelloeAssistantAccountManager> instance;
    std::call_once(once, [] {
        // The constructor is protected: make_shared cannot reach it.
        instance = std::shared_ptr<VelloeAssistantAccountManager>(new VelloeAssistantAccountManager());
    });
    return instance;
}

std::shared_ptr<NFAccountProxy>
VelloeAssistantAccountManager::accountProxyForAccount(const std::shared_ptr<NFAccount>& account) {
    if (!account) {
        return nullptr;
    }
    auto objectID = account->objectID();
    if (auto found = _accounts.find(objectID); found != _accounts.end()) {
        return found->second;
    }
    // An account that gets no proxy leaves no entry behind, so each lookup for it comes through
    // here and fetches the accounts again.
    _reloadAccounts();
    if (auto found = _accounts.find(objectID); found != _accounts.end()) {
        return found->second;
    }
    return nullptr;
}

void VelloeAssistantAccountManager::performFetchForAccount(const std::shared_ptr<NFAccount>& account) {
    if (!account) {
        return;
    }
    auto objectID = account->objectID();
    if (_accounts.contains(objectID)) {
        _performFetchForAccountsWithIdentifiers({objectID});
    }
}

// With proxies for A and B in the table and B and C fetched, A is erased, B keeps its present
// proxy and C gets a new one.
void VelloeAssistantAccountManager::_reloadAccounts() {
    auto context = VelloeAssistantMainThreadContext::sharedMainThreadContext();
    if (!context) {
        return;
    }
    NSFetchRequest request(NFEntityNameAccount);
    request.setPredicate(NSPredicate::keyPathEquals("enabled", NSAny(true)));
    auto fetched = context->fetch<NFAccount>(request);
    // Returning before the clean-up keeps the present proxies when the fetch fails; an empty list
    // would have erased them all.
    if (!fetched) {
        SVLog::process().error("Error fetching accounts from persistence: %@", fetched.error());
        return;
    }
    // Comparing pointers is enough, because a context holds one object per object ID and both
    // sides come from the same context.
    auto isFetched = [&](const std::shared_ptr<NSManagedObject>& object) {
        return object &&
               std::any_of(fetched->begin(), fetched->end(),
                           [&](const std::shared_ptr<NFAccount>& account) { return account == object; });
    };

    // Accounts that are gone, or no longer enabled, lose their proxies.
    for (auto entry = _accounts.begin(); entry != _accounts.end();) {
        auto existing = context->existingObjectWithID(entry->first);
        if (existing && isFetched(*existing)) {
            ++entry;
        } else {
            // erase returns the next entry, so the loop advances either here or by the increment,
            // never both.
            entry = _accounts.erase(entry);
        }
    }

    for (const auto& account : *fetched) {
        auto objectID = account->objectID();
        if (!objectID || _accounts.contains(objectID)) {
            continue;
        }
        auto proxy = makeProxyForAccount(account);
        if (!proxy) {
            continue;
        }
        if (auto queue = proxy->remoteTaskQueue()) {
            // The first mailbox update holds the proxy weakly: if the account is dropped before
            // the operation runs, nothing is fetched.
            std::weak_ptr<NFAccountProxy> weakProxy = proxy;
            queue->addOperationWithBlock([weakProxy] {
                if (auto strongProxy = weakProxy.lock()) {
                    if (auto mailbox = strongProxy->defaultHighPriorityMailbox()) {
                        mailbox->updateFromServer();
                    }
                }
            });
        }
        _accounts[objectID] = std::move(proxy);
    }
}

void VelloeAssistantAccountManager::_performFetchForAccountsWithIdentifiers(
    const std::vector<std::shared_ptr<NSManagedObjectID>>& identifiers) {
    for (const auto& identifier : identifiers) {
        auto found = _accounts.find(identifier);
        // The table can hold a null proxy if setAccounts was given one, so the value is checked as
        // well as the entry.
        if (found == _accounts.end() || !found->second) {
            continue;
        }
        auto proxy = found->second;
        auto queue = proxy->remoteTaskQueue();
        if (!queue) {
            continue;
        }
        // This block owns the proxy, so a fetch already queued runs to its end even if a reload
        // erases the entry meanwhile.
        queue->addOperationWithBlock([proxy] {
            proxy->updateMailboxListFromServer();
            // The state is read on the task queue after the mailbox list update, so it is the
            // state at that moment and not the one at queueing time.
            if (proxy->accountState() == NFAccountStateOnline) {
                proxy->updateAllMailboxContentsFromServer();
                NFOfflineActionManager::sharedManager()->executeOfflineActionsForAccount(proxy);
            }
        });
    }
}
