/*
 * Lists the notes or folders a widget can be configured with, the modern store first and then the
 * older one. Each object is turned into an option on its store's context, tested against the
 * search term and put in its account's section. Notes go one by one through a visitor that can
 * stop the listing, and the collection of notes is built on top of that; folders are gathered
 * recursively, an account at a time. The blocks run to their end before the next step, so they can
 * write to the caller's local variables.
 */
#include "widgets/SVWidgetIntentHandler.h"

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSString.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "widgets/SVIntentLog.h"
#include "widgets/SVWidgetHeldContainers.h"
#include "widgets/SVWidgetNoteContexts.h"
#include <functional>

namespace {

// Whether the option's title (without its depth indentation) holds the search term.
bool matches(const INObject& option, const std::optional<std::string>& searchTerm) {
    // No term and an empty term both mean that everything matches.
    if (!searchTerm || searchTerm->empty()) {
        return true;
    }
    return NSString::localizedCaseInsensitiveContainsString(std::string_view(option.displayString()),
                                                            std::string_view(*searchTerm));
}

template <class T>
void appendSection(std::vector<INObjectSection<T>>& sections, std::optional<std::string> title,
                   std::vector<std::shared_ptr<T>> items) {
    // Dropping an empty list here is what keeps accounts without a matching option from showing as
    // bare headings.
    if (!items.empty()) {
        sections.push_back(INObjectSection<T>{std::move(title), std::move(items)});
    }
}

std::shared_ptr<NSManagedObjectContext> modernContext() {
    auto noteContext = modernNoteContext();
    return noteContext ? noteContext->managedObjectContext() : nullptr;
}

// Notes are read and turned into options this many at a time, so that a large account's notes
// are not all held at once.
constexpr size_t kNoteBatchSize = 512;

// The account's notes that may be options, loaded with only what an option shows and what decides
// whether a widget hides the note. Whether a note is in the trash needs its folder, which the store
// cannot test: SVIntentNote::initWithObject leaves such notes out (they are hidden from widgets),
// so the store's part alone lets it hand the notes over a batch at a time. With a search term the
// store finds the titles that hold it through its substring index, folded as matches() folds, so
// that a rare word reads only the notes that have it.
NSFetchRequest visibleNotesRequest(SVAccount& account, const std::optional<std::string>& searchTerm) {
    namespace K = SVNoteStoreKey;
    std::vector<std::shared_ptr<NSPredicate>> terms;
    // Only an absent term skips the title test, so the caller passes nullopt for an empty one.
    if (searchTerm) {
        terms.push_back(NSPredicate::keyPathContainsString(K::title, *searchTerm, NSCaseInsensitiveSearch));
    }
    terms.push_back(NSPredicate::keyPathEquals(K::account, NSAny(account.self<SVAccount>())));
    terms.push_back(NSPredicate::keyPathEquals(K::markedForDeletion, NSAny(false)));
    NSFetchRequest request(kSVNoteEntityName);
    request.setPredicate(NSPredicate::andPredicate(std::move(terms)));
    request.setPropertiesToFetch({K::identifier, K::title, K::snippet, K::creationDate, K::modificationDate,
                                  K::markedForDeletion, K::isPasswordProtected, K::isSharedRoot,
                                  K::ownerUserRecordName, K::lastViewedModificationDate});
    return request;
}

void appendModernFolders(const std::vector<std::shared_ptr<SVFolder>>& folders,
                         std::vector<std::shared_ptr<SVIntentNotesFolder>>& items,
                         const std::optional<std::string>& searchTerm) {
    for (const auto& folder : folders) {
        if (!folder) {
            continue;
        }
        if (auto option = SVIntentNotesFolder::initWithObject(folder);
            option && matches(*option, searchTerm)) {
            items.push_back(std::move(option));
        }
        // The subfolders are visited whether or not the folder itself became an option. With the
        // term "tax", a folder "Work" that holds "Taxes" is left out while "Taxes" is still found.
        // Adding the folder before this call puts parents ahead of children.
        appendModernFolders(folder->visibleSubFolders(), items, searchTerm);
    }
}

void appendHTMLFolders(const std::vector<std::shared_ptr<NFFolder>>& folders,
                       std::vector<std::shared_ptr<SVIntentNotesFolder>>& items,
                       const std::optional<std::string>& searchTerm) {
    for (const auto& folder : folders) {
        if (!folder) {
            continue;
        }
        if (auto option = SVIntentNotesFolder::initWithObject(folder);
            option && matches(*option, searchTerm)) {
            items.push_back(std::move(option));
        }
        // Descends under the same rule as the modern folders: a folder that gives no option, or
        // whose title does not match, does not cut off its children.
        appendHTMLFolders(folder->children(), items, searchTerm);
    }
}

} // namespace

void SVWidgetIntentHandler::provideOptionsCollection(const std::shared_ptr<SVNoteIntent>&,
                                                     const std::optional<std::string>& searchTerm,
                                                     const NoteCompletion& completion) {
    std::vector<INObjectSection<SVIntentNote>> sections;
    enumerateNoteOptions(searchTerm, [&](size_t section, const std::optional<std::string>& title,
                                         std::shared_ptr<SVIntentNote> option) {
        // Section numbers start at 0 and rise by one, so a number equal to the size means a
        // section not seen before. For options numbered 0, 0, 1 the first and third each add a
        // section and the second joins the one at the back.
        if (section == sections.size()) {
            sections.push_back(INObjectSection<SVIntentNote>{title, {}});
        }
        sections.back().items.push_back(std::move(option));
        return true;
    });
    // The error is always null: a failed fetch is only logged, and the collection then holds
    // whatever was read.
    completion(std::make_shared<INObjectCollection<SVIntentNote>>(std::move(sections)), nullptr);
}

void SVWidgetIntentHandler::enumerateNoteOptions(const std::optional<std::string>& searchTerm,
                                                 const NoteOptionVisitor& visitor) {
    const auto sortDescriptors =
        SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false);
    const SVIntentNoteListing listing;
    const bool searching = searchTerm && !searchTerm->empty();
    size_t sections = 0;
    bool stopped = false;
    // Hands the option over under the account's section, which begins with its first option.
    const auto visit = [&](const std::optional<std::string>& title, bool& begun,
                           std::shared_ptr<SVIntentNote> option) {
        // Counting a section at its first option keeps the numbers free of gaps. If the first
        // account has two options, the second none and the third one, the visitor gets sections 0,
        // 0 and 1.
        if (!begun) {
            begun = true;
            ++sections;
        }
        // Each call overwrites the flag, so the loops below must test it straight after visit and
        // not call again once it is set; otherwise a later true would cancel the stop.
        stopped = !visitor(sections - 1, title, std::move(option));
    };

    if (auto context = modernContext()) {
        // Waiting for the block matters twice: it uses local variables by reference, and the
        // stopped flag has to be final before the older store is considered.
        context->performBlockAndWait([&] {
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
                if (stopped) {
                    break;
                }
                const std::optional<std::string> title = account->localizedTitle();
                bool begun = false;
                auto request = visibleNotesRequest(*account, searching ? searchTerm : std::nullopt);
                request.setSortDescriptors(sortDescriptors);
                // The notes' folders and account are read once, not once for each note.
                SVWidgetHeldContainers containers;
                auto listed = context->enumerateFetchRequest(request, kNoteBatchSize, [&](auto& batch) {
                    for (const auto& object : batch) {
                        // Must come before the option is made, since making it walks the folder
                        // and account. The holder is declared outside the batches, so a folder met
                        // in one batch is still in memory for the next, and it is released when
                        // the account is done.
                        containers.hold(object.get());
                        // The store's title test only narrows what is read; this check on the
                        // option's own text has the last word.
                        if (auto option = SVIntentNote::initWithObject(object, listing);
                            option && matches(*option, searchTerm)) {
                            visit(title, begun, std::move(option));
                            if (stopped) {
                                // Ends this account's enumeration; the check at the top of the
                                // account loop then keeps the remaining accounts from being read.
                                return false;
                            }
                        }
                    }
                    return true;
                });
                // A failure costs only the rest of this account: options already handed over stay,
                // and the loop goes on to the next account.
                if (!listed) {
                    SVIntentsLog().error("Fetch of the note options failed: %@",
                                         listed.error().description());
                }
            }
        });
    }
    // The condition covers both tests, so the older store's context is not requested after a stop
    // or without a modern context. Without the modern store, then, neither store offers notes. The
    // order matters because the first request for a context may create it, and a failure there
    // schedules the end of the process.
    if (auto context = stopped || !modernNoteContext() ? nullptr : htmlNoteContext()) {
        context->performBlockAndWait([&] {
            for (const auto& account : NFAccount::allAccountsInContext(*context)) {
                const std::optional<std::string> title = account->localizedTitle();
                bool begun = false;
                // Unlike the modern notes, these are sorted in memory and not read in batches, so
                // the account's whole list is held while it is walked.
                for (const auto& note : NSSortedArrayUsingDescriptors(account->allNotes(), sortDescriptors)) {
                    if (auto option = SVIntentNote::initWithObject(note, listing);
                        option && matches(*option, searchTerm)) {
                        visit(title, begun, std::move(option));
                        if (stopped) {
                            // Leaves the whole block, and with it both loops, so no further
                            // account is read.
                            return;
                        }
                    }
                }
            }
        });
    }
}

void SVWidgetIntentHandler::provideOptionsCollection(const std::shared_ptr<SVNotesFolderIntent>&,
                                                     const std::optional<std::string>& searchTerm,
                                                     const FolderCompletion& completion) {
    std::vector<INObjectSection<SVIntentNotesFolder>> sections;
    if (auto defaultFolder = SVIntentNotesFolder::currentDefaultNotesFolder();
        matches(*defaultFolder, searchTerm)) {
        // Added before either store is asked, so the default folder is offered even when both
        // contexts are missing. It has no title because it belongs to no account's section, and a
        // search term can filter it out like any other option.
        appendSection(sections, std::nullopt,
                      std::vector<std::shared_ptr<SVIntentNotesFolder>>{defaultFolder});
    }

    if (auto context = modernContext()) {
        context->performBlockAndWait([&] {
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
                std::vector<std::shared_ptr<SVIntentNotesFolder>> items;
                // The account is tested like a folder. If only one of its folders matches, the
                // section still appears under the account's name, but without the account as an
                // option.
                if (auto option = SVIntentNotesFolder::initWithObject(account);
                    option && matches(*option, searchTerm)) {
                    items.push_back(std::move(option));
                }
                appendModernFolders(account->visibleSubFolders(), items, searchTerm);
                // The title is read here, inside the block, because the account belongs to this
                // context.
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    // As with the notes, the older store is asked only when the modern context exists.
    if (auto context = modernNoteContext() ? htmlNoteContext() : nullptr) {
        context->performBlockAndWait([&] {
            for (const auto& account : NFAccount::allAccountsInContext(*context)) {
                std::vector<std::shared_ptr<SVIntentNotesFolder>> items;
                if (auto option = SVIntentNotesFolder::initWithObject(account);
                    option && matches(*option, searchTerm)) {
                    items.push_back(std::move(option));
                }
                // Starts at the root folders and reaches the rest through their children, after
                // the account's own option, so that the account leads its section.
                appendHTMLFolders(account->rootFolders(), items, searchTerm);
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    // Runs after both blocks have returned, on the calling thread and outside either context's
    // block. With no matching option the caller still gets a collection, an empty one.
    completion(std::make_shared<INObjectCollection<SVIntentNotesFolder>>(std::move(sections)), nullptr);
}
