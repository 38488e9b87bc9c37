/*
 * Turns the saves of one context into queued offline actions for notes in IMAP and EWS accounts.
 * The work is split over two notifications: contextWillSave records the accounts of notes about to
 * be deleted, and contextDidSave queues the saved notes and then those deletions once the save has
 * gone through. _deletedNoteAccounts carries the deletions from the first step to the second under
 * _lock. Nothing is observed until start runs, which make sees to.
 */
#include "velloe_html/NFOfflineCoordinator.h"
#include "coredata/CoreData.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFAccountProxy.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFOfflineActionManager.h"

namespace {

// Decided by the account's class. A null account gives false, so callers may read the account
// after a true answer.
bool isServerAccount(const std::shared_ptr<NFAccount>& account) {
    return std::dynamic_pointer_cast<NFIMAPAccount>(account) ||
           std::dynamic_pointer_cast<NFEWSAccount>(account);
}

} // namespace

std::shared_ptr<NFOfflineCoordinator>
NFOfflineCoordinator::make(const std::shared_ptr<NSManagedObjectContext>& context,
                           std::shared_ptr<SVNFMCAccountProxyManager> accountProxyManager,
                           std::shared_ptr<NFOfflineActionManager> actionManager) {
    auto coordinator = std::make_shared<NFOfflineCoordinator>(
        MakeKey{}, context, std::move(accountProxyManager),
        actionManager ? std::move(actionManager) : NFOfflineActionManager::sharedManager());
    coordinator->start();
    return coordinator;
}

NFOfflineCoordinator::NFOfflineCoordinator(const std::shared_ptr<NSManagedObjectContext>& context,
                                           std::shared_ptr<SVNFMCAccountProxyManager> accountProxyManager,
                                           std::shared_ptr<NFOfflineActionManager> actionManager)
    : _context(context), _accountProxyManager(std::move(accountProxyManager)),
      _actionManager(std::move(actionManager)) {
}

NFOfflineCoordinator::~NFOfflineCoordinator() {
    // The handlers hold a bare this, so they must be unregistered before the members go.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void NFOfflineCoordinator::start() {
    auto context = _context.lock();
    if (!context)
        return;
    auto center = NSNotificationCenter::defaultCenter();
    // Registered for this context alone; saves of other contexts do not arrive here.
    center->addObserver(this, NSManagedObjectContextWillSaveNotification, NSAny(context),
                        [this](const NSNotification&) { contextWillSave(); });
    center->addObserver(this, NSManagedObjectContextDidSaveNotification, NSAny(context),
                        [this](const NSNotification& notification) { contextDidSave(notification); });
}

void NFOfflineCoordinator::contextWillSave() {
    auto context = _context.lock();
    if (!context)
        return;
    std::map<std::string, std::string> deleted;
    for (auto& object : context->deletedObjects()) {
        auto note = std::dynamic_pointer_cast<NFNote>(object);
        if (!note)
            continue;
        // The stored folder: the delete rules may already have cut the note from it.
        auto committed = note->committedValuesForKeys({"folder"});
        auto folder = NSDictionaryValue(committed, "folder").object<NFFolder>();
        auto account = folder ? folder->account() : nullptr;
        if (isServerAccount(account))
            deleted[note->identifier()] = account->identifier();
    }
    std::lock_guard lock(_lock);
    // Replaces the whole map, so entries left from a save that never completed are not queued by a
    // later one.
    _deletedNoteAccounts = std::move(deleted);
}

void NFOfflineCoordinator::contextDidSave(const NSNotification& notification) {
    if (!_actionManager)
        return;
    auto queueSaves = [&](const std::string& key) {
        for (auto& object : NSManagedObjectsInUserInfo(notification.userInfo, key)) {
            // Body objects are passed over. NFNote::setHtmlString also dates the note modified,
            // which makes the note itself an updated object.
            auto note = std::dynamic_pointer_cast<NFNote>(object);
            if (!note)
                continue;
            auto account = note->account();
            if (isServerAccount(account)) {
                _actionManager->addOfflineAction(
                    {account->identifier(), note->identifier(), NFOfflineActionKind::SaveNote});
            }
        }
    };
    queueSaves(NSInsertedObjectsKey);
    queueSaves(NSUpdatedObjectsKey);
    std::map<std::string, std::string> deleted;
    {
        // Taking the map leaves it empty, so a deletion is not queued again by the next save, and
        // the lock is free before the action manager takes its own.
        std::lock_guard lock(_lock);
        deleted.swap(_deletedNoteAccounts);
    }
    // Deletions go last: addOfflineAction drops the note's queued save for a deletion, but would
    // still accept a save arriving after it.
    for (auto& [noteIdentifier, accountIdentifier] : deleted) {
        _actionManager->addOfflineAction(
            {accountIdentifier, noteIdentifier, NFOfflineActionKind::DeleteNote});
    }
}
