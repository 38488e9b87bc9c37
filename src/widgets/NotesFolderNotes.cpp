/*
 * Turns a folder or account of either store into the list of note values its widget shows. The
 * modern entry points hand a context, a predicate and a sort order to a helper that fetches; the
 * older-store ones gather note objects first and hand them to a helper that sorts in memory. Both
 * helpers keep the sorted order and skip what SVWidget hides.
 */
#include "widgets/NotesFolderNotes.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSSortDescriptor.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVWidget.h"
#include "velloe_support/SVDynamicCast.h"
#include "widgets/SVWidgetHeldContainers.h"

namespace {

std::vector<Note> modernNotes(const std::shared_ptr<NSManagedObjectContext>& context,
                              const std::shared_ptr<NSPredicate>& predicate,
                              const std::vector<NSSortDescriptor>& sortDescriptors) {
    // Tested first because the fetch dereferences the context; a container lacking either one
    // shows as empty.
    if (!context || !predicate) {
        return {};
    }
    auto objects =
        SVNote::sv_objectsMatchingPredicate(predicate, sortDescriptors, {}, kSVWidgetNotesLimit, *context);
    std::vector<Note> notes;
    SVWidgetHeldContainers held;
    for (const auto& object : objects) {
        auto note = SVDynamicCast<SVNote>(object);
        held.hold(note.get());
        if (!note || SVWidget::shared().hidesObject(note)) {
            continue;
        }
        notes.emplace_back(*note, false);
    }
    return notes;
}

std::vector<Note> htmlNotes(std::vector<std::shared_ptr<NFNote>> candidates) {
    auto sorted = NSSortedArrayUsingDescriptors(
        std::move(candidates),
        SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false));
    std::vector<Note> notes;
    for (const auto& note : sorted) {
        // Counts accepted notes and not candidates, so a hidden note takes no place: of 20 sorted
        // notes with the first 3 hidden, numbers 4 to 19 are returned.
        if (notes.size() == kSVWidgetNotesLimit) {
            break;
        }
        if (!note || SVWidget::shared().hidesObject(note)) {
            continue;
        }
        notes.emplace_back(*note);
    }
    return notes;
}

} // namespace

std::vector<Note> notesForAccount(const SVAccount& account) {
    return modernNotes(account.managedObjectContext(), account.predicateForVisibleNotes(),
                       SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false));
}

std::vector<Note> notesForFolder(const SVFolder& folder) {
    return modernNotes(folder.managedObjectContext(), folder.predicateForVisibleNotes(),
                       SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                           false, folder.customNoteSortType()));
}

std::vector<Note> notesForHTMLAccount(const NFAccount& account) {
    std::vector<std::shared_ptr<NFNote>> gathered;
    for (const auto& folder : account.allFolders()) {
        if (!folder) {
            continue;
        }
        // Kept in a local so that begin and end belong to one vector; two calls could give
        // iterators of two different ones.
        auto notes = folder->notes();
        gathered.insert(gathered.end(), notes.begin(), notes.end());
    }
    return htmlNotes(std::move(gathered));
}

std::vector<Note> notesForHTMLFolder(const NFFolder& folder) {
    return htmlNotes(folder.notes());
}
