// velloe-store: stands in for the host application around the note store. It makes a store
// folder, loads a readable fixture into it, lists every object with the identifier system search
// holds for it and its application URL, and shows one object.
//
//   velloe-store [--store DIR] init
//   velloe-store [--store DIR] load FIXTURE.json
//   velloe-store [--store DIR] [--json] list
//   velloe-store [--store DIR] [--json] show ID
//
// Exit status: 0 success, 1 a failed command, 2 bad usage.
#include <cstdio>
#include <iostream>
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include "VelloeStoreFixture.h"
#include "VelloeStoreListing.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"

namespace {

int failure(const std::string& message) {
    std::cerr << "velloe-store: " << message << "\n";
    return 1;
}

std::string plural(size_t count, const char* one, const char* many) { return fmt::format("{} {}", count, count == 1 ? one : many); }

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();

    CLI::App app{"Makes, fills and lists a Velloe note store.", "velloe-store"};
    std::string storeDirectory;
    bool json = false;
    app.add_option("--store", storeDirectory, "The store folder (default: $VELLOE_STORE_DIR, else $XDG_DATA_HOME/velloe)");
    app.add_flag("--json", json, "Print list and show output as JSON");
    app.require_subcommand(1);

    auto* init = app.add_subcommand("init", "Make the store folder, the note store with its local account and the HTML note store");
    std::string fixturePath;
    auto* load = app.add_subcommand("load", "Load a fixture into the store (all of it or nothing)");
    load->add_option("FIXTURE", fixturePath, "The fixture file (JSON)")->required();
    auto* list = app.add_subcommand("list", "List every object with its search identifier and application URL");
    std::string objectName;
    auto* show = app.add_subcommand("show", "Show one object");
    show->add_option("ID", objectName, "A search identifier, an application URL or an object identifier")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "velloe-store: " << error.what() << "\nRun velloe-store --help for the commands.\n";
        return 2;
    }

    if (!storeDirectory.empty()) SVStoreLocation::setStoreDirectory(storeDirectory);
    std::string directory = SVStoreLocation::storeDirectory();

    if (*init) {
        auto stores = VelloeOpenStores(directory, VelloeStoreOpening::CreateWithHTML);
        if (!stores) return failure(stores.error());
        stores->modern->addOrDeleteLocalAccountIfNecessary();
        std::cout << "The note store is ready in " << stores->directory << "\n";
        return 0;
    }

    if (*load) {
        // Check the whole fixture before the store is touched.
        auto fixture = VelloeReadFixtureFile(fixturePath);
        if (!fixture) return failure(fixture.error().message);
        auto stores = VelloeOpenStores(directory, fixture->htmlAccounts.empty() ? VelloeStoreOpening::Create
                                                                                : VelloeStoreOpening::CreateWithHTML);
        if (!stores) return failure(stores.error());
        auto summary = VelloeLoadFixture(*fixture, *stores);
        if (!summary) return failure(summary.error());
        std::cout << fmt::format("Loaded {}, {}, {} ({} locked), {} into {}\n", plural(summary->accounts, "account", "accounts"),
                                 plural(summary->folders, "folder", "folders"), plural(summary->notes, "note", "notes"),
                                 summary->lockedNotes, plural(summary->attachments, "attachment", "attachments"),
                                 stores->directory);
        if (!fixture->htmlAccounts.empty()) {
            std::cout << fmt::format("Loaded {}, {}, {}, {} into the HTML note store\n",
                                     plural(summary->htmlAccounts, "account", "accounts"),
                                     plural(summary->htmlFolders, "folder", "folders"), plural(summary->htmlNotes, "note", "notes"),
                                     plural(summary->htmlAttachments, "attachment", "attachments"));
        }
        return 0;
    }

    auto stores = VelloeOpenStores(directory, VelloeStoreOpening::Existing);
    if (!stores) return failure(stores.error());
    if (*list) {
        std::cout << VelloeFormatObjectList(VelloeListObjects(*stores), json);
        return 0;
    }
    if (*show) {
        auto shown = VelloeShowObject(*stores, objectName, json);
        if (!shown) return failure(shown.error());
        std::cout << *shown;
        return 0;
    }
    return 2;
}
