/*
 * Keeps no fields of its own: titles, flags and relationships are read and written by key on the
 * managed object. Walks up the tree share ancestorFolders(), whose stop on a loop of parents also
 * bounds depth(), isDescendantOfFolder() and children(). setParent() uses the same walk to refuse
 * a move that would close a loop, while children() guards against loops already in the store. New
 * folders are inserted into the context of their account, so an account without a context yields
 * no folder.
 */
#include "velloe_html/NFFolder.h"
#include "coredata/CoreData.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVParentWalk.h"
#include <algorithm>
#include <fmt/format.h>

void NFSortFoldersByTitle(std::vector<std::shared_ptr<NFFolder>>& folders) {
    // Compares the shown titles, so an untitled folder sorts under its localized default name.
    // Being stable, the sort leaves folders with equal titles in the order they came in.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return NSString::localizedStandardCompare(a->localizedTitle(), b->localizedTitle()) ==
               NSComparisonResult::OrderedAscending;
    });
}

std::shared_ptr<NFFolder> NFFolder::folderWithIdentifier(const std::string& identifier,
                                                         NSManagedObjectContext& context) {
    // identifier() gives an empty string for a folder that has none, so an empty key names no
    // folder and is answered without a fetch.
    if (identifier.empty())
        return nullptr;
    NSFetchRequest request(NFEntityNameFolder);
    request.setPredicate(NSPredicate::keyPathEquals("identifier", identifier));
    request.setFetchLimit(1);
    auto result = context.fetch<NFFolder>(request);
    // A failed fetch and a fetch without a match both end as nullptr; callers can't tell them
    // apart here.
    return result && !result->empty() ? result->front() : nullptr;
}

std::shared_ptr<NFFolder> NFFolder::newFolderInAccount(const std::shared_ptr<NFAccount>& account,
                                                       const std::string& title) {
    auto context = account ? account->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    auto folder = context->insertNewObject<NFFolder>(NFEntityNameFolder);
    if (!folder)
        return nullptr;
    folder->setTitle(title);
    folder->setRelatedObject("account", account);
    return folder;
}

std::shared_ptr<NFFolder> NFFolder::newFolderInParentFolder(const std::shared_ptr<NFFolder>& parent,
                                                            const std::string& title) {
    if (!parent)
        return nullptr;
    // Taking the parent's account means setParent() finds equal accounts, and a folder just made
    // has nothing below it, so the move is not refused. A parent without an account gives nullptr.
    auto folder = newFolderInAccount(parent->account(), title);
    if (folder)
        folder->setParent(parent);
    return folder;
}

void NFFolder::awakeFromInsert() {
    setValue(NSUUID().UUIDString(), "identifier");
    setValue(NSDate::now(), "creationDate");
}

std::string NFFolder::identifier() const {
    return stringValueForKey("identifier").value_or("");
}
void NFFolder::setIdentifier(const std::string& identifier) {
    setValue(identifier, "identifier");
}
std::string NFFolder::title() const {
    return stringValueForKey("title").value_or("");
}
void NFFolder::setTitle(const std::string& title) {
    setValue(title, "title");
}

std::string NFFolder::localizedTitle() const {
    auto stored = title();
    // The default name is made up on each read and never stored: title() stays empty for such a
    // folder.
    return stored.empty() ? NSLocalizedString("Notes", "title of a default folder") : stored;
}

bool NFFolder::isDefaultFolder() const {
    return boolValueForKey("isDefault");
}
void NFFolder::setDefaultFolder(bool isDefault) {
    setValue(isDefault, "isDefault");
}

std::shared_ptr<NFAccount> NFFolder::account() const {
    return relatedObject<NFAccount>("account");
}
std::shared_ptr<NFFolder> NFFolder::parent() const {
    return relatedObject<NFFolder>("parent");
}

bool NFFolder::setParent(const std::shared_ptr<NFFolder>& parent) {
    if (parent) {
        // With A above B above C, moving A under C is refused: the ancestors of C are B and A, so
        // C is a descendant of A.
        if (parent.get() == this || parent->isDescendantOfFolder(*this))
            return false;
        auto parentAccount = parent->account();
        auto ownAccount = account();
        // Accounts are compared only when both are known; a folder or parent without one passes.
        // The move itself leaves the folder's account as it is.
        if (parentAccount && ownAccount && parentAccount != ownAccount)
            return false;
    }
    setRelatedObject("parent", parent);
    return true;
}

std::vector<std::shared_ptr<NFFolder>> NFFolder::children() const {
    auto children = relatedObjects<NFFolder>("children");
    // An object marked deleted can still be in the relationship until the context is saved.
    std::erase_if(children, [](const auto& child) { return child->isDeleted(); });
    // In a store whose parents loop, a folder's own parents come back as its children: left out,
    // so that every walk down the folders ends too.
    if (!children.empty()) {
        auto ancestors = ancestorFolders();
        // If A and B are each other's parent, B is both child and ancestor of A and is dropped
        // here. The test against this covers a folder that is its own parent, whether or not the
        // chain lists it.
        std::erase_if(children, [&](const auto& child) {
            return child.get() == this ||
                   std::find(ancestors.begin(), ancestors.end(), child) != ancestors.end();
        });
    }
    NFSortFoldersByTitle(children);
    return children;
}

std::vector<std::shared_ptr<NFFolder>> NFFolder::ancestorFolders() const {
    return SVParentChain<NFFolder>(
        *this, [](const NFFolder& folder) { return folder.parent(); },
        [](const NFFolder& folder) { return folder.identifier(); },
        [](const NFFolder& folder) { return folder.localizedTitle(); });
}

SVParentLoops<NFFolder>
NFFolder::foldersInParentLoops(const std::vector<std::shared_ptr<NFFolder>>& folders) {
    return SVObjectsInParentLoops<NFFolder>(
        folders, [](const NFFolder& folder) { return folder.parent(); },
        [](const NFFolder& folder) { return folder.identifier(); },
        [](const NFFolder& folder) { return folder.localizedTitle(); });
}

NSUInteger NFFolder::depth() const {
    // 0 for a folder at the top level, 2 for C in A above B above C.
    return ancestorFolders().size();
}

bool NFFolder::isDescendantOfFolder(const NFFolder& folder) const {
    auto ancestors = ancestorFolders();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [&](const auto& ancestor) { return ancestor.get() == &folder; });
}

std::vector<std::shared_ptr<NFNote>> NFFolder::notes() const {
    auto notes = relatedObjects<NFNote>("notes");
    std::erase_if(notes, [](const auto& note) { return note->isDeleted(); });
    return notes;
}

std::string NFFolder::description() const {
    auto objectID = this->objectID();
    return fmt::format("<NFFolder: {} {}>", identifier(), objectID ? objectID->URIRepresentation() : "");
}

bool NFFolder::sv_isHiddenFromWidgets() const {
    if (isDeleted() || !managedObjectContext())
        return true;
    // A folder without an account counts as hidden; otherwise the account decides.
    auto account = this->account();
    return !account || account->sv_isHiddenFromWidgets();
}
