// velloe-editor: stands in for the host application's note editor. It opens a note of the store
// in the editor text view inside a window, runs scripted actions on it (typing, keys, selection,
// the pasteboard, drops, undo, printing) and prints what each changed; the note is saved through
// the store as the editor saves it when editing ends.
//
//   velloe-editor [--store DIR] [--size WxH] [--json] NOTE-ID --do ACTION [--do ACTION ...]
//
// Exit status: 0 every action ran and the note was saved (or nothing changed, and nothing was written), 1 an
// action failed, the note could not be opened or saved, or another program's save left out a table edit made
// here (a cell it replaced or whose column or row it deleted, a move it undid), 2 bad usage (checked before
// the note is touched).
#include "VelloeEditorSession.h"
#include "VelloeEditorTableActions.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSJSONValue.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

namespace {
constexpr const char* kProgram = "velloe-editor";

// Whether this user cannot write the store: its folder or its file refuse writing (their
// permissions, or a read-only mount). The editor saves what it edits, so it does not open one.
bool storeIsReadOnly(const std::filesystem::path& directory) {
    auto refusesWriting = [](const std::filesystem::path& path) {
        return ::access(path.c_str(), W_OK) != 0 && errno != ENOENT;
    };
    return refusesWriting(directory) || refusesWriting(directory / kSVModernStoreFilename);
}

int run(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    ziravazRegisterClasses();
    attachmentsRegisterClasses();

    VelloeHostCommandLine commandLine(
        kProgram, "Opens a note in the note editor and runs scripted editing actions on it.");
    auto& app = commandLine.app();
    std::string noteName;
    std::string sizeText = "600x800";
    std::vector<std::string> actions;
    app.addOption("NOTE", noteName, "The note, named as below")->required();
    app.addOption("--size", sizeText, "The editor's size in points, WxH (default 600x800)")->typeName("WxH");
    app.addOption("--do", actions, "An action to run (repeatable, in order)")->typeName("ACTION")->required();
    app.footer(VelloeEditorActionsHelp() +
               "\nA failed action (its line on stderr) ends the run with 1, as does another program's save "
               "that left out a table edit made here (a cell it replaced or whose column or row it deleted, "
               "a move it undid).\n" +
               kVelloeHostNamesHelp);
    if (auto status = commandLine.parse(argc, argv))
        return *status;

    NSSize size{};
    {
        unsigned width = 0, height = 0;
        char x = 0, extra = 0;
        if (std::sscanf(sizeText.c_str(), "%u%c%u%c", &width, &x, &height, &extra) != 3 || x != 'x' ||
            width == 0 || height == 0 || width > 20000 || height > 20000)
            return commandLine.usageError(fmt::format("--size takes WxH in points, not \"{}\"", sizeText));
        size = NSMakeSize(width, height);
    }
    for (const auto& action : actions) {
        if (auto checked = VelloeCheckEditorAction(action); !checked)
            return commandLine.usageError(checked.error());
    }
    if (!commandLine.requireExistingStore())
        return kVelloeHostExitFailed;
    if (storeIsReadOnly(commandLine.storeDirectory()))
        return commandLine.failure(
            fmt::format("{}: the note store is read-only here; velloe-editor saves what "
                        "it edits and cannot edit its notes",
                        commandLine.storeDirectory()));

    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = commandLine.storeDirectory();
    SVNoteContext::startSharedContextWithOptions(0, configuration);
    if (!SVNoteContext::sharedContext())
        return commandLine.failure("the note store cannot be opened");

    auto session = VelloeEditorSession::open(noteName, size);
    if (!session)
        return commandLine.failure(session.error());

    bool allOK = true;
    // The line of the action that failed: said on stderr, after the output.
    std::optional<std::string> failedLine;
    NSJSONValue steps = NSJSONValue::array();
    std::string text;
    if (const auto& notice = (*session)->notice(); !notice.empty())
        text += fmt::format("Note: {}\n", notice);
    for (const auto& action : actions) {
        auto result = (*session)->run(action);
        allOK = allOK && result.ok;
        if (!result.ok)
            failedLine =
                fmt::format("{}: {}", action, result.lines.empty() ? "failed" : result.lines.front());
        if (commandLine.json()) {
            NSJSONValue step = {{"action", action}, {"ok", result.ok}, {"lines", result.lines}};
            if (!result.jsonFields.empty()) {
                auto extra = NSJSONValue::parse(result.jsonFields).value_or(NSJSONValue());
                for (const auto& [key, value] : extra.items())
                    step[key] = value;
            }
            steps.push_back(std::move(step));
        } else {
            // Each field on its line: a line break in an action or a name is shown escaped.
            // A failed action's first line is its error, which goes to stderr.
            text += fmt::format("> {}\n", VelloeHostEscapedText(action));
            for (size_t index = result.ok ? 0 : 1; index < result.lines.size(); ++index)
                text += fmt::format("  {}\n", VelloeHostEscapedText(result.lines[index]));
        }
        if (!result.ok)
            break;
    }
    // Editing ends as the editor closes, before the note is saved; not after an action failed.
    const auto ended = allOK ? (*session)->endEditing() : std::vector<std::string>{};
    for (const auto& line : ended)
        text += fmt::format("{}\n", VelloeHostEscapedText(line));
    auto saved = (*session)->save();
    // What was edited here but left out by a merge with another program's save is not saved.
    const auto replaced = VelloeEditorReplacedTableEdits(**session);
    if (commandLine.json()) {
        NSJSONValue lost = NSJSONValue::array();
        for (const auto& line : replaced)
            lost.push_back(line);
        NSJSONValue output = {{"note", (*session)->note()->identifier()},
                              {"actions", steps},
                              {"saved", saved.has_value() && *saved},
                              {"replacedTableEdits", lost}};
        if (!saved && (*session)->storedPartOfThisSession())
            output["savedUpToLastPasteOrDrop"] = true;
        if (!(*session)->notice().empty())
            output["notice"] = (*session)->notice();
        if (!ended.empty())
            output["endedEditing"] = ended;
        VelloeHostPrintJSON(output, VelloeHostJSONKeys::sorted);
    } else {
        for (const auto& line : replaced)
            text += fmt::format("Not saved: {}\n", line);
        // A paste or a drop saved at once: what it brought is stored, what came after is not.
        text += !saved && (*session)->storedPartOfThisSession()
                    ? fmt::format("The note was saved as it was after the last paste or drop; the edits "
                                  "after it were not saved: {}\n",
                                  saved.error())
                : !saved ? fmt::format("The note was not saved: {}\n", saved.error())
                : !replaced.empty()
                    ? fmt::format("The note was saved without {} of its table edits.\n",
                                  replaced.size() == 1 ? std::string("one") : std::to_string(replaced.size()))
                : *saved ? "The note was saved.\n"
                         : "Nothing changed; the note was not written.\n";
        VelloeHostPrintText(text);
    }
    if (!saved)
        return commandLine.failure((*session)->storedPartOfThisSession()
                                       ? "the edits after the last paste or drop were not saved: " +
                                             saved.error()
                                       : saved.error());
    if (failedLine)
        return commandLine.failure(*failedLine);
    return allOK && replaced.empty() ? kVelloeHostExitSuccess : kVelloeHostExitFailed;
}
} // namespace

int main(int argc, char** argv) {
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
