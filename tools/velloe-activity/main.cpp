// velloe-activity: reads and writes the activity records of a note store, as the host
// application's organizing and activity code would.
#include "VelloeActivityTool.h"
#include "VelloeStoreStores.h"
#include "foundation/NSClock.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVNoteContext.h"
#include <CLI/CLI.hpp>

void velloe_sharedRegisterClasses();

namespace {

constexpr const char* kProgram = "velloe-activity";

int run(int argc, char** argv) {
    VelloeHostCommandLine commandLine(kProgram,
                                      "Reads and records the activity of shared notes and folders.");
    auto& app = commandLine.app();
    std::string now, zone, objectID, noteID, folderID, after;
    app.add_option("--now", now, "The current time (ISO 8601) for what is recorded");
    app.add_option("--time-zone", zone, "The time zone dates are printed in (default UTC)");
    app.require_subcommand(1);
    auto* records = app.add_subcommand("records", "Print each stored activity record of an object, decoded");
    records->add_option("OBJECT-ID", objectID, "The identifier of a note or folder")->required();
    auto* move = app.add_subcommand("move", "Move a note into a folder and record the move's activity");
    move->add_option("NOTE", noteID, "The identifier of the note")->required();
    move->add_option("--to", folderID, "The identifier of the folder")->required();
    auto* undo = app.add_subcommand("undo", "Undo the last move: remove its records and move the note back");
    auto* edits = app.add_subcommand("edits", "Print the edit events of a shared note");
    edits->add_option("NOTE", noteID, "The identifier of the note")->required();
    edits->add_option("--after", after, "Only edits strictly later than this time (ISO 8601)");
    auto* stream = app.add_subcommand("stream", "Print the activity stream of a note or folder");
    stream->add_option("NOTE-OR-FOLDER-ID", objectID, "The identifier of a note or folder")->required();
    auto* feed = app.add_subcommand("feed", "Show the live feed's streams for a burst of record changes");
    bool simulate = false;
    int changes = 10;
    double spacing = 0.005;
    feed->add_option("NOTE-OR-FOLDER-ID", objectID, "The identifier of a note or folder")->required();
    feed->add_flag("--simulate", simulate, "Run in virtual time (the only way the feed runs here)")->required();
    feed->add_option("--changes", changes, "How many record changes (default 10)")->check(CLI::Range(1, 10000));
    feed->add_option("--spacing", spacing, "Seconds between changes (default 0.005)")->check(CLI::Range(0.0, 3600.0));
    auto* digest = app.add_subcommand("digest", "Print what is new in a shared note since its recent updates");
    digest->add_option("NOTE-ID", noteID, "The identifier of the note")->required();
    auto* mentions = app.add_subcommand("mentions", "Print the mentions of a note and the selection each leads to");
    mentions->add_option("NOTE-ID", noteID, "The identifier of the note")->required();
    if (auto status = commandLine.parse(argc, argv))
        return *status;

    VelloeActivityOutput output;
    output.json = commandLine.json();
    if (!zone.empty()) {
        auto found = NSTimeZone::timeZoneWithName(zone);
        if (!found)
            return commandLine.usageError("unknown time zone \"" + zone + "\"");
        output.timeZone = *found;
        NSTimeZone::setDefaultTimeZone(*found); // the days of stream sections
    }
    if (!now.empty()) {
        auto date = NSDate::fromISO8601(now);
        if (!date)
            return commandLine.usageError("--now is not an ISO 8601 time: \"" + now + "\"");
        NSClock::setShared(std::make_shared<NSManualClock>(date->timeIntervalSinceReferenceDate));
    }
    std::optional<NSDate> afterDate;
    if (!after.empty()) {
        afterDate = NSDate::fromISO8601(after);
        if (!afterDate)
            return commandLine.usageError("--after is not an ISO 8601 time: \"" + after + "\"");
    }

    if (!commandLine.requireExistingStore())
        return kVelloeHostExitFailed;
    auto stores = VelloeOpenStores(commandLine.storeDirectory(), VelloeStoreOpening::Existing);
    if (!stores)
        return commandLine.failure(stores.error());

    std::expected<std::string, std::string> result;
    if (*records)
        result = VelloeActivityRecords(*stores, objectID, output);
    else if (*move)
        result = VelloeActivityMove(*stores, noteID, folderID, output);
    else if (*undo)
        result = VelloeActivityUndo(*stores, output);
    else if (*stream)
        result = VelloeActivityStream(*stores, objectID, output);
    else if (*feed)
        result = VelloeActivityFeedSimulation(*stores, objectID, changes, spacing, output);
    else if (*digest)
        result = VelloeActivityDigest(*stores, noteID, output);
    else if (*mentions)
        result = VelloeActivityMentions(*stores, noteID, output);
    else if (*edits)
        result = VelloeActivityEdits(*stores, noteID, afterDate, output);
    if (!result)
        return commandLine.failure(result.error());
    if (output.json)
        VelloeHostPrintJSONText(*result);
    else
        VelloeHostPrintText(*result);
    return kVelloeHostExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
