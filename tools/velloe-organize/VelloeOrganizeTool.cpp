/*
 * Turns words such as `--do move-note NOTE FOLDER` into steps and runs them one at a time against
 * the shared note context. Parsing checks the argument counts first, and performing a step indexes
 * its arguments on the strength of that check. The session's state takes the store's write lock
 * unless the step only reads, performs the step on the context's queue, lets background work
 * finish, saves, and builds a JSON report of the tree, undo names, notifications and activity. The
 * text output is rendered from that same report. Undo and redo act on the shared undo manager, so
 * the order of steps matters.
 */
#include "VelloeOrganizeTool.h"
#include "VelloeActivityTool.h"
#include "VelloeStoreStores.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAny.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSProgress.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSTypes.h"
#include "foundation/NSUndoManager.h"
#include "host_kit/VelloeHostKit.h"
#include "organize/SVFolder+UndoSupport.h"
#include "organize/SVMoveDecision.h"
#include "organize/SVNote+UndoSupport.h"
#include "organize/SVNoteContainer+UndoSupport.h"
#include "organize/SVNoteContext+BackgroundMove.h"
#include "organize/SVNoteContext+UndoSupport.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVLongRunningTaskController.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>

using json = NSJSONValue;

namespace {

// One row of the table below. The parser takes its argument limits from it and the help its
// wording, so a new action needs a row here as well as a branch in State::perform.
struct ActionSpec {
    const char* name;
    // Shown after the action's name in the help and in the usage error; an empty string means the
    // action takes no arguments.
    const char* usage;
    // Also the maximum unless moreArguments is set. Option words count too: decide needs 4, which
    // are `--sources`, one object, `--to` and a destination.
    size_t minimumArguments;
    bool moreArguments; // takes any number beyond the minimum
    const char* description;
};

// One table for parsing and for the help.
const ActionSpec kActions[] = {
    {"rename-folder", "FOLDER TITLE", 2, false, "renames a folder"},
    {"move-note", "NOTE FOLDER", 2, false, "moves a note into a folder"},
    {"move-folder", "FOLDER CONTAINER", 2, false, "moves a folder into a folder or an account"},
    {"move-notes-bg", "FOLDER NOTE... [--cancel-after N]", 2, true,
     "moves notes into a folder in the background (cancelled after N notes)"},
    {"trash", "NOTE...", 1, true, "moves notes to Recently Deleted"},
    {"delete-folder", "FOLDER", 1, false, "deletes a folder and what it holds"},
    {"duplicate", "NOTE...", 1, true, "duplicates notes in their folders"},
    {"copy-notes", "FOLDER NOTE...", 2, true, "copies notes into a folder"},
    {"reorder", "FOLDER INDEX", 2, false, "moves a folder to INDEX among its siblings"},
    {"decide", "--sources OBJECT... --to DESTINATION", 4, true,
     "prints what a move of the objects onto DESTINATION would be decided to do; changes nothing"},
    {"undo", "", 0, false, "undoes the last step"},
    {"redo", "", 0, false, "redoes the last undone step"},
    {"tree", "", 0, false, "prints the tree"},
};

// Matches the whole name exactly. The pointer goes into the constant table, so it stays valid for
// the life of the process; nullptr means there is no such action.
const ActionSpec* findAction(const std::string& name) {
    for (const auto& action : kActions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

// Notifications a step reports, in the order they are posted.
const std::vector<std::string>& observedNotifications() {
    // Built once, on the first call, so the reference handed out stays valid. A session subscribes
    // to these names when it opens; a name added here is reported from the next session on.
    static const std::vector<std::string> names = {
        SVNoteContainerOrderDidChangeNotification,
        SVNoteContextWillUndoablyDeleteOrUndeleteNotes,
        SVNoteContextDidUndoablyDeleteOrUndeleteNotes,
        SVNoteWillBeDeletedNotification,
        SVNoteWillBeUndeletedNotification,
        SVNoteWillMoveToRecentlyDeletedFolderNotification,
        SVNoteWillMoveFromRecentlyDeletedFolderNotification,
        SVAttachmentZiravazImagesDidUpdateNotification,
    };
    return names;
}

// Adds the quotes and nothing else: a quote or a line break inside the text stays as it is, so
// escaping is a separate step for the caller.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Gives the report's words for a notification's object or for an object that stands in the way of
// a move. Notes and folders are named by title, another object by its own description, and an
// array only by its size, as in `3 notes`. A value that is neither an object nor an array gives an
// empty string, which runText takes as nothing to print after the name.
std::string describeObject(const NSAny& value) {
    if (auto object = value.object()) {
        if (auto note = std::dynamic_pointer_cast<SVNote>(object))
            return "note " + quoted(note->title());
        if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
            return "folder " + quoted(folder->localizedTitle());
        return object->description();
    }
    if (auto array = value.array())
        return std::to_string(array->size()) + " notes";
    return "";
}

// The order of these checks is the order of the marks in both outputs: a deleted note that is also
// pinned reads `[deleted] [pinned]`.
std::vector<std::string> noteMarks(SVNote& note) {
    std::vector<std::string> marks;
    if (note.markedForDeletion())
        marks.push_back("deleted");
    if (note.isPinned())
        marks.push_back("pinned");
    if (note.isScrapleaf())
        marks.push_back("scrapleaf");
    if (note.isPasswordProtected())
        marks.push_back("locked");
    if (note.isSharedRootObject())
        marks.push_back("shared");
    return marks;
}

std::vector<std::string> folderMarks(const SVFolder& folder) {
    std::vector<std::string> marks;
    if (folder.markedForDeletion())
        marks.push_back("deleted");
    // Read-only is told only for a folder that is itself the root of a share; a folder that merely
    // lies inside one gets no share mark here.
    if (folder.isSharedRootObject())
        marks.push_back(folder.isSharedReadOnly() ? "shared read-only" : "shared");
    if (folder.isSmartFolder())
        marks.push_back("smart");
    return marks;
}

// Gives the order the container stores, which can differ from the folders listed below it. An
// identifier that finds no folder is kept as `?` and the identifier, so a stale entry in the
// stored order can be seen instead of vanishing.
std::vector<std::string> orderTitles(SVNoteContainer& container, NSManagedObjectContext& context) {
    std::vector<std::string> titles;
    for (const auto& identifier : container.subFolderIdentifiersOrderedSet()->allObjects()) {
        auto folder = SVFolder::folderWithIdentifier(identifier, context);
        titles.push_back(folder ? folder->localizedTitle() : "?" + identifier);
    }
    return titles;
}

// True only for strictly ascending: two folders that compare equal give false both ways round,
// which std::sort needs of its comparison.
bool comesFirst(const std::shared_ptr<SVFolder>& a, const std::shared_ptr<SVFolder>& b) {
    return a->compare(*b) == NSComparisonResult::OrderedAscending;
}

// Subfolders as a list shows them (the order first), then those marked for deletion by title.
std::vector<std::shared_ptr<SVFolder>> treeChildren(SVNoteContainer& container,
                                                    const std::vector<std::shared_ptr<SVFolder>>& all) {
    // The live folders come from the container, already in list order. `all` serves only to find
    // the deleted ones, so it must hold the container's direct subfolders, deleted ones included.
    auto children = container.visibleSubFolders();
    std::vector<std::shared_ptr<SVFolder>> deleted;
    for (auto& folder : all) {
        if (folder->markedForDeletion())
            deleted.push_back(folder);
    }
    std::sort(deleted.begin(), deleted.end(), comesFirst);
    children.insert(children.end(), deleted.begin(), deleted.end());
    return children;
}

// Takes the list by value, so the caller's own list keeps its order. Notes with equal titles are
// ordered by identifier, which keeps the output the same from run to run and settles which note a
// path finds when two share a title.
std::vector<std::shared_ptr<SVNote>> sortedNotes(std::vector<std::shared_ptr<SVNote>> notes) {
    std::sort(notes.begin(), notes.end(), [](auto& a, auto& b) {
        return a->title() != b->title() ? a->title() < b->title() : a->identifier() < b->identifier();
    });
    return notes;
}

// `loopChildren`: the folder is one of a loop of parents, with these children outside it (its
// own subfolders would walk the whole loop).
json folderTree(SVFolder& folder, NSManagedObjectContext& context,
                std::vector<std::shared_ptr<SVFolder>>* loopChildren = nullptr) {
    // Builds the node that both outputs are made from. The keys `title`, `marks`, `notes` and
    // `folders` must be there for each folder, since folderTreeText reads them without asking.
    json node = {{"title", folder.localizedTitle()},
                 {"identifier", folder.identifier()},
                 {"marks", folderMarks(folder)}};
    // The `order` key is left out when the folder stores no order; orderText tests for the key, so
    // an absent one prints nothing.
    auto order = orderTitles(folder, context);
    if (!order.empty())
        node["order"] = order;
    json notes = json::array();
    for (auto& note : sortedNotes(folder.notes()))
        notes.push_back(
            {{"title", note->title()}, {"identifier", note->identifier()}, {"marks", noteMarks(*note)}});
    node["notes"] = std::move(notes);
    json folders = json::array();
    // Sorts the caller's vector in place. storeTree hands over a list that it uses for nothing
    // else.
    if (loopChildren) {
        // Those a list shows first, then those marked for deletion, each by title.
        std::stable_sort(loopChildren->begin(), loopChildren->end(), comesFirst);
        // The stable form keeps the sorted order within both halves: live B, deleted A and live C
        // are sorted to A, B, C and then partitioned to B, C, A.
        std::stable_partition(loopChildren->begin(), loopChildren->end(),
                              [](const auto& child) { return !child->markedForDeletion(); });
    }
    // The recursive call passes no loopChildren: these children lie outside the loop, so walking
    // their own subfolders comes to an end. Passing on a loop member's own children() instead
    // would go round without end.
    for (auto& child : loopChildren ? *loopChildren : treeChildren(folder, folder.children()))
        folders.push_back(folderTree(*child, context));
    // Moved, not copied: a copy at each level of a chain of folders copies all below it.
    node["folders"] = std::move(folders);
    return node;
}

// Gives one node per active account, with its top-level folders and, through folderTree, what lies
// below them. It must run on the context's queue; the callers wrap it in performBlockAndWait.
json storeTree(NSManagedObjectContext& context) {
    // Every folder's subfolders are asked: from one walk up per folder, however the parents loop.
    SVFolder::LoopReading reading;
    json accounts = json::array();
    for (auto& account : SVAccount::allActiveAccountsInContext(context)) {
        json node = {{"name", account->name()}, {"identifier", account->identifier()}};
        auto order = orderTitles(*account, context);
        if (!order.empty())
            node["order"] = order;
        std::vector<std::shared_ptr<SVFolder>> topLevel;
        // Folders with a parent are skipped here because folderTree reaches them from that parent.
        // Without this test a nested folder marked for deletion would also show up at the
        // account's top level.
        for (auto& folder : account->folders()) {
            if (!folder->parent())
                topLevel.push_back(folder);
        }
        json folders = json::array();
        for (auto& folder : treeChildren(*account, topLevel))
            folders.push_back(folderTree(*folder, context));
        // No walk down from the top reaches the folders of a loop of parents (a damaged store):
        // each is shown once at the top, marked, with what lies below it.
        auto loops = SVFolder::foldersInParentLoops(account->folders());
        std::sort(loops.members.begin(), loops.members.end(), comesFirst);
        for (auto& folder : loops.members) {
            // Handing over the address, even of an empty list, is what tells folderTree not to ask
            // this folder for its own children, which would lead it round the loop.
            auto loopNode = folderTree(*folder, context, &loops.childrenOutside[folder.get()]);
            // Added after the node is built, so it follows the folder's own marks.
            loopNode["marks"].push_back("in a loop of parents");
            folders.push_back(std::move(loopNode));
        }
        node["folders"] = std::move(folders);
        accounts.push_back(std::move(node));
    }
    return accounts;
}

// Each mark brings its own leading space, so the result can be appended straight to a title:
// `pinned` and `shared` give ` [pinned] [shared]`, and no marks give an empty string.
std::string marksText(const json& marks) {
    std::string text;
    for (auto& mark : marks)
        text += " [" + mark.get<std::string>() + "]";
    return text;
}

// For subfolders A and B the result is ` (order: "A" "B")`, with its leading space, ready to
// follow the title and marks.
std::string orderText(const json& node) {
    if (!node.contains("order"))
        return "";
    std::string text = " (order:";
    for (auto& title : node["order"])
        text += " " + quoted(title.get<std::string>());
    return text + ")";
}

// Indents by two spaces for each level. At depth 1 a folder starts in column 2 and its notes in
// column 4 with a dash; a subfolder, at depth 2, also starts in column 4. Notes are printed before
// subfolders.
void folderTreeText(const json& folder, int depth, std::string& out) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out += indent + VelloeHostEscapedText(folder["title"].get<std::string>()) + marksText(folder["marks"]) +
           orderText(folder) + "\n";
    for (auto& note : folder["notes"])
        out += indent + "  - " + VelloeHostEscapedText(quoted(note["title"].get<std::string>())) +
               marksText(note["marks"]) + "\n";
    for (auto& child : folder["folders"])
        folderTreeText(child, depth + 1, out);
}

// Renders what storeTree made, without going back to the store. Accounts stand at the margin, so
// their folders start at depth 1.
std::string treeTextOf(const json& accounts) {
    std::string out;
    for (auto& account : accounts) {
        out += "Account " + VelloeHostEscapedText(quoted(account["name"].get<std::string>())) +
               orderText(account) + "\n";
        for (auto& folder : account["folders"])
            folderTreeText(folder, 1, out);
    }
    return out;
}

} // namespace

// State::run asks this for a single step to decide whether to take the write lock. An action that
// changes the store must therefore never be listed here, and a new read-only action that is not
// listed will wait for other writers. An empty list counts as only reading.
bool VelloeOrganizeStepsOnlyRead(const std::vector<VelloeOrganizeStep>& steps) {
    return std::ranges::all_of(steps, [](const VelloeOrganizeStep& step) {
        return step.action == "tree" || step.action == "decide";
    });
}

// Pads each step to 44 columns so that the descriptions line up. The width is a minimum, not a
// cut: the move-notes-bg step is 52 characters long, so its description simply starts further
// right.
std::string VelloeOrganizeActionsHelp() {
    std::string text = "Steps (one or more, after the options):\n";
    for (const auto& action : kActions) {
        std::string step = std::string("--do ") + action.name + (*action.usage ? " " : "") + action.usage;
        text += fmt::format("  {:<44} {}\n", step, action.description);
    }
    text += "Each step's action and arguments are words of their own: --do move-note NOTE FOLDER.\n"
            "Objects are named by the names every program takes (identifier, search identifier "
            "x-coredata://..., application URL velloe://..., as velloe-store list prints them) or by path: "
            "[Account:]Folder/Sub, [Account:]Folder/Note title, \"Account:\" for an account's top level; "
            "html:IDENTIFIER for the older store.";
    return text;
}

std::expected<std::vector<VelloeOrganizeStep>, std::string>
VelloeOrganizeParseSteps(const std::vector<std::string>& words) {
    // Works in two passes: the first cuts the words into steps at each `--do`, the second checks
    // every step against the table. Nothing is returned unless all steps pass, so a mistake in the
    // last step is found before the first one runs.
    std::vector<VelloeOrganizeStep> steps;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "--do") {
            if (steps.empty())
                return std::unexpected("unexpected \"" + VelloeHostEscapedText(words[i]) +
                                       "\" before the first --do");
            // Only `--do` is special in this pass. Words such as `--sources` and `--cancel-after`
            // are collected as plain arguments, and the action itself makes sense of them later.
            steps.back().arguments.push_back(words[i]);
            continue;
        }
        if (i + 1 >= words.size())
            return std::unexpected(std::string("--do needs an action"));
        // Takes the next word as the action whatever it is, and steps past it. `--do --do` thus
        // makes an action called `--do`, which the second pass refuses as unknown.
        steps.push_back({words[++i], {}});
    }
    if (steps.empty())
        return std::unexpected(std::string("no steps: give at least one --do ACTION"));
    for (auto& step : steps) {
        const auto* known = findAction(step.action);
        if (!known) {
            // "--do 'move-note A B'" as one word: each word of a step is an argument of its own.
            if (auto space = step.action.find(' ');
                space != std::string::npos && findAction(step.action.substr(0, space)))
                return std::unexpected("\"" + VelloeHostEscapedText(step.action) +
                                       "\" is one word: give the action and each of its arguments as words "
                                       "of their own (--do " +
                                       step.action.substr(0, space) + " " +
                                       findAction(step.action.substr(0, space))->usage + ")");
            return std::unexpected("unknown action \"" + VelloeHostEscapedText(step.action) + "\"");
        }
        // move-note has a minimum of 2 and takes no more, so exactly 2 arguments pass; trash has a
        // minimum of 1 and passes with any larger number. State::perform relies on this when it
        // reads a[0] and a[1] without a test.
        const size_t count = step.arguments.size();
        if (count < known->minimumArguments || (!known->moreArguments && count > known->minimumArguments))
            return std::unexpected("usage: --do " + step.action + " " + known->usage);
    }
    return steps;
}

// What a session keeps between steps. The notification observers hold a raw pointer to this
// object, so it must stay at one address for as long as they are registered; the session keeps it
// on the heap for its whole life.
struct VelloeOrganizeSession::State {
    VelloeStores stores;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    // Pairs of a notification's name and its object's description, filled by the observers while a
    // step runs and cleared when the next one starts. The description is made at the moment of
    // posting, so a later rename in the same step does not alter it.
    std::vector<std::pair<std::string, std::string>> notifications;
    // The registrations from open; the session's destructor hands each of them back to the
    // notification center.
    std::vector<std::shared_ptr<NSObject>> observers;
    // Objects of the current step, in the order they were touched. The same object may be in it
    // more than once; activityOfTouchedObjects drops the repeats.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> touched;
    // Everything the session's steps touched: undo and redo report on these.
    std::vector<std::shared_ptr<SVCloudSyncingObject>> sessionTouched;

    // --- naming objects ---------------------------------------------------------------------
    std::shared_ptr<SVAccount> accountNamed(const std::string& name) {
        // An empty name means the default account. An identifier is tried before a name, so it
        // wins when one account's name equals another's identifier; among accounts of the same
        // name the first one listed is taken. The result is nullptr when nothing fits.
        if (name.empty())
            return SVAccount::defaultAccountInContext(*context);
        if (auto account = SVAccount::accountWithIdentifier(name, *context))
            return account;
        for (auto& account : SVAccount::allActiveAccountsInContext(*context)) {
            if (account->name() == name)
                return account;
        }
        return nullptr;
    }

    // A container (folder or account) or a note, by identifier or path.
    std::expected<std::shared_ptr<NSObject>, std::string> resolve(const std::string& reference,
                                                                  bool wantsNote) {
        // Only this branch opens the older store, so a run that names no `html:` object does not
        // depend on that store being there or being readable.
        if (reference.starts_with("html:")) {
            auto identifier = reference.substr(5);
            if (auto opened = VelloeOpenOlderStore(stores); !opened)
                return std::unexpected(opened.error());
            if (!stores.htmlContext)
                return std::unexpected(std::string("the store has no older (HTML) store"));
            // Found on the older context's own queue and carried out of the block in this
            // variable. A note is looked for before a folder.
            std::shared_ptr<NSObject> found;
            stores.htmlContext->performBlockAndWait([&] {
                if (auto note = NFNote::noteWithIdentifier(identifier, *stores.htmlContext))
                    found = note;
                else if (auto folder = NFFolder::folderWithIdentifier(identifier, *stores.htmlContext))
                    found = folder;
            });
            if (!found)
                return std::unexpected("no older note or folder " +
                                       quoted(VelloeHostEscapedText(identifier)));
            return found;
        }
        // The names every program takes (identifier, search identifier, application URL), then a path.
        if (auto object = VelloeHostModernObjectNamed(*context, reference);
            std::dynamic_pointer_cast<SVNote>(object) || std::dynamic_pointer_cast<SVFolder>(object) ||
            std::dynamic_pointer_cast<SVAccount>(object))
            return std::static_pointer_cast<NSObject>(object);
        // An identifier URL that found nothing stops here. Read on as a path, its first colon
        // would make `x-coredata` an account name and the message would speak of a missing
        // account.
        if (reference.starts_with("x-coredata:") || reference.starts_with(kSVAppURLScheme + ":"))
            return std::unexpected(
                VelloeHostNothingNamed(wantsNote ? "note" : "folder or account", reference));
        std::string path = reference;
        std::shared_ptr<SVAccount> account;
        // Only the first colon divides: `Work:Plans/2:1` means the path `Plans/2:1` in the account
        // Work. Without the account in front, a title with a colon would be cut at that colon. A
        // leading colon leaves an empty name, which is the default account.
        if (auto colon = path.find(':'); colon != std::string::npos) {
            account = accountNamed(path.substr(0, colon));
            path = path.substr(colon + 1);
        } else {
            account = accountNamed("");
        }
        if (!account)
            return std::unexpected("no account for " + quoted(VelloeHostEscapedText(reference)));
        // `Work:` with nothing after it is the account itself. A caller that wanted a note gets it
        // too; resolveAs then refuses it by its type.
        if (path.empty())
            return account;
        std::vector<std::string> parts;
        // Cuts at each slash and keeps empty parts, so `A/B` gives A and B while `A/` gives A and
        // an empty title. There is no way to write a slash that belongs to a title: such an object
        // has to be named by its identifier.
        for (size_t start = 0;;) {
            auto slash = path.find('/', start);
            parts.push_back(
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        // A borrowed pointer to the level being searched. `account`, and later `folder`, own the
        // object behind it, so `folder` has to be set before `container` is taken from it.
        SVNoteContainer* container = account.get();
        std::shared_ptr<SVFolder> folder;
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            // A path that names two folders is refused, naming them (one rule for every
            // program); identifiers stay exact.
            auto one = VelloeHostOneFolderTitled(container->visibleSubFolders(), parts[i], reference);
            if (!one)
                return std::unexpected(one.error());
            std::shared_ptr<SVFolder> next = *one;
            // A folder wins over a note of the same title, because notes are looked at only when
            // no folder matched. The note must be the last part and must follow at least one
            // folder: a bare title is never found as a note.
            if (!next && last && wantsNote && folder) {
                // Notes marked for deletion are passed over. When several live notes share the
                // title, sortedNotes puts the lowest identifier first and that one is returned.
                for (auto& note : sortedNotes(folder->notes())) {
                    if (!note->markedForDeletion() && note->title() == parts[i])
                        return note;
                }
            }
            if (!next)
                return std::unexpected("nothing named " + quoted(VelloeHostEscapedText(reference)));
            folder = next;
            container = folder.get();
        }
        return folder;
    }

    template <class T>
    std::expected<std::shared_ptr<T>, std::string> resolveAs(const std::string& reference, const char* kind) {
        // The type asked for also steers the search: only a request for an SVNote lets a path end
        // in a note. The cast afterwards is still needed, since an identifier finds an object of
        // whatever kind it belongs to.
        auto found = resolve(reference, std::is_same_v<T, SVNote>);
        if (!found)
            return std::unexpected(found.error());
        auto typed = std::dynamic_pointer_cast<T>(*found);
        if (!typed)
            return std::unexpected(quoted(VelloeHostEscapedText(reference)) + " is not a " + kind);
        // Recorded before the step changes anything, while the object still lies in its old share.
        // After a move out of a shared folder that share's root could no longer be found from the
        // object, and its activity would be missing from the report.
        if (auto synced = std::dynamic_pointer_cast<SVCloudSyncingObject>(typed))
            touch(synced);
        return typed;
    }

    template <class T>
    std::expected<std::vector<std::shared_ptr<T>>, std::string>
    resolveAll(const std::vector<std::string>& references, const char* kind) {
        // All or nothing: the first reference that fails ends the step before anything is changed.
        // An object named twice is in the result twice.
        std::vector<std::shared_ptr<T>> objects;
        for (auto& reference : references) {
            auto object = resolveAs<T>(reference, kind);
            if (!object)
                return std::unexpected(object.error());
            objects.push_back(*object);
        }
        return objects;
    }

    // Shared objects a step touched (with their shares' roots), for their activity records.
    void touch(const std::shared_ptr<SVCloudSyncingObject>& object) {
        // Accepts null, so callers can pass the result of an operation unchecked. It may add the
        // same root several times, which does no harm as the repeats are dropped when the activity
        // is read.
        if (!object)
            return;
        touched.push_back(object);
        if (auto root = object->sharedRootObject())
            touched.push_back(root);
        if (auto parent = object->parentCloudObject()) {
            if (auto root = parent->sharedRootObject())
                touched.push_back(root);
        }
    }

    // --- running ------------------------------------------------------------------------------
    // Runs the main queue until the operations' work (saves, background tasks) is done.
    // A background task takes the store's write lock for each of its batches on its own thread:
    // while one runs, the step lets the lock go and takes it again once the tasks are done.
    bool settle() {
        // Remembers whether the lock was let go at any time during the wait, so that it is taken
        // again once and only if needed. The result is false when the work does not finish or the
        // lock cannot be taken back.
        bool released = false;
        bool settled = VelloeHostRunMainQueueUntil([&] {
            NSRunLoop::main().standin_runUntilIdle();
            // Holding on to the lock here would block for good: the task would wait for the lock
            // while this thread waits for the task. A step that starts no background task keeps
            // its lock throughout.
            if (stepLock && SVOrganizingRunningTaskCount() > 0) {
                stepLock.reset();
                released = true;
            }
            // Both counts have to reach zero. A task that has ended may still have left work on
            // the main queue, such as the completion block that reports what was moved.
            return SVOrganizingRunningTaskCount() == 0 && NSRunLoop::main().standin_pendingCount() == 0;
        });
        // Retaken even when the wait failed, so the caller gets the state it had before. What
        // follows in run, above all the save, counts on holding the lock.
        if (released && !lockStep())
            return false;
        return settled;
    }

    // The step reads, decides and saves under the store's write lock, on what the store holds
    // once it has it: another writer (a background move's batch in another process) cannot put a
    // note into a folder between this step reading the folder's notes and saving its deletion.
    bool lockStep() {
        auto locked = stores.modern->lockForWriting();
        if (!locked)
            return false;
        stepLock.emplace(std::move(*locked));
        return true;
    }
    // Set from lockStep until the step's save is done. It is empty during a step that only reads,
    // so settle has nothing to release then.
    std::optional<SVStoreWriteLock> stepLock;

    // One user command: one undo group.
    template <class F> void command(F&& body) {
        // The erase at the end uses the depth with the new group on top. If a move was recorded at
        // depth 3 and undone, the next command also ends at depth 3 and that old entry goes. For
        // the same reason perform must record its own moves after this returns, not inside the
        // body.
        auto& undo = SVSharedUndoManager();
        undo.beginUndoGrouping();
        body();
        undo.endUndoGrouping();
        // A new group replaces the undone ones above it: their moves go with them.
        crossAccountMoves.erase(crossAccountMoves.lower_bound(undo.undoCount()), crossAccountMoves.end());
    }

    // The moves to another account (a copy made there, the original deleted) of each undo group,
    // by the undo stack's depth with the group on top: an undo of the group takes them back only
    // while each stands as the move left it and the copy is unedited (SVMoveUndoRefusal, as the
    // background undo and the activity tool ask), else it refuses whole, naming the note.
    struct CrossAccountMove {
        // The note that was moved, now marked for deletion in the account it came from.
        std::shared_ptr<SVNote> original;
        std::shared_ptr<SVNote> copy;
        // For a single note, the folder it was in before the move.
        std::shared_ptr<SVFolder> from;
        // Identifier of the folder the copy was in right after the move, empty if it had none.
        // SVMoveUndoRefusal gets it to compare with where the copy is now.
        std::string placed;
        // A note of a folder moved whole: `from` is the copy's folder, which the undo deletes
        // with the copy (the note's own folder went with the move).
        bool ofFolder = false;
    };
    // An undo leaves the entry in place, so after a redo the same depth finds the same moves
    // again. An entry is dropped only when a new command takes its depth.
    std::map<size_t, std::vector<CrossAccountMove>> crossAccountMoves;
    std::optional<std::string> whyTheUndoIsRefused() {
        // Looks only at the group that the next undo would take back. A group without an entry
        // made no move to another account that was recorded here, and nothing stands against its
        // undo on that account.
        auto moves = crossAccountMoves.find(SVSharedUndoManager().undoCount());
        if (moves == crossAccountMoves.end())
            return std::nullopt;
        // One note that cannot go back is reason enough to refuse, since the undo takes back the
        // group as a whole. The first reason found is the one reported.
        for (const auto& move : moves->second) {
            if (move.ofFolder && move.from->isMarkedForDeletionIncludingAncestors())
                return "the note " + quoted(VelloeHostEscapedText(move.original->title())) +
                       " stays where it is: the folder it was moved into was deleted since the move";
            if (auto refused =
                    SVMoveUndoRefusal(*move.original, move.copy.get(), move.from.get(), move.placed))
                return refused->reason;
        }
        return std::nullopt;
    }

    // Runs on the context's queue, called from run. An error returned from here makes run roll the
    // context back, so a branch may try its operation first and judge the outcome afterwards. The
    // object returned holds only what is particular to the action; run adds the tree and the rest.
    std::expected<json, std::string> perform(const VelloeOrganizeStep& step) {
        const auto& a = step.arguments;
        json result = json::object();
        auto& undo = SVSharedUndoManager();
        // There is nothing to do for `tree`: run puts the tree into the report of every step that
        // succeeds.
        if (step.action == "tree") {
        } else if (step.action == "undo" || step.action == "redo") {
            const bool undoing = step.action == "undo";
            if (undoing ? !undo.canUndo() : !undo.canRedo())
                return std::unexpected(std::string("nothing to ") + step.action);
            // Asked before the undo starts, so a refusal leaves the undo stack and the notes as
            // they were. Only an undo is checked this way, not a redo.
            if (auto refused = undoing ? whyTheUndoIsRefused() : std::nullopt)
                return std::unexpected(VelloeHostEscapedText(*refused) + "; nothing was undone");
            // Read before the undo or redo runs: afterwards the manager would name the next group
            // on the stack, not the one just handled.
            result["actionName"] = undoing ? undo.undoActionName() : undo.redoActionName();
            undoing ? undo.undo() : undo.redo();
        } else if (step.action == "rename-folder") {
            if (!NSIsValidUTF8(a[1]) || a[1].empty())
                return std::unexpected(std::string("a folder title must be text (UTF-8), not empty"));
            auto folder = resolveAs<SVFolder>(a[0], "folder");
            if (!folder)
                return std::unexpected(folder.error());
            command([&] { undoablySetTitle(*folder, a[1]); });
        } else if (step.action == "move-note") {
            auto note = resolveAs<SVNote>(a[0], "note");
            // When the note was not found, `folder` takes over the note's error, so the single
            // test below covers both lookups.
            auto folder = note ? resolveAs<SVFolder>(a[1], "folder") : std::unexpected(note.error());
            if (!folder)
                return std::unexpected(folder.error());
            std::shared_ptr<SVNote> moved;
            // Read before the move, because afterwards the note's folder can be another one, and
            // the undo check needs the place it came from.
            auto from = (*note)->folder();
            command([&] {
                moved = undoablyMoveNote(*note, *folder,
                                         SVCloudSyncingObjectMoveAction::initWithNote(*note, *folder, false));
            });
            // Within an account the same object comes back and nothing is recorded. A different
            // object, together with an original now marked for deletion, means that a copy was
            // made elsewhere, which the undo has to check for later edits.
            if (moved && moved != *note && (*note)->markedForDeletion()) {
                auto placed = moved->folder();
                crossAccountMoves[undo.undoCount()] = {
                    {*note, moved, from, placed ? placed->identifier() : std::string()}};
            }
            // The reasons are tried from the note to the destination, and the last is what remains
            // when neither is deleted. The error makes run roll back whatever the attempt changed.
            if (!moved) {
                const std::string why = (*note)->markedForDeletion() ? "it is deleted"
                                        : (*folder)->destinationRefusal() == SVDestinationRefusal::deleted
                                            ? deletedDestination(**folder)
                                            : "it could not be copied; it stays where it was";
                return std::unexpected("the note " + quoted(VelloeHostEscapedText((*note)->title())) +
                                       " was not moved (" + why + ")");
            }
            touch(moved);
            result["note"] = moved->identifier();
        } else if (step.action == "move-folder") {
            auto folder = resolveAs<SVFolder>(a[0], "folder");
            if (!folder)
                return std::unexpected(folder.error());
            // Uses resolve and not resolveAs, as the target may be a folder or an account and
            // resolveAs asks for one type. That is also why the target is touched by hand below.
            auto container = resolve(a[1], false);
            if (!container)
                return std::unexpected(container.error());
            auto target = std::dynamic_pointer_cast<SVCloudSyncingObject>(*container);
            if (!SVNoteContainerOf(target))
                return std::unexpected(quoted(VelloeHostEscapedText(a[1])) + " is not a folder or account");
            touch(target);
            std::shared_ptr<SVFolder> moved;
            command([&] { moved = undoablyMoveFolder(*folder, target); });
            // Null when the target is an account. The tests below use this to tell the two kinds
            // of destination apart.
            auto destination = std::dynamic_pointer_cast<SVFolder>(target);
            const std::string title = quoted(VelloeHostEscapedText((*folder)->localizedTitle()));
            // This test and those below come after the attempt and choose the message, the most
            // specific cause first. Each returns an error, so anything the attempt did is rolled
            // back.
            if (SVMoveDecision::isFixedFolder(**folder))
                return std::unexpected("the folder " + title +
                                       " was not moved: the account's trash, default and Scrapleaf folders "
                                       "stay where they are");
            if (destination && destination->isTrashFolder())
                return std::unexpected("the folder " + title +
                                       " was not moved: no folder goes into the trash");
            if (!moved &&
                ((destination && destination->destinationRefusal() == SVDestinationRefusal::deleted) ||
                 (!destination && !SVNoteContainerOf(target)->canMoveAddOrDeleteContents())))
                return std::unexpected(
                    "the folder " + title + " was not moved: " +
                    (destination ? deletedDestination(*destination) : std::string("the account is deleted")));
            if (!moved && SVMoveDecision::exceedsFolderDepthLimit({*folder}, destination.get()))
                return std::unexpected("the folder " + title +
                                       " was not moved: there it would nest folders " + "deeper than the " +
                                       std::to_string(folderDepthLimit()) + " levels the store allows");
            // The step is not saved: the copy made so far goes, the folder stays where it was.
            if (moved && moved != *folder && !(*folder)->markedForDeletion())
                return std::unexpected("the folder " + title +
                                       " was not moved: some of its notes could not be moved there, so the "
                                       "folder and all its notes stay where they were");
            // The last check compares the outcome with the request. For a folder as target the
            // parent must be that folder. For an account `destination` is null, so the moved
            // folder must have no parent and must belong to that very account.
            if (!moved || moved->parent() != destination ||
                (!destination && moved->account() != std::dynamic_pointer_cast<SVAccount>(target)))
                return std::unexpected("the folder " +
                                       quoted(VelloeHostEscapedText((*folder)->localizedTitle())) +
                                       " could not be moved there");
            touch(moved);
            result["folder"] = moved ? moved->identifier() : "";
            // A move to another account copied the folder with its notes and deleted the
            // originals: an undo in this run takes each back only while its copy stands as the
            // move left it, unedited.
            if (moved != *folder && (*folder)->markedForDeletion()) {
                // Each original's copy is the live note of the copied folders with its title and
                // creation date.
                std::vector<std::shared_ptr<SVNote>> originals, copies;
                // A std::function, because the lambda calls itself by name for each subfolder.
                // `deleted` picks the side: true gathers the originals, which the move marked for
                // deletion, and false the live copies.
                std::function<void(const std::shared_ptr<SVFolder>&, std::vector<std::shared_ptr<SVNote>>&,
                                   bool)>
                    notesBelow = [&](const std::shared_ptr<SVFolder>& at,
                                     std::vector<std::shared_ptr<SVNote>>& into, bool deleted) {
                        for (const auto& note : at->notes())
                            if (note->markedForDeletion() == deleted)
                                into.push_back(note);
                        for (const auto& child : at->children())
                            notesBelow(child, into, deleted);
                    };
                notesBelow(*folder, originals, true);
                notesBelow(moved, copies, false);
                // Pairs an original with its copy by content, as the two have different
                // identifiers. A note without a creation date gets -1e300, a number no real date
                // comes near, so two undated notes of the same title still match.
                auto key = [](const SVNote& note) {
                    const auto created = note.creationDate();
                    return std::make_pair(note.title(),
                                          created ? created->timeIntervalSinceReferenceDate : -1e300);
                };
                std::map<std::pair<std::string, double>, std::shared_ptr<SVNote>> copyOf;
                for (const auto& copy : copies)
                    copyOf.emplace(key(*copy), copy);
                std::vector<CrossAccountMove> copied;
                for (const auto& original : originals) {
                    auto found = copyOf.find(key(*original));
                    // Null when no copy matches or the copy is in no folder. Such a note is left
                    // out of the record, and the undo is then not checked for it.
                    auto placed = found != copyOf.end() ? found->second->folder() : nullptr;
                    if (placed)
                        copied.push_back({original, found->second, placed, placed->identifier(), true});
                }
                if (!copied.empty())
                    crossAccountMoves[undo.undoCount()] = std::move(copied);
            }
        } else if (step.action == "move-notes-bg") {
            return moveInBackground(a);
        } else if (step.action == "trash") {
            auto notes = resolveAll<SVNote>(a, "note");
            if (!notes)
                return std::unexpected(notes.error());
            command([&] { undoablyTrashOrDeleteNotes(*noteContext, *notes); });
        } else if (step.action == "delete-folder") {
            auto folder = resolveAs<SVFolder>(a[0], "folder");
            if (!folder)
                return std::unexpected(folder.error());
            command([&] { undoablyDeleteFolder(*noteContext, *folder, true, std::nullopt); });
            // The call's outcome is read from the folder itself: a folder that is still not marked
            // for deletion was refused, and the step fails.
            if (!(*folder)->markedForDeletion())
                return std::unexpected(
                    "the folder " + quoted(VelloeHostEscapedText((*folder)->localizedTitle())) +
                    " cannot be deleted (the account's trash, default and Scrapleaf folders "
                    "stay, as do folders inside a read-only share)");
        } else if (step.action == "duplicate" || step.action == "copy-notes") {
            const bool duplicate = step.action == "duplicate";
            std::shared_ptr<SVFolder> folder;
            if (!duplicate) {
                auto found = resolveAs<SVFolder>(a[0], "folder");
                if (!found)
                    return std::unexpected(found.error());
                folder = *found;
            }
            // For duplicate every argument is a note. For copy-notes the first one is the folder,
            // so `copy-notes F N1 N2` takes the notes from the second argument on.
            auto notes = resolveAll<SVNote>(
                std::vector<std::string>(a.begin() + (duplicate ? 0 : 1), a.end()), "note");
            if (!notes)
                return std::unexpected(notes.error());
            std::vector<std::shared_ptr<SVNote>> copies;
            command([&] {
                if (duplicate) {
                    // A single note goes through the call for one note, whose result is wrapped in
                    // a list so that the code below handles both cases alike. That list may hold a
                    // null.
                    copies = notes->size() == 1 ? std::vector{undoablyDuplicate(notes->front())}
                                                : undoablyDuplicateNotes(*notes);
                } else {
                    copies = undoablyCopyNotes(
                        *noteContext, std::vector<std::shared_ptr<NSObject>>(notes->begin(), notes->end()),
                        folder, std::nullopt);
                }
            });
            // Nulls stand for copies that were not made, and the count below relies on their being
            // gone: 3 notes with 1 null leave 2 copies, which reports `1 of the notes could not be
            // copied`. That error rolls the step back, so the other 2 are not kept either.
            std::erase(copies, nullptr);
            // Tested before the counts are compared, so that a deleted destination is named as the
            // cause and not just reported as a number of failed copies.
            if (folder && copies.empty() && !notes->empty() &&
                folder->destinationRefusal() == SVDestinationRefusal::deleted)
                return std::unexpected("the notes were not copied: " + deletedDestination(*folder));
            if (copies.size() != notes->size())
                return std::unexpected(std::to_string(notes->size() - copies.size()) +
                                       " of the notes could not be copied");
            json identifiers = json::array();
            for (auto& copy : copies) {
                touch(copy);
                identifiers.push_back(copy->identifier());
            }
            result["copies"] = identifiers;
        } else if (step.action == "reorder") {
            auto folder = resolveAs<SVFolder>(a[0], "folder");
            if (!folder)
                return std::unexpected(folder.error());
            NSUInteger index = 0;
            // Accepts a plain unsigned number and nothing else. `-1` fails to parse, a number too
            // large gives an error, and `3x` stops before the end of the word, which the second
            // half of the test catches.
            auto [end, error] = std::from_chars(a[1].data(), a[1].data() + a[1].size(), index);
            if (error != std::errc() || end != a[1].data() + a[1].size())
                return std::unexpected("the index " + quoted(VelloeHostEscapedText(a[1])) +
                                       " is not a number");
            // A folder without a parent is at the top of its account, so there its siblings are
            // ordered by the account.
            std::shared_ptr<SVCloudSyncingObject> container = (*folder)->parent();
            if (!container)
                container = (*folder)->account();
            command([&] { undoablyMoveSubFolder(SVNoteContainerOf(container), *folder, index); });
        } else if (step.action == "decide") {
            return decide(a);
        }
        return result;
    }

    std::expected<json, std::string> moveInBackground(const std::vector<std::string>& a) {
        std::vector<std::string> references;
        std::optional<int64_t> cancelAfter;
        // Starts at 1 because a[0] is the folder. The option may stand anywhere among the notes;
        // if it is given twice, the last one counts.
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i] == "--cancel-after") {
                int64_t count = -1;
                if (i + 1 >= a.size() ||
                    std::from_chars(a[i + 1].data(), a[i + 1].data() + a[i + 1].size(), count).ec !=
                        std::errc() ||
                    count < 0)
                    return std::unexpected(std::string("--cancel-after needs a number of notes"));
                cancelAfter = count;
                ++i;
            } else {
                references.push_back(a[i]);
            }
        }
        auto folder = resolveAs<SVFolder>(a[0], "folder");
        if (!folder)
            return std::unexpected(folder.error());
        auto notes = resolveAll<SVNote>(references, "note");
        if (!notes)
            return std::unexpected(notes.error());
        // The parser cannot catch this: `move-notes-bg F --cancel-after 3` has 3 arguments, which
        // meets the minimum of 2, yet names no note.
        if (notes->empty())
            return std::unexpected(std::string("no notes to move"));
        // Refused before anything starts, with the identifier of each note, so the message has the
        // same form as the one for a move that was only partly carried out.
        if ((*folder)->destinationRefusal() == SVDestinationRefusal::deleted) {
            std::string identifiers;
            for (auto& note : *notes)
                identifiers += " " + note->identifier();
            return std::unexpected("0 of " + std::to_string(notes->size()) + " notes moved; not moved (" +
                                   deletedDestination(**folder) + "):" + VelloeHostEscapedText(identifiers));
        }
        // The worker finds what the store holds.
        if (!sv_save(*context))
            return std::unexpected(std::string("the store could not be saved before the move"));
        // The completion block below fills these in by reference while settle runs the main queue.
        // `done` tells a completion that ran from one that never came.
        bool done = false;
        std::shared_ptr<NSError> failure;
        std::vector<std::shared_ptr<SVNote>> moved;
        SVObjectIDs notMoved;
        // Cancels once the count has reached N, and does nothing without the option.
        auto observer = [cancelAfter](NSProgress& progress) {
            if (cancelAfter && progress.completedUnitCount() >= *cancelAfter)
                progress.cancel();
        };
        // Zero cannot be left to the observer, which acts only when progress is reported and so
        // might come after a note has moved. The move is not started, and the step succeeds with,
        // say, `0 of 3`.
        if (cancelAfter && *cancelAfter == 0) {
            // Cancelled before the first note: nothing is moved.
            return json{{"moved", json::array()}, {"progress", "0 of " + std::to_string(notes->size())}};
        }
        auto controller = undoablyMoveNotes(
            *noteContext, *notes, *folder, std::nullopt, nullptr,
            [&](const std::vector<std::shared_ptr<SVNote>>& notes, const SVObjectIDs& notMovedIDs,
                const std::shared_ptr<NSError>& error) {
                moved = notes;
                notMoved = notMovedIDs;
                failure = error;
                done = true;
            },
            observer);
        // The move runs on another thread, so its outcome is known only after settle returns.
        // settle also lets the step's write lock go meanwhile, which the worker needs for its
        // batches.
        if (!settle() || !done)
            return std::unexpected(std::string("the move did not finish"));
        if (failure)
            return std::unexpected("the move could not be saved: " + failure->localizedDescription());
        // The step ends in an error although other notes did move; the message gives both numbers,
        // as in `8 of 10 notes moved`, and names those left behind.
        if (!notMoved.empty()) {
            // Deleted or moved away since they were named (by another process, or by an earlier
            // run of this move that was stopped), or not movable: the rest moved, these did not.
            std::string identifiers;
            for (auto& noteID : notMoved) {
                // A note removed in the meantime can no longer be fetched by its ID. The key of
                // the ID is printed then, so it is still accounted for.
                auto note = sv_existingObjectWithID<SVNote>(noteID, *context);
                identifiers += " " + (note ? note->identifier() : SVObjectIDKey(noteID));
            }
            return std::unexpected(
                std::to_string(moved.size()) + " of " + std::to_string(notes->size()) +
                " notes moved; not moved (deleted, in a deleted folder, or not copyable):" +
                VelloeHostEscapedText(identifiers));
        }
        json identifiers = json::array();
        // What arrived may be copies with identifiers of their own, so they are touched in
        // addition to the notes that were named.
        for (auto& note : moved) {
            touch(note);
            identifiers.push_back(note->identifier());
        }
        return json{{"moved", identifiers}, {"progress", controller->progressText()}};
    }

    // Why a step put nothing into the folder: it is deleted (by another program too, since the
    // step read the store under the write lock).
    static std::string deletedDestination(const SVFolder& folder) {
        return SVDestinationRefusalText(SVDestinationRefusal::deleted,
                                        quoted(VelloeHostEscapedText(folder.localizedTitle())));
    }

    // Reads its own small syntax: words after `--sources` are objects until `--to`, which takes
    // exactly one word. `--sources A B --to C` gives the sources A and B and the destination C,
    // and the two parts may come in either order. A word outside both is refused.
    std::expected<json, std::string> decide(const std::vector<std::string>& a) {
        std::vector<std::string> sources;
        std::string destination;
        bool readingSources = false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--sources") {
                readingSources = true;
            } else if (a[i] == "--to") {
                if (i + 1 >= a.size())
                    return std::unexpected(std::string("--to needs a destination"));
                destination = a[++i];
                readingSources = false;
            } else if (readingSources) {
                sources.push_back(a[i]);
            } else {
                return std::unexpected("unexpected \"" + VelloeHostEscapedText(a[i]) + "\"");
            }
        }
        // Still needed after the parser's minimum of 4 words: `--sources A B C` has 4 and no
        // destination.
        if (sources.empty() || destination.empty())
            return std::unexpected(std::string("usage: --do decide --sources OBJECT... --to DESTINATION"));
        SVMoveDecision::Objects objects;
        for (auto& reference : sources) {
            // Calls resolve directly, which allows notes, folders, accounts and objects of the
            // older store alike. It also touches nothing, so this step adds no activity to the
            // report.
            auto object = resolve(reference, true);
            if (!object)
                return std::unexpected(object.error());
            objects.push_back(*object);
        }
        auto target = resolve(destination, false);
        if (!target)
            return std::unexpected(target.error());
        auto decision = SVMoveDecision::make(objects, *target);
        // Stays null when the decision has no list of such objects, which the output keeps apart
        // from a list that is empty.
        json guilty = nullptr;
        if (decision->guiltyObjects()) {
            guilty = json::array();
            for (auto& object : *decision->guiltyObjects())
                guilty.push_back(describeObject(NSAny(object)));
        }
        return json{{"decision", decision->typeString()},
                    {"additionalStep", decision->additionalStep()},
                    {"guiltyObjects", guilty},
                    {"shouldMove", decision->shouldMove()},
                    {"shouldProceed", decision->shouldProceed()}};
    }

    // The order here is what keeps a step whole: lock, refresh, perform, wait for the work it
    // started, save, unlock, and only then build the report. Where perform or the save fails, the
    // context is rolled back and the error is returned in place of a report.
    std::expected<json, std::string> run(const VelloeOrganizeStep& step) {
        notifications.clear();
        touched.clear();
        // A step that only reads waits for no writer and keeps none waiting.
        (void)SVOrganizingTakeUndoRefusals();
        if (!VelloeOrganizeStepsOnlyRead({step}) && !lockStep())
            return std::unexpected(std::string("the store's write lock could not be taken"));
        // Lets the lock go on whichever return is taken. It refers to the optional and not to the
        // lock inside, so a lock that settle gave up and took again is released as well.
        struct Unlock {
            std::optional<SVStoreWriteLock>& lock;
            ~Unlock() { lock.reset(); }
        } unlock{stepLock};
        std::expected<json, std::string> result;
        context->performBlockAndWait([&] {
            // Has to come after the lock is taken: objects read earlier may be out of date, and
            // from here on no other writer can change what the step reads and decides on.
            context->refreshAllObjects();
            result = perform(step);
            // A refused step keeps nothing, not even what an operation already asked to save.
            if (!result)
                context->rollback();
        });
        if (!result)
            return result;
        // These two steps name no object, so `touched` would be empty and no activity would be
        // shown. Other steps add theirs to the session's list for a later undo to report on.
        if (step.action == "undo" || step.action == "redo")
            touched = sessionTouched;
        else
            sessionTouched.insert(sessionTouched.end(), touched.begin(), touched.end());
        if (!settle())
            return std::unexpected(std::string("the step's work did not finish"));
        // Carries the save's error out of the block; empty means that the save worked or that
        // there was nothing to save.
        std::string notSaved;
        context->performBlockAndWait([&] {
            // Nothing is pending after a step that only read, or when the operations already saved
            // their own work.
            if (!context->hasChanges())
                return;
            if (auto saved = context->save(); !saved) {
                // Changed by another process since it was read: nothing of this step is kept.
                notSaved = saved.error().localizedDescription();
                context->rollback();
            } else {
                SVTidyAfterLockedSave(*context);
            }
        });
        // Released before the report is built, as reading the tree and the activity needs no lock
        // and other writers need not wait for it.
        stepLock.reset();
        if (!notSaved.empty())
            return std::unexpected("the store could not be saved (" + notSaved +
                                   "); this step changed nothing");
        // An undo that left notes as they are (changed by someone since) names each of them: the
        // rest of it stands.
        if (auto refusals = SVOrganizingTakeUndoRefusals(); !refusals.empty()) {
            std::string said;
            for (const auto& refusal : refusals)
                said += (said.empty() ? "" : "; ") + VelloeHostEscapedText(refusal);
            return std::unexpected("not all of it was undone: " + said);
        }
        auto& undo = SVSharedUndoManager();
        json report = {{"action", step.action}, {"arguments", step.arguments}};
        // Left out for actions that have nothing of their own to tell, such as tree or
        // rename-folder; runText tests for the key.
        if (!result->empty())
            report["result"] = *result;
        context->performBlockAndWait([&] { report["tree"] = storeTree(*context); });
        // Read after the step, so these name what the next undo and the next redo would do, unlike
        // the `actionName` in the result of an undo.
        report["undo"] = undo.undoActionName();
        report["redo"] = undo.redoActionName();
        json posted = json::array();
        for (auto& [name, object] : notifications)
            posted.push_back({{"name", name}, {"object", object}});
        report["notifications"] = posted;
        report["activity"] = activityOfTouchedObjects();
        return report;
    }

    // Gives one entry for each shared object that keeps activity, however often it was touched.
    // The object is read on the context's queue, and the records are fetched afterwards, outside
    // that block.
    json activityOfTouchedObjects() {
        json activity = json::array();
        std::set<std::string> seen;
        VelloeActivityOutput output;
        output.json = true;
        for (auto& object : touched) {
            std::string identifier, title;
            bool shared = false;
            context->performBlockAndWait([&] {
                // Leaves the identifier empty, which the test below takes as a reason to skip the
                // object. This happens to objects that an earlier step made and that have since
                // gone from the context.
                if (object->isDeleted() || !object->managedObjectContext())
                    return;
                identifier = object->identifier();
                shared = object->isSharedViaSkyvault() && object->supportsActivityEvents();
                if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                    title = "note " + quoted(note->title());
                else if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
                    title = "folder " + quoted(folder->localizedTitle());
            });
            // The identifier goes into `seen` only when the first two tests let it through, so an
            // unshared object is passed over without being remembered.
            if (!shared || identifier.empty() || !seen.insert(identifier).second)
                continue;
            auto records = VelloeActivityRecords(stores, identifier, output);
            // Records that could not be read or parsed become a JSON null. runText shows this as
            // `no records`, so a failure here does not fail a step that has already been saved.
            json parsed = records ? json::parse(*records).value_or(json()) : json();
            activity.push_back({{"object", title}, {"identifier", identifier}, {"records", parsed}});
        }
        return activity;
    }
};

VelloeOrganizeSession::VelloeOrganizeSession() : _state(std::make_unique<State>()) {
}

// The observers' blocks use the State through a raw pointer, so they have to be removed while it
// still exists. It is freed only after this body has run.
VelloeOrganizeSession::~VelloeOrganizeSession() {
    if (!_state)
        return;
    for (auto& observer : _state->observers)
        NSNotificationCenter::defaultCenter()->removeObserver(observer);
}

std::expected<std::unique_ptr<VelloeOrganizeSession>, std::string>
VelloeOrganizeSession::open(const std::string& storeDirectory) {
    // Opens only a store that exists already, then hands it to the other overload, which does the
    // rest.
    auto stores = VelloeOpenStores(storeDirectory, VelloeStoreOpening::Existing);
    if (!stores)
        return std::unexpected(stores.error());
    return open(std::move(*stores));
}

std::expected<std::unique_ptr<VelloeOrganizeSession>, std::string>
VelloeOrganizeSession::open(VelloeStores stores) {
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = stores.directory;
    // The organizing operations work on the process's shared context.
    stores.modern.reset();
    SVNoteContext::startSharedContextWithOptions(SVNoteContextOptionNoCloudSync, configuration);
    auto shared = SVNoteContext::sharedContext();
    // Covers both a context that did not start and one that started but could not open its
    // database.
    if (!shared || shared->databaseOpenError())
        return std::unexpected(stores.directory + ": the note store cannot be opened");
    // The shared context belongs to the whole process, so one started earlier for another
    // directory may be what came back. Going on would run the steps on the wrong store.
    if (shared->storeDirectory() != stores.directory)
        return std::unexpected(std::string("another store is open in this process"));
    std::unique_ptr<VelloeOrganizeSession> session(new VelloeOrganizeSession());
    auto& state = *session->_state;
    // Moves the stores in first and then puts the shared context in the place of the one reset
    // above, so the write lock and the activity records are taken from the same context the steps
    // work on.
    state.stores = std::move(stores);
    state.stores.modern = shared;
    state.noteContext = shared;
    state.context = shared->managedObjectContext();
    // Points to the State and not to the session: handing the session's unique_ptr to the caller
    // leaves this address as it is.
    auto* recorder = &state;
    for (const auto& name : observedNotifications()) {
        state.observers.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
            name, NSAny(), nullptr, [recorder, name](const NSNotification& notification) {
                recorder->notifications.emplace_back(name, describeObject(notification.object));
            }));
    }
    return session;
}

// Gives the report in full, where runText shortens long lists and leaves out some identifiers.
std::expected<std::string, std::string> VelloeOrganizeSession::runJSON(const VelloeOrganizeStep& step) {
    auto report = _state->run(step);
    if (!report)
        return std::unexpected(report.error());
    return report->dump(2);
}

// Runs the step exactly as runJSON does and only words the report differently. Titles and
// arguments pass through VelloeHostEscapedText on their way out, so one that holds a line break
// cannot pass for a line of the report.
std::expected<std::string, std::string> VelloeOrganizeSession::runText(const VelloeOrganizeStep& step) {
    auto report = _state->run(step);
    if (!report)
        return std::unexpected(report.error());
    std::string out = "== " + step.action;
    // An argument with a space is put in quotes, so the heading shows where each one ends: `==
    // move-note "My note" Work`.
    for (auto& argument : step.arguments)
        out += " " +
               VelloeHostEscapedText(argument.find(' ') == std::string::npos ? argument : quoted(argument));
    out += "\n";
    if (report->contains("result")) {
        // Strings are printed bare, lists of up to 3 entries as JSON and longer ones as a number,
        // so 5 moved notes read `moved: 5 objects`.
        for (auto& [key, value] : (*report)["result"].items()) {
            // Lists of identifiers are counted here; --json gives them whole.
            std::string shown = value.isString() ? value.get<std::string>()
                                : value.isArray() && value.size() > 3
                                    ? std::to_string(value.size()) + " objects"
                                    : value.dump();
            out += key + ": " + VelloeHostEscapedText(shown) + "\n";
        }
    }
    out += treeTextOf((*report)["tree"]);
    out += "Undo: " + VelloeHostEscapedText(quoted((*report)["undo"].get<std::string>())) +
           "  Redo: " + VelloeHostEscapedText(quoted((*report)["redo"].get<std::string>())) + "\n";
    out += "Notifications:";
    if ((*report)["notifications"].empty())
        out += " none";
    out += "\n";
    for (auto& posted : (*report)["notifications"]) {
        out += "  " + posted["name"].get<std::string>();
        // The description is empty for a notification without an object, and then the name stands
        // alone.
        if (!posted["object"].get<std::string>().empty())
            out += " " + VelloeHostEscapedText(posted["object"].get<std::string>());
        out += "\n";
    }
    for (auto& object : (*report)["activity"]) {
        out += "Activity of " + VelloeHostEscapedText(object["object"].get<std::string>()) + ":\n";
        const auto& records = object["records"];
        // Takes a null, left when the records could not be read, in the same way as an empty list.
        if (!records.isArray() || records.empty()) {
            out += "  no records\n";
            continue;
        }
        for (auto& record : records)
            out += "  " + VelloeHostEscapedText(record.dump(-1)) + "\n";
    }
    return out;
}

// Shows the tree without running a step: it takes no lock, does not refresh the context and leaves
// the notifications and touched objects of the last step alone.
std::string VelloeOrganizeSession::treeText() {
    std::string text;
    _state->context->performBlockAndWait([&] { text = treeTextOf(storeTree(*_state->context)); });
    return text;
}
