#include "widgets/SVWidgetIntentHandler.h"

#include "coredata/NSManagedObjectContext.h"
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
#include "widgets/SVWidgetNoteContexts.h"
#include <functional>

namespace {

// Whether the option's title (without its depth indentation) holds the search term.
bool matches(const INObject& option, const std::optional<std::string>& searchTerm) {
    if (!searchTerm || searchTerm->empty()) {
        return true;
    }
    return NSString::localizedCaseInsensitiveContainsString(std::string_view(option.displayString()),
                                                            std::string_view(*searchTerm));
}

template <class T>
void appendSection(std::vector<INObjectSection<T>>& sections, std::optional<std::string> title,
                   std::vector<std::shared_ptr<T>> items) {
    if (!items.empty()) {
        sections.push_back(INObjectSection<T>{std::move(title), std::move(items)});
    }
}

std::shared_ptr<NSManagedObjectContext> modernContext() {
    auto noteContext = modernNoteContext();
    return noteContext ? noteContext->managedObjectContext() : nullptr;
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
        appendHTMLFolders(folder->children(), items, searchTerm);
    }
}

} // namespace

void SVWidgetIntentHandler::provideOptionsCollection(const std::shared_ptr<SVNoteIntent>&,
                                                     const std::optional<std::string>& searchTerm,
                                                     const NoteCompletion& completion) {
    std::vector<INObjectSection<SVIntentNote>> sections;
    const auto sortDescriptors =
        SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false);

    if (auto context = modernContext()) {
        context->performBlockAndWait([&] {
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
                std::vector<std::shared_ptr<SVIntentNote>> items;
                for (const auto& object : SVNote::sv_objectsMatchingPredicate(
                         account->predicateForVisibleNotes(), sortDescriptors, {}, 0, *context)) {
                    if (auto option = SVIntentNote::initWithObject(object);
                        option && matches(*option, searchTerm)) {
                        items.push_back(std::move(option));
                    }
                }
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    if (auto context = modernNoteContext() ? htmlNoteContext() : nullptr) {
        context->performBlockAndWait([&] {
            for (const auto& account : NFAccount::allAccountsInContext(*context)) {
                auto notes = NSSortedArrayUsingDescriptors(account->allNotes(), sortDescriptors);
                std::vector<std::shared_ptr<SVIntentNote>> items;
                for (const auto& note : notes) {
                    if (auto option = SVIntentNote::initWithObject(note);
                        option && matches(*option, searchTerm)) {
                        items.push_back(std::move(option));
                    }
                }
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    completion(std::make_shared<INObjectCollection<SVIntentNote>>(std::move(sections)), nullptr);
}

void SVWidgetIntentHandler::provideOptionsCollection(const std::shared_ptr<SVNotesFolderIntent>&,
                                                     const std::optional<std::string>& searchTerm,
                                                     const FolderCompletion& completion) {
    std::vector<INObjectSection<SVIntentNotesFolder>> sections;
    if (auto defaultFolder = SVIntentNotesFolder::currentDefaultNotesFolder();
        matches(*defaultFolder, searchTerm)) {
        appendSection(sections, std::nullopt,
                      std::vector<std::shared_ptr<SVIntentNotesFolder>>{defaultFolder});
    }

    if (auto context = modernContext()) {
        context->performBlockAndWait([&] {
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
                std::vector<std::shared_ptr<SVIntentNotesFolder>> items;
                if (auto option = SVIntentNotesFolder::initWithObject(account);
                    option && matches(*option, searchTerm)) {
                    items.push_back(std::move(option));
                }
                appendModernFolders(account->visibleSubFolders(), items, searchTerm);
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    if (auto context = modernNoteContext() ? htmlNoteContext() : nullptr) {
        context->performBlockAndWait([&] {
            for (const auto& account : NFAccount::allAccountsInContext(*context)) {
                std::vector<std::shared_ptr<SVIntentNotesFolder>> items;
                if (auto option = SVIntentNotesFolder::initWithObject(account);
                    option && matches(*option, searchTerm)) {
                    items.push_back(std::move(option));
                }
                appendHTMLFolders(account->rootFolders(), items, searchTerm);
                appendSection(sections, account->localizedTitle(), std::move(items));
            }
        });
    }
    completion(std::make_shared<INObjectCollection<SVIntentNotesFolder>>(std::move(sections)), nullptr);
}
