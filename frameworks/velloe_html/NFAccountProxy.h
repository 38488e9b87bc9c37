#pragma once
// Proxies of the older store's server accounts (IMAP and EWS): each carries the account's object
// ID, a serial queue for its server work, its connection state and its mailboxes.
//
// This stand-in talks to no real mail server: every server request is recorded in the proxy's
// request list (serverRequests) and is accepted while the account is online (state 2, as the host
// sets it); in any other state it fails with "not connected" (lastServerError), and offline
// actions stay queued.
#include "coredata/Forward.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "velloe_html/Forward.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSOperationQueue;

enum : NSInteger {
    NFAccountStateUnknown = 0,
    NFAccountStateOffline = 1,
    NFAccountStateOnline = 2,
};

extern const NSErrorDomain NFMailErrorDomain;
enum : int64_t { NFMailErrorNotConnected = 1 };

// A mailbox (server folder) of an account proxy.
class NFMailbox : public NSObject {
public:
    NFMailbox(std::weak_ptr<NFAccountProxy> proxy, std::string name)
        : _proxy(std::move(proxy)), _name(std::move(name)) {}
    const std::string& name() const { return _name; }
    // Fetches the mailbox's messages from the server.
    void updateFromServer();

private:
    std::weak_ptr<NFAccountProxy> _proxy;
    std::string _name;
};

class NFAccountProxy : public NSObject {
public:
    explicit NFAccountProxy(const NFAccount& account);
    ~NFAccountProxy() override;
    // The proxy of an account (initWithManagedObject:); nullptr without an account or a
    // permanent object ID.
    template <class T>
    static std::shared_ptr<T> initWithManagedObject(const std::shared_ptr<NFAccount>& account) {
        if (!account || !hasPermanentID(*account))
            return nullptr;
        return std::make_shared<T>(*account);
    }

    std::shared_ptr<NSManagedObjectID> accountObjectID() const { return _accountObjectID; }
    const std::string& accountIdentifier() const { return _accountIdentifier; }
    // The serial queue the proxy's server work runs on.
    std::shared_ptr<NSOperationQueue> remoteTaskQueue() const { return _remoteTaskQueue; }

    NSInteger accountState() const;
    void setAccountState(NSInteger state);
    std::shared_ptr<NSError> lastServerError() const;

    std::shared_ptr<NFMailbox> defaultHighPriorityMailbox();
    virtual void updateMailboxListFromServer();
    virtual void updateAllMailboxContentsFromServer();

    // What the proxy was asked to do, in order ("updateMailboxListFromServer", "Inbox:updateFromServer",
    // ...).
    std::vector<std::string> serverRequests() const;

protected:
    friend class NFMailbox;
    // Every server request ends here: recorded; accepted only while online.
    [[nodiscard]] virtual bool performServerRequest(const std::string& request);
    friend class NFOfflineActionManager;

private:
    static bool hasPermanentID(const NFAccount& account);

    std::shared_ptr<NSManagedObjectID> _accountObjectID;
    std::string _accountIdentifier;
    std::shared_ptr<NSOperationQueue> _remoteTaskQueue;
    mutable std::mutex _lock;
    NSInteger _state = NFAccountStateUnknown;
    std::shared_ptr<NSError> _lastServerError;
    std::vector<std::string> _requests;
    std::shared_ptr<NFMailbox> _inbox;
};

class NFIMAPAccountProxy : public NFAccountProxy {
public:
    using NFAccountProxy::NFAccountProxy;
};
// An IMAP account of the application's own cloud service.
class NFBryImapAccountProxy final : public NFIMAPAccountProxy {
public:
    using NFIMAPAccountProxy::NFIMAPAccountProxy;
};
class NFEWSAccountProxy final : public NFAccountProxy {
public:
    using NFAccountProxy::NFAccountProxy;
};

// Who holds the proxies of accounts (the offline coordinator asks it).
class SVNFMCAccountProxyManager {
public:
    virtual ~SVNFMCAccountProxyManager() = default;
    virtual std::shared_ptr<NFAccountProxy>
    accountProxyForAccount(const std::shared_ptr<NFAccount>& account) = 0;
};
