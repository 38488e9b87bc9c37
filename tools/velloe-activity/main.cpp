// velloe-activity: reads and writes the activity records of a note store, as the host
// application's organizing and activity code would.
#include "VelloeActivityTool.h"
#include "VelloeStoreStores.h"
#include "foundation/NSClock.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVNoteContext.h"

// Turns one command line into one call on the note store and prints its answer. main registers the
// shared classes and then hands run to the host wrapper. run parses the arguments into local
// variables, checks the zone and the times, opens the stores for reading or writing, and passes
// them to the function of the chosen subcommand. Each function returns text or an error line, and
// only run prints it and picks the exit code.
void velloe_sharedRegisterClasses();

namespace {

constexpr const char* kProgram = "velloe-activity";

int run(int argc, char** argv) {
    VelloeHostCommandLine commandLine(kProgram,
                                      "Reads and records the activity of shared notes and folders.");
    auto& app = commandLine.app();
    // The options write into these locals during parse, so they hold nothing useful before it.
    // Subcommands share them: noteID serves move, edits, digest and mentions, while objectID
    // serves records, stream and feed.
    std::string now, zone, objectID, noteID, folderID, after;
    app.addOption("--now", now, "The current time (ISO 8601) for what is recorded")->typeName("ISO8601");
    app.addOption("--time-zone", zone, "The time zone dates are printed in (default UTC)")->typeName("ZONE");
    app.requireSubcommand(1);
    auto* records = app.addSubcommand("records", "Print each stored activity record of an object, decoded");
    records->addOption("NAME", objectID, "The note or folder")->required();
    auto* move = app.addSubcommand("move", "Move a note into a folder and record the move's activity");
    move->addOption("NOTE", noteID, "The note")->required();
    move->addOption("--to", folderID, "The folder")->typeName("FOLDER")->required();
    auto* undo = app.addSubcommand("undo", "Undo the last move: remove its records and move the note back");
    auto* edits = app.addSubcommand("edits", "Print the edit events of a shared note");
    edits->addOption("NOTE", noteID, "The note")->required();
    edits->addOption("--after", after, "Only edits strictly later than this time (ISO 8601)")
        ->typeName("ISO8601");
    auto* stream = app.addSubcommand("stream", "Print the activity stream of a note or folder");
    stream->addOption("NAME", objectID, "The note or folder")->required();
    auto* feed = app.addSubcommand("feed", "Show the live feed's streams for a burst of record changes");
    // Being required, the flag makes parsing refuse a feed call without it; its value is not
    // consulted further down.
    bool simulate = false;
    // With the defaults, 10 changes 0.005 seconds apart span 0.045 seconds of virtual time from
    // first to last.
    int changes = 10;
    double spacing = 0.005;
    feed->addOption("NAME", objectID, "The note or folder")->required();
    feed->addFlag("--simulate", simulate, "Run in virtual time (the only way the feed runs here)")
        ->required();
    feed->addOption("--changes", changes, "How many record changes (default 10)")
        ->typeName("N")
        ->within(1, 10000);
    feed->addOption("--spacing", spacing, "Seconds between changes (default 0.005)")
        ->typeName("SECONDS")
        ->within(0.0, 3600.0);
    auto* digest = app.addSubcommand("digest", "Print what is new in a shared note since its recent updates");
    digest->addOption("NOTE", noteID, "The note")->required();
    auto* mentions =
        app.addSubcommand("mentions", "Print the mentions of a note and the selection each leads to");
    mentions->addOption("NOTE", noteID, "The note")->required();
    app.footer(
        std::string("move remembers itself for undo in velloe-activity-undo.json in the store folder.\n") +
        kVelloeHostNamesHelp);
    // A value here means the run ends already, with that value as its exit code; no store has been
    // opened.
    if (auto status = commandLine.parse(argc, argv))
        return *status;

    VelloeActivityOutput output;
    output.json = commandLine.json();
    if (!zone.empty()) {
        auto found = NSTimeZone::timeZoneWithName(zone);
        if (!found)
            return commandLine.usageError("unknown time zone \"" + zone +
                                          "\" (an IANA name such as Europe/Zurich)");
        // The zone is set in two places: output carries it to the command functions, and the
        // default covers code that takes no zone. Without the option, output stays at UTC and the
        // default is left alone.
        output.timeZone = *found;
        NSTimeZone::setDefaultTimeZone(*found); // the days of stream sections
    }
    if (!now.empty()) {
        auto date = NSDate::fromISO8601(now);
        if (!date)
            return commandLine.usageError("--now is not an ISO 8601 time: \"" + now + "\"");
        // The shared clock is replaced before the stores are opened, so whatever reads it from
        // then on starts from the given time.
        NSClock::setShared(std::make_shared<NSManualClock>(date->timeIntervalSinceReferenceDate));
    }
    // Stays without a value when no time was given, which keeps "no limit asked for" apart from a
    // real date. Only edits receives it.
    std::optional<NSDate> afterDate;
    if (!after.empty()) {
        afterDate = NSDate::fromISO8601(after);
        if (!afterDate)
            return commandLine.usageError("--after is not an ISO 8601 time: \"" + after + "\"");
    }

    // Only a move and its undo write; every other command reads, so it works on a store this user
    // may only read and leaves the folder as it found it.
    auto stores =
        VelloeOpenToolStores(commandLine, *move || *undo ? VelloeStoreUse::writes : VelloeStoreUse::reads);
    if (!stores)
        return kVelloeHostExitFailed;

    // Starts as a success holding empty text. A new subcommand without a branch below would
    // therefore print nothing of use and still exit with success; one that writes must also join
    // the condition that opens the stores.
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
    // The text was already built as JSON or plain under this same flag, so the printer has to be
    // chosen by it too.
    if (output.json)
        VelloeHostPrintJSONText(*result);
    else
        VelloeHostPrintText(*result);
    return kVelloeHostExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    // Comes first so that the classes are registered before run opens any store.
    velloe_sharedRegisterClasses();
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
