/*
 * Records the server requests of one account and answers them by the connection state set from
 * outside. Mailbox and account updates both end in performServerRequest, which extends the request
 * list and sets or clears the last error under one mutex. The proxy owns its mailbox while the
 * mailbox refers back weakly, so neither keeps the other alive in a cycle.
 */
#include "velloe_html/NFAccountProxy.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSOperationQueue.h"
#include "velloe_html/NFAccount.h"

void NFMailbox::updateFromServer() {
    if (auto proxy = _proxy.lock())
        proxy->performServerRequest(_name + ":updateFromServer");
}

// Core Data replaces a temporary ID at the first save, so a proxy that kept one would lose track
// of its account.
bool NFAccountProxy::hasPermanentID(const NFAccount& account) {
    auto objectID = account.objectID();
    return objectID && !objectID->isTemporaryID();
}

NFAccountProxy::NFAccountProxy(const NFAccount& account)
    : _accountObjectID(account.objectID()), _accountIdentifier(account.identifier()) {
    _remoteTaskQueue = NSOperationQueue::make("com.corvane.velloe.html.remote-tasks." + _accountIdentifier);
    _remoteTaskQueue->setMaxConcurrentOperationCount(1);
}

NFAccountProxy::~NFAccountProxy() {
    // Operations still waiting are dropped; a running one is only marked cancelled and isn't
    // waited for.
    _remoteTaskQueue->cancelAllOperations();
}

NSInteger NFAccountProxy::accountState() const {
    std::lock_guard lock(_lock);
    return _state;
}

void NFAccountProxy::setAccountState(NSInteger state) {
    std::lock_guard lock(_lock);
    _state = state;
}

std::shared_ptr<NSError> NFAccountProxy::lastServerError() const {
    std::lock_guard lock(_lock);
    return _lastServerError;
}

std::shared_ptr<NFMailbox> NFAccountProxy::defaultHighPriorityMailbox() {
    std::lock_guard lock(_lock);
    // Made on first use, since self() needs a shared pointer that already owns the proxy.
    if (!_inbox)
        _inbox = std::make_shared<NFMailbox>(self<NFAccountProxy>(), "Inbox");
    return _inbox;
}

void NFAccountProxy::updateMailboxListFromServer() {
    performServerRequest("updateMailboxListFromServer");
}
void NFAccountProxy::updateAllMailboxContentsFromServer() {
    performServerRequest("updateAllMailboxContentsFromServer");
}

std::vector<std::string> NFAccountProxy::serverRequests() const {
    std::lock_guard lock(_lock);
    return _requests;
}

bool NFAccountProxy::performServerRequest(const std::string& request) {
    std::lock_guard lock(_lock);
    // Recorded before the state is tested, so refused requests are listed too.
    _requests.push_back(request);
    if (_state == NFAccountStateOnline) {
        _lastServerError.reset();
        return true;
    }
    _lastServerError =
        NSError::make(NFMailErrorDomain, NFMailErrorNotConnected,
                      {{NSLocalizedDescriptionKey, NSAny("There is no connection to the mail server.")}});
    return false;
}

// The constants NFAccountProxy.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain NFMailErrorDomain = "NFMailErrorDomain";
