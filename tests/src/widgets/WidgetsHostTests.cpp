// The command-line host: usage errors and what it prints.
#include "WidgetsHost.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSTimeZone.h"
#include "host_kit/VelloeHostKit.h"
#include "support/CommandLineArguments.h"
#include "velloe_shared/SVWidgetKinds.h"
#include "widgets/SVWidgetViewTree.h"
#include <gtest/gtest.h>

namespace {

// Runs the host inside the test process and returns its exit status. The program name is put in
// front here, so callers pass just what follows it, and an empty list stands for a bare command.
// Whatever `errorOutput` held before is replaced, while standard output is left uncaptured.
int runHost(std::vector<std::string> arguments, std::string* errorOutput) {
    arguments.insert(arguments.begin(), "velloe-widgets");
    // A named local, so the argument array handed to the context stays alive until the host has
    // returned.
    CommandLineArguments argv(std::move(arguments));
    NSExtensionHostContext context(argv.argc(), argv.argv(), NSBundle::bundleWithInfoDictionary({}),
                                   NSExtensionInfo{});
    // GoogleTest allows one stderr capture at a time, so each one started here has to be collected
    // before the next call.
    testing::internal::CaptureStderr();
    int status = VelloeWidgetsHostMain(context);
    *errorOutput = testing::internal::GetCapturedStderr();
    return status;
}

TEST(WidgetsHostTest, BadUsageEndsWithStatusTwoAndOneLine) {
    const std::vector<std::vector<std::string>> requests = {
        {},
        {"timeline", "--kind", "SVWidgetKindNote"},
        {"timeline", "--kind", "SVWidgetKindCalendar", "--family", "systemSmall"},
        {"timeline", "--kind", "SVWidgetKindNote", "--family", "systemMedium"},
        {"snapshot", "--kind", "SVWidgetKindNotesFolder", "--family", "systemExtraLarge"},
        {"--now", "yesterday", "timeline", "--kind", "SVWidgetKindNote", "--family", "systemSmall"},
        {"--time-zone", "Mars/Olympus", "timeline", "--kind", "SVWidgetKindNote", "--family", "systemSmall"},
        {"options", "--kind", "SVWidgetKindNote", "--family", "systemSmall"},
    };
    for (const auto& request : requests) {
        std::string error;
        // The run comes before the trace because it is what fills `error`; SCOPED_TRACE then
        // attaches that text to failures of the two checks below.
        EXPECT_EQ(runHost(request, &error), kVelloeHostExitUsage);
        SCOPED_TRACE(error);
        // Searching backwards from position 0 can match at index 0 alone, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind("velloe-widgets: ", 0), 0u);
        // Exactly one newline also means the message has to be terminated: text without a final
        // newline would count 0.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
    }
    std::string error;
    // Kind and family are both given, but the note widget does not offer this family; the message
    // must name one that it does offer.
    runHost({"timeline", "--kind", "SVWidgetKindNote", "--family", "systemLarge"}, &error);
    EXPECT_NE(error.find("offers systemSmall"), std::string::npos);
}

TEST(WidgetsHostTest, KindsAreNamedByTheirConstants) {
    // The argument is the constant's name as text here and the constant itself on the next line;
    // both must resolve. A shortened name gives an empty result, not a default kind.
    EXPECT_EQ(WidgetsHostKindFromArgument("SVWidgetKindNote"), SVWidgetKindNote);
    EXPECT_EQ(WidgetsHostKindFromArgument(SVWidgetKindNotesFolder), SVWidgetKindNotesFolder);
    EXPECT_FALSE(WidgetsHostKindFromArgument("note"));
    EXPECT_EQ(WidgetsHostKindName(SVWidgetKindNotesFolder), "SVWidgetKindNotesFolder");
}

TEST(WidgetsHostTest, EntriesPrintWithTheirLocalDateAndReloadPolicy) {
    // The default zone is shared by the whole process and decides the offset printed below. Zurich
    // is at +01:00 until 02:00 on 31 March 2024, so 12:00Z prints as 13:00 and 23:00Z as 00:00 on
    // the 31st, both still before the change to summer time.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Zurich"));
    const NSDate now = NSDate::fromISO8601("2024-03-30T12:00:00Z").value();
    const NSDate midnight = NSDate::fromISO8601("2024-03-30T23:00:00Z").value();
    NotesFolder folder;
    folder.title = "Recipes";
    Note note;
    note.title = "Soup";
    std::vector<NotesFolderTimelineProvider::Entry> entries = {
        NotesFolderTimelineProvider::Entry(now, ObjectStates<NotesFolderAndNotes>::object({folder, {note}}))};

    auto parsed =
        NSJSONValue::parse(WidgetsHostFormatFolderEntries("timeline", "systemMedium", entries,
                                                          TimelineReloadPolicy::after(midnight), true))
            .value_or(NSJSONValue());
    EXPECT_EQ(parsed["kind"], "SVWidgetKindNotesFolder");
    EXPECT_EQ(parsed["entries"][0]["date"], "2024-03-30T13:00:00+01:00");
    EXPECT_EQ(parsed["entries"][0]["state"], "object");
    EXPECT_EQ(parsed["entries"][0]["folder"]["title"], "Recipes");
    // Just the title of the note is set, so the label ends in a separator with nothing after it.
    EXPECT_EQ(parsed["entries"][0]["notes"][0]["rowAccessibilityLabel"], "Soup, Note, ");
    EXPECT_EQ(parsed["reloadPolicy"]["kind"], "after");
    EXPECT_EQ(parsed["reloadPolicy"]["date"], "2024-03-31T00:00:00+01:00");

    auto text = WidgetsHostFormatNoteEntries(
        "snapshot", "systemSmall", {NoteTimelineProvider::Entry(now, ObjectStates<Note>::deleted())},
        std::nullopt, false);
    // Comparing the whole output also proves that an absent reload policy prints no reload line.
    EXPECT_EQ(text, "snapshot of SVWidgetKindNote (systemSmall)\nentry 2024-03-30T13:00:00+01:00: deleted\n");
    // The reload line must appear even when there are no entries.
    EXPECT_NE(
        WidgetsHostFormatNoteEntries("timeline", "systemSmall", {}, TimelineReloadPolicy::never(), false)
            .find("reload: never"),
        std::string::npos);
    // Drops the override so that later tests don't inherit it. The checks above are EXPECTs, which
    // let the test go on after a failure and still reach this line; a failing ASSERT would skip
    // it.
    NSTimeZone::setDefaultTimeZone(std::nullopt);
}

TEST(WidgetsHostTest, ViewsFollowEachEntryInTextAndJSON) {
    const NSDate now = NSDate::fromISO8601("2024-03-30T12:00:00Z").value();
    NotesFolder folder;
    folder.title = "Recipes";
    folder.url = NSURL::URLWithString("velloe://showFolder?identifier=F");
    Note soup;
    soup.title = "Soup";
    soup.url = NSURL::URLWithString("velloe://showNote?identifier=S");
    const std::vector<NotesFolderTimelineProvider::Entry> entries = {NotesFolderTimelineProvider::Entry(
        now, ObjectStates<NotesFolderAndNotes>::object({folder, {soup, soup}}))};
    const auto environment = SVWidgetEnvironment(WidgetFamily::systemMedium);

    // Without --view nothing of the view is printed.
    EXPECT_EQ(WidgetsHostFormatFolderEntries("timeline", "systemMedium", entries, std::nullopt, false)
                  .find("view:"),
              std::string::npos);
    // Passing an environment is what turns the view output on; the other arguments match the call
    // above.
    const auto text =
        WidgetsHostFormatFolderEntries("timeline", "systemMedium", entries, std::nullopt, false, environment);
    const auto at = text.find("  view:\n    NotesFolderWidgetView (0, 0, 364, 170)\n");
    // Stops here with the full text, since the row count below starts at this position and would
    // just report 0 rows.
    ASSERT_NE(at, std::string::npos) << text;
    // Two notes in a medium widget: two large rows of half the list, one divider.
    size_t rows = 0;
    // Each search resumes one character past the last match, so every occurrence is counted once.
    for (size_t found = text.find("LargeNoteRow", at); found != std::string::npos;
         found = text.find("LargeNoteRow", found + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 2u);
    EXPECT_NE(text.find(".frame(height: 60.5)"), std::string::npos);
    // Row links carry the note's URL, while the widget-wide URL is the folder's.
    EXPECT_NE(text.find("Link destination=velloe://showNote?identifier=S"), std::string::npos);
    EXPECT_NE(text.find(".widgetURL(velloe://showFolder?identifier=F)"), std::string::npos);

    const auto parsed = NSJSONValue::parse(WidgetsHostFormatFolderEntries("timeline", "systemMedium", entries,
                                                                          std::nullopt, true, environment))
                            .value_or(NSJSONValue());
    const auto& view = parsed["entries"][0]["view"];
    EXPECT_EQ(view["kind"], "NotesFolderWidgetView");
    EXPECT_EQ(view["frame"]["width"], 364);
    // `back()` pins the order too: the URL must be the last modifier on the root's first child.
    EXPECT_EQ(view["children"][0]["modifiers"].back(), ".widgetURL(velloe://showFolder?identifier=F)");

    // The placeholder entry of the note widget shows its placeholder renderings at their scales.
    const auto placeholder = WidgetsHostFormatNoteEntries(
        "placeholder", "systemSmall", {NoteTimelineProvider::Entry(now, ObjectStates<Note>::placeholder())},
        std::nullopt, false, SVWidgetEnvironment(WidgetFamily::systemSmall));
    EXPECT_NE(placeholder.find("scale=0.75"), std::string::npos);
    EXPECT_NE(placeholder.find("scale=0.5"), std::string::npos);
    EXPECT_NE(placeholder.find("PlaceholderText scale=1"), std::string::npos);
}

} // namespace
