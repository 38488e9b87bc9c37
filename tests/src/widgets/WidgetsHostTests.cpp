// The command-line host: usage errors and what it prints.
#include "WidgetsHost.h"
#include "extensionkit/NSExtensionMain.h"
#include "foundation/NSTimeZone.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVWidgetKinds.h"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

int runHost(std::vector<std::string> arguments, std::string* errorOutput) {
    arguments.insert(arguments.begin(), "velloe-widgets");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    NSExtensionHostContext context(static_cast<int>(arguments.size()), argv.data(),
                                   NSBundle::bundleWithInfoDictionary({}), NSExtensionInfo{});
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
        EXPECT_EQ(runHost(request, &error), kVelloeHostExitUsage);
        SCOPED_TRACE(error);
        EXPECT_EQ(error.rfind("velloe-widgets: ", 0), 0u);
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
    }
    std::string error;
    runHost({"timeline", "--kind", "SVWidgetKindNote", "--family", "systemLarge"}, &error);
    EXPECT_NE(error.find("offers systemSmall"), std::string::npos);
}

TEST(WidgetsHostTest, KindsAreNamedByTheirConstants) {
    EXPECT_EQ(WidgetsHostKindFromArgument("SVWidgetKindNote"), SVWidgetKindNote);
    EXPECT_EQ(WidgetsHostKindFromArgument(SVWidgetKindNotesFolder), SVWidgetKindNotesFolder);
    EXPECT_FALSE(WidgetsHostKindFromArgument("note"));
    EXPECT_EQ(WidgetsHostKindName(SVWidgetKindNotesFolder), "SVWidgetKindNotesFolder");
}

TEST(WidgetsHostTest, EntriesPrintWithTheirLocalDateAndReloadPolicy) {
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Zurich"));
    const NSDate now = NSDate::fromISO8601("2024-03-30T12:00:00Z").value();
    const NSDate midnight = NSDate::fromISO8601("2024-03-30T23:00:00Z").value();
    NotesFolder folder;
    folder.title = "Recipes";
    Note note;
    note.title = "Soup";
    std::vector<NotesFolderTimelineProvider::Entry> entries = {
        NotesFolderTimelineProvider::Entry(now, ObjectStates<NotesFolderAndNotes>::object({folder, {note}}))};

    auto parsed = nlohmann::json::parse(WidgetsHostFormatFolderEntries(
        "timeline", "systemMedium", entries, TimelineReloadPolicy::after(midnight), true));
    EXPECT_EQ(parsed["kind"], "SVWidgetKindNotesFolder");
    EXPECT_EQ(parsed["entries"][0]["date"], "2024-03-30T13:00:00+01:00");
    EXPECT_EQ(parsed["entries"][0]["state"], "object");
    EXPECT_EQ(parsed["entries"][0]["folder"]["title"], "Recipes");
    EXPECT_EQ(parsed["entries"][0]["notes"][0]["rowAccessibilityLabel"], "Soup, Note, ");
    EXPECT_EQ(parsed["reloadPolicy"]["kind"], "after");
    EXPECT_EQ(parsed["reloadPolicy"]["date"], "2024-03-31T00:00:00+01:00");

    auto text = WidgetsHostFormatNoteEntries(
        "snapshot", "systemSmall", {NoteTimelineProvider::Entry(now, ObjectStates<Note>::deleted())},
        std::nullopt, false);
    EXPECT_EQ(text, "snapshot of SVWidgetKindNote (systemSmall)\nentry 2024-03-30T13:00:00+01:00: deleted\n");
    EXPECT_NE(
        WidgetsHostFormatNoteEntries("timeline", "systemSmall", {}, TimelineReloadPolicy::never(), false)
            .find("reload: never"),
        std::string::npos);
    NSTimeZone::setDefaultTimeZone(std::nullopt);
}

} // namespace
