/*
 * Looks accounts up in a managed object context, reads and writes their stored values by key, and
 * walks their folders to collect notes. The lookups share one fetch helper that sorts by creation
 * date, so one that takes the front of the result gets the oldest match. The folder walks build on
 * each other: allNotes goes through allFolders, which starts from rootFolders. String getters turn
 * a missing value into an empty string, so callers test for empty.
 */
#include "velloe_html/NFAccount.h"
#include "coredata/CoreData.h"
#include "foundation/NSBundle.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include <algorithm>
#include <fmt/format.h>

namespace {

// Returns the matches oldest first; a null predicate matches every object of the entity. A failed
// fetch gives an empty vector, so callers can't tell an error from an account that isn't there.
template <class T>
std::vector<std::shared_ptr<T>> fetchAccounts(const std::string& entityName,
                                              std::shared_ptr<NSPredicate> predicate,
                                              NSManagedObjectContext& context) {
    NSFetchRequest request(entityName);
    request.setPredicate(std::move(predicate));
    request.setSortDescriptors({NSSortDescriptor("creationDate", true)});
    auto result = context.fetch<T>(request);
    return result ? *result : std::vector<std::shared_ptr<T>>{};
}

} // namespace

std::shared_ptr<NFAccount> NFAccount::accountWithIdentifier(const std::string& identifier,
                                                            NSManagedObjectContext& context) {
    // The getter returns an empty string for an unset identifier, so an empty argument names no
    // account and needs no fetch.
    if (identifier.empty())
        return nullptr;
    auto accounts = fetchAccounts<NFAccount>(NFEntityNameAccount,
                                             NSPredicate::keyPathEquals("identifier", identifier), context);
    return accounts.empty() ? nullptr : accounts.front();
}

std::shared_ptr<NFAccount> NFAccount::accountWithParentACAccountIdentifier(const std::string& identifier,
                                                                           NSManagedObjectContext& context) {
    // Local accounts have no parent identifier, so an empty argument can't single out one account.
    if (identifier.empty())
        return nullptr;
    auto accounts = fetchAccounts<NFAccount>(
        NFEntityNameAccount, NSPredicate::keyPathEquals("parentACAccountIdentifier", identifier), context);
    return accounts.empty() ? nullptr : accounts.front();
}

std::shared_ptr<NFAccount> NFAccount::defaultAccountWithContext(NSManagedObjectContext& context) {
    // Local is decided by the object's class, not by a stored value. If the oldest account is
    // disabled, the next is the local one and the third is an enabled IMAP account, the third is
    // returned.
    auto predicate =
        NSPredicate::withBlock<NFAccount>("enabled == YES AND NOT local", [](NFAccount& account) {
            return account.isEnabled() && !dynamic_cast<NFLocalAccount*>(&account);
        });
    auto accounts = fetchAccounts<NFAccount>(NFEntityNameAccount, predicate, context);
    return accounts.empty() ? nullptr : accounts.front();
}

std::vector<std::shared_ptr<NFAccount>> NFAccount::allAccountsInContext(NSManagedObjectContext& context) {
    return fetchAccounts<NFAccount>(NFEntityNameAccount, nullptr, context);
}

// Core Data calls this once, on insertion, and not when the object is fetched later, so both
// values persist. The creation date is what fetchAccounts sorts by.
void NFAccount::awakeFromInsert() {
    setValue(NSUUID().UUIDString(), "identifier");
    setValue(NSDate::now(), "creationDate");
}

std::string NFAccount::identifier() const {
    return stringValueForKey("identifier").value_or("");
}
void NFAccount::setIdentifier(const std::string& identifier) {
    setValue(identifier, "identifier");
}
std::string NFAccount::name() const {
    return stringValueForKey("name").value_or("");
}
void NFAccount::setName(const std::string& name) {
    setValue(name, "name");
}
std::string NFAccount::parentACAccountIdentifier() const {
    return stringValueForKey("parentACAccountIdentifier").value_or("");
}
void NFAccount::setParentACAccountIdentifier(const std::string& identifier) {
    // Empty is stored as no value. The getter maps it back to empty, and
    // accountIdentifierForAccount then falls back to the account's own identifier.
    setValue(identifier.empty() ? NSAny() : NSAny(identifier), "parentACAccountIdentifier");
}
bool NFAccount::isEnabled() const {
    // An account with no stored value counts as enabled.
    return boolValueForKey("enabled", true);
}
void NFAccount::setEnabled(bool enabled) {
    setValue(enabled, "enabled");
}
bool NFAccount::isManaged() const {
    return boolValueForKey("managed");
}
void NFAccount::setManaged(bool managed) {
    setValue(managed, "managed");
}
bool NFAccount::preventMovingNotesToOtherAccounts() const {
    return boolValueForKey("preventMovingNotesToOtherAccounts");
}
void NFAccount::setPreventMovingNotesToOtherAccounts(bool prevent) {
    setValue(prevent, "preventMovingNotesToOtherAccounts");
}
std::optional<NSDate> NFAccount::creationDate() const {
    return dateValueForKey("creationDate");
}

std::string NFAccount::allItemsFolderLocalizedTitle() const {
    // The name goes in through the localized format, so a translation can place it where its
    // grammar needs it; an account named Work gives "All Work" in English.
    return NSStringWithFormat(NSLocalizedString("All %@", "title of the list of every note of an account"),
                              name());
}

// The relationship holds subfolders too, so top-level folders are picked out by their missing
// parent.
std::vector<std::shared_ptr<NFFolder>> NFAccount::rootFolders() const {
    std::vector<std::shared_ptr<NFFolder>> roots;
    for (auto& folder : relatedObjects<NFFolder>("folders")) {
        if (!folder->parent() && !folder->isDeleted())
            roots.push_back(folder);
    }
    NFSortFoldersByTitle(roots);
    return roots;
}

std::vector<std::shared_ptr<NFFolder>> NFAccount::allFolders() const {
    std::vector<std::shared_ptr<NFFolder>> result;
    // Depth first, so that every folder follows its parent; the depth bound guards against a
    // damaged store whose parents form a loop.
    std::function<void(const std::shared_ptr<NFFolder>&, NSUInteger)> visit =
        [&](const std::shared_ptr<NFFolder>& folder, NSUInteger depth) {
            // A folder already listed is skipped, which also ends a loop. Roots are at depth 0, so
            // folders down to depth 64 are listed and deeper ones are left out. The search is
            // linear, so the cost grows with the square of the folder count.
            if (depth > 64 || std::find(result.begin(), result.end(), folder) != result.end())
                return;
            result.push_back(folder);
            for (auto& child : folder->children())
                visit(child, depth + 1);
        };
    for (auto& root : rootFolders())
        visit(root, 0);
    return result;
}

// The mark is looked for in all the account's folders, so a subfolder can be the default. If two
// are marked, the first one the relationship yields wins; with no mark and no top-level folder the
// result is nullptr.
std::shared_ptr<NFFolder> NFAccount::defaultFolder() const {
    auto roots = rootFolders();
    for (auto& folder : relatedObjects<NFFolder>("folders")) {
        if (folder->isDefaultFolder() && !folder->isDeleted())
            return folder;
    }
    return roots.empty() ? nullptr : roots.front();
}

// Notes come grouped in the order of allFolders, so a folder's notes stand before those of its
// subfolders.
std::vector<std::shared_ptr<NFNote>> NFAccount::allNotes() const {
    std::vector<std::shared_ptr<NFNote>> notes;
    for (auto& folder : allFolders()) {
        auto folderNotes = folder->notes();
        notes.insert(notes.end(), folderNotes.begin(), folderNotes.end());
    }
    return notes;
}

std::string NFAccount::description() const {
    auto objectID = this->objectID();
    return fmt::format("<{}: {} {}>", className(), identifier(),
                       objectID ? objectID->URIRepresentation() : "");
}

std::shared_ptr<NFLocalAccount> NFLocalAccount::localAccountWithContext(NSManagedObjectContext& context) {
    auto accounts = fetchAccounts<NFLocalAccount>(NFEntityNameLocalAccount, nullptr, context);
    return accounts.empty() ? nullptr : accounts.front();
}

bool NFIMAPAccount::isSkyvaultAccount() const {
    return boolValueForKey("isSkyvaultAccount");
}
void NFIMAPAccount::setSkyvaultAccount(bool isSkyvault) {
    setValue(isSkyvault, "isSkyvaultAccount");
}

// An NFAccount with a parent identifier goes by that one, other accounts by their own: parent "P1"
// with identifier "A7" gives "P1", an empty parent gives "A7".
std::string SVLegacyAccountUtilities::accountIdentifierForAccount(const SVLegacyAccount& account) {
    if (auto* nfAccount = dynamic_cast<const NFAccount*>(&account)) {
        auto parent = nfAccount->parentACAccountIdentifier();
        if (!parent.empty())
            return parent;
    }
    return account.identifier();
}

// Once a deletion is saved, Core Data no longer reports the object as deleted but takes its
// context away, so the context has to be tested as well.
bool NFAccount::sv_isHiddenFromWidgets() const {
    return isDeleted() || !managedObjectContext() || !isEnabled();
}
