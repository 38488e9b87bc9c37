#pragma once
// The destination search of the share sheet, as far as the sheet talks to it: the sheet hands it
// the typed text, shows or hides its floating results, moves and confirms the highlighted row
// from the keyboard, and hears back when results arrive, a row is highlighted or confirmed, or
// the results go away.
//
// A query runs on a queue of its own (SVSearchQueryOperation); its notes are grouped by account
// under a notes header per account, after the folders whose titles contain the text (a section
// per account that has any). Each query makes the answers of earlier ones void: they are
// dropped on the query's thread and again on the main thread. setSearchResults is where rows
// enter.
#include "appkit/NSView.h"
#include "foundation/NSKeyValueCoding.h"
#include "foundation/NSObject.h"
#include "share/SVMSearchFieldFloatingViewController.h"
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSAppearance;
class NSOperationQueue;

class SVAccount;
class SVFolder;
class SVNote;
class SVSEMacSearchController;

// One row of the results: a note, a folder, or a section header (neither).
class SVSEMacSearchResultItem : public NSObject,
                                public SVMSearchFieldFloatingViewControllerItem,
                                public SVMSearchFieldFloatingViewControllerItemIcon,
                                public NSKeyValueCoding {
public:
    SVSEMacSearchResultItem(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder, std::string title)
        : _note(std::move(note)), _folder(std::move(folder)), _title(std::move(title)) {}
    static std::shared_ptr<SVSEMacSearchResultItem>
    make(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder, std::string title) {
        return std::make_shared<SVSEMacSearchResultItem>(std::move(note), std::move(folder),
                                                         std::move(title));
    }
    // A row for a note that is not deleted or in the trash and has a title, else for a folder
    // that is not deleted or the trash; nil for anything else.
    static std::shared_ptr<SVSEMacSearchResultItem>
    searchResultItemFromObject(const std::shared_ptr<NSObject>& object, const std::string& searchString,
                               const std::shared_ptr<SVNote>& selectedNote,
                               const std::shared_ptr<SVFolder>& selectedFolder);

    const std::shared_ptr<SVNote>& note() const { return _note; }
    const std::shared_ptr<SVFolder>& folder() const { return _folder; }
    std::string title() const override { return _title; }
    const std::string& searchString() const { return _searchString; }
    std::shared_ptr<SVNote> selectedNote() const { return _selectedNote.lock(); }
    std::shared_ptr<SVFolder> selectedFolder() const { return _selectedFolder.lock(); }

    bool isNote() const { return _note != nullptr; }
    bool isFolder() const { return !_note && _folder; }
    bool isHeader() const override { return false; }
    // A locked or read-only note, or a folder that takes no new notes: listed, not choosable.
    bool isDisabled() const override;
    bool isSelectable() const override { return !isHeader() && !isDisabled() && (isNote() || isFolder()); }
    // The note is the sheet's destination.
    bool isChecked() const override;
    double cellHeight() const override { return 19.0; }
    // The system symbol of a note row's icon ("checkmark", "lock.fill", "person.crop.circle"), or "".
    std::string iconSymbolName() const;
    // That symbol's image, with its spoken description; nil for no icon.
    std::shared_ptr<NSImage> iconImage() const override;

    // "title" (fixed for the row's life, but the cells observe it).
    NSKeyValueObservers& keyValueObservers() override { return _observers; }
    NSAny valueForKey(const std::string& key) const override;

private:
    std::shared_ptr<SVNote> _note;
    std::shared_ptr<SVFolder> _folder;
    std::string _title;
    std::string _searchString;
    std::weak_ptr<SVNote> _selectedNote;
    std::weak_ptr<SVFolder> _selectedFolder;
    NSKeyValueObservers _observers;
};

// A section header: "Notes — <account>", "Folders — <account>", or a divider.
class SVSEMacSearchResultHeader : public SVSEMacSearchResultItem,
                                  public SVMSearchFieldFloatingViewControllerItemHeaderDivider {
public:
    enum Type : uint64_t { Notes = 1, Folders = 2, Divider = 3 };
    SVSEMacSearchResultHeader(uint64_t type, std::string detail)
        : SVSEMacSearchResultItem(nullptr, nullptr, {}), _type(type), _detail(std::move(detail)) {}
    static std::shared_ptr<SVSEMacSearchResultHeader> searchResultHeaderWithType(uint64_t type,
                                                                                 std::string detail) {
        return std::make_shared<SVSEMacSearchResultHeader>(type, std::move(detail));
    }
    uint64_t type() const { return _type; }
    const std::string& detail() const { return _detail; }
    std::string title() const override;
    bool isHeader() const override { return true; }
    double cellHeight() const override { return _type == Divider ? 6.0 : 25.0; }
    bool showsHeaderDividerLine() const override { return _type == Divider; }
    std::shared_ptr<NSImage> iconImage() const override { return nullptr; }

private:
    uint64_t _type;
    std::string _detail;
};

class SVSEMacSearchControllerDelegate {
public:
    virtual ~SVSEMacSearchControllerDelegate() = default;
    virtual std::shared_ptr<SVNote>
    currentSelectedNoteForSearchController(SVSEMacSearchController& controller) = 0;
    virtual std::shared_ptr<SVFolder>
    currentSelectedFolderForSearchController(SVSEMacSearchController& controller) = 0;
    virtual void searchControllerDidRecieveResults(SVSEMacSearchController& controller) = 0;
    // The highlighted row changed (item may be nil).
    virtual void searchController(SVSEMacSearchController& controller,
                                  const std::shared_ptr<SVSEMacSearchResultItem>& didSelectItem) = 0;
    virtual void
    searchControllerDidConfirmSelection(SVSEMacSearchController& controller,
                                        const std::shared_ptr<SVSEMacSearchResultItem>& withItem) = 0;
    virtual void searchControllerDidDismiss(SVSEMacSearchController& controller) = 0;
};

class SVSEMacSearchController : public NSObject, public SVMSearchFieldFloatingViewControllerDelegate {
public:
    SVSEMacSearchController();
    ~SVSEMacSearchController() override;
    [[nodiscard]] static std::shared_ptr<SVSEMacSearchController> make() {
        return std::make_shared<SVSEMacSearchController>();
    }

    std::shared_ptr<SVSEMacSearchControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVSEMacSearchControllerDelegate>& delegate) {
        _delegate = delegate;
    }
    std::shared_ptr<SVAccount> account() const { return _account; }
    void setAccount(std::shared_ptr<SVAccount> account) { _account = std::move(account); }
    // Setting it also gives the results window's view that appearance.
    std::shared_ptr<NSAppearance> appearance() const { return _appearance; }
    void setAppearance(std::shared_ptr<NSAppearance> appearance);

    // The floating results window, made on first use.
    std::shared_ptr<SVMSearchFieldFloatingViewController> searchFieldFloatingViewController();
    // The view and table of the results (placed under the search field while shown).
    std::shared_ptr<NSView> view() { return searchFieldFloatingViewController()->view(); }
    std::shared_ptr<NSTableView> tableView() { return searchFieldFloatingViewController()->tableView(); }
    bool isShown() const { return _floating && _floating->isVisible(); }
    const std::string& searchString() const { return _searchString; }
    const std::vector<std::shared_ptr<SVSEMacSearchResultItem>>& searchResults() const {
        return _searchResults;
    }
    // At least one row is a note or a folder.
    bool hasSearchResults() const;
    // The row highlighted by the keyboard (nil when none).
    std::shared_ptr<SVSEMacSearchResultItem> highlightedItem() const;

    // Starts a query for the text (trimmed, not empty).
    virtual void searchForString(const std::string& string);
    // Runs the last query again (the store changed).
    virtual void refresh();
    // Forgets the query and its rows.
    virtual void reset();
    // The rows of a query: replaces the shown rows and tells the delegate.
    void setSearchResults(std::vector<std::shared_ptr<SVSEMacSearchResultItem>> results);

    void showForView(const std::shared_ptr<NSView>& view);
    void hide();
    // Keyboard: Return, Down arrow, Up arrow in the search field. YES when acted on.
    bool confirmSelectionIfPossible();
    bool selectNextValidRowIfPossible();
    bool selectPreviousValidRowIfPossible();

    // The results window's delegate.
    void searchFieldFloatingViewController(
        SVMSearchFieldFloatingViewController& controller,
        const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) override;
    void searchFieldFloatingViewControllerDidConfirmSelection(
        SVMSearchFieldFloatingViewController& controller,
        const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) override;
    void
    searchFieldFloatingViewControllerDidDismiss(SVMSearchFieldFloatingViewController& controller) override;

    // Builds the rows of a query's notes (by account identifier, in the query's order) and
    // hands them over (main thread).
    void setupSearchResultsWithSearchString(
        const std::string& string, const std::map<std::string, std::vector<std::shared_ptr<SVNote>>>& notes);
    // The folders of the account whose titles contain the text (any letter case), in order.
    std::vector<std::shared_ptr<SVFolder>>
    matchingFoldersForString(const std::string& string, const std::shared_ptr<SVAccount>& account);
    int64_t queryRequestIndex() const { return _queryRequestIndex->load(); }
    // Waits until the queued queries have run (tests, hosts); their rows arrive on the main queue.
    void waitUntilQueriesFinished();

private:
    void performSearchForString(const std::string& string);
    const std::vector<std::shared_ptr<SVAccount>>& allAccounts();
    std::shared_ptr<NSOperationQueue> queryOperationQueue();

    std::weak_ptr<SVSEMacSearchControllerDelegate> _delegate;
    std::shared_ptr<SVAccount> _account;
    std::shared_ptr<NSAppearance> _appearance;
    std::shared_ptr<SVMSearchFieldFloatingViewController> _floating;
    std::string _searchString;
    std::vector<std::shared_ptr<SVSEMacSearchResultItem>> _searchResults;
    std::shared_ptr<NSOperationQueue> _queryOperationQueue;
    // Compared on the query's thread and on the main thread.
    std::shared_ptr<std::atomic<int64_t>> _queryRequestIndex = std::make_shared<std::atomic<int64_t>>(0);
    std::optional<std::vector<std::shared_ptr<SVAccount>>> _allAccounts;
    std::map<std::string, std::vector<std::shared_ptr<SVFolder>>> _allFoldersInAccounts;
};
