#pragma once
// The destination search of the share sheet, as far as the sheet talks to it: the sheet hands it
// the typed text, shows or hides its floating results, moves and confirms the highlighted row
// from the keyboard, and hears back when results arrive, a row is highlighted or confirmed, or
// the results go away.
//
// Running the query against the search index and the floating results window come with the
// destination search itself; until then a query finds nothing, so the sheet never shows results.
// setSearchResults is where rows enter (and where the query will deliver them).
#include "appkit/NSView.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

class SVAccount;
class SVFolder;
class SVNote;
class SVSEMacSearchController;

// One row of the results: a note, a folder, or a section header (neither).
class SVSEMacSearchResultItem : public NSObject {
public:
    SVSEMacSearchResultItem(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder, std::string title)
        : _note(std::move(note)), _folder(std::move(folder)), _title(std::move(title)) {}
    static std::shared_ptr<SVSEMacSearchResultItem>
    make(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder, std::string title) {
        return std::make_shared<SVSEMacSearchResultItem>(std::move(note), std::move(folder),
                                                         std::move(title));
    }
    const std::shared_ptr<SVNote>& note() const { return _note; }
    const std::shared_ptr<SVFolder>& folder() const { return _folder; }
    const std::string& title() const { return _title; }
    bool isNote() const { return _note != nullptr; }
    bool isFolder() const { return !_note && _folder; }

private:
    std::shared_ptr<SVNote> _note;
    std::shared_ptr<SVFolder> _folder;
    std::string _title;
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

class SVSEMacSearchController : public NSObject {
public:
    SVSEMacSearchController();
    ~SVSEMacSearchController() override;
    static std::shared_ptr<SVSEMacSearchController> make() {
        return std::make_shared<SVSEMacSearchController>();
    }

    std::shared_ptr<SVSEMacSearchControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVSEMacSearchControllerDelegate>& delegate) {
        _delegate = delegate;
    }
    std::shared_ptr<SVAccount> account() const { return _account; }
    void setAccount(std::shared_ptr<SVAccount> account) { _account = std::move(account); }

    // The view of the results (placed under the search field while shown).
    const std::shared_ptr<NSView>& view() const { return _view; }
    bool isShown() const { return _shown; }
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

private:
    bool moveHighlight(int step);

    std::weak_ptr<SVSEMacSearchControllerDelegate> _delegate;
    std::shared_ptr<SVAccount> _account;
    std::shared_ptr<NSView> _view;
    bool _shown = false;
    std::string _searchString;
    std::vector<std::shared_ptr<SVSEMacSearchResultItem>> _searchResults;
    std::ptrdiff_t _highlighted = -1;
};
