#include "share/SVSEMacSearchController.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"

namespace {
bool isSelectable(const SVSEMacSearchResultItem& item) {
    if (const auto& note = item.note())
        return !note->isPasswordProtected() && note->isEditable();
    if (const auto& folder = item.folder())
        return folder->canMoveAddOrDeleteContents();
    return false;
}
} // namespace

SVSEMacSearchController::SVSEMacSearchController()
    : _view(std::make_shared<NSView>(NSMakeRect(0, 0, 300, 0))) {
}
SVSEMacSearchController::~SVSEMacSearchController() = default;

bool SVSEMacSearchController::hasSearchResults() const {
    for (const auto& item : _searchResults)
        if (item->isNote() || item->isFolder())
            return true;
    return false;
}

std::shared_ptr<SVSEMacSearchResultItem> SVSEMacSearchController::highlightedItem() const {
    if (_highlighted < 0 || static_cast<size_t>(_highlighted) >= _searchResults.size())
        return nullptr;
    return _searchResults[static_cast<size_t>(_highlighted)];
}

void SVSEMacSearchController::searchForString(const std::string& string) {
    _searchString = string;
}

void SVSEMacSearchController::refresh() {
    if (!_searchString.empty())
        searchForString(_searchString);
}

void SVSEMacSearchController::reset() {
    _searchString.clear();
    _searchResults.clear();
    _highlighted = -1;
}

void SVSEMacSearchController::setSearchResults(
    std::vector<std::shared_ptr<SVSEMacSearchResultItem>> results) {
    _searchResults = std::move(results);
    _highlighted = -1;
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidRecieveResults(*this);
}

void SVSEMacSearchController::showForView(const std::shared_ptr<NSView>& view) {
    if (!view)
        return;
    _shown = true;
}

void SVSEMacSearchController::hide() {
    if (!_shown)
        return;
    _shown = false;
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidDismiss(*this);
}

bool SVSEMacSearchController::moveHighlight(int step) {
    if (!_shown)
        return false;
    auto count = static_cast<std::ptrdiff_t>(_searchResults.size());
    for (auto index = _highlighted + step; index >= 0 && index < count; index += step) {
        if (isSelectable(*_searchResults[static_cast<size_t>(index)])) {
            _highlighted = index;
            if (auto delegate = _delegate.lock())
                delegate->searchController(*this, highlightedItem());
            return true;
        }
    }
    return false;
}

bool SVSEMacSearchController::selectNextValidRowIfPossible() {
    return moveHighlight(1);
}
bool SVSEMacSearchController::selectPreviousValidRowIfPossible() {
    return moveHighlight(-1);
}

bool SVSEMacSearchController::confirmSelectionIfPossible() {
    auto item = highlightedItem();
    if (!_shown || !item)
        return false;
    if (auto delegate = _delegate.lock())
        delegate->searchControllerDidConfirmSelection(*this, item);
    return true;
}
