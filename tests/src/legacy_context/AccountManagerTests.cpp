/*
 * Tests how the shared account manager turns the context's saved accounts into server proxies, and
 * what a fetch asks of those proxies. The tests insert accounts, save the context and then ask the
 * manager, whose lookup for an account makes the proxies. A proxy works through an operation
 * queue, so a test waits for that queue before it reads the requests. The manager is shared by the
 * whole process, which is why the fixture empties its account list before a test.
 */
#include "LegacyContextFixture.h"
#include "foundation/NSOperationQueue.h"
#include <algorithm>
#include <type_traits>

namespace {

// The proxy's server requests once its queue has run what was added so far.
std::vector<std::string> requestsAfterQueueRan(const std::shared_ptr<NFAccountProxy>& proxy) {
    proxy->remoteTaskQueue()->waitUntilAllOperationsAreFinished();
    return proxy->serverRequests();
}

bool contains(const std::vector<std::string>& requests, const std::string& request) {
    return std::find(requests.begin(), requests.end(), request) != requests.end();
}

} // namespace

class AccountManagerTest : public LegacyContextTest {
protected:
    void SetUp() override {
        // The base step has to come first: it points the store at the temporary folder and drops
        // the old shared context, and makeStoreAndContext builds on both.
        LegacyContextTest::SetUp();
        makeStoreAndContext();
        manager = VelloeAssistantAccountManager::sharedInstance();
    }

    std::shared_ptr<NFAccount> newAccount(const std::string& entity, const std::string& name,
                                          bool enabled = true) {
        // The account is inserted but not saved; the caller saves the context before asking the
        // manager about it.
        auto made = context->insertNewObject<NFAccount>(entity);
        made->setName(name);
        made->setEnabled(enabled);
        return made;
    }

    std::shared_ptr<VelloeAssistantAccountManager> manager;
};

static_assert(!std::is_default_constructible_v<VelloeAssistantAccountManager>,
              "only sharedInstance() makes the account manager");

TEST_F(AccountManagerTest, EachServerAccountGetsTheProxyOfItsKindAndStartsFetchingItsInbox) {
    auto ews = newAccount(NFEntityNameEWSAccount, "Work");
    auto imap = newAccount(NFEntityNameIMAPAccount, "Mail");
    auto cloud = std::dynamic_pointer_cast<NFIMAPAccount>(newAccount(NFEntityNameIMAPAccount, "Cloud"));
    ASSERT_TRUE(cloud);
    // The entity is the same as for "Mail", so this flag alone decides which kind of IMAP proxy
    // the account gets.
    cloud->setSkyvaultAccount(true);
    ASSERT_TRUE(context->save());

    auto ewsProxy = manager->accountProxyForAccount(ews);
    EXPECT_TRUE(std::dynamic_pointer_cast<NFEWSAccountProxy>(ewsProxy));
    // The lookup above named one account, yet Work, Mail and Cloud are all there; the fixture's
    // local account is not counted.
    EXPECT_EQ(manager->accounts().size(), 3u) << "one reload makes every enabled account's proxy";
    auto imapProxy = manager->accountProxyForAccount(imap);
    EXPECT_TRUE(std::dynamic_pointer_cast<NFIMAPAccountProxy>(imapProxy));
    EXPECT_FALSE(std::dynamic_pointer_cast<NFBryImapAccountProxy>(imapProxy));
    EXPECT_TRUE(std::dynamic_pointer_cast<NFBryImapAccountProxy>(manager->accountProxyForAccount(cloud)));
    EXPECT_FALSE(manager->accountProxyForAccount(account)) << "the local account has no server";

    ASSERT_TRUE(ewsProxy);
    // The whole list is compared, so a second fetch started by the lookups above would fail here
    // too.
    EXPECT_EQ(requestsAfterQueueRan(ewsProxy), std::vector<std::string>{"Inbox:updateFromServer"});
    EXPECT_EQ(manager->accountProxyForAccount(ews), ewsProxy) << "a known account keeps its proxy";
}

TEST_F(AccountManagerTest, DisabledAndDeletedAccountsHaveNoProxy) {
    auto mail = newAccount(NFEntityNameIMAPAccount, "Mail");
    auto work = newAccount(NFEntityNameEWSAccount, "Work");
    auto disabled = newAccount(NFEntityNameIMAPAccount, "Old", false);
    ASSERT_TRUE(context->save());
    ASSERT_TRUE(manager->accountProxyForAccount(mail));
    EXPECT_FALSE(manager->accountProxyForAccount(disabled)) << "a reload does not make it one";
    EXPECT_EQ(manager->accounts().size(), 2u);

    mail->setEnabled(false);
    context->deleteObject(work);
    ASSERT_TRUE(context->save());
    // Reading accounts() does not reload, as the last test here shows, so the reload is called
    // directly.
    manager->_reloadAccounts();
    EXPECT_TRUE(manager->accounts().empty());
    EXPECT_FALSE(manager->accountProxyForAccount(mail));
}

TEST_F(AccountManagerTest, FetchingAnOnlineAccountAlsoFetchesItsMailboxesAndSendsItsOfflineActions) {
    auto mail = newAccount(NFEntityNameIMAPAccount, "Mail");
    ASSERT_TRUE(context->save());
    auto proxy = manager->accountProxyForAccount(mail);
    ASSERT_TRUE(proxy);
    // Lets the fetch that began with the proxy finish before the account's state is changed.
    requestsAfterQueueRan(proxy);

    proxy->setAccountState(NFAccountStateOffline);
    manager->performFetchForAccount(mail);
    auto offline = requestsAfterQueueRan(proxy);
    EXPECT_TRUE(contains(offline, "updateMailboxListFromServer"));
    // This absence gives the later check its meaning: the same request found there must come from
    // the online fetch.
    EXPECT_FALSE(contains(offline, "updateAllMailboxContentsFromServer"));

    NFOfflineActionManager::sharedManager()->addOfflineAction({proxy->accountIdentifier(), "note-1"});
    proxy->setAccountState(NFAccountStateOnline);
    manager->performFetchForAccount(mail);
    auto online = requestsAfterQueueRan(proxy);
    EXPECT_TRUE(contains(online, "updateAllMailboxContentsFromServer"));
    EXPECT_TRUE(NFOfflineActionManager::sharedManager()
                    ->pendingActionsForAccountIdentifier(proxy->accountIdentifier())
                    .empty());
}

TEST_F(AccountManagerTest, FetchingAnAccountWithoutAProxyDoesNotReload) {
    auto mail = newAccount(NFEntityNameIMAPAccount, "Mail");
    ASSERT_TRUE(context->save());
    // The account is saved and enabled, so a reload would have made a proxy; the empty list shows
    // that none ran.
    manager->performFetchForAccount(mail);
    EXPECT_TRUE(manager->accounts().empty());
}
