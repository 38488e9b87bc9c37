#include "ShareHost.h"

#include "appkit/NSAlert.h"
#include "appkit/NSMenu.h"
#include "appkit/NSTouchBar.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSTextStorage.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSBundle.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSStringEncodingDetection.h"
#include "foundation/NSUserDefaults.h"
#include "host_kit/VelloeHostKit.h"
#include "imageio/ImageIO.h"
#include "share/SVSEMacMenuController.h"
#include "share/SVSEMacNoteTitleView.h"
#include "share/SVSEMacViewController.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_ui/share/SVUTType.h"
#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using json = NSJSONValue;

namespace {

// The options the sheet opens the store with (it writes share items).
constexpr uint64_t kShareHostContextOptions = 0x10232;

// Where a save would go, worded as the sheet's title words it. The title itself follows a
// highlighted search row as a preview, which the save does not use until the row is confirmed.
std::string ShareHostDestinationTitle(const SVSEMacViewController& controller) {
    // The sheet's title where it shows the selection (no row previewed), which it has worded. Its
    // account words the title only when it shows neither a note nor a folder.
    if (auto shown = controller.titleView();
        shown && shown->note() == controller.selectedNote() &&
        shown->folder() == controller.selectedFolder() &&
        (shown->note() || shown->folder() || shown->account() == controller.selectedAccount())) {
        auto button = shown->titlePopUpButton();
        return button ? button->titleOfSelectedItem() : std::string();
    }
    auto view = SVSEMacNoteTitleView::newNoteTitleView();
    if (!view)
        return std::string();
    view->setNote(controller.selectedNote(), controller.selectedFolder(), controller.selectedAccount());
    auto button = view->titlePopUpButton();
    return button ? button->titleOfSelectedItem() : std::string();
}

// Whether this process may write the store folder and its file: a folder on a read-only mount, or
// one this user may not change, is read, not written.
bool ShareHostMayWriteStore(const std::string& directory) {
    const std::string file = (std::filesystem::path(directory) / kSVModernStoreFilename).string();
    auto refused = [](const std::string& place) {
        return ::access(place.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM);
    };
    struct stat info {};
    return !(::stat(file.c_str(), &info) == 0 && refused(file)) && !refused(directory);
}

// A value read from the file an item names: a regular file, never longer than an attachment may
// be, refused in the words of the reading.
std::expected<NSData, std::string> ShareHostValueOfFile(const std::string& file) {
    auto data = NSDataWithContentsOfPlainFile(file, SVAttachmentFileReadingOptions());
    if (!data)
        return std::unexpected("cannot read " + file + ": " + NSFileErrorReason(data.error()));
    return std::move(*data);
}

// The one link a url=@FILE item's file holds: surrounding white space (a last line break) is
// not part of it, and a file of several links or lines is refused rather than joined.
std::expected<std::string, std::string> ShareHostLinkOfFile(const std::string& file) {
    auto data = ShareHostValueOfFile(file);
    if (!data)
        return std::unexpected(data.error());
    std::string text = data->toString();
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    text = first < last ? std::string(first, last) : std::string();
    if (text.empty())
        return std::unexpected("no link in " + file);
    if (std::any_of(text.begin(), text.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F || c == ' '; }))
        return std::unexpected("more than one link, or a link with spaces, in " + file +
                               ": a file holds one link");
    return text;
}

} // namespace

std::expected<std::shared_ptr<NSExtensionItem>, ShareHostItemRefusal>
ShareHostItemFromArgument(const std::string& argument) {
    // The argument's form is usage; a file it names that is not there or cannot be read is a
    // request that failed, as in every other program.
    const auto usage = [](std::string message) {
        return std::unexpected(ShareHostItemRefusal{std::move(message), kVelloeHostExitUsage});
    };
    const auto failed = [](std::string message) {
        return std::unexpected(ShareHostItemRefusal{std::move(message), kVelloeHostExitFailed});
    };
    auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        return usage("bad --item '" + argument + "': expected TYPE=VALUE or TYPE=@FILE");
    std::string type = argument.substr(0, equals);
    std::string value = argument.substr(equals + 1);
    std::optional<std::string> file;
    if (value.starts_with("@")) {
        file = value.substr(1);
        // Looked at as the reading will look at it (through a symbolic link); a file too large
        // for a note is the sheet's to refuse, with its alert.
        auto stamp = NSPlainFileStampAtPath(*file);
        const auto refused = stamp ? NSPlainFileRefusal::None : NSPlainFileRefusalOf(stamp.error());
        if (refused == NSPlainFileRefusal::Missing)
            return failed("no such file: " + *file);
        if (refused == NSPlainFileRefusal::Folder || refused == NSPlainFileRefusal::NotAFile)
            return failed("not a plain file: " + *file + " (" + NSFileErrorReason(stamp.error()) + ")");
        if (!stamp)
            return failed("cannot read " + *file + ": " + NSFileErrorReason(stamp.error()));
    }
    std::shared_ptr<NSItemProvider> provider;
    if (type == "file" || type == "image" || type == "pdf" || type == "movie") {
        if (!file)
            return usage("--item " + type + " needs @FILE");
        provider = NSItemProvider::providerWithContentsOfURL(NSURL::fileURLWithPath(*file));
    } else if (type == "picture") {
        // A picture handed over as an image object rather than a file, as an application gives
        // one with a link (the page's icon).
        if (!file)
            return usage("--item picture needs @FILE");
        auto data = ShareHostValueOfFile(*file);
        if (!data)
            return failed(data.error());
        auto image = NSImageFromData(*data);
        if (!image)
            return failed("not a picture that can be read: " + *file);
        provider = NSItemProvider::providerWithItem(NSAny(image), UTTypeImage.identifier());
    } else if (type == "url" || type == UTTypeURL.identifier()) {
        if (file) {
            auto link = ShareHostLinkOfFile(*file);
            if (!link)
                return failed(link.error());
            value = *link;
        }
        auto url = NSURL::URLWithString(value);
        if (!url || url->absoluteString().empty()) {
            if (file)
                return failed("not a URL in " + *file);
            return usage("not a URL: " + value);
        }
        provider =
            NSItemProvider::providerWithItem(NSAny(std::make_shared<NSURL>(*url)), UTTypeURL.identifier());
    } else {
        std::string identifier = type == "text"  ? UTTypePlainText.identifier()
                                 : type == "rtf" ? UTTypeRTF.identifier()
                                                 : type;
        if (identifier.find('.') == std::string::npos)
            return usage("unknown item type: " + type);
        const bool plainText = identifier == UTTypePlainText.identifier();
        if (file) {
            auto data = ShareHostValueOfFile(*file);
            if (!data)
                return failed(data.error());
            if (plainText)
                value = data->toString();
            else
                provider = NSItemProvider::providerWithItem(NSAny(*data), identifier);
        }
        if (!provider) {
            // What another application shares as text is a string, always well-formed: bytes of the
            // command line or of a file that are not UTF-8 are read in their likely encoding, as the
            // sheet reads text shared as bytes, rather than a text no one can read.
            if (plainText)
                value = NSStringFromBytesOfLikelyEncoding(value);
            provider = NSItemProvider::providerWithItem(NSAny(value), identifier);
        }
    }
    auto item = NSExtensionItem::make();
    item->setAttachments({provider});
    return item;
}

namespace {

std::string describe(const SVAddAttachmentsManagerAttachmentInfo& info) {
    if (auto attachment = info.attachment())
        return "link " + (attachment->URL() ? attachment->URL()->absoluteString() : std::string("?"));
    if (info.mediaURL())
        return "file " + info.mediaURL()->lastPathComponent() + " (" + info.mediaUTI().value_or("?") + ")";
    if (info.mediaData())
        return "data " + std::to_string(info.mediaData()->length()) + " bytes ." +
               info.mediaFilenameExtension().value_or("");
    if (info.image())
        return "image";
    if (info.hasAttributedContentText())
        return "text \"" + NSUTF8(info.attributedContentText()->string()) + "\"";
    if (info.metadata())
        return "metadata";
    return "empty";
}

// What names a shared item to the user: its title (a file's name), else what it is.
std::string notSavedName(const SVAddAttachmentsManagerAttachmentInfo& info) {
    if (info.title() && !info.title()->empty())
        return *info.title();
    if (info.mediaURL())
        return info.mediaURL()->lastPathComponent();
    return describe(info);
}

// The titles the user follows through the destination menu to a destination: new (a new note in
// the current account), note:ID|TITLE or folder:ID|TITLE. The second part is what the sheet must
// end up with, to tell a choice that did not take (a locked note, a folder closed to new notes).
struct MenuChoice {
    std::vector<NSMenuPathStep> path;
    std::function<bool(const SVSEMacViewController&)> took;
};

std::expected<MenuChoice, ShareHostItemRefusal> menuChoiceFor(const SVSEMacViewController& controller,
                                                              const std::string& destination) {
    const auto usage = [](std::string message) {
        return std::unexpected(ShareHostItemRefusal{std::move(message), kVelloeHostExitUsage});
    };
    // A destination the store does not hold is a request that failed, named as what was given.
    const auto notFound = [](std::string message) {
        return std::unexpected(ShareHostItemRefusal{std::move(message), kVelloeHostExitFailed});
    };
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    auto colon = destination.find(':');
    std::string kind = colon == std::string::npos ? destination : destination.substr(0, colon);
    std::string name = colon == std::string::npos ? std::string() : destination.substr(colon + 1);
    if (kind != "new" && kind != "note" && kind != "folder")
        return usage("bad --choose '" + destination + "': expected new, note:ID|TITLE or folder:ID|TITLE");
    if (kind != "new" && name.empty())
        return usage("bad --choose '" + destination + "': name the " + kind);
    return context->performAndWait([&]() -> std::expected<MenuChoice, ShareHostItemRefusal> {
        MenuChoice choice;
        // The store's folders, read in one fetch and held while they are searched: the context
        // keeps an object only while something holds it, and would read each folder on its own.
        auto folders = context->executeFetchRequest(NSFetchRequest(kSVFolderEntityName));
        const auto accounts = SVAccount::allActiveAccountsInContext(*context);
        auto accountStep = [&](const std::shared_ptr<SVAccount>& account) {
            if (accounts.size() != 1 && account)
                choice.path.push_back({sv_menuTruncatedString(account->localizedTitle()), {}});
        };
        if (kind == "new") {
            auto account = controller.selectedAccount();
            accountStep(account);
            choice.path.push_back({NSLocalizedString("New Note"), {}});
            choice.took = [account](const SVSEMacViewController& c) {
                return !c.selectedNote() && !c.selectedFolder() && c.selectedAccount() == account;
            };
        } else if (kind == "note") {
            // A plain identifier is looked for among notes only; the other names every program
            // takes (a search identifier, an application URL) through the one rule for them.
            const bool namedAsLink =
                name.starts_with("x-coredata:") || name.starts_with(kSVAppURLScheme + ":");
            auto note = namedAsLink
                            ? std::dynamic_pointer_cast<SVNote>(VelloeHostModernObjectNamed(*context, name))
                            : SVNote::noteWithIdentifier(name, *context);
            for (const auto& account : accounts)
                if (!note)
                    for (const auto& candidate : account->visibleNotes())
                        if (!note && candidate->title() == name)
                            note = candidate;
            if (!note || note->isDeletedOrInTrash()) {
                return notFound("no such note: " + name);
            }
            accountStep(note->account());
            // The account's menu lists its notes a page at a time: the user follows "More Notes"
            // to the page that holds the note.
            if (auto account = note->account()) {
                const auto order = SVSEMacMenuController::accountNoteSortDescriptors();
                std::optional<SVSEMacMenuController::PageCursor> after;
                for (;;) {
                    auto page =
                        SVSEMacMenuController::visibleNotePage(*account, order, after ? &*after : nullptr);
                    if (std::find(page.notes.begin(), page.notes.end(), note) != page.notes.end() ||
                        !page.more || !page.next)
                        break;
                    after = std::move(page.next);
                    choice.path.push_back({NSLocalizedString("More Notes"), {}});
                }
            }
            choice.path.push_back({sv_menuTruncatedString(note->title()), {}});
            choice.took = [note](const SVSEMacViewController& c) { return c.selectedNote() == note; };
        } else {
            // A folder of that identifier is among the folders just read: no second fetch for it.
            std::shared_ptr<SVFolder> folder;
            if (folders) {
                for (const auto& object : *folders) {
                    auto candidate = std::dynamic_pointer_cast<SVFolder>(object);
                    if (candidate && candidate->identifier() == name) {
                        folder = std::move(candidate);
                        break;
                    }
                }
            } else {
                folder = SVFolder::folderWithIdentifier(name, *context);
            }
            if (!folder && (name.starts_with("x-coredata:") || name.starts_with(kSVAppURLScheme + ":")))
                folder = std::dynamic_pointer_cast<SVFolder>(VelloeHostModernObjectNamed(*context, name));
            // A title two folders have is refused, naming both (the rule every program's paths
            // follow).
            if (!folder) {
                std::vector<std::shared_ptr<SVFolder>> titled;
                for (const auto& account : accounts)
                    for (const auto& candidate : account->visibleFolders())
                        if (!candidate->isTrashFolder())
                            titled.push_back(candidate);
                auto one = VelloeHostOneFolderTitled(titled, name, name);
                if (!one)
                    return notFound(one.error());
                folder = *one;
            }
            if (!folder || folder->isTrashFolder() || folder->isDeleted()) {
                return notFound("no such folder: " + name);
            }
            accountStep(folder->account());
            choice.path.push_back({NSLocalizedString("Folders"), {}});
            auto chain = folder->ancestorFolders();
            chain.insert(chain.begin(), folder);
            // Each folder is followed by what it opens onto, so that the second of two sibling
            // folders of one title is reached too.
            for (auto current = chain.rbegin(); current != chain.rend(); ++current)
                choice.path.push_back({(*current)->isScrapleafFolder()
                                           ? NSLocalizedString("Zipleafs")
                                           : sv_menuTruncatedString((*current)->localizedTitle()),
                                       SVSEMacMenuController::folderSubmenuTitle(**current)});
            choice.path.push_back({NSLocalizedString("New Note"), {}});
            choice.took = [folder](const SVSEMacViewController& c) {
                return c.selectedFolder() == folder && !c.selectedNote();
            };
        }
        return choice;
    });
}

// Lays the sheet out and lets pending work run, as the window system does before it shows it.
void settle(const std::shared_ptr<NSView>& root) {
    for (int pass = 0; pass < 4; ++pass) {
        root->layoutSubtreeIfNeeded();
        if (NSRunLoop::main().standin_runUntilIdle() == 0)
            return;
    }
}

int run(NSExtensionHostContext& host, const std::string& program) {
    VelloeHostCommandLine commandLine(program,
                                      "Shares items into a note of the store, as the share sheet does.");
    auto& app = commandLine.app();
    std::vector<std::string> items;
    bool pause = false;
    std::string searchText;
    std::vector<std::string> keys;
    std::string destination;
    std::string comment;
    std::string command;
    app.addOption("--item", items,
                  "a shared item: TYPE=VALUE or TYPE=@FILE (url, text, rtf, file, image, pdf, movie, "
                  "picture (an image object, as an application gives one with a link) or a type "
                  "identifier)")
        ->typeName("TYPE=VALUE|TYPE=@FILE");
    app.addOption(
           "--choose", destination,
           "destination, picked from the destination menu: new, note:NAME or folder:NAME (NAME: a name "
           "as below, or the title)")
        ->typeName("DEST");
    app.addOption("--comment", comment,
                  "text the user types below the shared items (or below the shared text when the sheet "
                  "shows text or images only)");
    app.addOption("--search", searchText, "text the user types into the sheet's search field");
    app.addOption("--key", keys, "keys then typed in the search field, in order: down, up, return or escape")
        ->typeName("KEY")
        ->oneOf({"down", "up", "return", "escape"});
    app.addFlag("--pause", pause,
                "after the sheet is shown, wait for a line on standard input before pressing Save or Cancel "
                "(another program may change the store meanwhile)");
    app.addOption("COMMAND", command, "save, cancel or show")->required()->oneOf({"save", "cancel", "show"});
    app.footer(
        std::string("A note or folder of --choose is named as below, or by its title. A share that "
                    "was cancelled (nothing saved) ends with 1, as a failed one does. The destination last "
                    "chosen is kept in the store folder's Preferences, or in $VELLOE_DEFAULTS_DIR.\n") +
        kVelloeHostNamesHelp);
    if (auto status = commandLine.parse(host.argc(), host.argv()))
        return *status;
    const bool asJSON = commandLine.json();
    // The application makes its store; a folder without one is a mistyped place, not a new store.
    // The sheet shows and saves modern notes only: the older store's file matters to a save alone,
    // which refuses a file there that is no store.
    if (!commandLine.requireExistingStore(command == "save"
                                              ? VelloeHostCommandLine::OlderStore::checked
                                              : VelloeHostCommandLine::OlderStore::onlyWhenRead))
        return kVelloeHostExitFailed;
    // The remembered destination lives in the defaults; keep them with the store unless the
    // environment names their folder.
    if (!std::getenv("VELLOE_DEFAULTS_DIR")) {
        NSUserDefaults::standin_setDefaultsDirectory(SVStoreLocation::storeDirectory() + "/Preferences");
        NSUserDefaults::resetStandardUserDefaults();
    }

    std::vector<std::shared_ptr<NSExtensionItem>> inputItems;
    for (const auto& argument : items) {
        auto item = ShareHostItemFromArgument(argument);
        if (!item)
            return item.error().status == kVelloeHostExitUsage ? commandLine.usageError(item.error().message)
                                                               : commandLine.failure(item.error().message);
        inputItems.push_back(*item);
    }
    // Showing or cancelling the sheet writes nothing, so a store this user may not write is read
    // as the widgets read it; only a save needs it writable, and is refused by the store if not.
    if (command != "save" && !ShareHostMayWriteStore(commandLine.storeDirectory())) {
        SVNoteContextConfiguration reading;
        reading.readOnly = true;
        SVNoteContext::startSharedContextWithOptions(kShareHostContextOptions, reading);
    }
    auto request = NSExtensionContext::make(inputItems);
    auto controller = host.principalObjectAs<SVSEMacViewController>();
    if (!controller)
        return commandLine.failure("the principal class " + host.info().principalClass +
                                   " is not the share sheet");
    controller->beginRequestWithExtensionContext(request);
    auto window = NSWindow::make(NSMakeRect(0, 0, 480, 360));
    window->setContentViewController(controller);
    window->makeKeyAndOrderFront(nullptr);
    auto root = controller->view();
    if (!root)
        return commandLine.failure("the share sheet has no view");
    // A store that could not be read shows as no account, or an empty menu: the cause is the answer.
    if (!commandLine.requireReadableStore())
        return kVelloeHostExitFailed;

    json out;
    if (controller->showingNoAccountView()) {
        settle(root);
        out["sheet"] = {{"noAccount", true}, {"dump", standin_NSViewTreeDump(root)}};
        controller->noAccountCancelButtonPressed();
        out["result"] = "cancelled";
        if (asJSON)
            VelloeHostPrintJSON(out, VelloeHostJSONKeys::sorted);
        else
            VelloeHostPrintText("Sheet (no account)\n" + standin_NSViewTreeDump(root) +
                                "Result: cancelled\n");
        return kVelloeHostExitFailed;
    }
    if (!VelloeHostRunMainQueueUntil([&] { return controller->hasAttachmentsArrived(); }))
        return commandLine.failure("the shared items did not arrive");

    if (!destination.empty()) {
        auto choice = menuChoiceFor(*controller, destination);
        if (!choice)
            return choice.error().status == kVelloeHostExitUsage
                       ? commandLine.usageError(choice.error().message)
                       : commandLine.failure(choice.error().message);
        NSMenu::standin_scriptPopUpSelectionPath(choice->path);
        if (auto titleView = controller->titleView())
            titleView->accessibilityPerformPress();
        if (!choice->took(*controller)) {
            // Another program may have moved or deleted the destination while the sheet was
            // open: the request failed then, it was not misused.
            auto now = menuChoiceFor(*controller, destination);
            if (!now || now->path != choice->path)
                return commandLine.failure("the destination " + destination +
                                           " changed while the sheet was open (another program moved or "
                                           "deleted it); nothing was shared");
            return commandLine.usageError("the destination menu does not offer " + destination);
        }
    }
    if (!comment.empty()) {
        auto bottom = controller->bottomTextView();
        auto target = controller->bottomTextViewCollapsed() ? controller->topTextView() : bottom;
        if (target) {
            auto storage = target->textStorage();
            std::u16string typed = NSUTF16(comment);
            if (target != bottom && storage && storage->length() > 0)
                typed = u"\n" + typed;
            target->setSelectedRange(NSRange{storage ? storage->length() : 0, 0});
            target->insertText(typed);
            target->adjustHeightConstraintIfNecessary();
        }
    }
    json searched;
    if (!searchText.empty()) {
        auto field = controller->searchField();
        auto search = controller->searchController();
        if (!field || !search)
            return commandLine.failure("the share sheet has no search field");
        window->makeFirstResponder(field);
        field->setStringValue(searchText);
        controller->searchStringChanged(field);
        search->waitUntilQueriesFinished();
        settle(root);
        for (const auto& key : keys) {
            if (key == "escape")
                controller->searchFieldDidEndSearching();
            else
                (void)controller->searchFieldDoCommandBySelector(key == "down" ? "moveDown:"
                                                                 : key == "up" ? "moveUp:"
                                                                               : "insertNewline:");
            // A confirmed row blinks before it is reported.
            auto floating = search->searchFieldFloatingViewController();
            (void)VelloeHostRunMainQueueUntil([&] { return !floating->didConfirmSelection(); }, 5);
            settle(root);
        }
        json rows = json::array();
        for (const auto& item : search->searchResults()) {
            std::string kind = item->isHeader() ? "header" : item->isFolder() ? "folder" : "note";
            json row = {{"kind", kind}, {"title", item->title()}};
            if (item->isDisabled())
                row["disabled"] = true;
            if (item->isChecked())
                row["checked"] = true;
            rows.push_back(row);
        }
        auto highlighted = search->highlightedItem();
        const NSRect panel = search->searchFieldFloatingViewController()->window()->frame();
        searched = {{"text", searchText},
                    {"panel", {panel.origin.x, panel.origin.y, panel.size.width, panel.size.height}},
                    {"rows", rows},
                    {"shown", controller->isShowingSearchResults()},
                    {"highlighted", highlighted ? highlighted->title() : std::string()}};
    }
    settle(root);

    json extracted = json::array();
    for (const auto& info : controller->attachments())
        extracted.push_back(describe(*info));
    out["extracted"] = extracted;
    out["sheet"] = {
        {"destination", ShareHostDestinationTitle(*controller)},
        {"layout", controller->layoutType()},
        {"textBefore", controller->textBefore() ? NSUTF8(controller->textBefore()->string()) : ""},
        {"textAfter", controller->textAfter() ? NSUTF8(controller->textAfter()->string()) : ""},
        {"saveEnabled", controller->saveButton() && controller->saveButton()->isEnabled()}};
    if (command == "show") {
        out["sheet"]["dump"] = standin_NSViewTreeDump(root);
        // The Touch Bar: the buttons of its centred group, as the bar shows them.
        json bar = json::array();
        for (const auto& item : controller->touchBar()->items())
            if (auto group = std::dynamic_pointer_cast<NSGroupTouchBarItem>(item))
                for (const auto& inner : group->groupTouchBar()->items())
                    if (auto button = std::dynamic_pointer_cast<NSButton>(inner->view()))
                        bar.push_back({{"title", button->title()}, {"enabled", button->isEnabled()}});
        out["touchBar"] = bar;
    }
    if (!searched.isNull())
        out["search"] = searched;

    if (pause && command != "show") {
        std::cerr << "Sheet shown; press Return to " << command << "." << std::endl;
        std::string line;
        std::getline(std::cin, line);
    }
    size_t alertsBefore = NSAlert::standin_shownAlerts().size();
    int status = kVelloeHostExitSuccess;
    if (command == "show") {
        out["result"] = "shown";
    } else if (command == "cancel") {
        controller->cancelButton()->performClick(nullptr);
        out["result"] = "cancelled";
        status = kVelloeHostExitFailed;
    } else {
        controller->saveButton()->performClick(nullptr);
        // The save completes the request, or is refused and the sheet stays open for another
        // choice (Save enabled again once the alert is dismissed).
        // (A save that never answers is given up on like a refused one.)
        (void)VelloeHostRunMainQueueUntil([&] {
            return (request->isFinished() && request->completionHandlerHasReturned()) ||
                   (!request->isFinished() && controller->saveButton()->isEnabled());
        });
        // What this run's save wrote, whether or not the request then completed: a save that
        // wrote some of the items keeps them, and the sheet stays open for the rest.
        const auto saved = SVSharingExtensionAttachmentsManager::sharedManager()->lastSaveResult();
        const bool wroteSome = saved.note && !saved.error && saved.writtenCount() > 0;
        if (!request->isFinished())
            controller->cancelButton()->performClick(nullptr); // the user gives up
        const bool completed = request->state() == NSExtensionContext::State::Completed;
        // What is said is what the store holds: the note this run wrote, read back from the file
        // (not the note the preferences remember, which another share may have changed
        // meanwhile). A request the count or length alert ended completes, yet stored nothing.
        bool stored = false;
        if (wroteSome && !saved.note->objectID()->isTemporaryID()) {
            auto noteContext = SVNoteContext::sharedContext();
            auto context = noteContext->managedObjectContext();
            std::string identifier;
            context->performBlockAndWait([&] { identifier = saved.note->identifier(); });
            // Asked of the file through a context of its own, which holds no unsaved change.
            auto fresh = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
            fresh->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
            fresh->performBlockAndWait([&] {
                NSFetchRequest request(kSVNoteEntityName);
                request.setPredicate(
                    NSPredicate::keyPathEquals(SVNoteStoreKey::identifier, NSAny(identifier)));
                auto count = fresh->countForFetchRequest(request);
                stored = count && *count > 0;
            });
            if (stored)
                context->performBlockAndWait([&] {
                    std::shared_ptr<SVNote> note;
                    if (auto found = context->existingObjectWithID(saved.note->objectID()))
                        note = std::dynamic_pointer_cast<SVNote>(*found);
                    if (note)
                        out["note"] = {{"identifier", note->identifier()},
                                       {"title", note->title()},
                                       {"content", note->plainText()},
                                       {"attachments", note->visibleTopLevelAttachments().size()}};
                });
        }
        // An item left out is left out whichever destination it was meant for: a save into an
        // existing note that completes without it is partly saved too.
        const bool partly = stored && (!completed || !saved.notSaved.empty());
        out["result"] = !stored  ? (completed ? "not saved" : "cancelled")
                        : partly ? "partly saved"
                                 : "completed";
        status = stored && completed && !partly ? kVelloeHostExitSuccess : kVelloeHostExitFailed;
        if (partly)
            out["notSaved"] =
                std::max(saved.notSaved.size(), saved.failed.size() + saved.skippedForSize.size());
        json leftOut = json::array();
        // (A save the store refused wrote nothing: its error is the answer, not the items.)
        for (const auto& item : saved.error ? decltype(saved.notSaved){} : saved.notSaved)
            leftOut.push_back({{"item", notSavedName(*item.info)}, {"reason", item.reason}});
        if (!leftOut.empty())
            out["leftOut"] = leftOut;
    }
    // A store that could not be read makes an empty menu or a lost save look like a choice.
    if (!commandLine.requireReadableStore())
        return kVelloeHostExitFailed;
    json alerts = json::array();
    const auto& shown = NSAlert::standin_shownAlerts();
    for (size_t index = alertsBefore; index < shown.size(); ++index)
        alerts.push_back(
            {{"message", shown[index].messageText}, {"informative", shown[index].informativeText}});
    out["alerts"] = alerts;

    if (asJSON)
        VelloeHostPrintJSON(out, VelloeHostJSONKeys::sorted);
    else
        VelloeHostPrintText(ShareHostFormatText(out));
    // A save that did not complete says why on stderr too, as every failed request does.
    if (command == "save" && status != kVelloeHostExitSuccess) {
        std::string why;
        if (out.contains("leftOut")) {
            // Each item left out, by name, and why.
            for (const auto& item : out["leftOut"])
                why += (why.empty() ? "" : "; ") + VelloeHostEscapedText(item["item"].get<std::string>()) +
                       " (" + item["reason"].get<std::string>() + ")";
        } else {
            why = alerts.empty() ? std::string("the save did not complete")
                                 : alerts.back()["message"].get<std::string>();
            if (!alerts.empty() && !alerts.back()["informative"].get<std::string>().empty())
                why += " " + alerts.back()["informative"].get<std::string>();
        }
        (void)commandLine.failure(out["result"] == "partly saved"
                                      ? "some of the shared items were saved, the rest not: " + why
                                      : "the shared items were not saved: " + why);
    }
    return status;
}

} // namespace

std::string ShareHostFormatText(const json& out) {
    // A shared text's line breaks are escaped, so that it cannot pass for the sheet's own lines.
    auto value = [](const json& text) { return VelloeHostEscapedText(text.get<std::string>()); };
    std::string text = "Sheet\n  destination: " + value(out["sheet"]["destination"]) + "\n";
    text += "  text before: " + value(out["sheet"]["textBefore"]) + "\n";
    text += "  text after: " + value(out["sheet"]["textAfter"]) + "\n";
    if (out["sheet"].contains("dump"))
        text += out["sheet"]["dump"].get<std::string>();
    if (out.contains("touchBar")) {
        text += "Touch Bar:";
        for (const auto& button : out["touchBar"])
            text +=
                " [" + value(button["title"]) + (button["enabled"].get<bool>() ? "" : " (disabled)") + "]";
        text += "\n";
    }
    if (out.contains("search")) {
        const auto& search = out["search"];
        text += "Search \"" + value(search["text"]) + "\" (" +
                (search["shown"].get<bool>() ? "shown" : "hidden") + ", panel " + search["panel"].dump() +
                ")\n";
        for (const auto& row : search["rows"]) {
            const bool header = row["kind"] == "header";
            text += std::string(header ? "  " : "    ") +
                    (header ? "" : row["kind"].get<std::string>() + " ") + value(row["title"]) +
                    (row.contains("disabled") ? " (cannot take items)" : "") +
                    (row.contains("checked") ? " (destination)" : "") + "\n";
        }
        text += "  highlighted: " + value(search["highlighted"]) + "\n";
    }
    text += "Extracted (" + std::to_string(out["extracted"].size()) + ")\n";
    for (const auto& line : out["extracted"])
        text += "  - " + value(line) + "\n";
    for (const auto& alert : out["alerts"]) {
        text += "Alert: " + value(alert["message"]);
        if (!alert["informative"].get<std::string>().empty())
            text += " " + value(alert["informative"]);
        text += "\n";
    }
    text += "Result: " + out["result"].get<std::string>() + "\n";
    if (out.contains("notSaved"))
        text += "Not saved: " + std::to_string(out["notSaved"].get<size_t>()) + " of the shared items\n";
    if (out.contains("leftOut"))
        for (const auto& item : out["leftOut"])
            text += "  left out: " + value(item["item"]) + " (" + value(item["reason"]) + ")\n";
    if (out.contains("note")) {
        text += "Note " + value(out["note"]["identifier"]) + " (" +
                std::to_string(out["note"]["attachments"].get<size_t>()) + " attachments)\n" +
                out["note"]["content"].get<std::string>() + "\n";
    }
    return text;
}

int VelloeShareHostMain(NSExtensionHostContext& host) {
    const std::string program = host.programName().empty() ? "velloe-share" : host.programName();
    return VelloeHostRun(program, [&] { return run(host, program); });
}
