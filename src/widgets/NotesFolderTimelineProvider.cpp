/*
 * Builds the folder widget's timelines by resolving the configured or default folder twice, once
 * into a NotesFolder value and once into its notes. getTimeline does the work, and getSnapshot
 * takes the first entry of its result. The notes method reads the folder's identifier as a URL,
 * picks the store from the kind of URL and does the lookup inside that store context's
 * performBlockAndWait. Failures travel up as nullopt, and getTimeline turns them into a deleted
 * entry when a folder was configured and a placeholder when none was.
 */
#include "widgets/NotesFolderTimelineProvider.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "widgets/NotesFolderNotes.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include "widgets/SVWidgetNoteContexts.h"
#include "widgets/SVWidgetTimelines.h"
#include <algorithm>

namespace {

using Entry = NotesFolderTimelineProvider::Entry;
using State = ObjectStates<NotesFolderAndNotes>;

Timeline<Entry> placeholderTimeline() {
    return Timeline<Entry>({Entry(NSDate::now(), State::placeholder())}, TimelineReloadPolicy::never());
}

Timeline<Entry> folderTimeline(NotesFolder folder, std::vector<Note> notes) {
    auto policy = SVWidgetNextMidnightReloadPolicy(NSDate::now());
    return Timeline<Entry>(
        {Entry(NSDate::now(), State::object(NotesFolderAndNotes{std::move(folder), std::move(notes)}))},
        std::move(policy));
}

// For log messages only: a missing folder or identifier becomes an empty string.
std::string identifierText(const std::shared_ptr<SVIntentNotesFolder>& intentFolder) {
    return intentFolder && intentFolder->identifier() ? *intentFolder->identifier() : std::string();
}

// The object an object ID URI names, resolved through the coordinator of the context's store.
std::shared_ptr<NSManagedObject> objectForURI(const std::optional<std::string>& uri,
                                              const std::shared_ptr<NSManagedObjectContext>& context) {
    // A missing URI, a missing context and a failed lookup all end as null, so callers need a
    // single test.
    return uri && context ? sv_existingObjectForURIString(*context, *uri).value_or(nullptr) : nullptr;
}

// Inside the perform of the modern context.
std::optional<std::vector<Note>> modernNotesForFolderURL(const NSURL& url) {
    const auto& log = SVLog::widget();
    auto uri = SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(url);
    auto modern = modernNoteContext();
    auto object = objectForURI(uri, modern ? modern->managedObjectContext() : nullptr);
    if (!object) {
        log.error("Cannot find notes object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        // Not the same as an empty list: nullopt makes a configured folder show as deleted, while
        // an empty list shows the folder without notes.
        return std::nullopt;
    }
    // The kind of URL does not tell an account from a folder, so the class of the object found
    // decides.
    if (auto account = SVDynamicCast<SVAccount>(object)) {
        return notesForAccount(*account);
    }
    if (auto folder = SVDynamicCast<SVFolder>(object)) {
        return notesForFolder(*folder);
    }
    log.error("Unknown object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

// Inside the perform of the older store's context.
std::optional<std::vector<Note>> htmlNotesForFolderURL(const NSURL& url) {
    const auto& log = SVLog::widget();
    auto uri = SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(url);
    auto object = objectForURI(uri, htmlNoteContext());
    if (!object) {
        log.error("Cannot find HTML object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        return std::nullopt;
    }
    // As for the modern store, the URL may name an account or a folder, and the object's class
    // picks the way its notes are gathered.
    if (auto account = SVDynamicCast<NFAccount>(object)) {
        return notesForHTMLAccount(*account);
    }
    if (auto folder = SVDynamicCast<NFFolder>(object)) {
        return notesForHTMLFolder(*folder);
    }
    log.error("Unknown object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

} // namespace

NotesFolderTimelineProvider::Entry NotesFolderTimelineProvider::placeholder(const TimelineProviderContext&) {
    // Answered without asking for either store's context.
    return Entry(NSDate::now(), State::placeholder());
}

void NotesFolderTimelineProvider::getSnapshot(const std::shared_ptr<SVNotesFolderIntent>& configuration,
                                              const TimelineProviderContext& context,
                                              const std::function<void(Entry)>& completion) {
    // Filled through a reference by the lambda below. This works because getTimeline calls its
    // completion before returning, on each of its paths; were it to answer later, the entry would
    // be read too early and the reference would dangle.
    std::optional<Entry> first;
    getTimeline(configuration, context, [&](Timeline<Entry> timeline) {
        if (!timeline.entries.empty()) {
            first.emplace(std::move(timeline.entries.front()));
        }
    });
    // The timelines made here have one entry, so the placeholder only covers an empty list.
    completion(first ? std::move(*first) : Entry(NSDate::now(), State::placeholder()));
}

void NotesFolderTimelineProvider::getTimeline(const std::shared_ptr<SVNotesFolderIntent>& configuration,
                                              const TimelineProviderContext&,
                                              const std::function<void(Timeline<Entry>)>& completion) {
    const auto& log = SVLog::widget();
    // A missing modern context keeps the older store's context from being made; so does a
    // request for a modern folder, which the older store cannot answer.
    const bool needsOlderStore = SVWidgetNeedsOlderStore(
        configuration && configuration->folder() ? configuration->folder()->identifier() : std::nullopt);
    auto modernContext = modernNoteContext();
    auto htmlContext = modernContext && needsOlderStore ? htmlNoteContext() : nullptr;
    // A missing older store counts only when the request needs it. For a modern folder htmlContext
    // stays null on purpose and is passed on as null below.
    if (!modernContext || (needsOlderStore && !htmlContext)) {
        log.error("No modern or HTML note context — returning placeholder timeline");
        completion(placeholderTimeline());
        return;
    }

    // A configured folder never falls back to the default one: if it or its notes cannot be had,
    // the widget says so with a deleted entry.
    if (auto intentFolder = configuration ? configuration->folder() : nullptr) {
        auto folder = NotesFolder::notesFolder(intentFolder, modernContext, htmlContext);
        // Notes are read only after the folder value was made, so a folder that is hidden from
        // widgets is turned away before its notes are fetched.
        auto folderNotes = folder ? notes(intentFolder) : std::nullopt;
        if (!folder || !folderNotes) {
            log.error("Cannot fetch notes folder and notes — returning deleted timeline {identifier: %@}",
                      identifierText(intentFolder));
            completion(
                Timeline<Entry>({Entry(NSDate::now(), State::deleted())}, TimelineReloadPolicy::never()));
            return;
        }
        log.debug("Returning timeline for notes folder {identifier: %@}", identifierText(intentFolder));
        completion(folderTimeline(std::move(*folder), std::move(*folderNotes)));
        return;
    }

    // The default folder is asked for again for its notes: it follows whatever is the default
    // at each step.
    auto folder = NotesFolder::notesFolder(SVIntentNotesFolder::currentDefaultNotesFolder(), modernContext,
                                           htmlContext);
    auto folderNotes = folder ? notes(SVIntentNotesFolder::currentDefaultNotesFolder()) : std::nullopt;
    if (folder && folderNotes) {
        log.debug("Returning timeline for default notes folder");
        completion(folderTimeline(std::move(*folder), std::move(*folderNotes)));
        return;
    }
    // With nothing configured there is no particular folder to call deleted, hence the
    // placeholder.
    log.error("There is no intent notes folder and cannot get current default notes folder — returning "
              "placeholder timeline");
    completion(placeholderTimeline());
}

// Fetches the contexts itself instead of taking them, so it can be called apart from getTimeline.
// The blocks write to result by reference, which is sound because performBlockAndWait returns only
// after the block has run. Callers must not confuse nullopt, a failed read, with an empty list.
std::optional<std::vector<Note>>
NotesFolderTimelineProvider::notes(const std::shared_ptr<SVIntentNotesFolder>& intentFolder) const {
    const auto& log = SVLog::widget();
    std::optional<std::string> identifier = intentFolder ? intentFolder->identifier() : std::nullopt;
    std::optional<NSURL> url = identifier ? NSURL::URLWithString(*identifier) : std::nullopt;
    // A missing identifier, one that does not parse and one that gives an empty URL are treated
    // alike.
    if (!url || url->isEmpty()) {
        log.error("Cannot create notes folder URL from intent note folder identifier — returning nil "
                  "{identifier: %@}",
                  identifier.value_or("—"));
        return std::nullopt;
    }

    // Stays nullopt unless a block assigns it, so a lookup that fails inside a block needs no
    // further handling here.
    std::optional<std::vector<Note>> result;
    if (SVAppURLUtilities::isShowFolderURL(*url)) {
        auto modern = modernNoteContext();
        auto context = modern ? modern->managedObjectContext() : nullptr;
        if (!context) {
            return std::nullopt;
        }
        context->performBlockAndWait([&] { result = modernNotesForFolderURL(*url); });
    } else if (SVAppURLUtilities::isShowHTMLFolderURL(*url)) {
        auto context = htmlNoteContext();
        if (!context) {
            return std::nullopt;
        }
        context->performBlockAndWait([&] { result = htmlNotesForFolderURL(*url); });
    } else if (SVAppURLUtilities::isShowDefaultFolderURL(*url)) {
        // This URL names no object, so the default folder is looked up directly and may come from
        // either store.
        auto folder = SVDefaultAccountUtilities::defaultFolderWithHTMLNoteContext(htmlNoteContext());
        if (!folder) {
            log.error("Cannot find object for current default notes folder URL — returning nil "
                      "{notesFolderURL: %@}",
                      *url);
            return std::nullopt;
        }
        // The class of the folder tells which context owns it, and its notes must be read on that
        // context's queue.
        if (auto modernFolder = SVDynamicCast<SVFolder>(folder)) {
            auto modern = modernNoteContext();
            auto context = modern ? modern->managedObjectContext() : nullptr;
            if (!context) {
                return std::nullopt;
            }
            context->performBlockAndWait([&] { result = notesForFolder(*modernFolder); });
        } else if (auto htmlFolder = SVDynamicCast<NFFolder>(folder)) {
            auto context = htmlNoteContext();
            if (!context) {
                return std::nullopt;
            }
            context->performBlockAndWait([&] { result = notesForHTMLFolder(*htmlFolder); });
        } else {
            log.error("Unknown object type — returning nil {objectID: %@)}", folder->objectID());
            return std::nullopt;
        }
    } else {
        log.error("Unknown notes folder URL type — returning nil {notesFolderURL: %@}", *url);
        return std::nullopt;
    }
    // The lists already stop at 16, so this only bites for a smaller fetch limit: a limit of 6
    // keeps the first 6 of 16 notes, while a limit of 40 changes nothing. Cutting at the end keeps
    // the notes that sort first.
    if (result && result->size() > std::min(_fetchLimit, kSVWidgetNotesLimit)) {
        result->resize(std::min(_fetchLimit, kSVWidgetNotesLimit));
    }
    return result;
}
