#include "VelloeStoreArchive.h"
#include "archive/SVNoteArchive.h"
#include "foundation/NSJSONCoder.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <fmt/format.h>
#include <set>

namespace {
SVArchiveExporterConfiguration allOn() {
    SVArchiveExporterConfiguration configuration;
    configuration.exportsActivities = true;
    configuration.exportsAttributions = true;
    configuration.exportsViewDates = true;
    return configuration;
}

// Key by key: what the first record holds and the second does not, or holds otherwise.
std::string differences(const std::string& before, const std::string& after) {
    auto a = NSJSONParse(before);
    auto b = NSJSONParse(after);
    if (!a || !b || !a->is_object() || !b->is_object())
        return "the records cannot be compared\n";
    std::set<std::string> keys;
    for (const auto& [key, value] : a->items())
        keys.insert(key);
    for (const auto& [key, value] : b->items())
        keys.insert(key);
    std::string out;
    for (const auto& key : keys) {
        auto text = [&](const NSJSON& json) {
            return json.contains(key) ? json.at(key).dump() : std::string("(absent)");
        };
        std::string x = text(*a), y = text(*b);
        if (x == y)
            continue;
        out += fmt::format("{}: {} -> {}{}\n", key, x, y,
                           key == "identifier" ? " (a new note's identifier)" : "");
    }
    return out.empty() ? "no differences\n" : out;
}
} // namespace

std::expected<std::string, std::string>
VelloeShowArchiveRecord(VelloeStores& stores, const std::string& identifier, VelloeArchiveShow what) {
    auto context = stores.modern->managedObjectContext();
    return context->performAndWait([&]() -> std::expected<std::string, std::string> {
        auto note = SVNote::noteWithIdentifier(identifier, *context);
        if (!note)
            return std::unexpected(
                fmt::format("no note is named \"{}\" (archive records are shown for notes)", identifier));
        auto record = SVNoteArchiveModelFromNote(*note, allOn());
        auto written = SVArchiveEncode(record);
        if (!written)
            return std::unexpected("the record cannot be written: " + written.error().localizedDescription());
        if (what == VelloeArchiveShow::Record)
            return *written + "\n";

        // Read back as an importer reads it, and applied to a new note of an in-memory account.
        auto read = SVArchiveDecode<SVNoteArchiveModel>(*written);
        if (!read)
            return std::unexpected("the record cannot be read back: " + read.error().localizedDescription());
        SVNoteContextConfiguration memory;
        memory.inMemory = true;
        auto scratch = SVNoteContext::make(0, memory);
        auto scratchContext = scratch->managedObjectContext();
        return scratchContext->performAndWait([&]() -> std::expected<std::string, std::string> {
            scratch->addOrDeleteLocalAccountIfNecessary();
            auto account = SVAccount::localAccountInContext(*scratchContext);
            if (!account)
                return std::unexpected("the in-memory account cannot be made");
            auto copy = SVNoteForArchivedIdentifier(account);
            if (!copy)
                return std::unexpected("the in-memory note cannot be made");
            SVArchiveImporterConfiguration configuration;
            SVNoteArchiveModelApply(*read, *copy, configuration);
            SVNoteArchiveModelApplyContent(*read, *copy, configuration);
            auto again = SVArchiveEncode(SVNoteArchiveModelFromNote(*copy, allOn()));
            if (!again)
                return std::unexpected("the copy's record cannot be written: " +
                                       again.error().localizedDescription());
            return differences(*written, *again);
        });
    });
}
