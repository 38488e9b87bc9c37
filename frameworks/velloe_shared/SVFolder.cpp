/*
 * Implements a folder of the note store: its values, its place in the folder tree, the notes it
 * shows and the order of its subfolders. Stored parents can loop, so walks upward go through
 * SVParentChain, and children() leaves out a folder's own ancestors to let walks downward end.
 * While a LoopReading is alive on the thread, children() and depth() ask its memo instead of
 * walking up each time. The subfolder order is edited in the cached set _order, which willSave
 * writes back to its attribute when _orderDirty is set.
 */
#include "velloe_shared/SVFolder.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVParentWalk.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <unordered_set>

namespace K = SVNoteStoreKey;

namespace {
// The innermost reading of this thread, if any (SVFolder::LoopReading).
thread_local SVFolder::LoopReading* readingNow = nullptr;
} // namespace

// Folders named in the order come first, in its sequence; the rest follow by title. With the order
// B, A and the folders A, B, C the result is B, A, C.
std::vector<std::shared_ptr<SVFolder>>
SVStoreSupport::sortedSubfolders(std::vector<std::shared_ptr<SVFolder>> folders,
                                 const std::vector<std::string>& order) {
    auto rank = [&](const SVFolder& folder) -> size_t {
        auto it = std::find(order.begin(), order.end(), folder.identifier());
        // An identifier missing from the order ranks just past its end, so all such folders tie
        // here and are sorted by title. One listed twice counts at its first place.
        return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    };
    std::stable_sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
        size_t rankA = rank(*a), rankB = rank(*b);
        if (rankA != rankB)
            return rankA < rankB;
        auto byTitle = NSString::localizedCaseInsensitiveCompare(a->localizedTitle(), b->localizedTitle());
        if (byTitle != NSComparisonResult::OrderedSame)
            return byTitle == NSComparisonResult::OrderedAscending;
        // Equal titles fall back to the identifier, so the result does not depend on the order in
        // which the folders came in.
        return a->identifier() < b->identifier();
    });
    return folders;
}

// --- lookups and making -------------------------------------------------------------------------------

std::shared_ptr<SVFolder> SVFolder::folderWithIdentifier(const std::string& identifier,
                                                         NSManagedObjectContext& context) {
    return std::dynamic_pointer_cast<SVFolder>(
        cloudObjectWithIdentifier(kSVFolderEntityName, identifier, context));
}

std::shared_ptr<SVFolder> SVFolder::defaultFolderInContext(NSManagedObjectContext& context) {
    auto account = SVAccount::defaultAccountInContext(context);
    return account ? account->defaultFolder() : nullptr;
}

// Gives nullptr without an account or when the account has no context, since the folder is
// inserted into the account's context. An empty identifier is not written over the one the new
// object has.
std::shared_ptr<SVFolder> SVFolder::newFolderWithIdentifier(const std::string& identifier,
                                                            const std::shared_ptr<SVAccount>& account) {
    if (!account)
        return nullptr;
    auto context = account->managedObjectContext();
    if (!context)
        return nullptr;
    auto folder = context->insertNewObject<SVFolder>(kSVFolderEntityName);
    if (!folder)
        return nullptr;
    if (!identifier.empty())
        folder->setIdentifier(identifier);
    folder->setAccount(account);
    return folder;
}

// A parent without an account also gives nullptr, through the overload above. That overload sets
// the account first, so the setAccount inside setParent finds nothing left to do.
std::shared_ptr<SVFolder> SVFolder::newFolderWithIdentifier(const std::string& identifier,
                                                            const std::shared_ptr<SVFolder>& parent) {
    if (!parent)
        return nullptr;
    auto folder = newFolderWithIdentifier(identifier, parent->account());
    if (folder)
        folder->setParent(parent);
    return folder;
}

std::shared_ptr<SVFolder> SVFolder::newFolderInAccount(const std::shared_ptr<SVAccount>& account) {
    return newFolderWithIdentifier(std::string(), account);
}

std::shared_ptr<SVFolder> SVFolder::newFolderInParentFolder(const std::shared_ptr<SVFolder>& parent) {
    return newFolderWithIdentifier(std::string(), parent);
}

std::string SVFolder::localizedTitleForDefaultFolder() {
    return NSLocalizedString("Notes");
}

// --- values
// ---------------------------------------------------------------------------------------------------

std::string SVFolder::title() const {
    return stringValueForKey(K::title).value_or("");
}
void SVFolder::setTitle(const std::string& title) {
    setValue(title, K::title);
}

// A stored title wins for every folder type. The type supplies a name only when the title is
// empty, and types without a case of their own, smart folders included, show the default folder's
// name.
std::string SVFolder::localizedTitle() const {
    std::string stored = title();
    if (!stored.empty())
        return stored;
    switch (folderType()) {
    case SVFolderTypeTrash:
        return NSLocalizedString("Recently Deleted");
    case SVFolderTypeScrapleaf:
        return NSLocalizedString("Quick Notes");
    default:
        return localizedTitleForDefaultFolder();
    }
}

SVFolderType SVFolder::folderType() const {
    // The stored number is cast unchecked; one that matches no enumerator ends in the default
    // branch of localizedTitle.
    return static_cast<SVFolderType>(integerValueForKey(K::folderType));
}
void SVFolder::setFolderType(SVFolderType type) {
    setValue(static_cast<int64_t>(type), K::folderType);
}

bool SVFolder::isDefaultFolderForAccount() const {
    auto account = this->account();
    // Comes before the name test, so a folder marked for deletion is not the default one even
    // while the account still names it.
    if (!account || markedForDeletion())
        return false;
    // Told by this folder where it can be, as the account's defaultFolder() would tell it without
    // a look-up of the folder it names (a fetch, which a sheet's title made three times): the
    // folder the account names is its default one, and a folder that is not a top-level folder of
    // the default kind is never the one it falls back to.
    if (auto named = account->stringValueForKey(K::defaultFolderIdentifier);
        named && !named->empty() && *named == identifier())
        return true;
    if (folderType() != SVFolderTypeDefault || parent())
        return false;
    // Left over is an unmarked top-level folder of the default kind that the account does not
    // name; only the account's own look-up can tell whether it falls back to this one.
    return account->defaultFolder().get() == this;
}

std::optional<std::string> SVFolder::smartFolderQueryJSON() const {
    return stringValueForKey(K::smartFolderQueryJSON);
}
void SVFolder::setSmartFolderQueryJSON(const std::optional<std::string>& text) {
    SVStoreSupport::setOptionalString(*this, K::smartFolderQueryJSON, text);
}

// A missing query and one that does not parse both give no tags. Tags come back as written,
// duplicates included; smartFolderTagIdentifiers standardizes them.
std::vector<std::string> SVFolder::smartFolderTags() const {
    std::vector<std::string> tags;
    auto text = smartFolderQueryJSON();
    if (!text)
        return tags;
    auto query = NSJSONValue::parse(*text);
    if (!query)
        return tags;
    // A missing member reads as null: no array, no tags.
    for (const auto& tag : query->at("tags").arrayValue()) {
        if (tag.isString() && !tag.string().empty())
            tags.push_back(tag.string());
    }
    return tags;
}

// The separate flag tells "no custom sorting" apart from a stored order and direction of 0.
std::optional<SVFolderCustomNoteSortType> SVFolder::customNoteSortType() const {
    if (!boolValueForKey(K::hasCustomNoteSortType))
        return std::nullopt;
    return SVFolderCustomNoteSortType{static_cast<int16_t>(integerValueForKey(K::customNoteSortOrder)),
                                      static_cast<int16_t>(integerValueForKey(K::customNoteSortDirection))};
}

// Clearing also resets both numbers to 0, so no old choice stays behind the lowered flag.
void SVFolder::setCustomNoteSortType(const std::optional<SVFolderCustomNoteSortType>& sortType) {
    setValue(sortType.has_value(), K::hasCustomNoteSortType);
    setValue(static_cast<int64_t>(sortType ? sortType->order : 0), K::customNoteSortOrder);
    setValue(static_cast<int64_t>(sortType ? sortType->direction : 0), K::customNoteSortDirection);
}

std::optional<NSDate> SVFolder::parentModificationDate() const {
    return dateValueForKey(K::parentModificationDate);
}
void SVFolder::setParentModificationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::parentModificationDate, date);
}

// --- tree
// -------------------------------------------------------------------------------------------------------

std::shared_ptr<SVAccount> SVFolder::account() const {
    return relatedObject<SVAccount>(K::account);
}

void SVFolder::setAccount(const std::shared_ptr<SVAccount>& account) {
    // Stops the recursion early: a folder already in the account is left alone together with
    // everything below it, on the understanding that its contents are there too.
    if (this->account() == account)
        return;
    setRelatedObject(K::account, account);
    // Notes and subfolders live in their folder's account.
    for (auto& note : notes()) {
        if (note->account() != account)
            note->setRelatedObject(K::account, account);
    }
    // The recursion carries the whole subtree over, and ends even when stored parents loop because
    // children() omits ancestors.
    for (auto& child : children())
        child->setAccount(account);
}

std::shared_ptr<SVFolder> SVFolder::parent() const {
    return relatedObject<SVFolder>(K::parent);
}

// A refused move is only logged and the old parent stays, so a caller that must know compares
// parent() afterwards. If A holds B, putting A into B is refused because B is a descendant of A. A
// null parent makes the folder top-level.
void SVFolder::setParent(const std::shared_ptr<SVFolder>& parent) {
    if (parent && (parent.get() == this || parent->isDescendantOfFolder(*this))) {
        SVStoreSupport::coreDataLog().error("Refusing to put a folder inside itself {folder: %@}",
                                            shortLoggingDescription());
        return;
    }
    setRelatedObject(K::parent, parent);
    // Moving under a parent in another account takes the notes and subfolders along. Becoming
    // top-level leaves the account as it was.
    if (parent)
        setAccount(parent->account());
}

std::vector<std::shared_ptr<SVFolder>> SVFolder::children() const {
    auto children = relatedObjects<SVFolder>(K::children);
    // In a store whose parents loop, a folder's own parents come back as its children: left out,
    // so that every walk down the folders ends too.
    if (children.empty())
        return children;
    if (readingNow) {
        // A child is one of this folder's parents only when both lie on the same loop; a child
        // of a folder on a loop that is on a loop is on that one.
        auto& memo = readingNow->_memo;
        // A folder that is on no loop returns its children unfiltered, which saves the ancestor
        // walk made below when there is no reading.
        if (memo.isOnLoop(std::const_pointer_cast<SVFolder>(self<SVFolder>())))
            std::erase_if(children, [&](const auto& child) { return memo.isOnLoop(child); });
        return children;
    }
    auto ancestors = ancestorFolders();
    std::erase_if(children, [&](const auto& child) {
        // The comparison with this folder itself covers one stored as its own parent.
        return child.get() == this || std::find(ancestors.begin(), ancestors.end(), child) != ancestors.end();
    });
    return children;
}

namespace {
// These three are handed to the chain walk, the loop search and the memo alike, so that all of
// them follow the same parent link.
std::shared_ptr<SVFolder> parentOfFolder(const SVFolder& folder) {
    return folder.parent();
}
std::string identifierOfFolder(const SVFolder& folder) {
    return folder.identifier();
}
std::string titleOfFolder(const SVFolder& folder) {
    return folder.localizedTitle();
}
} // namespace

std::vector<std::shared_ptr<SVFolder>> SVFolder::ancestorFolders() const {
    return SVParentChain<SVFolder>(*this, parentOfFolder, identifierOfFolder, titleOfFolder);
}

SVParentLoops<SVFolder>
SVFolder::foldersInParentLoops(const std::vector<std::shared_ptr<SVFolder>>& folders) {
    return SVObjectsInParentLoops<SVFolder>(folders, parentOfFolder, identifierOfFolder, titleOfFolder);
}

// Readings nest like a stack: each starts with its own memo, remembers the one that was current
// and hands the place back when it ends. They must therefore end on the thread that began them, in
// reverse order of their start.
SVFolder::LoopReading::LoopReading()
    : _memo(parentOfFolder, identifierOfFolder, titleOfFolder), _outer(readingNow) {
    readingNow = this;
}

SVFolder::LoopReading::~LoopReading() {
    readingNow = _outer;
}

SVFolder::LoopReading* SVFolder::LoopReading::current() {
    return readingNow;
}

// Finds the shared root above an object and remembers it for everything passed on the way. For a
// note in C, in B, in the shared root A, the first call stores A for the note, C and B; another
// note in C then stops at C. Stored answers are given without looking at the parents again, so
// parents and shares should not change during a reading.
std::shared_ptr<SVCloudSyncingObject>
SVFolder::LoopReading::sharedRootOf(const SVCloudSyncingObject& object,
                                    const std::function<std::shared_ptr<SVCloudSyncingObject>()>& walkUp) {
    if (object.isSharedRootObject())
        return std::const_pointer_cast<SVCloudSyncingObject>(object.self<SVCloudSyncingObject>());
    if (auto found = _sharedRoots.find(&object); found != _sharedRoots.end())
        return found->second.root;
    // Up to the first root, or the first object answered before: every object passed on the way
    // has that answer too. A walk that comes round again (parents that loop) answers the object
    // alone, by the walk every object made before (SVParentChain ends where it would repeat).
    std::vector<std::shared_ptr<const SVCloudSyncingObject>> walk{object.self<SVCloudSyncingObject>()};
    std::unordered_set<const SVCloudSyncingObject*> onWalk{&object};
    std::shared_ptr<SVCloudSyncingObject> root;
    for (auto at = object.parentCloudObject(); at; at = at->parentCloudObject()) {
        if (at->isSharedRootObject()) {
            root = at;
            break;
        }
        // A stored null root, meaning not shared, ends the walk just as well as a found one.
        if (auto found = _sharedRoots.find(at.get()); found != _sharedRoots.end()) {
            root = found->second.root;
            break;
        }
        // Nothing is stored in this case: the objects on a loop may each have a different answer,
        // depending on where their own walk begins.
        if (!onWalk.insert(at.get()).second)
            return walkUp();
        walk.push_back(at);
    }
    // Also runs when no root was found, so objects that are not shared are remembered with a null
    // root.
    for (auto& passed : walk) {
        if (passed)
            _sharedRoots.emplace(passed.get(), SharedRoot{passed, root});
    }
    return root;
}

// Counts the folders above this one, so a top-level folder has depth 0.
NSUInteger SVFolder::depth() const {
    if (readingNow)
        return readingNow->_memo.depth(std::const_pointer_cast<SVFolder>(self<SVFolder>()));
    return ancestorFolders().size();
}

bool SVFolder::isDescendantOfFolder(const SVFolder& folder) const {
    auto ancestors = ancestorFolders();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [&](const auto& ancestor) { return ancestor.get() == &folder; });
}

bool SVFolder::canAddSubfolder() const {
    // The new subfolder would sit at depth() + 1, and that must stay below the limit. Were the
    // limit 5, a folder at depth 3 could take one and a folder at depth 4 could not.
    return folderType() == SVFolderTypeDefault && !markedForDeletion() && depth() + 1 < kSVFolderDepthLimit &&
           !isSharedReadOnly();
}

// A folder without unmarked subfolders gives 0. With one leaf child and another child that holds a
// leaf, the children contribute 1 and 2, and the result is 2.
NSUInteger SVFolder::maximumDistanceToLeafFolder() const {
    NSUInteger distance = 0;
    for (auto& child : children()) {
        // Skips the whole branch: unmarked folders below a marked one do not count either.
        if (child->markedForDeletion())
            continue;
        distance = std::max(distance, child->maximumDistanceToLeafFolder() + 1);
    }
    return distance;
}

// Direct children only, subfolders before notes. Unlike visibleSubFolders, this keeps folders
// marked for deletion.
std::vector<std::shared_ptr<SVCloudSyncingObject>> SVFolder::allChildCloudObjects() const {
    std::vector<std::shared_ptr<SVCloudSyncingObject>> objects;
    for (auto& child : children())
        objects.push_back(child);
    for (auto& note : notes())
        objects.push_back(note);
    return objects;
}

std::vector<std::shared_ptr<SVNote>> SVFolder::notes() const {
    return relatedObjects<SVNote>(K::notes);
}

void SVFolder::addNotesObject(const std::shared_ptr<SVNote>& note) {
    if (note)
        note->setFolder(std::static_pointer_cast<SVFolder>(const_cast<SVFolder*>(this)->shared_from_this()));
}

// --- SVNoteContainer
// ------------------------------------------------------------------------------------------------

std::shared_ptr<NSPredicate> SVFolder::predicateForVisibleNotes() const {
    auto folder = std::const_pointer_cast<SVFolder>(self<SVFolder>());
    // The tags are copied into the block, so a predicate made earlier does not follow a later
    // change of the query.
    if (isSmartFolder()) {
        // Notes of the account whose text holds one of the folder's tags.
        auto tags = smartFolderTags();
        auto account = this->account();
        return NSPredicate::andPredicate({
            NSPredicate::keyPathEquals(K::account, NSAny(account)),
            NSPredicate::keyPathEquals(K::markedForDeletion, NSAny(false)),
            NSPredicate::withBlock<SVNote>(
                "smart folder tags match",
                [tags](SVNote& note) {
                    // Without tags a smart folder shows nothing, rather than every note of the
                    // account.
                    if (note.isDeletedOrInTrash() || note.isPasswordProtected() || tags.empty())
                        return false;
                    // The added spaces give a tag at either end of the text a neighbour to test.
                    // "#work" becomes " #work ", the tag is found at 1, and its neighbours are at
                    // 0 and 6.
                    std::string text = " " + note.plainText() + " ";
                    for (const auto& tag : tags) {
                        // The search goes on after a failed hit, since a later one may still
                        // count: in "#workout #work" only the second matches.
                        for (size_t at = text.find(tag); at != std::string::npos;
                             at = text.find(tag, at + 1)) {
                            // The casts are needed because std::isalnum is undefined for negative
                            // char values, which bytes outside ASCII can be.
                            unsigned char before = static_cast<unsigned char>(text[at - 1]);
                            unsigned char after = static_cast<unsigned char>(text[at + tag.size()]);
                            // The tag must stand alone: "#work" matches in "#work, today" but not
                            // in "#workout", "#work_old" or "a#work". Letter case has to agree.
                            if (!std::isalnum(before) && !std::isalnum(after) && after != '_')
                                return true;
                        }
                    }
                    return false;
                }),
        });
    }
    // An ordinary folder shows the notes directly in it, not those of its subfolders.
    return NSPredicate::andPredicate({
        NSPredicate::keyPathEquals(K::folder, NSAny(folder)),
        NSPredicate::keyPathEquals(K::markedForDeletion, NSAny(false)),
    });
}

bool SVFolder::containsVisibleNote(SVNote& note, SVNote::FolderChainMemo& folders) const {
    // A smart folder's block reads the note's text: only the predicate says it.
    if (isSmartFolder())
        return SVNoteContainer::containsVisibleNote(note, folders);
    // Has to agree with the ordinary folder's predicate above; a condition added there belongs
    // here too.
    return holdsUnmarkedNote(note, K::folder);
}

// There is no trash test here, so the trash can pass, whereas destinationRefusal turns it down.
bool SVFolder::canMoveAddOrDeleteContents() const {
    if (isDeleted() || isMarkedForDeletionIncludingAncestors() || isSmartFolder() || isSharedReadOnly())
        return false;
    auto account = this->account();
    return account && account->canMoveAddOrDeleteContents();
}

// The order of the tests decides which reason is given when several apply: deleted, then in the
// trash, then read-only. A folder without an account, or in one that does not allow changes, is
// reported as deleted.
std::optional<SVDestinationRefusal> SVFolder::destinationRefusal() const {
    if (isDeleted() || isMarkedForDeletionIncludingAncestors())
        return SVDestinationRefusal::deleted;
    if (auto account = this->account(); !account || !account->canMoveAddOrDeleteContents())
        return SVDestinationRefusal::deleted;
    if (isTrashFolder())
        return SVDestinationRefusal::inTrash;
    // The trash may lie several levels up, so every ancestor is looked at, not just the parent.
    for (const auto& ancestor : ancestorCloudObjects()) {
        if (auto folder = std::dynamic_pointer_cast<SVFolder>(ancestor); folder && folder->isTrashFolder())
            return SVDestinationRefusal::inTrash;
    }
    if (isSmartFolder() || isSharedReadOnly())
        return SVDestinationRefusal::readOnly;
    return std::nullopt;
}

// The title is inserted as it comes, so the caller adds the quotation marks.
std::string SVDestinationRefusalText(SVDestinationRefusal refusal, const std::string& quotedTitle) {
    switch (refusal) {
    case SVDestinationRefusal::deleted:
        return "the folder " + quotedTitle + " is deleted";
    case SVDestinationRefusal::inTrash:
        return "the folder " + quotedTitle + " is in Recently Deleted";
    case SVDestinationRefusal::readOnly:
        return "the folder " + quotedTitle + " takes no notes (it is a smart folder or read-only)";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler point to a missing one.
    return "the folder " + quotedTitle + " takes no notes";
}

std::vector<std::shared_ptr<SVFolder>> SVFolder::visibleSubFolders() const {
    std::vector<std::shared_ptr<SVFolder>> visible;
    for (auto& child : children()) {
        if (!child->markedForDeletion())
            visible.push_back(child);
    }
    // The cached set goes first because it may hold changes not yet saved. Without one the
    // attribute is decoded directly, and no set is created just for reading.
    auto order = _order ? _order->allObjects()
                        : SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData));
    return SVStoreSupport::sortedSubfolders(std::move(visible), order);
}

// The set is made on first use and shared by later callers. Ask for it again after the folder has
// been a fault or was fetched anew: a set kept from before may no longer be the one that gets
// saved.
std::shared_ptr<SVMutableOrderedIdentifierSet> SVFolder::subFolderIdentifiersOrderedSet() {
    if (!_order) {
        // The folder owns the set, so a strong reference in the callback would keep both alive for
        // good. If a caller's set outlives the folder, the callback does nothing.
        std::weak_ptr<SVFolder> weak = std::static_pointer_cast<SVFolder>(shared_from_this());
        _order = std::make_shared<SVMutableOrderedIdentifierSet>(
            SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData)), [weak] {
                if (auto folder = weak.lock())
                    folder->_orderDirty = true;
            });
    }
    return _order;
}

void SVFolder::saveSubFolderMergeableDataIfNeeded() {
    if (!_orderDirty || !_order)
        return;
    // Lowered before the write, so that a nested call finds nothing to do and didChangeValueForKey
    // makes its comparison. The attribute then equals the set, and the set stays.
    _orderDirty = false;
    setValue(SVStoreSupport::encodeIdentifierList(_order->allObjects()), K::subFolderOrderData);
}

std::shared_ptr<SVCloudSyncingObject> SVFolder::parentCloudObject() const {
    return parent();
}

void SVFolder::willSave() {
    SVCloudSyncingObject::willSave();
    // Here the order reaches its attribute in time to be part of the save; until then edits exist
    // only in the set.
    saveSubFolderMergeableDataIfNeeded();
}

// Turning into a fault discards the cached order along with any unsaved changes to it.
void SVFolder::didTurnIntoFault() {
    SVCloudSyncingObject::didTurnIntoFault();
    _order.reset();
    _orderDirty = false;
}

void SVFolder::awakeFromFetch() {
    SVCloudSyncingObject::awakeFromFetch();
    // Unlike turning into a fault, a fetch keeps an order with unsaved changes.
    if (!_orderDirty)
        _order.reset();
}

void SVFolder::didChangeValueForKey(const std::string& key) {
    SVCloudSyncingObject::didChangeValueForKey(key);
    // Drops the cached set when the attribute was changed from elsewhere, so the next reader
    // decodes the new order. Unsaved edits take precedence: the set stays and overwrites the
    // attribute at the next save.
    if (key == K::subFolderOrderData && !_orderDirty && _order &&
        _order->allObjects() !=
            SVStoreSupport::decodeIdentifierList(dataValueForKey(K::subFolderOrderData))) {
        _order.reset();
    }
}

// Equal titles are decided by identifier, so OrderedSame comes back only when the identifiers
// match as well. The standard comparison orders digits by value, placing "Folder 2" before "Folder
// 10".
NSComparisonResult SVFolder::compare(const SVFolder& other) const {
    auto order = NSString::localizedStandardCompare(localizedTitle(), other.localizedTitle());
    if (order != NSComparisonResult::OrderedSame)
        return order;
    auto mine = identifier(), theirs = other.identifier();
    return mine < theirs    ? NSComparisonResult::OrderedAscending
           : mine == theirs ? NSComparisonResult::OrderedSame
                            : NSComparisonResult::OrderedDescending;
}
