/*
 * Finds, makes and reads accounts, whose values sit in the object's keyed storage. Lookups of
 * active accounts fetch by creation date and then filter in memory, which keeps that order. Making
 * an account also makes its default folder and its trash folder. The default folder is stored as
 * an identifier and resolved at each read, with a fallback when it no longer fits. The order of
 * top-level folders lives in a cached identifier set: an edit marks it dirty, willSave() encodes
 * it into the stored data, and the fault, fetch and change hooks decide when the cache is dropped.
 */
#include "velloe_shared/SVAccount.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>

namespace K = SVNoteStoreKey;

namespace {

// The type is widened to int64_t because setAccountType() stores it that way, so both sides of the
// comparison hold the same kind of number.
std::shared_ptr<NSPredicate> accountTypePredicate(int16_t type) {
    return NSPredicate::keyPathEquals(K::accountType, NSAny(static_cast<int64_t>(type)));
}

// Active accounts of a type, oldest first.
std::vector<std::shared_ptr<SVAccount>> accountsOfType(NSManagedObjectContext& context, int16_t type) {
    auto accounts = SVStoreSupport::fetchAs<SVAccount>(
        context, kSVAccountEntityName, accountTypePredicate(type), {NSSortDescriptor(K::creationDate, true)});
    // Erasing keeps the fetch order, so callers may take front() as the oldest active account:
    // with three accounts of which the first made is marked, front() is the second.
    std::erase_if(accounts,
                  [](const std::shared_ptr<SVAccount>& account) { return account->markedForDeletion(); });
    return accounts;
}

std::shared_ptr<NSPersistentStore> inMemoryStoreOf(NSManagedObjectContext& context) {
    auto coordinator = context.persistentStoreCoordinator();
    return coordinator ? SVStoreSupport::inMemoryStoreOf(*coordinator) : nullptr;
}

} // namespace

// --- lookups ------------------------------------------------------------------------------------------

std::shared_ptr<SVAccount> SVAccount::accountWithIdentifier(const std::string& identifier,
                                                            NSManagedObjectContext& context) {
    // The shared lookup answers the base type; the cast gives nullptr both when nothing was found
    // and when the object is not an account.
    return std::dynamic_pointer_cast<SVAccount>(
        cloudObjectWithIdentifier(kSVAccountEntityName, identifier, context));
}

std::vector<std::shared_ptr<SVAccount>> SVAccount::allAccountsInContext(NSManagedObjectContext& context) {
    return SVStoreSupport::fetchAs<SVAccount>(context, kSVAccountEntityName, nullptr,
                                              {NSSortDescriptor(K::creationDate, true)});
}

std::vector<std::shared_ptr<SVAccount>>
SVAccount::allActiveAccountsInContext(NSManagedObjectContext& context) {
    auto accounts = allAccountsInContext(context);
    // In-memory accounts are left out here as well as marked ones, so a list built from this
    // result does not show archive previews.
    std::erase_if(accounts, [](const std::shared_ptr<SVAccount>& account) {
        return account->markedForDeletion() || account->isInMemoryAccount();
    });
    // Local accounts come first, then names in the user's locale without regard to case: cloud
    // "Work", local "On My Mac" and cloud "archive" become "On My Mac", "archive", "Work". The
    // sort is stable, so equal names stay oldest first.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) {
        if (a->isLocalAccount() != b->isLocalAccount())
            return a->isLocalAccount();
        return NSString::localizedCaseInsensitiveCompare(a->name(), b->name()) ==
               NSComparisonResult::OrderedAscending;
    });
    return accounts;
}

std::shared_ptr<SVAccount> SVAccount::localAccountInContext(NSManagedObjectContext& context) {
    auto accounts = accountsOfType(context, SVAccountTypeLocal);
    return accounts.empty() ? nullptr : accounts.front();
}

std::shared_ptr<SVAccount> SVAccount::cloudKitAccountInContext(NSManagedObjectContext& context) {
    auto accounts = accountsOfType(context, SVAccountTypeCloudKit);
    return accounts.empty() ? nullptr : accounts.front();
}

SVAccount::CloudKitAndLocalAccounts
SVAccount::cloudKitAndLocalAccountsInContext(NSManagedObjectContext& context) {
    // The oldest active account of each type, as accountsOfType would find it.
    CloudKitAndLocalAccounts found;
    for (auto& account : allAccountsInContext(context)) {
        if (account->markedForDeletion())
            continue;
        // The list is oldest first and a slot once filled is not replaced. A second cloud account
        // fails the first test because the slot is taken, and the second test because of its type.
        if (!found.cloudKit && account->accountType() == SVAccountTypeCloudKit)
            found.cloudKit = account;
        else if (!found.local && account->accountType() == SVAccountTypeLocal)
            found.local = account;
    }
    return found;
}

std::shared_ptr<SVAccount>
SVAccount::cloudKitIfMigratedElseLocalAccountInContext(NSManagedObjectContext& context) {
    auto accounts = cloudKitAndLocalAccountsInContext(context);
    // A cloud account that has not chosen to migrate is passed over even when there is no local
    // account; the answer is then nullptr.
    if (accounts.cloudKit && accounts.cloudKit->didChooseToMigrate())
        return accounts.cloudKit;
    return accounts.local;
}

std::shared_ptr<SVAccount> SVAccount::defaultAccountInContext(NSManagedObjectContext& context) {
    return cloudKitIfMigratedElseLocalAccountInContext(context);
}

std::shared_ptr<SVAccount> SVAccount::inMemoryAccountInContext(NSManagedObjectContext& context) {
    auto store = inMemoryStoreOf(context);
    // The store is checked before anything is made, because without it newAccountWithIdentifier()
    // would leave the account unassigned and a save could put it in the main store.
    if (!store)
        return nullptr;
    auto accounts = accountsOfType(context, SVAccountTypeInMemory);
    if (!accounts.empty())
        return accounts.front();
    return newAccountWithIdentifier(SVStoreSupport::newIdentifier(), SVAccountTypeInMemory, "In Memory",
                                    context);
}

// --- making ----------------------------------------------------------------------------------------------

std::shared_ptr<SVAccount> SVAccount::newAccountWithIdentifier(const std::string& identifier,
                                                               int16_t accountType, const std::string& name,
                                                               NSManagedObjectContext& context) {
    auto account = context.insertNewObject<SVAccount>(kSVAccountEntityName);
    if (!account)
        return nullptr;
    // Core Data settles an object's store no later than its first save, so the in-memory account
    // is assigned right after insertion. Other types are left to the context's own choice.
    if (accountType == SVAccountTypeInMemory) {
        if (auto store = inMemoryStoreOf(context))
            context.assignObject(account, store);
    }
    // An empty identifier means the caller has none to give, and whatever the inserted object
    // already has stays untouched.
    if (!identifier.empty())
        account->setIdentifier(identifier);
    account->setAccountType(accountType);
    account->setName(name);
    auto defaultFolder = SVFolder::newFolderInAccount(account);
    // Naming the folder explicitly keeps it the default later, even if a folder with an earlier
    // creation date joins the account. If the folder could not be made, the account is still
    // returned, without a default.
    if (defaultFolder)
        account->setDefaultFolder(defaultFolder);
    auto trash = SVFolder::newFolderInAccount(account);
    // The folder is made like the first one and then given its type, by which defaultFolderAmong()
    // keeps the trash from becoming the fallback default.
    if (trash)
        trash->setFolderType(SVFolderTypeTrash);
    return account;
}

std::shared_ptr<SVAccount> SVAccount::newLocalAccountInContext(NSManagedObjectContext& context) {
    // No existing account is looked for here, so a caller that wants just one local account asks
    // localAccountInContext() beforehand.
    return newAccountWithIdentifier(kSVLocalAccountIdentifier, SVAccountTypeLocal,
                                    NSLocalizedString("On My Mac"), context);
}

// --- values
// -------------------------------------------------------------------------------------------------

std::string SVAccount::name() const {
    return stringValueForKey(K::name).value_or("");
}
void SVAccount::setName(const std::string& name) {
    setValue(name, K::name);
}
int16_t SVAccount::accountType() const {
    return static_cast<int16_t>(integerValueForKey(K::accountType));
}
void SVAccount::setAccountType(int16_t type) {
    setValue(static_cast<int64_t>(type), K::accountType);
}
bool SVAccount::didChooseToMigrate() const {
    return boolValueForKey(K::didChooseToMigrate);
}
void SVAccount::setDidChooseToMigrate(bool didChoose) {
    setValue(didChoose, K::didChooseToMigrate);
}
std::string SVAccount::userRecordName() const {
    return stringValueForKey(K::userRecordName).value_or("");
}
void SVAccount::setUserRecordName(const std::string& name) {
    setValue(name, K::userRecordName);
}
bool SVAccount::isManaged() const {
    return boolValueForKey(K::managed);
}
void SVAccount::setManaged(bool managed) {
    setValue(managed, K::managed);
}

std::string SVAccount::allItemsFolderLocalizedTitle() const {
    return NSStringWithFormat(NSLocalizedString("All %@"), name());
}

std::shared_ptr<SVAccount> SVAccount::cloudAccount() const {
    // The method is const but its callers get an account they may change, hence the cast; an
    // account is its own cloud account.
    return std::const_pointer_cast<SVAccount>(self<SVAccount>());
}

std::shared_ptr<SVAccount> SVAccount::noteContainerAccount() const {
    return cloudAccount();
}

// --- folders
// ----------------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<SVFolder>> SVAccount::folders() const {
    return relatedObjects<SVFolder>(K::folders);
}

std::vector<std::shared_ptr<SVFolder>> SVAccount::visibleFolders() const {
    auto result = folders();
    // Ancestors count too: when folder A is marked and its child B is not, both are left out.
    std::erase_if(result, [](const std::shared_ptr<SVFolder>& folder) {
        return folder->isMarkedForDeletionIncludingAncestors();
    });
    return result;
}

std::shared_ptr<SVFolder> SVAccount::defaultFolder() const {
    auto identifier = stringValueForKey(K::defaultFolderIdentifier);
    // The folder named is looked up by itself: a walk over every folder of the account made each
    // "is this the default folder?" of a list of folders cost the whole list.
    if (auto context = managedObjectContext(); identifier && context) {
        auto named = SVFolder::folderWithIdentifier(*identifier, *context);
        // The stored identifier may name a folder that has since moved to another account or been
        // marked for deletion. Such a folder is not accepted, and the search among the account's
        // own folders decides.
        if (named && named->account().get() == this && !named->markedForDeletion())
            return named;
    }
    return defaultFolderAmong(folders());
}

std::shared_ptr<SVFolder>
SVAccount::defaultFolderAmong(const std::vector<std::shared_ptr<SVFolder>>& all) const {
    if (auto identifier = stringValueForKey(K::defaultFolderIdentifier)) {
        for (auto& folder : all) {
            if (folder->identifier() == *identifier && !folder->markedForDeletion())
                return folder;
        }
    }
    std::shared_ptr<SVFolder> first;
    for (auto& folder : all) {
        // The fallback considers only unmarked top-level folders of the default kind, so the trash
        // and nested folders cannot become the place for new notes.
        if (folder->folderType() != SVFolderTypeDefault || folder->parent() || folder->markedForDeletion())
            continue;
        // A folder without a date counts as made in the distant future, so any dated folder wins
        // over it. The comparison is strict, so of two equal dates the earlier in the list stays.
        auto date = folder->creationDate().value_or(NSDate::distantFuture());
        if (!first || date < first->creationDate().value_or(NSDate::distantFuture()))
            first = folder;
    }
    return first;
}

void SVAccount::setDefaultFolder(const std::shared_ptr<SVFolder>& folder) {
    // Only the identifier is kept, so the folder may disappear later without this value being
    // updated; defaultFolder() copes with that when reading. Passing nullptr stores no identifier
    // and leaves the choice to the fallback.
    SVStoreSupport::setOptionalString(*this, K::defaultFolderIdentifier,
                                      folder ? std::optional<std::string>(folder->identifier())
                                             : std::nullopt);
}

std::shared_ptr<SVFolder> SVAccount::trashFolder() const {
    for (auto& folder : folders()) {
        // A marked trash folder is skipped, so trashFolderCreateIfNeeded() makes a fresh one
        // beside it instead of reviving it.
        if (folder->isTrashFolder() && !folder->markedForDeletion())
            return folder;
    }
    return nullptr;
}

std::shared_ptr<SVFolder> SVAccount::trashFolderCreateIfNeeded() {
    if (auto trash = trashFolder())
        return trash;
    // shared_from_this() requires that the account is already owned by a shared_ptr. The result is
    // nullptr when the folder cannot be made.
    auto trash = SVFolder::newFolderInAccount(std::static_pointer_cast<SVAccount>(shared_from_this()));
    if (trash)
        trash->setFolderType(SVFolderTypeTrash);
    return trash;
}

std::shared_ptr<SVFolder> SVAccount::scrapleafFolderNoCreate() const {
    for (auto& folder : folders()) {
        if (folder->isScrapleafFolder() && !folder->markedForDeletion())
            return folder;
    }
    return nullptr;
}

bool SVAccount::hasAnyCustomFolders() const {
    // The default folder is found among the folders read here, not looked up on its own.
    auto all = folders();
    auto defaultOne = defaultFolderAmong(all);
    for (auto& folder : all) {
        // The default folder never counts as custom, even when it is only the fallback: with
        // "Notes" and "Work" the answer is true, but once "Notes" is marked, "Work" becomes the
        // default and the answer is false.
        if (folder->folderType() == SVFolderTypeDefault && folder != defaultOne &&
            !folder->isMarkedForDeletionIncludingAncestors())
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<SVNote>> SVAccount::notes() const {
    return relatedObjects<SVNote>(K::notes);
}

// --- SVNoteContainer
// --------------------------------------------------------------------------------------------

std::shared_ptr<NSPredicate> SVAccount::predicateForVisibleNotes() const {
    auto account = std::const_pointer_cast<SVAccount>(self<SVAccount>());
    // A note must meet all three conditions. containsVisibleNote() tests the same ones on a single
    // note, so a change to either has to be made in both.
    return NSPredicate::andPredicate({
        NSPredicate::keyPathEquals(K::account, NSAny(account)),
        NSPredicate::keyPathEquals(K::markedForDeletion, NSAny(false)),
        NSPredicate::withBlock<SVNote>(
            "folder.isTrashFolder == NO AND NOT markedForDeletion(including folders)",
            [](SVNote& note) { return !note.isDeletedOrInTrash(); }),
    });
}

bool SVAccount::containsVisibleNote(SVNote& note, SVNote::FolderChainMemo& folders) const {
    // The predicate's conditions in its order; the last is its block's.
    return holdsUnmarkedNote(note, K::account) && note.isVisible(folders);
}

bool SVAccount::canMoveAddOrDeleteContents() const {
    return !markedForDeletion() && !isDeleted();
}

std::vector<std::shared_ptr<SVFolder>> SVAccount::visibleSubFolders() const {
    std::vector<std::shared_ptr<SVFolder>> topLevel;
    for (auto& folder : folders()) {
        // Unlike visibleFolders(), this needs no look at ancestors, since a folder without a
        // parent has none.
        if (!folder->parent() && !folder->markedForDeletion())
            topLevel.push_back(folder);
    }
    // The cached set is preferred because it may hold edits not yet saved; otherwise the stored
    // list is decoded for this call alone, without filling the cache.
    auto order = _order ? _order->allObjects()
                        : SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData));
    return SVStoreSupport::sortedSubfolders(std::move(topLevel), order);
}

std::shared_ptr<SVMutableOrderedIdentifierSet> SVAccount::subFolderIdentifiersOrderedSet() {
    if (!_order) {
        // The account owns the set and the set owns this callback, so a strong pointer here would
        // form a cycle and keep the account alive. If a caller holds the set longer than the
        // account lives, the callback does nothing.
        std::weak_ptr<SVAccount> weak = std::static_pointer_cast<SVAccount>(shared_from_this());
        _order = std::make_shared<SVMutableOrderedIdentifierSet>(
            SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData)), [weak] {
                if (auto account = weak.lock())
                    account->_orderDirty = true;
            });
    }
    return _order;
}

void SVAccount::saveSubFolderMergeableDataIfNeeded() {
    if (!_orderDirty || !_order)
        return;
    // The flag is cleared before the value is written, so if the write leads to another
    // willSave(), that call finds nothing to do and does not write again.
    _orderDirty = false;
    setValue(SVStoreSupport::encodeIdentifierList(_order->allObjects()), K::subFolderOrderData);
}

void SVAccount::willSave() {
    SVCloudSyncingObject::willSave();
    // Runs before the save so that a reordering made through the cached set goes out with the
    // object's other changes.
    saveSubFolderMergeableDataIfNeeded();
}

void SVAccount::didTurnIntoFault() {
    SVCloudSyncingObject::didTurnIntoFault();
    // The cache goes together with the values it was decoded from, and an order not yet written is
    // dropped with it. The next read decodes the stored list afresh.
    _order.reset();
    _orderDirty = false;
}

void SVAccount::awakeFromFetch() {
    SVCloudSyncingObject::awakeFromFetch();
    // After a fetch the stored order may differ from the cached one, so a clean cache is dropped;
    // a dirty one holds edits still to be saved and stays.
    if (!_orderDirty)
        _order.reset();
}

void SVAccount::didChangeValueForKey(const std::string& key) {
    SVCloudSyncingObject::didChangeValueForKey(key);
    // The stored order changed under the object (a merge): read it again unless ours is newer.
    if (key == K::subFolderOrderData && !_orderDirty && _order &&
        _order->allObjects() !=
            SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData))) {
        // Reached only when the two lists differ, so a write of the very order the set holds
        // leaves it in place for callers that are using it.
        _order.reset();
    }
}
