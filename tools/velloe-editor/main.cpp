// velloe-editor: stands in for the host application's note editor. It opens a note of the store
// in the editor text view inside a window, runs scripted actions on it (typing, keys, selection,
// the pasteboard, drops, undo, printing) and prints what each changed; the note is saved through
// the store as the editor saves it when editing ends.
//
//   velloe-editor [--store DIR] [--size WxH] [--json] NOTE-ID --do ACTION [--do ACTION ...]
//
// Exit status: 0 every action ran and the note was saved (or nothing changed, and nothing was written), 1 an
// action failed or the note could not be opened or saved, 2 bad usage (checked before the note is touched).
#include "VelloeEditorSession.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "foundation/NSJSONValue.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <fmt/format.h>

namespace {
constexpr const char* kProgram = "velloe-editor";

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
    app.addOption("NOTE-ID", noteName,
                  "The note: its identifier, search identifier or application URL (see velloe-store list)")
        ->required();
    app.addOption("--size", sizeText, "The editor's size in points, WxH (default 600x800)");
    app.addOption("--do", actions, "An action to run (repeatable, in order)")->required();
    app.footer(VelloeEditorActionsHelp() + "\nExit status: 0 success, 1 an action failed or the note could "
                                           "not be opened or saved, 2 bad usage.");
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

    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = commandLine.storeDirectory();
    SVNoteContext::startSharedContextWithOptions(0, configuration);
    if (!SVNoteContext::sharedContext())
        return commandLine.failure("the note store cannot be opened");

    auto session = VelloeEditorSession::open(noteName, size);
    if (!session)
        return commandLine.failure(session.error());

    bool allOK = true;
    NSJSONValue steps = NSJSONValue::array();
    std::string text;
    for (const auto& action : actions) {
        auto result = (*session)->run(action);
        allOK = allOK && result.ok;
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
            text += fmt::format("> {}\n", VelloeHostEscapedText(action));
            for (const auto& line : result.lines)
                text += fmt::format("  {}{}\n", result.ok ? "" : "error: ", VelloeHostEscapedText(line));
        }
        if (!result.ok)
            break;
    }
    auto saved = (*session)->save();
    if (commandLine.json()) {
        NSJSONValue output = {{"note", (*session)->note()->identifier()},
                              {"actions", steps},
                              {"saved", saved.has_value() && *saved}};
        VelloeHostPrintJSON(output, VelloeHostJSONKeys::sorted);
    } else {
        text += !saved   ? fmt::format("The note was not saved: {}\n", saved.error())
                : *saved ? "The note was saved.\n"
                         : "Nothing changed; the note was not written.\n";
        VelloeHostPrintText(text);
    }
    if (!saved)
        return commandLine.failure(saved.error());
    return allOK ? kVelloeHostExitSuccess : kVelloeHostExitFailed;
}
} // namespace

int main(int argc, char** argv) {
    return VelloeHostRun(kProgram, [&] { return run(argc, argv); });
}
