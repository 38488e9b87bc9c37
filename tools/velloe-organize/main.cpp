// velloe-organize: runs organizing steps (moves, renames, trashing, copies, background moves,
// move decisions, undo and redo) against a note store, as the host application would.
#include "VelloeOrganizeTool.h"
#include "foundation/NSClock.h"
#include "host_kit/VelloeHostKit.h"
#include <string_view>

// Runs a script of organizing steps from the command line: program options are parsed first, the
// remaining words become steps, one session is opened over the stores, and the steps go through it
// in order until one fails. Text reports are printed as the run goes on, while JSON reports are
// gathered into one array. The classes are registered before anything else runs.
void velloe_sharedRegisterClasses();

namespace {

constexpr const char* kProgram = "velloe-organize";

int run(int argc, char** argv) {
    // Program options come first; the steps start at the first --do.
    int split = 1;
    // With --now T --do A x the loop stops at 3, so argv[1] and argv[2] are options and the rest
    // are step words; without --do it reaches argc and the list of words is empty.
    while (split < argc && std::string_view(argv[split]) != "--do")
        ++split;
    VelloeHostCommandLine commandLine(kProgram,
                                      "Moves, renames, trashes and copies notes and folders of a note "
                                      "store, with undo and redo.");
    commandLine.app().footer(VelloeOrganizeActionsHelp());
    std::string now;
    commandLine.app()
        .addOption("--now", now, "The current time (ISO 8601) for what is recorded")
        ->typeName("ISO8601");
    // Read from the words after the options (VelloeOrganizeParseSteps); declared so that the help
    // lists it among the options.
    std::vector<std::string> shownSteps;
    commandLine.app()
        .addOption("--do", shownSteps,
                   "A step: ACTION and its ARGS as words of their own (repeatable, in order)")
        ->typeName("ACTION [ARGS...]");
    // Passing split as the count keeps the step words out of the option parser; a returned status
    // ends the run here.
    if (auto status = commandLine.parse(split, argv))
        return *status;
    std::vector<std::string> words(argv + split, argv + argc);
    auto steps = VelloeOrganizeParseSteps(words);
    if (!steps)
        return commandLine.usageError(steps.error());
    if (!now.empty()) {
        auto date = NSDate::fromISO8601(now);
        if (!date)
            return commandLine.usageError("--now is not an ISO 8601 time: \"" + now + "\"");
        // Set before the stores are opened, so that opening them already runs under the given
        // time.
        NSClock::setShared(std::make_shared<NSManualClock>(date->timeIntervalSinceReferenceDate));
    }
    auto stores = VelloeOpenToolStores(
        commandLine, VelloeOrganizeStepsOnlyRead(*steps) ? VelloeStoreUse::reads : VelloeStoreUse::writes);
    if (!stores)
        return kVelloeHostExitFailed;
    auto session = VelloeOrganizeSession::open(std::move(*stores));
    if (!session)
        return commandLine.failure(session.error());
    std::string jsonSteps;
    for (size_t i = 0; i < steps->size(); ++i) {
        const auto& step = (*steps)[i];
        auto report = commandLine.json() ? (*session)->runJSON(step) : (*session)->runText(step);
        if (!report) {
            // Steps before the failing one have already run, so their reports are still printed as
            // a complete array; if the first step fails, no array is printed.
            if (commandLine.json() && !jsonSteps.empty())
                VelloeHostPrintJSONText("[" + jsonSteps + "]\n");
            return commandLine.failure("step " + std::to_string(i + 1) + " (" + step.action +
                                       "): " + report.error());
        }
        if (commandLine.json())
            jsonSteps += (jsonSteps.empty() ? "" : ",") + *report;
        else
            VelloeHostPrintText(*report);
    }
    if (commandLine.json())
        VelloeHostPrintJSONText("[" + jsonSteps + "]\n");
    return kVelloeHostExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
