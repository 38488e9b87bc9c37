/*
 * Searches the client's text for a find string and carries out find, replace and selection actions
 * on the result. performAction is the gate: it validates first, which guarantees a client for the
 * code that dereferences it afterwards. Matches are computed afresh for each action rather than
 * cached, so their ranges fit the text as it is at that moment. Stepping between matches also
 * keeps the last match and the selection the client reported after it, so that a later step can
 * continue from there.
 */
#include "appkit/NSTextFinder.h"

namespace {
// Folds only ASCII capitals, so 'A' equals 'a' when case is ignored, while accented and other
// letters must match exactly.
char16_t folded(char16_t c, bool ignoreCase) {
    return ignoreCase && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}
} // namespace

std::vector<NSRange> NSTextFinder::matches() {
    std::vector<NSRange> found;
    // An empty find string must stop here: it would match at every position with a length of 0,
    // and the loop below would never advance.
    if (!_client || _findString.empty())
        return found;
    // Read at every search: the text view's text can change between two searches without a word
    // to the finder (typing, undo, a drop), and its client keeps the string until it changes.
    const std::u16string text = _client->string();
    const size_t n = _findString.size();
    // Written as a sum because text.size() - n would wrap around when the text is shorter than the
    // find string.
    for (size_t at = 0; at + n <= text.size();) {
        size_t i = 0;
        while (i < n && folded(text[at + i], _ignoresCase) == folded(_findString[i], _ignoresCase))
            ++i;
        if (i == n) {
            found.push_back(NSMakeRange(at, n));
            // Continues after the match, so matches never overlap and stay in ascending order:
            // "aa" in "aaaa" is found at 0 and 2, not at 1. Replacing from the end relies on this.
            at += n;
        } else {
            ++at;
        }
    }
    return found;
}

bool NSTextFinder::validateAction(NSTextFinderAction action) const {
    switch (action) {
    case NSTextFinderAction::Replace:
    case NSTextFinderAction::ReplaceAll:
    case NSTextFinderAction::ReplaceAndFind:
    case NSTextFinderAction::ReplaceAllInSelection:
    case NSTextFinderAction::ShowReplaceInterface:
        // Replacing needs an editable client; the other actions need only a client.
        return _client && _client->isEditable();
    default:
        return _client != nullptr;
    }
}

void NSTextFinder::showIndicator(NSRange range) {
    _indicatorRange = range;
    _indicatorRects = _client->rectsForCharacterRange(range);
    _client->scrollRangeToVisible(range);
    NSRange effective{};
    if (auto view = _client->contentViewAtIndex(range.location, &effective))
        _client->drawCharactersInRange(range, view);
}

bool NSTextFinder::selectMatch(bool forward) {
    auto found = matches();
    if (found.empty())
        return false;
    NSRange selection = _client->firstSelectedRange();
    // A match the client cannot show as its selection (inside content of its own) is still where
    // the search goes on from, as long as the client's selection has not moved since.
    if (_lastMatch.location != NSNotFound && selection.location == _selectionAfterMatch.location &&
        selection.length == _selectionAfterMatch.length)
        selection = _lastMatch;
    // The default is the wrap-around result, kept when no match lies beyond the selection. With
    // matches of length 2 at 0, 5 and 9 and the one at 5 selected, forward picks 9 and backward
    // picks 0; forward again from 9 finds nothing and wraps to 0.
    NSRange chosen = forward ? found.front() : found.back();
    if (forward) {
        for (const auto& match : found) {
            if (selection.location == NSNotFound || match.location >= NSMaxRange(selection)) {
                chosen = match;
                break;
            }
        }
    } else {
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (selection.location != NSNotFound && NSMaxRange(*it) <= selection.location) {
                chosen = *it;
                break;
            }
        }
    }
    _client->setSelectedRanges({chosen});
    _lastMatch = chosen;
    // Read back rather than assumed equal to the match, since the client may report another
    // selection; the next search compares against this value.
    _selectionAfterMatch = _client->firstSelectedRange();
    showIndicator(chosen);
    return true;
}

bool NSTextFinder::performAction(NSTextFinderAction action) {
    if (!validateAction(action))
        return false;
    switch (action) {
    case NSTextFinderAction::ShowFindInterface:
        _findBarVisible = true;
        return true;
    case NSTextFinderAction::HideFindInterface:
        // Hiding the find bar takes the replace part with it, so replace is never left visible
        // alone.
        _findBarVisible = _replaceVisible = false;
        return true;
    case NSTextFinderAction::ShowReplaceInterface:
        _findBarVisible = _replaceVisible = true;
        return true;
    case NSTextFinderAction::HideReplaceInterface:
        _replaceVisible = false;
        return true;
    case NSTextFinderAction::NextMatch:
        return selectMatch(true);
    case NSTextFinderAction::PreviousMatch:
        return selectMatch(false);
    case NSTextFinderAction::SetSearchString: {
        const NSRange selection = _client->firstSelectedRange();
        const std::u16string text = _client->string();
        // The bounds check keeps substr within the text; on failure the previous find string
        // stays.
        if (selection.location == NSNotFound || selection.length == 0 || NSMaxRange(selection) > text.size())
            return false;
        _findString = text.substr(selection.location, selection.length);
        return true;
    }
    case NSTextFinderAction::Replace:
    case NSTextFinderAction::ReplaceAndFind: {
        const NSRange selection = _client->firstSelectedRange();
        auto found = matches();
        // Only a selection that is exactly a match gets replaced; a caret or a partly selected
        // match makes the action return false.
        auto match = std::find_if(found.begin(), found.end(), [&](NSRange r) {
            return r.location == selection.location && r.length == selection.length;
        });
        if (match == found.end() || !_client->shouldReplaceCharactersInRanges({*match}, {_replaceString}))
            return false;
        _client->replaceCharactersInRange(*match, _replaceString);
        // Searches the changed text again. The result is dropped because the replacement has
        // already succeeded, even if no match remains.
        if (action == NSTextFinderAction::ReplaceAndFind)
            (void)selectMatch(true);
        return true;
    }
    case NSTextFinderAction::ReplaceAll:
    case NSTextFinderAction::ReplaceAllInSelection: {
        auto found = matches();
        // The client is asked once for the whole batch, with one replacement string per range, so
        // a refusal leaves the text untouched.
        if (found.empty() || !_client->shouldReplaceCharactersInRanges(
                                 found, std::vector<std::u16string>(found.size(), _replaceString)))
            return false;
        // From the end, so earlier ranges stay where they are.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            _client->replaceCharactersInRange(*it, _replaceString);
        return true;
    }
    case NSTextFinderAction::SelectAll:
    case NSTextFinderAction::SelectAllInSelection: {
        auto found = matches();
        if (found.empty())
            return false;
        _client->setSelectedRanges(found);
        return true;
    }
    }
    return false;
}
