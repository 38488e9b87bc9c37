/*
 * Turns a widget configuration into a timeline with a single entry whose state is a note, deleted
 * or placeholder. getTimeline obtains the store contexts first, then resolves either the
 * configured intent note or the one from defaultIntentNote through the same Note::note lookup.
 * getSnapshot runs getTimeline and keeps its entry. The default note is found by going from
 * account to folder to first sorted note, on the queue of the context whose store the account
 * comes from, and is handed on as a URL rather than as a managed object.
 */
#include "widgets/NoteTimelineProvider.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSSortDescriptor.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include "widgets/SVWidgetNoteContexts.h"
#include "widgets/SVWidgetTimelines.h"

namespace {

using Entry = NoteTimelineProvider::Entry;

Timeline<Entry> placeholderTimeline() {
    return Timeline<Entry>({Entry(NSDate::now(), ObjectStates<Note>::placeholder())},
                           TimelineReloadPolicy::never());
}

// The note's date is already formatted text, so it can change only when a new timeline is made;
// the midnight policy is what brings that about.
Timeline<Entry> noteTimeline(Note note) {
    auto policy = SVWidgetNextMidnightReloadPolicy(NSDate::now());
    return Timeline<Entry>({Entry(NSDate::now(), ObjectStates<Note>::object(std::move(note)))},
                           std::move(policy));
}

// Serves the log messages; a missing intent note and a missing identifier both give an empty
// string.
std::string identifierText(const std::shared_ptr<SVIntentNote>& intentNote) {
    return intentNote && intentNote->identifier() ? *intentNote->identifier() : std::string();
}

// The first visible note of a modern folder by the application's order (pinned notes without
// precedence), as an intent note.
std::shared_ptr<SVIntentNote> firstNoteOfModernFolder(const SVFolder& folder) {
    std::shared_ptr<SVNote> first;
    // Without a context or a predicate nothing is fetched and first stays null, which ends like an
    // empty folder.
    if (auto context = folder.managedObjectContext(); context && folder.predicateForVisibleNotes()) {
        auto objects = SVNote::sv_objectsMatchingPredicate(
            folder.predicateForVisibleNotes(),
            SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                false, folder.customNoteSortType()),
            {}, 0, *context);
        first = objects.empty() ? nullptr : SVDynamicCast<SVNote>(objects.front());
    }
    if (first) {
        // The URL becomes the identifier by which Note::note finds the note again, so a note that
        // has no URL ends in the nil result too.
        if (auto url = SVAppURLUtilities::appURLForNote(*first)) {
            return std::make_shared<SVIntentNote>(url->absoluteString(), first->title());
        }
    }
    SVLog::widget().debug("No note in folder — returning nil intent note {objectID: %@}", folder.objectID());
    return nullptr;
}

// The first note of an older-store folder by the application's order, as an intent note.
std::shared_ptr<SVIntentNote> firstNoteOfHTMLFolder(const NFFolder& folder) {
    // Unlike the modern folder, this one is sorted in memory from the folder's own collection,
    // without a fetch and without a custom sort type.
    auto notes = NSSortedArrayUsingDescriptors(
        folder.notes(), SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false));
    if (!notes.empty() && notes.front()) {
        if (auto url = SVAppURLUtilities::appURLForHTMLNote(*notes.front())) {
            return std::make_shared<SVIntentNote>(url->absoluteString(), notes.front()->title());
        }
    }
    SVLog::widget().debug("No note in HTML folder — returning nil intent note {objectID: %@}",
                          folder.objectID());
    return nullptr;
}

} // namespace

NoteTimelineProvider::Entry NoteTimelineProvider::placeholder(const TimelineProviderContext&) {
    return Entry(NSDate::now(), ObjectStates<Note>::placeholder());
}

void NoteTimelineProvider::getSnapshot(const std::shared_ptr<SVNoteIntent>& configuration,
                                       const TimelineProviderContext& context,
                                       const std::function<void(Entry)>& completion) {
    // The lambda writes to this local by reference. That works only because getTimeline calls its
    // completion before it returns; a later call would find the local gone.
    std::optional<Entry> first;
    getTimeline(configuration, context, [&](Timeline<Entry> timeline) {
        if (!timeline.entries.empty()) {
            first.emplace(std::move(timeline.entries.front()));
        }
    });
    completion(first ? std::move(*first) : Entry(NSDate::now(), ObjectStates<Note>::placeholder()));
}

void NoteTimelineProvider::getTimeline(const std::shared_ptr<SVNoteIntent>& configuration,
                                       const TimelineProviderContext&,
                                       const std::function<void(Timeline<Entry>)>& completion) {
    const auto& log = SVLog::widget();
    // A missing modern context keeps the older store's context from being made; so does a
    // request for a modern note, which the older store cannot answer.
    const bool needsOlderStore = SVWidgetNeedsOlderStore(
        configuration && configuration->note() ? configuration->note()->identifier() : std::nullopt);
    auto modernContext = modernNoteContext();
    auto htmlContext = modernContext && needsOlderStore ? htmlNoteContext() : nullptr;
    // A null htmlContext is a failure only when the older store is needed. For a modern note
    // needsOlderStore is false, htmlContext stays null, and the lookup below receives that null.
    if (!modernContext || (needsOlderStore && !htmlContext)) {
        log.error("No modern or HTML note context — returning placeholder timeline");
        completion(placeholderTimeline());
        return;
    }

    if (auto intentNote = configuration ? configuration->note() : nullptr) {
        auto note = Note::note(intentNote, modernContext, htmlContext);
        // A configured note that gives no value is shown as deleted and never replaced by the
        // default note, which would put a note on screen that nobody chose.
        if (!note) {
            log.error("Cannot fetch note — returning deleted timeline {identifier: %@}",
                      identifierText(intentNote));
            completion(Timeline<Entry>({Entry(NSDate::now(), ObjectStates<Note>::deleted())},
                                       TimelineReloadPolicy::never()));
            return;
        }
        log.debug("Returning timeline for note {identifier: %@}", identifierText(intentNote));
        completion(noteTimeline(std::move(*note)));
        return;
    }

    // Two steps can fail here: finding a default note, and turning it into a value. Both fall
    // through to the placeholder instead of the deleted state, since no configured note has gone
    // missing.
    if (auto defaultNote = defaultIntentNote()) {
        if (auto note = Note::note(defaultNote, modernContext, htmlContext)) {
            log.debug("Returning timeline for default note {identifier: %@}", identifierText(defaultNote));
            completion(noteTimeline(std::move(*note)));
            return;
        }
    }
    log.error("There is no intent note and cannot get default note — returning placeholder timeline");
    completion(placeholderTimeline());
}

std::shared_ptr<SVIntentNote> NoteTimelineProvider::defaultIntentNote() const {
    const auto& log = SVLog::widget();
    auto modernContext = modernNoteContext();
    auto htmlContext = modernContext ? htmlNoteContext() : nullptr;
    // Both contexts are required here, even if the default account turns out to be a modern one,
    // because its store is not known until the account has been looked up.
    if (!modernContext || !htmlContext) {
        log.error("No modern or HTML note context — returning nil default intent note");
        return nullptr;
    }
    auto account = SVDefaultAccountUtilities::defaultAccountWithHTMLNoteContext(htmlContext);
    if (!account) {
        log.error("Cannot get default account — returning nil default intent note");
        return nullptr;
    }
    // The class of the account decides which context's queue the folder and its notes are read on.
    if (auto modernAccount = SVDynamicCast<SVAccount>(account)) {
        auto context = modernContext->managedObjectContext();
        if (!context) {
            return nullptr;
        }
        // The managed objects are read inside the block, and what leaves it is an intent note
        // built from the URL text and title. A null folder gives a null result.
        return context->performAndWait([&]() -> std::shared_ptr<SVIntentNote> {
            auto folder = modernAccount->defaultFolder();
            return folder ? firstNoteOfModernFolder(*folder) : nullptr;
        });
    }
    if (auto htmlAccount = SVDynamicCast<NFAccount>(account)) {
        return htmlContext->performAndWait([&]() -> std::shared_ptr<SVIntentNote> {
            auto folder = htmlAccount->defaultFolder();
            return folder ? firstNoteOfHTMLFolder(*folder) : nullptr;
        });
    }
    log.error("Unknown default account type — returning nil default intent note {objectID: %@}",
              account->objectID());
    return nullptr;
}
