// velloe-archive: archive packages of a note store, as the host application makes and reads them.
#include "VelloeArchiveTool.h"
#include "VelloeStoreStores.h"
#include "host_kit/VelloeHostKit.h"
#include <fmt/format.h>
#include <iostream>

void velloe_sharedRegisterClasses();

namespace {

constexpr const char* kProgram = "velloe-archive";

int run(int argc, char** argv) {
    VelloeHostCommandLine commandLine(kProgram, "Exports notes and folders into archive packages, lists and "
                                                "imports packages.");
    auto& app = commandLine.app();
    std::vector<std::string> identifiers;
    std::string package, into;
    std::optional<std::string> destination;
    app.requireSubcommand(1);
    auto* exportCommand =
        app.addSubcommand("export", "Export notes, folders, accounts or attachments into a new "
                                    "package and print its path and tree");
    exportCommand->addOption("NAME", identifiers, "The objects to export, each named as below")->required();
    exportCommand
        ->addOption("--to", destination,
                    "Put the package here: a path where nothing is, or a package to "
                    "replace (anything else there is refused and left as it is)")
        ->typeName("PATH");
    auto* listCommand = app.addSubcommand("list", "Print the reference tree of a package");
    listCommand->addOption("PACKAGE", package, "The package (a folder ending in .velloearchive)")->required();
    auto* importCommand =
        app.addSubcommand("import", "Import a package and print what was made and what failed");
    importCommand->addOption("PACKAGE", package, "The package (a folder ending in .velloearchive)")
        ->required();
    importCommand
        ->addOption("--into", into,
                    "The folder to import into, named as below (default: the default account)")
        ->typeName("FOLDER");
    app.footer(
        std::string("An export that had to leave out a table it could not read makes the package and "
                    "ends with 1; an import that left out any of the package's entries, named under "
                    "errors, keeps what it made and ends with 1. Without --to the package is made in "
                    "$XDG_CACHE_HOME/velloe/Archives/UUID/ (default ~/.cache/velloe); with --to nothing "
                    "is left there. VELLOE_SVInternalSettingsVestrelDemoModeEnabled=1 keeps identifiers, "
                    "relative dates and activity in what is exported and imported.\n") +
        kVelloeHostNamesHelp);
    if (auto status = commandLine.parse(argc, argv))
        return *status;
    // An empty name is no place: taken as the current folder, it would write or read there.
    if (destination && destination->empty())
        return commandLine.usageError("--to needs the path of the package to make");
    if ((*listCommand || *importCommand) && package.empty())
        return commandLine.usageError("PACKAGE needs the path of a package");

    // Each writes its answer as it goes.
    std::expected<void, std::string> result;
    bool incomplete = false;
    size_t leftOut = 0;
    if (*listCommand) {
        result = VelloeArchiveList(package, commandLine.json(), std::cout);
    } else {
        // An export only reads the store: a store this user may only read can still be exported.
        auto stores = VelloeOpenToolStores(commandLine,
                                           *exportCommand ? VelloeStoreUse::reads : VelloeStoreUse::writes);
        if (!stores)
            return kVelloeHostExitFailed;
        if (*exportCommand)
            result = VelloeArchiveExport(*stores, identifiers, destination, commandLine.json(), std::cout,
                                         &incomplete);
        else
            result = VelloeArchiveImport(*stores, package,
                                         into.empty() ? std::nullopt : std::optional<std::string>(into),
                                         commandLine.json(), std::cout, &leftOut);
    }
    if (!result)
        return commandLine.failure(result.error());
    // The package is made, but without something it was to carry: named under "errors".
    if (incomplete)
        return commandLine.failure("the package was made without what is named under errors");
    // The import made what it could; what it left out is named under "errors" in the answer, and
    // the line says the answer is not a whole import, so that a script cannot take it for one.
    if (leftOut)
        return commandLine.failure(fmt::format("{} of the package's entries {} left out of the import; "
                                               "{} named under errors",
                                               leftOut, leftOut == 1 ? "was" : "were",
                                               leftOut == 1 ? "it is" : "they are"));
    return kVelloeHostExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
