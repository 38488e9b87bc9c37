/*
 * Searches the active accounts for a string and shows matching folders and notes as grouped rows
 * in a floating list. performSearchForString cancels the running query, numbers a new one and
 * queues it; its completion sorts the found notes by account and passes them, on the context's
 * queue, to setupSearchResultsWithSearchString. That adds folders matched by title from a cached
 * list and gives the rows to setSearchResults, which updates the list and tells the delegate. The
 * shared request counter guards this path: a new search or a reset raises it, and answers with an
 * older number are dropped. Choices made in the list go back to the delegate.
 */
#include "share/SVSEMacSearchController.h"
#include "appkit/NSImage.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBundle.h"
#include "foundation/NSOperationQueue.h"
#include "foundation/NSString.h"
#include "foundation/NSStringFormat.h"
#include "share/SVSEMacSheetSupport.h"
#include "share/SVSharingExtensionLog.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_ui/share/SVSearchQueryOperation.h"
#include <set>

namespace {

constexpr const char* kQueryQueueName = "com.corvane.velloe.sharing-extension-query-operation-queue";

} // namespace

// --- rows ------------------------------------------------------------------------------------------

std::shared_ptr<SVSEMacSearchResultItem> SVSEMacSearchResultItem::searchResultItemFromObject(
    const std::shared_ptr<NSObject>& object, const std::string& searchString,
    const std::shared_ptr<SVNote>& selectedNote, const std::shared_ptr<SVFolder>& selectedFolder) {
    // Stays null for deleted or trashed objects and for objects that are neither note nor folder,
    // so callers test the row before adding it.
    std::shared_ptr<SVSEMacSearchResultItem> item;
    if (auto note = std::dynamic_pointer_cast<SVNote>(object)) {
        if (!note->isDeletedOrInTrash())
            item = make(note, nullptr, note->title());
    } else if (auto folder = std::dynamic_pointer_cast<SVFolder>(object)) {
        if (!folder->isDeleted() && !folder->isTrashFolder())
            item = make(nullptr, folder, folder->localizedTitle());
    }
    if (item) {
        item->_searchString = searchString;
        item->_selectedNote = selectedNote;
        item->_selectedFolder = selectedFolder;
    }
    return item;
}

// A note row is disabled when the note is locked or can't be edited, a folder row when its
// contents can't be changed. Headers return early, as they have neither note nor folder to ask.
bool SVSEMacSearchResultItem::isDisabled() const {
    if (isHeader())
        return false;
    if (_note)
        return _note->isPasswordProtected() || !_note->isEditable();
    if (_folder)
        return !_folder->canMoveAddOrDeleteContents();
    return false;
}

bool SVSEMacSearchResultItem::isChecked() const {
    // The first test matters: on a folder row or header with nothing selected, both sides of the
    // comparison are null and would count as equal.
    return _note && _note == _selectedNote.lock();
}

std::string SVSEMacSearchResultItem::iconSymbolName() const {
    if (!_note)
        return "";
    // The order sets the precedence, as a row has one icon: a selected note that is also locked
    // and shared shows only the checkmark, and a locked shared one only the lock.
    if (isChecked())
        return "checkmark";
    if (_note->isPasswordProtected())
        return "lock.fill";
    if (_note->isSharedViaSkyvault())
        return "person.crop.circle";
    return "";
}

std::shared_ptr<NSImage> SVSEMacSearchResultItem::iconImage() const {
    const std::string symbol = iconSymbolName();
    if (symbol.empty())
        return nullptr;
    // The last case catches every remaining name, which works while iconSymbolName returns just
    // three non-empty ones. A new symbol needs its own case here, or it is announced as shared.
    const char* spoken = symbol == "checkmark"   ? "Checkmark"
                         : symbol == "lock.fill" ? "Locked"
                                                 : "Shared via Skyvault";
    return NSImage::imageWithSystemSymbolName(symbol, NSLocalizedString(spoken));
}

NSAny SVSEMacSearchResultItem::valueForKey(const std::string& key) const {
    if (key == "title")
        return NSAny(title());
    return NSAny();
}

std::string SVSEMacSearchResultHeader::title() const {
    std::string name = _type == Folders ? NSLocalizedString("Folders")
                       : _type == Notes ? NSLocalizedString("Notes")
                                        : "";
    // With the detail "Work" a folder header reads "Folders — Work"; without a detail, just
    // "Folders".
    if (_detail.empty())
        return name;
    return NSStringWithFormat(NSLocalizedString("%@ \u2014 %@"), name, _detail);
}

// --- the controller ----------------------------------------------------------------------------------

SVSEMacSearchController::SVSEMacSearchController() = default;

std::shared_ptr<SVMSearchFieldFloatingViewController>
SVSEMacSearchController::searchFieldFloatingViewController() {
    // Made on first use. Methods that only act on an existing list, such as hide, reset and
    // highlightedItem, test _floating instead, so they don't create one.
    if (!_floating) {
        _floating = SVMSearchFieldFloatingViewController::make();
        _floating->setDelegate(self<SVSEMacSearchController>());
        if (auto view = _floating->view(); view && _appearance)
            view->setAppearance(_appearance);
    }
    return _floating;
}
SVSEMacSearchController::~SVSEMacSearchController() = default;

void SVSEMacSearchController::setAppearance(std::shared_ptr<NSAppearance> appearance) {
    // Kept as well as applied, because a list made later takes its appearance from here.
    _appearance = std::move(appearance);
    if (auto resultsView = view())
        resultsView->setAppearance(_appearance);
}

bool SVSEMacSearchController::hasSearchResults() const {
    // A non-empty result list proves nothing, since each account gets a Notes header even without
    // a match; only note and folder rows count.
    for (const auto& item : _searchResults)
        if (item->isNote() || item->isFolder())
            return true;
    return false;
}

std::shared_ptr<SVSEMacSearchResultItem> SVSEMacSearchController::highlightedItem() const {
    return _floating ? std::dynamic_pointer_cast<SVSEMacSearchResultItem>(_floating->selectedItem())
                     : nullptr;
}

void SVSEMacSearchController::searchForString(const std::string& string) {
    performSearchForString(string);
}

std::shared_ptr<NSOperationQueue> SVSEMacSearchController::queryOperationQueue() {
    if (!_queryOperationQueue)
        _queryOperationQueue = SVSearchQueryOperation::newOperationQueueWithName(kQueryQueueName);
    return _queryOperationQueue;
}

// Reads the accounts and their visible folders together, once; later calls return the same list,
// so accounts or folders added afterwards don't appear in it. The folder map is filled only here,
// so anything that looks into it has to call this first.
const std::vector<std::shared_ptr<SVAccount>>& SVSEMacSearchController::allAccounts() {
    if (!_allAccounts) {
        _allAccounts.emplace();
        if (auto context = SVSESharedObjectContext()) {
            context->performBlockAndWait([&] {
                *_allAccounts = SVAccount::allActiveAccountsInContext(*context);
                for (const auto& account : *_allAccounts) {
                    auto folders = account->visibleFolders();
                    // Trash folders are dropped before caching, so a title match can't offer one.
                    std::erase_if(folders, [](const auto& folder) { return folder->isTrashFolder(); });
                    _allFoldersInAccounts[account->identifier()] = std::move(folders);
                }
            });
        }
    }
    return *_allAccounts;
}

// Starts a new query in place of the previous one and returns without waiting for the answer. In
// the log call, the mask clears the hash's top bit so that it prints as a non-negative number.
void SVSEMacSearchController::performSearchForString(const std::string& string) {
    // The text itself stays out of the log.
    SVSharingExtensionLog().debug(
        "[SVSEMacSearchController(%@) performSearchForString:] Search query string: "
        "hash=%@, length=%@",
        NSStringWithFormat("%p", static_cast<const void*>(this)),
        static_cast<int64_t>(std::hash<std::string>{}(string)&0x7fffffffffffffff),
        static_cast<int64_t>(string.size()));
    // Stored before the early return below, so refresh can repeat the search even if no context
    // was there this time.
    _searchString = string;
    auto queue = queryOperationQueue();
    // Cancelling isn't enough by itself: a query may already have finished and have its rows
    // waiting on the context's queue. The request number below stops those.
    queue->cancelAllOperations();
    auto context = SVSESharedObjectContext();
    if (!context)
        return;
    // Gathered now and copied into the completion block, which runs on another thread and so
    // needn't touch the cached accounts.
    std::set<std::string> accountIdentifiers;
    for (const auto& account : allAccounts())
        accountIdentifiers.insert(account->identifier());

    auto operation = SVSearchQueryOperation::make(string);
    // If this search gets number 5 and another starts before it answers, the counter stands at 6
    // and answer 5 is dropped. The block shares ownership of the counter, so it can compare even
    // after the controller is gone.
    const int64_t index = ++*_queryRequestIndex;
    operation->setRequestIndex(index);
    // The operation owns its completion block, so capturing it strongly would make a cycle that
    // keeps it alive.
    std::weak_ptr<SVSearchQueryOperation> weakOperation = operation;
    std::weak_ptr<SVSEMacSearchController> weakSelf = self<SVSEMacSearchController>();
    auto currentIndex = _queryRequestIndex;
    // Fetched here so that the list is created on the caller's thread, not inside the completion
    // block.
    auto floating = searchFieldFloatingViewController();
    operation->setCompletionBlock(
        [weakOperation, weakSelf, currentIndex, context, accountIdentifiers, string, floating] {
            auto operation = weakOperation.lock();
            // A row being confirmed keeps the rows as they are.
            if (!operation || operation->isCancelled() || operation->requestIndex() != currentIndex->load() ||
                floating->didConfirmSelection())
                return;
            auto coordinator = context->persistentStoreCoordinator();
            if (!coordinator)
                return;
            auto notes = std::make_shared<std::map<std::string, std::vector<std::shared_ptr<SVNote>>>>();
            // Only note results are used; folders are matched by title when the rows are built.
            // Within an account the notes keep the order of the results.
            for (const auto& result : operation->results()) {
                if (result.resultType != SVSearchResultTypeNote)
                    continue;
                // A result whose identifier no longer leads to an object in the store is skipped,
                // not treated as an error.
                auto objectID = sv_managedObjectIDForURIString(*coordinator, result.uniqueIdentifier);
                if (!objectID)
                    continue;
                // Managed objects may only be used on their context's queue, hence the hop for
                // each result. A note that no longer exists, or whose account isn't among the
                // active ones, is left out.
                context->performBlockAndWait([&] {
                    auto note = sv_existingObjectWithID<SVNote>(objectID, *context);
                    auto account = note ? note->account() : nullptr;
                    if (account && accountIdentifiers.contains(account->identifier()))
                        (*notes)[account->identifier()].push_back(note);
                });
            }
            // Copied out because the operation may be gone by the time the block below runs.
            const int64_t index = operation->requestIndex();
            // This block is queued, not waited for, so another search or a reset can come in
            // between; that is why the number is compared a second time. The weak pointer lets the
            // controller go away meanwhile.
            context->performBlock([weakSelf, currentIndex, index, notes, string] {
                auto controller = weakSelf.lock();
                if (controller && index == currentIndex->load())
                    controller->setupSearchResultsWithSearchString(string, *notes);
            });
        });
    queue->addOperation(operation);
}

// Waits for the query operations only. The rows are set by a later block on the context's queue,
// so they may not be in place when this returns.
void SVSEMacSearchController::waitUntilQueriesFinished() {
    if (_queryOperationQueue)
        _queryOperationQueue->waitUntilAllOperationsAreFinished();
}

std::vector<std::shared_ptr<SVFolder>>
SVSEMacSearchController::matchingFoldersForString(const std::string& string,
                                                  const std::shared_ptr<SVAccount>& account) {
    std::vector<std::shared_ptr<SVFolder>> matching;
    if (!account)
        return matching;
    (void)allAccounts();
    // The call above is made for its side effect of filling this map. Using find avoids adding an
    // empty entry for an unknown account.
    auto found = _allFoldersInAccounts.find(account->identifier());
    if (found == _allFoldersInAccounts.end())
        return matching;
    // The string may match anywhere in the title and in either case: "trip" finds "Road Trips".
    for (const auto& folder : found->second)
        if (NSString::localizedCaseInsensitiveContainsString(folder->localizedTitle(), string))
            matching.push_back(folder);
    return matching;
}

void SVSEMacSearchController::setupSearchResultsWithSearchString(
    const std::string& string, const std::map<std::string, std::vector<std::shared_ptr<SVNote>>>& notes) {
    auto delegate = _delegate.lock();
    // Asked when the answer arrives, not when the search began, so the checkmark follows the
    // selection of that moment.
    auto selectedNote = delegate ? delegate->currentSelectedNoteForSearchController(*this) : nullptr;
    auto selectedFolder = delegate ? delegate->currentSelectedFolderForSearchController(*this) : nullptr;
    std::vector<std::shared_ptr<SVSEMacSearchResultItem>> rows;
    auto context = SVSESharedObjectContext();
    // All model reads for the rows sit in this one block, so they run together on the context's
    // queue. Without a context it doesn't run, and the empty rows clear the list.
    auto build = [&] {
        const auto& accounts = allAccounts();
        // Folders of all accounts come first, then notes of all accounts. If only "Work" has a
        // matching folder and only "Home" a matching note, the rows are "Folders — Work", the
        // folder, "Notes — Home", the note, and "Notes — Work" with nothing under it.
        for (const auto& account : accounts) {
            auto folders = matchingFoldersForString(string, account);
            if (folders.empty())
                continue;
            rows.push_back(SVSEMacSearchResultHeader::searchResultHeaderWithType(
                SVSEMacSearchResultHeader::Folders, account->localizedTitle()));
            // The folder list is cached, so a folder may have been deleted since; its row is then
            // null and skipped.
            for (const auto& folder : folders)
                if (auto row = SVSEMacSearchResultItem::searchResultItemFromObject(
                        folder, string, selectedNote, selectedFolder))
                    rows.push_back(row);
        }
        for (const auto& account : accounts) {
            // Added before the lookup, so an account without matching notes still shows its
            // header, unlike the folder pass above.
            rows.push_back(SVSEMacSearchResultHeader::searchResultHeaderWithType(
                SVSEMacSearchResultHeader::Notes, account->localizedTitle()));
            auto found = notes.find(account->identifier());
            if (found == notes.end())
                continue;
            for (const auto& note : found->second)
                if (auto row = SVSEMacSearchResultItem::searchResultItemFromObject(note, string, selectedNote,
                                                                                   selectedFolder))
                    rows.push_back(row);
        }
    };
    if (context)
        context->performBlockAndWait(build);
    setSearchResults(std::move(rows));
}

void SVSEMacSearchController::refresh() {
    // Does nothing before the first search or after reset, which empties the string.
    if (!_searchString.empty())
        searchForString(_searchString);
}

// Returns to the state before a search. The delegate isn't told, unlike when setSearchResults
// replaces the rows.
void SVSEMacSearchController::reset() {
    _searchString.clear();
    if (_queryOperationQueue)
        _queryOperationQueue->cancelAllOperations();
    ++*_queryRequestIndex; // an answer already on its way is void too
    _searchResults.clear();
    if (_floating)
        _floating->setItems({});
}

void SVSEMacSearchController::setSearchResults(
    std::vector<std::shared_ptr<SVSEMacSearchResultItem>> results) {
    _searchResults = std::move(results);
    // The list takes items of the base type, so the row pointers are converted by copying the
    // range. The delegate is told last, when hasSearchResults and highlightedItem already answer
    // for the new rows.
    searchFieldFloatingViewController()->setItems(
        SVMFloatingItems(_searchResults.begin(), _searchResults.end()));
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidRecieveResults(*this);
}

void SVSEMacSearchController::showForView(const std::shared_ptr<NSView>& view) {
    if (view)
        searchFieldFloatingViewController()->showForView(view);
}

void SVSEMacSearchController::hide() {
    // Only takes the list off screen: the rows stay and a running query goes on. Use reset to drop
    // both.
    if (_floating)
        _floating->hide();
}

bool SVSEMacSearchController::selectNextValidRowIfPossible() {
    // While the list isn't shown, this and the two methods below return false without asking it.
    return isShown() && _floating->selectNextValidRowIfPossible();
}
bool SVSEMacSearchController::selectPreviousValidRowIfPossible() {
    return isShown() && _floating->selectPreviousValidRowIfPossible();
}
bool SVSEMacSearchController::confirmSelectionIfPossible() {
    return isShown() && _floating->confirmSelectionIfPossible();
}

void SVSEMacSearchController::searchFieldFloatingViewController(
    SVMSearchFieldFloatingViewController&,
    const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) {
    // The cast gives null for a missing item or one that isn't a row of this controller, so the
    // delegate has to accept null here and on confirmation.
    if (auto delegate = _delegate.lock())
        delegate->searchController(*this, std::dynamic_pointer_cast<SVSEMacSearchResultItem>(item));
}

void SVSEMacSearchController::searchFieldFloatingViewControllerDidConfirmSelection(
    SVMSearchFieldFloatingViewController&,
    const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) {
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidConfirmSelection(
            *this, std::dynamic_pointer_cast<SVSEMacSearchResultItem>(item));
}

void SVSEMacSearchController::searchFieldFloatingViewControllerDidDismiss(
    SVMSearchFieldFloatingViewController&) {
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidDismiss(*this);
}
