/*
 * Turns one command line into one widget request and prints the answer. answerRequest checks the
 * arguments, requires an existing store, sets up the process and resolves the parameter, then
 * either lists an intent's options or asks a timeline provider for entries. Entries pass from
 * askProvider through formatEntries, shared by both widget kinds, into one string that is printed
 * at the end, while options go straight to standard output through WidgetsHostOptionsWriter. The
 * default time zone and the shared clock are process-wide state, so they are set before a provider
 * runs or a date is formatted.
 */
#include "WidgetsHost.h"

#include "coredata/NSManagedObjectContext.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSClock.h"
#include "foundation/NSDateFormatter.h"
#include "foundation/NSLocale.h"
#include "foundation/NSProcessInfo.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSTimeZone.h"
#include "host_kit/VelloeHostKit.h"
#include "imageio/ImageIO.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVWidgetKinds.h"
#include "velloe_support/SVLog.h"
#include "widgetkit/Widget.h"
#include "widgets/NSImage+SVWidgets.h"
#include "widgets/SVWidgetNoteContexts.h"
#include "widgets/SVWidgetViewTree.h"
#include "widgets/VelloeWidgetBundle.h"
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <sstream>

using json = NSJSONValue;

namespace {

const char* const kProgram = "velloe-widgets";

// Time the host lets pass for the extension to end itself after a failed store context (it
// does so one second after logging why).
constexpr NSTimeInterval kExitWait = 5;

// A value of the store inside readable output: its control characters escaped.
std::string shown(const std::string& text) {
    return VelloeHostEscapedText(text);
}

// The quotes mark where a title begins and ends, so an empty title or one with trailing spaces
// stays visible in the output.
std::string quoted(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

// The object flag wins over the deleted flag, and a state with neither set is reported as a
// placeholder. A further kind of state would need its own branch here.
std::string stateName(bool isObject, bool isDeleted) {
    return isObject ? "object" : isDeleted ? "deleted" : "placeholder";
}

// An Image that wraps no NSImage gives an empty object, which differs from the null that noteJSON
// writes when a note has no such image at all.
json imageJSON(const Image& image) {
    const auto& nsImage = image.nsImage();
    json value = json::object();
    if (!nsImage) {
        return value;
    }
    value["width"] = nsImage->size().width;
    value["height"] = nsImage->size().height;
    // Width and height above are the image's size, the pixel values those of its bitmap, and the
    // two can differ: 20 by 20 points may be backed by 40 by 40 pixels. Without a bitmap the pixel
    // keys are left out instead of being written as zero.
    if (auto pixels = nsImage->cgImage()) {
        value["pixelWidth"] = pixels->width();
        value["pixelHeight"] = pixels->height();
    }
    if (!nsImage->accessibilityDescription().empty()) {
        value["description"] = nsImage->accessibilityDescription();
    }
    return value;
}

// The question mark stands for an Image without an NSImage; a missing optional image is printed as
// "none" by the caller, so the two cases can be told apart.
std::string imageText(const Image& image) {
    const auto& nsImage = image.nsImage();
    if (!nsImage) {
        return "?";
    }
    std::string text = fmt::format("{}x{} points", nsImage->size().width, nsImage->size().height);
    if (!nsImage->accessibilityDescription().empty()) {
        text += " " + quoted(nsImage->accessibilityDescription());
    }
    return text;
}

// Null keeps a text that is not there apart from one that is there but empty.
json optionalJSON(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json noteJSON(const Note& note) {
    json value;
    value["id"] = note.id;
    value["title"] = note.title;
    value["contentInfo"] = note.contentInfo;
    value["dateString"] = note.dateString;
    value["dateAccessibilityString"] = note.dateAccessibilityString;
    value["isShared"] = note.isShared;
    value["shareAccessibilityString"] = optionalJSON(note.shareAccessibilityString);
    value["url"] = note.url ? json(note.url->absoluteString()) : json(nullptr);
    value["ziravazImage"] = note.ziravazImage ? imageJSON(*note.ziravazImage) : json(nullptr);
    // The array is created before the loop so that a note without participants prints an empty
    // list and the key is present either way.
    value["participantImages"] = json::array();
    for (const auto& image : note.participantImages) {
        value["participantImages"].push_back(imageJSON(image));
    }
    value["accessibilityLabel"] = note.accessibilityLabel();
    return value;
}

json folderJSON(const NotesFolder& folder) {
    json value;
    value["id"] = folder.id;
    value["title"] = folder.title;
    value["type"] = folder.type;
    value["isShared"] = folder.isShared;
    value["shareAccessibilityString"] = optionalJSON(folder.shareAccessibilityString);
    value["url"] = folder.url ? json(folder.url->absoluteString()) : json(nullptr);
    value["participantImages"] = json::array();
    for (const auto& image : folder.participantImages) {
        value["participantImages"].push_back(imageJSON(image));
    }
    value["accessibilityLabel"] = folder.accessibilityLabel();
    return value;
}

json policyJSON(const TimelineReloadPolicy& policy) {
    json value;
    switch (policy.kind()) {
    case TimelineReloadPolicy::Kind::atEnd:
        value["kind"] = "atEnd";
        break;
    case TimelineReloadPolicy::Kind::after:
        value["kind"] = "after";
        // Only this kind's date is read. The dereference relies on a policy of kind "after"
        // carrying a date, and so does policyText.
        value["date"] = WidgetsHostLocalDateString(*policy.date());
        break;
    case TimelineReloadPolicy::Kind::never:
        value["kind"] = "never";
        break;
    }
    return value;
}

std::string policyText(const TimelineReloadPolicy& policy) {
    switch (policy.kind()) {
    case TimelineReloadPolicy::Kind::atEnd:
        return "at end";
    case TimelineReloadPolicy::Kind::after:
        return "after " + WidgetsHostLocalDateString(*policy.date());
    case TimelineReloadPolicy::Kind::never:
        return "never";
    }
    // Reached only if the kind holds a value outside the three cases; C++ lets an enum do so, and
    // the function must still return something.
    return "never";
}

void appendNoteText(std::ostringstream& out, const Note& note, const std::string& indent) {
    out << indent << "note " << quoted(note.title) << "\n";
    out << indent << "  id: " << shown(note.id) << "\n";
    out << indent << "  content: " << shown(note.contentInfo) << "\n";
    out << indent << "  date: " << shown(note.dateString)
        << " (spoken: " << quoted(note.dateAccessibilityString) << ")\n";
    // A shared note prints "yes", followed by its quoted spoken text if it has one. For a note
    // that is not shared the spoken text is left out here, whereas noteJSON writes both values
    // independently.
    out << indent << "  shared: "
        << (note.isShared
                ? "yes" + (note.shareAccessibilityString ? ", " + quoted(*note.shareAccessibilityString) : "")
                : std::string("no"))
        << "\n";
    out << indent << "  url: " << (note.url ? note.url->absoluteString() : "none") << "\n";
    out << indent << "  ziravaz image: " << (note.ziravazImage ? imageText(*note.ziravazImage) : "none")
        << "\n";
    out << indent << "  participant images: " << note.participantImages.size();
    // The first image opens the parenthesis and later ones add a comma; the line after the loop
    // closes it only if there was an image. Two images print as "2 (first, second)" and none as a
    // bare "0".
    for (size_t index = 0; index < note.participantImages.size(); ++index) {
        out << (index == 0 ? " (" : ", ") << imageText(note.participantImages[index]);
    }
    out << (note.participantImages.empty() ? "" : ")") << "\n";
    out << indent << "  label: " << quoted(note.accessibilityLabel()) << "\n";
}

// Shorter than the JSON form: participant images are only counted, and each note takes three lines
// with its row label, not the full block of appendNoteText.
void appendFolderText(std::ostringstream& out, const NotesFolderAndNotes& value, const std::string& indent) {
    const auto& folder = value.folder;
    out << indent << "folder " << quoted(folder.title) << "\n";
    out << indent << "  id: " << shown(folder.id) << "\n";
    out << indent << "  type: " << folder.type << "\n";
    out << indent << "  shared: "
        << (folder.isShared
                ? "yes" +
                      (folder.shareAccessibilityString ? ", " + quoted(*folder.shareAccessibilityString) : "")
                : std::string("no"))
        << "\n";
    out << indent << "  url: " << (folder.url ? folder.url->absoluteString() : "none") << "\n";
    out << indent << "  participant images: " << folder.participantImages.size() << "\n";
    out << indent << "  label: " << quoted(folder.accessibilityLabel()) << "\n";
    out << indent << "notes: " << value.notes.size() << "\n";
    for (size_t index = 0; index < value.notes.size(); ++index) {
        const auto& note = value.notes[index];
        // Notes are numbered from 1 for the reader, so the note at index 0 prints as "1.".
        out << indent << "  " << index + 1 << ". " << quoted(note.title) << "  " << shown(note.dateString)
            << "  " << shown(note.contentInfo) << "\n";
        out << indent << "     " << (note.url ? note.url->absoluteString() : "no url") << "\n";
        out << indent << "     label: " << quoted(note.rowAccessibilityLabel()) << "\n";
    }
}

// Looks for a name in two places: the image's own name first, then the description stored in its
// TIFF data. The result is empty when there is no image or neither place has a name, and the
// options writer then prints no image name.
std::string imageName(const std::shared_ptr<INImage>& image) {
    if (!image) {
        return {};
    }
    if (!image->name().empty()) {
        return image->name();
    }
    return sv_TIFFImageDescription(image->imageData()).value_or("");
}

// What a timeline provider answers to one of the three requests: the entries and, for a
// timeline, when to ask again. Both widget kinds' providers answer alike.
template <class Provider, class Intent>
auto askProvider(Provider& provider, const std::shared_ptr<Intent>& intent,
                 const TimelineProviderContext& context, const std::string& requestName) {
    using Entry = typename Provider::Entry;
    // The callbacks below write into these locals by reference, so a provider has to call back
    // before getSnapshot or getTimeline returns; an answer arriving later would miss the result
    // and write to variables that are gone. The policy stays empty except for a timeline.
    std::vector<Entry> entries;
    std::optional<TimelineReloadPolicy> policy;
    if (requestName == "placeholder") {
        entries.push_back(provider.placeholder(context));
    } else if (requestName == "snapshot") {
        provider.getSnapshot(intent, context, [&](Entry entry) { entries.push_back(std::move(entry)); });
    } else {
        // Any name other than the two above lands here. The caller passes the name of a parsed
        // subcommand, which leaves only "timeline".
        provider.getTimeline(intent, context, [&](Timeline<Entry> timeline) {
            entries = std::move(timeline.entries);
            policy = timeline.policy;
        });
    }
    return std::pair{std::move(entries), std::move(policy)};
}
} // namespace

std::optional<std::string> WidgetsHostKindFromArgument(const std::string& argument) {
    // The literal is the constant's spelling and the second operand its value. Both forms give the
    // value, because the bundle lookup and the choice between note and folder options compare
    // against that.
    if (argument == "SVWidgetKindNote" || argument == SVWidgetKindNote) {
        return SVWidgetKindNote;
    }
    if (argument == "SVWidgetKindNotesFolder" || argument == SVWidgetKindNotesFolder) {
        return SVWidgetKindNotesFolder;
    }
    return std::nullopt;
}

// The reverse of WidgetsHostKindFromArgument, used for output and error messages. A kind it
// doesn't know comes back unchanged.
std::string WidgetsHostKindName(const std::string& kind) {
    if (kind == SVWidgetKindNote) {
        return "SVWidgetKindNote";
    }
    if (kind == SVWidgetKindNotesFolder) {
        return "SVWidgetKindNotesFolder";
    }
    return kind;
}

std::string WidgetsHostLocalDateString(NSDate date) {
    NSDateFormatter formatter;
    // The POSIX locale keeps the fixed pattern independent of the user's regional settings. The
    // zone is read on each call, so a date formatted before --time-zone takes effect would carry
    // another offset. With Europe/Zurich as default, 2024-03-05T14:07:09Z prints as
    // 2024-03-05T15:07:09+01:00.
    formatter.setLocale(NSLocale::POSIXLocale());
    formatter.setTimeZone(NSTimeZone::defaultTimeZone());
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ssXXX");
    return formatter.stringFromDate(date);
}

namespace {
// One listing of a timeline's entries for both widget kinds; the two callbacks add what an
// entry that holds a value shows of it, and `layOut` gives an entry's laid-out view when the
// request asks for views.
template <class Entry, class AddJSON, class AddText>
std::string formatEntries(const std::string& request, const std::string& kind, const std::string& family,
                          const std::vector<Entry>& entries,
                          const std::optional<TimelineReloadPolicy>& policy, bool isJSON, AddJSON addJSON,
                          AddText addText,
                          const std::function<std::optional<LaidOutView>(const Entry&)>& layOut) {
    if (isJSON) {
        json value;
        value["request"] = request;
        value["kind"] = kind;
        value["family"] = family;
        value["entries"] = json::array();
        for (const auto& entry : entries) {
            json entryValue;
            entryValue["date"] = WidgetsHostLocalDateString(entry.date);
            entryValue["state"] = stateName(entry.state.isObject(), entry.state.isDeleted());
            // The pointer is null for an entry without a value; such an entry shows just its date,
            // its state and, if asked for, its view.
            if (const auto* held = entry.state.value()) {
                addJSON(entryValue, *held);
            }
            // The layout arrives as JSON text and is parsed again so that it nests as a value;
            // assigning the text itself would print it as one long quoted string. Text that does
            // not parse leaves a default value under the key.
            if (auto view = layOut(entry)) {
                entryValue["view"] = json::parse(LaidOutViewJSON(*view)).value_or(json());
            }
            value["entries"].push_back(std::move(entryValue));
        }
        // Placeholder and snapshot answers have no policy, so this key is missing for them, as the
        // "reload" line is in the text form.
        if (policy) {
            value["reloadPolicy"] = policyJSON(*policy);
        }
        return VelloeHostJSONText(value);
    }
    std::ostringstream out;
    out << request << " of " << kind << " (" << family << ")\n";
    for (const auto& entry : entries) {
        out << "entry " << WidgetsHostLocalDateString(entry.date) << ": "
            << stateName(entry.state.isObject(), entry.state.isDeleted()) << "\n";
        if (const auto* held = entry.state.value()) {
            addText(out, *held);
        }
        if (auto view = layOut(entry)) {
            out << "  view:\n" << standin_LaidOutViewDump(*view, "    ");
        }
    }
    if (policy) {
        out << "reload: " << policyText(*policy) << "\n";
    }
    return out.str();
}
} // namespace

std::string WidgetsHostFormatNoteEntries(const std::string& request, const std::string& family,
                                         const std::vector<NoteTimelineProvider::Entry>& entries,
                                         const std::optional<TimelineReloadPolicy>& policy, bool isJSON,
                                         const std::optional<EnvironmentValues>& viewEnvironment) {
    return formatEntries<NoteTimelineProvider::Entry>(
        request, "SVWidgetKindNote", family, entries, policy, isJSON,
        [](json& entryValue, const Note& note) { entryValue["note"] = noteJSON(note); },
        [](std::ostringstream& out, const Note& note) { appendNoteText(out, note, "  "); },
        [&](const NoteTimelineProvider::Entry& entry) -> std::optional<LaidOutView> {
            // Without an environment no view was asked for; the empty result makes formatEntries
            // leave the view out. The environment is captured by reference, which is enough
            // because formatEntries uses the callback only during this call.
            if (!viewEnvironment) {
                return std::nullopt;
            }
            return SVLayoutNoteWidgetEntry(entry, *viewEnvironment);
        });
}

std::string WidgetsHostFormatFolderEntries(const std::string& request, const std::string& family,
                                           const std::vector<NotesFolderTimelineProvider::Entry>& entries,
                                           const std::optional<TimelineReloadPolicy>& policy, bool isJSON,
                                           const std::optional<EnvironmentValues>& viewEnvironment) {
    return formatEntries<NotesFolderTimelineProvider::Entry>(
        request, "SVWidgetKindNotesFolder", family, entries, policy, isJSON,
        [](json& entryValue, const NotesFolderAndNotes& folder) {
            entryValue["folder"] = folderJSON(folder.folder);
            // The notes sit beside the folder in the entry, not inside it. Each has the same
            // fields as in a note widget plus the label it gets as a row of the list.
            entryValue["notes"] = json::array();
            for (const auto& note : folder.notes) {
                auto noteValue = noteJSON(note);
                noteValue["rowAccessibilityLabel"] = note.rowAccessibilityLabel();
                entryValue["notes"].push_back(std::move(noteValue));
            }
        },
        [](std::ostringstream& out, const NotesFolderAndNotes& folder) {
            appendFolderText(out, folder, "  ");
        },
        [&](const NotesFolderTimelineProvider::Entry& entry) -> std::optional<LaidOutView> {
            if (!viewEnvironment) {
                return std::nullopt;
            }
            return SVLayoutNotesFolderWidgetEntry(entry, *viewEnvironment);
        });
}

namespace {
// Output is written out in pieces of about this size.
constexpr size_t kOptionsChunk = 64 * 1024;
// A value as JSON text: the same escaping as the whole document's dump.
std::string jsonText(const json& value) {
    return value.dump();
}
} // namespace

WidgetsHostOptionsWriter::WidgetsHostOptionsWriter(std::ostream& out, const std::string& kind, bool isJSON)
    : _out(out), _isJSON(isJSON) {
    // Only the buffer is filled here; nothing reaches the stream yet. The JSON head leaves the
    // object and its "sections" array open, and finish must be called to close them. There is no
    // destructor that writes the rest, so skipping finish loses whatever is still buffered.
    if (_isJSON) {
        _pending = "{\n  \"request\": \"options\",\n  \"kind\": " + jsonText(WidgetsHostKindName(kind)) +
                   ",\n  \"sections\": [";
    } else {
        _pending = "options of " + WidgetsHostKindName(kind) + "\n";
    }
}

bool WidgetsHostOptionsWriter::add(size_t section, const std::optional<std::string>& sectionTitle,
                                   const INObject& option) {
    // The count has to be tested as well, because _section starts at 0 and the first section is
    // normally number 0 too. Options numbered 0, 0, 1 open a section at the first and third call.
    // A section without options never reaches this method through addCollection and so isn't
    // listed.
    const bool newSection = _sections == 0 || section != _section;
    const auto name = imageName(option.displayImage());
    if (_isJSON) {
        if (newSection) {
            // A new section first closes the item list and object of the one before it; the comma
            // belongs here because only now is it known that another section follows.
            if (_sections > 0) {
                _pending += "\n      ]\n    },";
            }
            // Line breaks and indentation are written by hand to match the layout of a complete
            // document, while jsonText takes care of quoting and of null for a missing title.
            _pending +=
                "\n    {\n      \"title\": " + jsonText(optionalJSON(sectionTitle)) + ",\n      \"items\": [";
        } else {
            // Within a section the comma goes before the next item, so the last item never has one
            // trailing.
            _pending += ",";
        }
        _pending += "\n        {\n          \"identifier\": " + jsonText(optionalJSON(option.identifier())) +
                    ",\n          \"displayString\": " + jsonText(option.displayString()) +
                    ",\n          \"subtitle\": " + jsonText(optionalJSON(option.subtitleString())) +
                    ",\n          \"image\": " + jsonText(name.empty() ? json(nullptr) : json(name)) +
                    "\n        }";
    } else {
        if (newSection) {
            _pending +=
                "section " + (sectionTitle ? quoted(*sectionTitle) : std::string("(untitled)")) + "\n";
        }
        _pending += "  " + quoted(option.displayString());
        if (option.subtitleString()) {
            _pending += "  " + shown(*option.subtitleString());
        }
        if (!name.empty()) {
            _pending += "  [" + shown(name) + "]";
        }
        // Each option ends with a line break in text form. The method write depends on this, as it
        // escapes the buffer piece by piece.
        _pending += "\n    " + shown(option.identifier().value_or("(no identifier)")) + "\n";
    }
    // Updated only after the text is built: with the count raised earlier, the first section would
    // write closing brackets for a section that was never opened.
    if (newSection) {
        _section = section;
        ++_sections;
    }
    // Checked between options, so a piece holds whole options and may exceed 65536 bytes by part
    // of the last one.
    if (_pending.size() >= kOptionsChunk) {
        write();
    }
    // The stream is touched only when a piece is written, so a failed output shows up here at the
    // next write, possibly many options after it broke.
    return _out.good();
}

void WidgetsHostOptionsWriter::finish() {
    if (_isJSON) {
        // With at least one section its item list and object are still open and are closed first.
        // With none, the bracket from the constructor is closed on the same line, which gives an
        // empty "sections" array and still a valid document.
        _pending += _sections > 0 ? "\n      ]\n    }\n  ]\n}\n" : "]\n}\n";
    } else if (_sections == 0) {
        _pending += "(no options)\n";
    }
    write();
}

void WidgetsHostOptionsWriter::write() {
    // Pieces end with a whole line, so escaping them one by one escapes the text as a whole.
    if (_isJSON) {
        // Flushing makes the stream attempt the output now, so the state that add returns reflects
        // this piece. JSON goes out as it is, since jsonText has already escaped the values.
        _out << _pending << std::flush;
    } else {
        VelloeHostPrintText(_out, _pending);
    }
    _pending.clear();
}

namespace {

// Returns the exit status. The usage checks come before the store is looked for, so a wrong kind,
// date, zone or family is reported even where there is no store.
int answerRequest(NSExtensionHostContext& context) {
    VelloeHostCommandLine commandLine{
        kProgram, "Answers the Velloe widgets' requests as the system asks them, and prints the entries."};
    auto& app = commandLine.app();
    std::string nowText, timeZoneName;
    app.addOption("--now", nowText,
                  "The current time, ISO 8601 (default: the system clock); the clock stays there")
        ->typeName("ISO8601");
    app.addOption("--time-zone", timeZoneName, "The time zone of the user's calendar (default: the system's)")
        ->typeName("ZONE");
    // Later code counts on this: if "options" was not the subcommand, one of the entry requests
    // was, and the entry branch uses its request and family without testing them again.
    app.requireSubcommand(1);

    // All subcommands write into these same variables, which works because a run answers a single
    // request. They hold the user's values only after the parse below.
    std::string kindArgument, familyArgument, search;
    // Optional so that a widget without a configured note or folder differs from one given an
    // empty name.
    std::optional<std::string> parameter;
    bool showView = false;
    std::vector<VelloeHostCommand*> entryRequests;
    for (const auto& [name, description] : std::vector<std::pair<std::string, std::string>>{
             {"placeholder", "The entry shown while the widget is prepared"},
             {"snapshot", "The entry of the widget gallery"},
             {"timeline", "The widget's timeline"}}) {
        auto* request = app.addSubcommand(name, description);
        request->addOption("--kind", kindArgument, "SVWidgetKindNote or SVWidgetKindNotesFolder")
            ->typeName("KIND")
            ->required();
        request->addOption("--family", familyArgument, "systemSmall, systemMedium or systemLarge")
            ->typeName("FAMILY")
            ->required();
        request->addOption("--parameter", parameter, "The configured note or folder")->typeName("NAME");
        request->addFlag("--view", showView, "Print each entry's view, laid out at the family's size");
        request->fallthrough();
        entryRequests.push_back(request);
    }
    auto* options = app.addSubcommand("options", "What the kind's intent offers for its parameter");
    options->addOption("--kind", kindArgument, "SVWidgetKindNote or SVWidgetKindNotesFolder")
        ->typeName("KIND")
        ->required();
    options->addOption("--search", search, "Only options whose title contains the text");
    options->fallthrough();

    app.footer(
        "--parameter takes a note or folder named as below; one that names nothing is answered as the "
        "widget answers it (its entry says so), and the request ends with 1. Error log lines go to "
        "stderr unless VELLOE_LOG_LEVEL says otherwise; TZ is the system's time zone. The widgets keep "
        "their date patterns in $HOME/Library/Caches/com.corvane.velloe.widgets.date-patterns.\n" +
        std::string(kVelloeHostNamesHelp));
    if (auto status = commandLine.parse(context.argc(), context.argv())) {
        return *status;
    }
    const bool isJSON = commandLine.json();

    auto kind = WidgetsHostKindFromArgument(kindArgument);
    if (!kind) {
        return commandLine.usageError(fmt::format(
            "unknown widget kind \"{}\" (SVWidgetKindNote or SVWidgetKindNotesFolder)", kindArgument));
    }
    std::optional<NSDate> now;
    // An empty text skips the parse and leaves the system clock in use. Otherwise the assignment
    // inside the condition keeps the parsed date, and an empty result is the error.
    if (!nowText.empty() && !(now = NSDate::fromISO8601(nowText))) {
        return commandLine.usageError(
            fmt::format("--now \"{}\" is no ISO 8601 date and time (2024-03-05T14:07:09Z)", nowText));
    }
    std::optional<NSTimeZone> timeZone;
    // A zone the environment names but no database or rule gives would silently be the machine's.
    if (auto unknown = NSTimeZone::standin_unknownEnvironmentZone(); unknown && timeZoneName.empty()) {
        return commandLine.usageError(fmt::format(
            "TZ=\"{}\" is no time zone this program knows (a zone name such as Europe/Zurich, or a rule "
            "such as EST5EDT,M3.2.0,M11.1.0); --time-zone names one",
            *unknown));
    }
    if (!timeZoneName.empty() && !(timeZone = NSTimeZone::timeZoneWithName(timeZoneName))) {
        return commandLine.usageError(
            fmt::format("unknown time zone \"{}\" (an IANA name such as Europe/Zurich)", timeZoneName));
    }

    auto bundle = WidgetBundleCurrent();
    if (!bundle) {
        bundle = std::make_shared<VelloeWidgetBundle>();
    }
    // The kind was recognised above, but the bundle in use may still not offer it, hence a second
    // check with its own message.
    auto configuration = WidgetBundleConfigurationOfKind(*bundle, *kind);
    if (!configuration) {
        return commandLine.usageError(
            fmt::format("the extension offers no {} widget", WidgetsHostKindName(*kind)));
    }
    // Stays null for "options", and the code below uses that to tell a listing from an entry
    // request.
    VelloeHostCommand* request = nullptr;
    for (auto* candidate : entryRequests) {
        if (candidate->parsed()) {
            request = candidate;
        }
    }
    std::optional<WidgetFamily> family;
    if (request) {
        family = WidgetFamilyFromName(familyArgument);
        // A family can be refused for two reasons, an unknown name or one this kind does not
        // support. Both give the same message, which lists the families the kind does offer.
        if (!family || !configuration->supportsFamily(*family)) {
            std::string offered;
            for (auto supported : configuration->supportedFamilies()) {
                offered += (offered.empty() ? "" : ", ") + std::string(WidgetFamilyName(supported));
            }
            return commandLine.usageError(
                fmt::format("the {} widget comes in no family \"{}\" (it offers {})",
                            WidgetsHostKindName(*kind), familyArgument, offered));
        }
    }

    // The widgets only read: a folder without a store is an error, not a new store. The older
    // store is checked only for a request that reads it (the options list both stores), so that
    // a damaged older file costs only what lives there.
    const bool needsOlderStore = options->parsed() || SVWidgetNeedsOlderStore(parameter);
    if (!commandLine.requireExistingStore(needsOlderStore
                                              ? VelloeHostCommandLine::OlderStore::checked
                                              : VelloeHostCommandLine::OlderStore::onlyWhenRead)) {
        return kVelloeHostExitFailed;
    }

    // The process as the system starts the extension: its clock and time zone, its decoders, and
    // errors of the log on stderr unless the environment says otherwise. A given --now holds
    // still: time moves only where the host lets it pass.
    if (timeZone) {
        NSTimeZone::setDefaultTimeZone(*timeZone);
    }
    if (now) {
        NSClock::setShared(std::make_shared<NSManualClock>(now->timeIntervalSinceReferenceDate));
    }
    if (!NSProcessInfo::processInfo().environmentValue("VELLOE_LOG_LEVEL")) {
        SVLogSetStderrLevel(SVLogLevel::Error);
    }
    imageioRegisterClasses();

    // The widget's intent holds an application URL; the user names the note or folder as every
    // program takes it. A name of the modern store that names nothing is handed over as given: the
    // widget answers it as it answers one that is gone, and the request fails.
    bool namesNothing = false;
    if (parameter && request) {
        // The colon is part of the test so that a title which merely starts with the letters of
        // the scheme is not taken for a URL. If the text has the prefix but does not parse, the
        // result is empty and it is treated as a name.
        std::optional<NSURL> url =
            parameter->starts_with(kSVAppURLScheme + ":") ? NSURL::URLWithString(*parameter) : std::nullopt;
        // An older store's object is handed over as given: the widget reads those names itself.
        std::string entity;
        // The entity is filled in by the first call and read only if that call succeeded, so the
        // order of the two operands matters.
        const bool olderObject =
            SVAppURLUtilities::isObjectIDURIString(*parameter, &entity) && entity.starts_with("NF");
        // True for a plain name and for the application's note and folder URLs. Other application
        // URLs skip the lookup and go to the widget unchanged, without being counted as naming
        // nothing.
        const bool modernName = !olderObject && (!url || SVAppURLUtilities::isShowNoteURL(*url) ||
                                                 SVAppURLUtilities::isShowFolderURL(*url));
        // If no context is available the lookup is skipped and namesNothing stays false; the store
        // checks at the end then decide the exit status.
        auto store = modernName ? modernNoteContext() : nullptr;
        if (auto context = store ? store->managedObjectContext() : nullptr) {
            // Managed objects may be used only on their context's queue. The waiting form is
            // needed because the block changes locals that are read right after it.
            context->performBlockAndWait([&] {
                auto object = VelloeHostModernObjectNamed(*context, *parameter);
                // Stays empty if nothing was found or the object is neither a note, a folder nor
                // an account. An account is addressed by a folder URL.
                std::optional<NSURL> named;
                if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                    named = SVAppURLUtilities::appURLForNote(*note);
                else if (std::dynamic_pointer_cast<SVFolder>(object) ||
                         std::dynamic_pointer_cast<SVAccount>(object))
                    named = SVAppURLUtilities::appURLForFolder(*object);
                namesNothing = !named;
                // A plain title such as "Groceries" is replaced by the URL of the note found,
                // since the widget expects one. A parameter already given as a URL was looked up
                // only to learn whether it names something, and stays as typed.
                if (named && !url)
                    parameter = named->absoluteString();
            });
        }
    }

    // Holds the text of an entry request only; it stays empty for options, which the writer sends
    // out itself.
    std::string output;
    if (options->parsed()) {
        // Options are written out as they are read: a large store's notes are never all held.
        SVWidgetIntentHandler handler;
        // An empty search text means no filter, so it is passed on as no term at all.
        std::optional<std::string> searchTerm =
            search.empty() ? std::nullopt : std::optional<std::string>(search);
        WidgetsHostOptionsWriter writer(std::cout, *kind, isJSON);
        if (*kind == SVWidgetKindNote) {
            // Notes are handed over one at a time, and the writer's result goes back to the
            // handler so it can learn that the output no longer takes text. Folders below arrive
            // as a whole collection instead.
            handler.enumerateNoteOptions(searchTerm, [&](size_t section, const auto& title, auto option) {
                return writer.add(section, title, *option);
            });
        } else {
            handler.provideFolderOptionsCollection(
                std::make_shared<SVNotesFolderIntent>(), searchTerm,
                [&](auto collection, auto) { writer.addCollection(*collection); });
        }
        writer.finish();
    } else {
        const std::string requestName = request->name();
        const std::string familyName(WidgetFamilyName(*family));
        // The second value is true only for a snapshot, the request made for the widget gallery.
        TimelineProviderContext providerContext{*family, requestName == "snapshot", {}};
        const auto viewEnvironment = showView ? std::optional(SVWidgetEnvironment(*family)) : std::nullopt;
        // The two configurations have providers with different entry types, so the concrete type
        // picks the branch, and askProvider and the formatter are chosen at compile time within
        // it.
        if (auto noteConfiguration = std::dynamic_pointer_cast<NoteWidgetConfiguration>(configuration)) {
            auto provider = noteConfiguration->provider();
            auto intent = std::make_shared<SVNoteIntent>();
            // Without a parameter the intent keeps no note, which is how an unconfigured widget
            // asks.
            if (parameter) {
                // The parameter, by now a URL if a plain name was found, serves for both
                // arguments, because no separate title is at hand here.
                intent->setNote(std::make_shared<SVIntentNote>(*parameter, *parameter));
            }
            auto [entries, policy] = askProvider(*provider, intent, providerContext, requestName);
            output = WidgetsHostFormatNoteEntries(requestName, familyName, entries, policy, isJSON,
                                                  viewEnvironment);
        } else if (auto folderConfiguration =
                       std::dynamic_pointer_cast<NotesFolderWidgetConfiguration>(configuration)) {
            auto provider = folderConfiguration->provider();
            auto intent = std::make_shared<SVNotesFolderIntent>();
            if (parameter) {
                intent->setFolder(std::make_shared<SVIntentNotesFolder>(*parameter, *parameter));
            }
            auto [entries, policy] = askProvider(*provider, intent, providerContext, requestName);
            output = WidgetsHostFormatFolderEntries(requestName, familyName, entries, policy, isJSON,
                                                    viewEnvironment);
        }
    }
    // Options or an entry the store could not read would show as nothing to choose or a
    // placeholder: the cause is the answer.
    if (!commandLine.requireReadableStore()) {
        return kVelloeHostExitFailed;
    }
    // Entries are held back until the store check has passed. Options were written while they were
    // read, so part of a list may already be out when that check fails.
    if (!options->parsed()) {
        if (isJSON) {
            VelloeHostPrintJSONText(output);
        } else {
            VelloeHostPrintText(output);
        }
    }

    // Tested after printing, so the widget's own answer still appears before the request fails.
    // The parameter is replaced only when something was found, so the message shows what the user
    // typed.
    if (namesNothing) {
        return commandLine.failure(VelloeHostNothingNamed("note or folder", *parameter));
    }
    if (SVWidgetExitIsScheduled()) {
        // A store context could not be made: the extension ends itself a second after logging
        // why. Let that time pass on the main queue (a frozen clock is moved through it).
        NSRunLoop::main().standin_runForSeconds(kExitWait);
        // Reached only if the process is still running after the wait; the request counts as
        // failed either way.
        return kVelloeHostExitFailed;
    }
    return kVelloeHostExitSuccess;
}

} // namespace

int VelloeWidgetsHostMain(NSExtensionHostContext& context) {
    return VelloeHostRun(kProgram, [&] { return answerRequest(context); });
}
