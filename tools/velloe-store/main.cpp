// velloe-store: stands in for the host application around the note store. It makes a store
// folder, loads a readable fixture into it, lists every object with the identifier system search
// holds for it and its application URL, and shows one object.
//
//   velloe-store [--store DIR] init
//   velloe-store [--store DIR] load FIXTURE.json
//   velloe-store [--store DIR] [--json] list
//   velloe-store [--store DIR] [--json] show ID
//   velloe-store [--store DIR] show ID --archive-record | --round-trip
//
// Exit status (the host kit's): 0 success, 1 a failed command (no store to read, a damaged store,
// a bad fixture), 2 bad usage.
#include "VelloeStoreArchive.h"
#include "VelloeStoreFixture.h"
#include "VelloeStoreListing.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fmt/format.h>
#include <iostream>

namespace {

const char* const kProgram = "velloe-store";

std::string plural(size_t count, const char* one, const char* many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Readable or JSON output of list and show.
void print(const std::string& output, bool json) {
    if (json) {
        VelloeHostPrintJSONText(output);
    } else {
        VelloeHostPrintText(output);
    }
}

int run(int argc, char** argv) {
    VelloeHostCommandLine commandLine(kProgram, "Makes, fills and lists a Velloe note store.");
    auto& app = commandLine.app();
    app.requireSubcommand(1);

    auto* init = app.addSubcommand(
        "init", "Make the store folder, the note store with its local account and the HTML note store");
    std::string fixturePath;
    auto* load = app.addSubcommand("load", "Load a fixture into the store (all of it or nothing)");
    load->addOption("FIXTURE", fixturePath, "The fixture file (JSON)")->required();
    auto* list = app.addSubcommand(
        "list", "List every object with its identifier, search identifier and application URL");
    std::string objectName;
    auto* show = app.addSubcommand("show", "Show one object");
    show->addOption("NAME", objectName, "The object: its identifier, search identifier or application URL")
        ->required();
    bool archiveRecord = false;
    bool roundTrip = false;
    auto* archiveFlag = show->addFlag(
        "--archive-record", archiveRecord,
        "Print the archive record of a note, folder, account or attachment as it would be written");
    show->addFlag("--round-trip", roundTrip,
                  "Apply the archive record to a new in-memory object of its kind and print the differences")
        ->excludes(archiveFlag);
    app.footer(kVelloeHostNamesHelp);

    if (auto status = commandLine.parse(argc, argv))
        return *status;
    const std::string directory = commandLine.storeDirectory();

    // init and load write into a store that is there: a file in its place that is none (empty,
    // other bytes, another program's database) is refused as it was found, before a writer makes a
    // store of it or leaves its lock beside it.
    auto refuseWhatIsNoStore = [&]() -> std::optional<int> {
        std::error_code error;
        const std::filesystem::path folder(directory);
        const bool modern = std::filesystem::exists(folder / kSVModernStoreFilename, error);
        if (!modern && !std::filesystem::exists(folder / kNFStoreFilename, error))
            return std::nullopt;
        if (!commandLine.requireExistingStore())
            return kVelloeHostExitFailed;
        if (!modern)
            return std::nullopt;
        // Opened as a reader (which changes nothing) as far as its identifier: enough to tell a
        // store of ours, without reading every object of a large one.
        auto reading = VelloeOpenStores(directory, VelloeStoreOpening::Read);
        if (!reading)
            return commandLine.failure(reading.error());
        if (auto coordinator = reading->modern->persistentStoreCoordinator())
            for (const auto& store : coordinator->persistentStores())
                (void)store->identifier();
        if (auto unread = VelloeStoresReadFailure(*reading))
            return commandLine.failure(*unread);
        return std::nullopt;
    };

    if (*init) {
        if (auto refused = refuseWhatIsNoStore())
            return *refused;
        // Under the folder's lock from the first look: a load that fails at the same time cleans up
        // only what it made, never the store this init is making.
        auto madeByInit = VelloeFolderEntries::take(directory);
        if (!madeByInit)
            return commandLine.failure(madeByInit.error());
        auto stores = VelloeOpenStores(directory, VelloeStoreOpening::CreateWithHTML);
        if (!stores) {
            madeByInit->removeNewEntries();
            return commandLine.failure(stores.error());
        }
        stores->modern->addOrDeleteLocalAccountIfNecessary();
        VelloeHostPrintText(fmt::format("The note store is ready in {}\n", stores->directory));
        return kVelloeHostExitSuccess;
    }

    if (*load) {
        // Check the whole fixture before the store is touched.
        auto fixture = VelloeReadFixtureFile(fixturePath);
        if (!fixture)
            return commandLine.failure(fixture.error().message);
        if (auto refused = refuseWhatIsNoStore())
            return *refused;
        // A load that fails leaves the folder as it found it: what the open made for it (a new
        // store, its lock and log, the folder itself) goes again.
        auto madeByLoad = VelloeFolderEntries::take(directory);
        if (!madeByLoad)
            return commandLine.failure(madeByLoad.error());
        auto stores = VelloeOpenStores(directory, VelloeOpeningForFixture(*fixture));
        if (!stores) {
            madeByLoad->removeNewEntries();
            return commandLine.failure(stores.error());
        }
        auto summary = VelloeLoadFixture(*fixture, *stores);
        if (!summary) {
            const std::string message = summary.error();
            stores = std::unexpected(std::string()); // the stores close before their files go
            madeByLoad->removeNewEntries();
            return commandLine.failure(message);
        }
        std::string out = fmt::format(
            "Loaded {}, {}, {} ({} locked), {} into {}\n", plural(summary->accounts, "account", "accounts"),
            plural(summary->folders, "folder", "folders"), plural(summary->notes, "note", "notes"),
            summary->lockedNotes, plural(summary->attachments, "attachment", "attachments"),
            stores->directory);
        if (!fixture->htmlAccounts.empty()) {
            out += fmt::format("Loaded {}, {}, {}, {} into the HTML note store\n",
                               plural(summary->htmlAccounts, "account", "accounts"),
                               plural(summary->htmlFolders, "folder", "folders"),
                               plural(summary->htmlNotes, "note", "notes"),
                               plural(summary->htmlAttachments, "attachment", "attachments"));
        }
        VelloeHostPrintText(out);
        return kVelloeHostExitSuccess;
    }

    // list and show only read: a folder without a store is an error, not a new store. A listing
    // reads both stores; show opens the older one only for a name the modern store does not hold.
    auto stores =
        VelloeOpenToolStores(commandLine, *list ? VelloeStoreUse::readsEverything : VelloeStoreUse::reads);
    if (!stores)
        return kVelloeHostExitFailed;
    if (*list) {
        if (auto readable = VelloeCheckStoresReadable(*stores); !readable)
            return commandLine.failure(readable.error());
        // Written as it is read, a folder at a time: the listing's memory does not grow with the store.
        const bool asJSON = commandLine.json();
        std::string pending;
        VelloeObjectListWriter writer(asJSON, [&](std::string_view text) {
            pending += text;
            if (pending.size() >= 64 * 1024) {
                print(pending, asJSON);
                pending.clear();
            }
        });
        auto listed = VelloeStreamObjects(*stores, [&](const VelloeListedObject& object) {
            writer.add(object);
            return std::cout.good();
        });
        if (!listed) {
            print(pending, asJSON);
            return commandLine.failure(listed.error());
        }
        writer.finish();
        print(pending, asJSON);
        return kVelloeHostExitSuccess;
    }
    if (*show && (archiveRecord || roundTrip)) {
        auto shown = VelloeShowArchiveRecord(
            *stores, objectName, roundTrip ? VelloeArchiveShow::RoundTrip : VelloeArchiveShow::Record);
        if (!shown)
            return commandLine.failure(shown.error());
        VelloeHostPrintText(*shown);
        return kVelloeHostExitSuccess;
    }
    if (*show) {
        auto shown = VelloeShowObject(*stores, objectName, commandLine.json());
        // A store that could not be read is named as such, not as one without the object asked for.
        if (auto unread = VelloeStoresReadFailure(*stores))
            return commandLine.failure(*unread);
        if (!shown)
            return commandLine.failure(shown.error());
        print(*shown, commandLine.json());
        return kVelloeHostExitSuccess;
    }
    return kVelloeHostExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
