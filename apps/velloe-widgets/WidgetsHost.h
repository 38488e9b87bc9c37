#pragma once
// The command-line host of VelloeWidgets: it plays the part of the system that asks the widget
// extension for entries. It reads one request from the command line, asks the provider of the
// widget kind for a placeholder entry, a snapshot entry or a timeline (or the intent handler for
// the options of the kind's intent), and prints each entry's date, the reload policy and the
// widget values.
//
//   velloe-widgets [--store DIR] [--now ISO8601] [--time-zone ZONE] [--json]
//                  placeholder|snapshot|timeline --kind KIND --family FAMILY [--parameter URL] [--view]
//   velloe-widgets [--store DIR] [--json] options --kind KIND [--search TEXT]
//
// KIND is SVWidgetKindNote or SVWidgetKindNotesFolder (or the kind's own string); FAMILY one of
// the families the kind offers; URL the configured parameter (an application URL), none for an
// unconfigured widget. Dates print in the time zone (default: the system's). With --now the
// clock stands at that instant; it moves only where the host lets time pass. --view adds each
// entry's view, laid out at the family's size (light appearance, size category large), as a
// view tree (in JSON: the entry's "view").
//
// Exit status (the host kit's): 0 when the request was answered, 1 when the store folder holds no
// store or a store context could not be made (the process ends one second after the error was
// logged, as the extension does), 2 for bad usage or bad input, with one line on stderr.
#include "foundation/NSDate.h"
#include "swiftui/Environment.h"
#include "widgetkit/Timeline.h"
#include "widgets/NoteTimelineProvider.h"
#include "widgets/NotesFolderTimelineProvider.h"
#include "widgets/SVWidgetIntentHandler.h"
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class NSExtensionHostContext;

// The runner of NSExtensionMain.
int VelloeWidgetsHostMain(NSExtensionHostContext& context);

// The widget kind of a --kind argument: the constant's name or the kind string; nullopt otherwise.
std::optional<std::string> WidgetsHostKindFromArgument(const std::string& argument);
// The name the host prints for a kind ("SVWidgetKindNote").
std::string WidgetsHostKindName(const std::string& kind);

// A date as local ISO 8601 text with the offset of the default time zone
// ("2024-03-06T00:00:00+01:00").
std::string WidgetsHostLocalDateString(NSDate date);

// What the host prints for an answer; readable text (the store's values escaped), or one JSON
// object (with a final newline; invalid UTF-8 replaced). With a view environment, each entry's
// laid-out view follows its values.
std::string
WidgetsHostFormatNoteEntries(const std::string& request, const std::string& family,
                             const std::vector<NoteTimelineProvider::Entry>& entries,
                             const std::optional<TimelineReloadPolicy>& policy, bool json,
                             const std::optional<EnvironmentValues>& viewEnvironment = std::nullopt);
std::string
WidgetsHostFormatFolderEntries(const std::string& request, const std::string& family,
                               const std::vector<NotesFolderTimelineProvider::Entry>& entries,
                               const std::optional<TimelineReloadPolicy>& policy, bool json,
                               const std::optional<EnvironmentValues>& viewEnvironment = std::nullopt);

// The options of a kind's intent, written to `out` as they are handed over, in pieces, as readable
// text (the store's values escaped) or as one JSON object (with a final newline; invalid UTF-8
// replaced): the same text as the whole list written at once, without holding it.
class WidgetsHostOptionsWriter {
public:
    WidgetsHostOptionsWriter(std::ostream& out, const std::string& kind, bool json);
    WidgetsHostOptionsWriter(const WidgetsHostOptionsWriter&) = delete;
    WidgetsHostOptionsWriter& operator=(const WidgetsHostOptionsWriter&) = delete;

    // The next option, in the section numbered `section` (numbers rise from 0; a section's options
    // come together); whether the output still takes what is written (false once a write failed).
    bool add(size_t section, const std::optional<std::string>& sectionTitle, const INObject& option);
    template <class T> void addCollection(const INObjectCollection<T>& options) {
        for (size_t section = 0; section < options.sections().size(); ++section) {
            const auto& entry = options.sections()[section];
            for (const auto& item : entry.items) {
                add(section, entry.title, *item);
            }
        }
    }
    // Ends the list and writes what is left.
    void finish();

private:
    void write();

    std::ostream& _out;
    bool _isJSON;
    std::string _pending;
    size_t _section = 0, _sections = 0;
};
