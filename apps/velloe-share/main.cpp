// VelloeShare's host: builds the share request from the command line (items whose providers answer
// on background threads), shows the sheet, applies the destination the user would pick, presses
// Save or Cancel, and prints what was extracted, the alerts and the note that was written.
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUserDefaults.h"
#include "share/SVSEMacViewController.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_ui/share/SVUTType.h"
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace {

using json = nlohmann::json;

struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (NSRunLoop::main().runUntilIdle() == 0) std::this_thread::yield();
    }
    return true;
}

// TYPE=VALUE or TYPE=@FILE. TYPE: url, text, rtf, file, image, pdf, movie, or a type identifier.
std::shared_ptr<NSExtensionItem> itemFromArgument(const std::string& argument) {
    auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) throw Usage("bad --item '" + argument + "': expected TYPE=VALUE or TYPE=@FILE");
    std::string type = argument.substr(0, equals);
    std::string value = argument.substr(equals + 1);
    std::optional<std::string> file;
    if (value.starts_with("@")) {
        file = value.substr(1);
        if (!std::filesystem::is_regular_file(*file)) throw Usage("no such file: " + *file);
        file = std::filesystem::absolute(*file).string();
    }
    std::shared_ptr<NSItemProvider> provider;
    if (type == "file" || type == "image" || type == "pdf" || type == "movie") {
        if (!file) throw Usage("--item " + type + " needs @FILE");
        provider = NSItemProvider::providerWithContentsOfURL(NSURL::fileURLWithPath(*file));
    } else if (type == "url") {
        auto url = NSURL::URLWithString(file ? std::string() : value);
        if (!url || url->absoluteString().empty()) throw Usage("not a URL: " + value);
        provider = NSItemProvider::providerWithItem(NSAny(std::make_shared<NSURL>(*url)), UTTypeURL.identifier());
    } else {
        std::string identifier = type == "text" ? UTTypePlainText.identifier() : type == "rtf" ? UTTypeRTF.identifier() : type;
        if (identifier.find('.') == std::string::npos) throw Usage("unknown item type: " + type);
        if (file) {
            auto data = NSFileManager::defaultManager()->contentsAtPath(*file);
            if (!data) throw Usage("cannot read " + *file);
            provider = NSItemProvider::providerWithItem(NSAny(*data), identifier);
        } else {
            provider = NSItemProvider::providerWithItem(NSAny(value), identifier);
        }
    }
    auto item = NSExtensionItem::make();
    item->setAttachments({provider});
    return item;
}

std::string describe(const SVAddAttachmentsManagerAttachmentInfo& info) {
    if (auto attachment = info.attachment()) return "link " + (attachment->URL() ? attachment->URL()->absoluteString() : std::string("?"));
    if (info.mediaURL()) return "file " + info.mediaURL()->lastPathComponent() + " (" + info.mediaUTI().value_or("?") + ")";
    if (info.mediaData()) return "data " + std::to_string(info.mediaData()->length()) + " bytes ." + info.mediaFilenameExtension().value_or("");
    if (info.image()) return "image";
    if (info.hasAttributedContentText()) return "text \"" + NSUTF8(info.attributedContentText()->string()) + "\"";
    if (info.metadata()) return "metadata";
    return "empty";
}

void choose(SVSEMacViewController& controller, const std::string& destination) {
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    auto colon = destination.find(':');
    std::string kind = colon == std::string::npos ? destination : destination.substr(0, colon);
    std::string name = colon == std::string::npos ? std::string() : destination.substr(colon + 1);
    bool found = false;
    context->performBlockAndWait([&] {
        if (kind == "new") {
            controller.selectionChangedToNote(nullptr, nullptr, controller.selectedAccount());
            found = true;
        } else if (kind == "note") {
            auto note = SVNote::noteWithIdentifier(name, *context);
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context))
                for (const auto& candidate : account->visibleNotes())
                    if (!note && candidate->title() == name) note = candidate;
            if (note) controller.selectionChangedToNote(note, nullptr, nullptr);
            found = note != nullptr;
        } else if (kind == "folder") {
            auto folder = SVFolder::folderWithIdentifier(name, *context);
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context))
                for (const auto& candidate : account->visibleFolders())
                    if (!folder && candidate->localizedTitle() == name) folder = candidate;
            if (folder) controller.selectionChangedToNote(nullptr, folder, nullptr);
            found = folder != nullptr;
        } else {
            throw Usage("bad --choose '" + destination + "': expected new, note:ID|TITLE or folder:ID|TITLE");
        }
    });
    if (!found) throw Usage("no such destination: " + destination);
}

int run(NSExtensionHostContext& host) {
    CLI::App app{"VelloeShare: shares items into a note of the store"};
    std::string store;
    bool asJSON = false;
    std::vector<std::string> items;
    std::string destination;
    std::string comment;
    std::string command;
    app.add_option("--store", store, "store folder (default $VELLOE_STORE_DIR, else $XDG_DATA_HOME/velloe)");
    app.add_flag("--json", asJSON, "print JSON");
    app.add_option("--item", items, "a shared item: TYPE=VALUE or TYPE=@FILE (url, text, rtf, file, image, pdf, movie or a type identifier)");
    app.add_option("--choose", destination, "destination: new, note:ID|TITLE or folder:ID|TITLE");
    app.add_option("--comment", comment, "text typed after the shared items");
    app.add_option("command", command, "save, cancel or show")->required()->check(CLI::IsMember({"save", "cancel", "show"}));
    try {
        app.parse(host.argc(), host.argv());
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    if (!store.empty()) SVStoreLocation::setStoreDirectory(store);
    // The remembered destination lives in the defaults; keep them with the store unless the
    // environment names their folder.
    if (!std::getenv("VELLOE_DEFAULTS_DIR")) {
        NSUserDefaults::setDefaultsDirectory(SVStoreLocation::storeDirectory() + "/Preferences");
        NSUserDefaults::resetStandardUserDefaults();
    }

    json out;
    try {
        std::vector<std::shared_ptr<NSExtensionItem>> inputItems;
        for (const auto& argument : items) inputItems.push_back(itemFromArgument(argument));
        auto request = NSExtensionContext::make(inputItems);
        auto controller = SVSEMacViewController::make(request);
        controller->loadView();
        if (controller->showingNoAccountView()) {
            std::cerr << "velloe-share: the store has no account\n";
            controller->noAccountCancelButtonPressed();
            return 1;
        }
        controller->viewDidLoad();
        controller->viewWillAppear();
        if (!pumpUntil([&] { return controller->hasAttachmentsArrived(); })) {
            std::cerr << "velloe-share: the shared items did not arrive\n";
            return 1;
        }
        if (!destination.empty()) choose(*controller, destination);
        if (!comment.empty()) controller->setBottomText(NSAttributedString(comment));

        json extracted = json::array();
        for (const auto& info : controller->attachments()) extracted.push_back(describe(*info));
        out["extracted"] = extracted;
        out["sheet"] = {{"destination", controller->destinationTitle()},
                        {"layout", controller->layoutType()},
                        {"textBefore", controller->textBefore() ? NSUTF8(controller->textBefore()->string()) : ""},
                        {"textAfter", controller->textAfter() ? NSUTF8(controller->textAfter()->string()) : ""},
                        {"saveEnabled", controller->isSaveButtonEnabled()}};
        json alerts = json::array();
        int status = 0;
        if (command == "show") {
            out["result"] = "shown";
        } else if (command == "cancel") {
            controller->cancelButtonPressed();
            out["result"] = "cancelled";
            status = 1;
        } else {
            controller->saveButtonPressed();
            if (auto alert = controller->presentedAlert()) {
                alerts.push_back({{"message", alert->messageText}, {"informative", alert->informativeText.value_or("")}});
                controller->endAlert();
            }
            if (!request->isFinished()) {
                // The save was refused (the sheet stays open): the user gives up.
                controller->cancelButtonPressed();
            }
            pumpUntil([&] { return request->isFinished() && request->completionHandlerHasReturned(); });
            bool completed = request->state() == NSExtensionContext::State::Completed;
            out["result"] = completed ? "completed" : "cancelled";
            status = completed ? 0 : 1;
            if (completed && alerts.empty()) {
                auto identifier = NSUserDefaults::standardUserDefaults()->stringForKey(kSVSharingExtensionLastSavedNoteIdentifierKey);
                if (identifier) {
                    auto context = SVNoteContext::sharedContext()->managedObjectContext();
                    context->performBlockAndWait([&] {
                        if (auto note = SVNote::noteWithIdentifier(*identifier, *context)) {
                            out["note"] = {{"identifier", *identifier},
                                           {"title", note->title()},
                                           {"content", note->plainText()},
                                           {"attachments", note->visibleTopLevelAttachments().size()}};
                        }
                    });
                }
            }
        }
        out["alerts"] = alerts;
        if (asJSON) {
            std::cout << out.dump(2) << "\n";
        } else {
            std::cout << "Sheet\n  destination: " << out["sheet"]["destination"].get<std::string>() << "\n";
            std::cout << "  text before: " << out["sheet"]["textBefore"].get<std::string>() << "\n";
            std::cout << "  text after: " << out["sheet"]["textAfter"].get<std::string>() << "\n";
            std::cout << "Extracted (" << extracted.size() << ")\n";
            for (const auto& line : extracted) std::cout << "  - " << line.get<std::string>() << "\n";
            for (const auto& alert : alerts)
                std::cout << "Alert: " << alert["message"].get<std::string>() << " " << alert["informative"].get<std::string>() << "\n";
            std::cout << "Result: " << out["result"].get<std::string>() << "\n";
            if (out.contains("note")) {
                std::cout << "Note " << out["note"]["identifier"].get<std::string>() << " (" << out["note"]["attachments"].get<size_t>()
                          << " attachments)\n" << out["note"]["content"].get<std::string>() << "\n";
            }
        }
        return status;
    } catch (const Usage& error) {
        std::cerr << "velloe-share: " << error.what() << "\n";
        return 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    int status = NSExtensionMain(argc, argv, run);
    // The store is saved and the request finished: leave without tearing down the process-wide
    // store objects, whose order of destruction at exit is not defined.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
