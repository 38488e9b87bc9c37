/*
 * Keeps an ordered list of unique identifiers and answers which notes a container shows. Edits to
 * the list that alter it end in one callback, run after the list has its new content; edits that
 * leave it as it was stay silent. The note queries share the container's
 * predicateForVisibleNotes(), so the fetch, the count and the single-note check follow one rule.
 * The fetch and the count need the container object's context and come back empty or 0 without
 * one.
 */
#include "velloe_shared/SVNoteContainer.h"
#include "coredata/NSManagedObjectContext.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>

SVMutableOrderedIdentifierSet::SVMutableOrderedIdentifierSet(std::vector<std::string> identifiers,
                                                             std::function<void()> didChange)
    : _didChange(std::move(didChange)) {
    // The first of any duplicates keeps its place: a, b, a becomes a, b. The callback is not run
    // for this initial content.
    for (auto& identifier : identifiers) {
        if (std::find(_identifiers.begin(), _identifiers.end(), identifier) == _identifiers.end()) {
            _identifiers.push_back(std::move(identifier));
        }
    }
}

NSUInteger SVMutableOrderedIdentifierSet::indexOfObject(const std::string& identifier) const {
    auto it = std::find(_identifiers.begin(), _identifiers.end(), identifier);
    return it == _identifiers.end() ? NSNotFound : static_cast<NSUInteger>(it - _identifiers.begin());
}

std::string SVMutableOrderedIdentifierSet::objectAtIndex(NSUInteger index) const {
    return index < _identifiers.size() ? _identifiers[index] : std::string();
}

void SVMutableOrderedIdentifierSet::addObject(const std::string& identifier) {
    insertObject(identifier, count());
}

// An identifier already present stays where it is, even when another index is asked for;
// moveObject is the way to reposition it.
void SVMutableOrderedIdentifierSet::insertObject(const std::string& identifier, NSUInteger index) {
    if (containsObject(identifier))
        return;
    index = std::min(index, count());
    _identifiers.insert(_identifiers.begin() + static_cast<std::ptrdiff_t>(index), identifier);
    changed();
}

void SVMutableOrderedIdentifierSet::removeObject(const std::string& identifier) {
    NSUInteger index = indexOfObject(identifier);
    if (index == NSNotFound)
        return;
    _identifiers.erase(_identifiers.begin() + static_cast<std::ptrdiff_t>(index));
    changed();
}

void SVMutableOrderedIdentifierSet::removeAllObjects() {
    if (_identifiers.empty())
        return;
    _identifiers.clear();
    changed();
}

void SVMutableOrderedIdentifierSet::moveObject(const std::string& identifier, NSUInteger index) {
    NSUInteger from = indexOfObject(identifier);
    if (from == NSNotFound)
        return;
    // The index is the position in the finished list: moving a to 2 in a, b, c first leaves b, c,
    // then gives b, c, a. Since the identifier was found, count() is at least 1 and the
    // subtraction cannot wrap.
    index = std::min(index, count() - 1);
    if (index == from)
        return;
    _identifiers.erase(_identifiers.begin() + static_cast<std::ptrdiff_t>(from));
    _identifiers.insert(_identifiers.begin() + static_cast<std::ptrdiff_t>(index), identifier);
    changed();
}

void SVMutableOrderedIdentifierSet::changed() {
    if (_didChange)
        _didChange();
}

std::vector<std::shared_ptr<SVNote>>
SVNoteContainer::visibleNotes(const std::vector<std::string>& propertiesToFetch) const {
    auto context = noteContainerObject().managedObjectContext();
    if (!context)
        return {};
    return SVStoreSupport::fetchAs<SVNote>(*context, kSVNoteEntityName, predicateForVisibleNotes(), {}, 0,
                                           propertiesToFetch);
}

bool SVNoteContainer::containsVisibleNote(SVNote& note, SVNote::FolderChainMemo&) const {
    auto predicate = predicateForVisibleNotes();
    // Tests this one note without a fetch; with no predicate the answer is false.
    return predicate && predicate->evaluateWithObject(note);
}

bool SVNoteContainer::holdsUnmarkedNote(const SVNote& note, const std::string& key) const {
    // As the predicate compares them: the related object itself, and a stored NO (an unset mark
    // is not NO).
    return note.relatedObject(key).get() == &noteContainerObject() &&
           note.valueForKey(SVNoteStoreKey::markedForDeletion) == NSAny(false);
}

NSUInteger SVNoteContainer::visibleNotesCount() const {
    auto context = noteContainerObject().managedObjectContext();
    if (!context)
        return 0;
    NSFetchRequest request(kSVNoteEntityName);
    request.setPredicate(predicateForVisibleNotes());
    auto count = context->countForFetchRequest(request);
    // A failed count also gives 0, so 0 alone does not prove that the container is empty.
    return count ? *count : 0;
}
