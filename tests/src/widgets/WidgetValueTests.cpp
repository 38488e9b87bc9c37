// The widget values' spoken labels and equality, the widget declarations, and the reload at the
// next local midnight across daylight-saving changes.
#include "foundation/NSBundle.h"
#include "foundation/NSClock.h"
#include "foundation/NSTimeZone.h"
#include "velloe_shared/SVWidgetKinds.h"
#include "widgets/Note.h"
#include "widgets/NotesFolder.h"
#include "widgets/SVWidgetTimelines.h"
#include "widgets/VelloeWidgetBundle.h"
#include <gtest/gtest.h>

namespace {

// Leaves the share text, the URL and the pictures unset, so that a test adds just the field it is
// about.
Note sampleNote() {
    Note note;
    note.id = "N1";
    note.title = "Groceries";
    note.dateString = "Yesterday";
    note.dateAccessibilityString = "Edited yesterday";
    return note;
}

// An unset share text leaves its part out altogether, while an empty title or date keeps its place
// and its commas, which gives ", Note, " for a row with neither. The row label leaves the sharing
// out even when it is set.
TEST(WidgetValueTest, SpokenLabelsJoinTheirPartsAndKeepEmptyTexts) {
    Note note = sampleNote();
    EXPECT_EQ(note.accessibilityLabel(), "Groceries, Note, Edited yesterday");
    note.shareAccessibilityString = "Shared with Ana Ruiz";
    EXPECT_EQ(note.accessibilityLabel(), "Groceries, Note, Shared with Ana Ruiz, Edited yesterday");
    EXPECT_EQ(note.rowAccessibilityLabel(), "Groceries, Note, Edited yesterday");
    note.title.clear();
    note.dateAccessibilityString.clear();
    EXPECT_EQ(note.accessibilityLabel(), ", Note, Shared with Ana Ruiz, ");
    EXPECT_EQ(note.rowAccessibilityLabel(), ", Note, ");

    NotesFolder folder;
    folder.title = "Recipes";
    EXPECT_EQ(folder.accessibilityLabel(), "Recipes, Notes folder");
    folder.shareAccessibilityString = "Shared with 2 people";
    folder.title.clear();
    EXPECT_EQ(folder.accessibilityLabel(), ", Notes folder, Shared with 2 people");
}

TEST(WidgetValueTest, ValuesAreEqualOnlyWhenEveryFieldIs) {
    const Note base = sampleNote();
    EXPECT_EQ(base, sampleNote());
    Note otherDate = base;
    otherDate.dateString = "Monday";
    EXPECT_NE(otherDate, base);
    Note otherShare = base;
    otherShare.shareAccessibilityString = "Shared";
    EXPECT_NE(otherShare, base);
    Note withAvatar = base;
    withAvatar.participantImages.emplace_back(NSImage::imageWithSize({20, 20}));
    EXPECT_NE(withAvatar, base);
    Note sameAvatar = withAvatar;
    EXPECT_EQ(sameAvatar, withAvatar); // the same platform image

    // Every empty folder value has an identity of its own.
    NotesFolder first, second;
    EXPECT_NE(first.id, second.id);
    // The differing id alone makes two otherwise identical folders unequal, so a test that expects
    // equal folder values has to copy one or set the id itself.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.title.empty());
    EXPECT_FALSE(first.url);
}

TEST(WidgetDeclarationTest, TheBundleOffersTheFolderWidgetThenTheNoteWidget) {
    VelloeWidgetBundle bundle;
    auto widgets = bundle.body();
    // Fatal, because both elements are indexed below.
    ASSERT_EQ(widgets.size(), 2u);
    auto folder = widgets[0]->body();
    auto note = widgets[1]->body();
    EXPECT_EQ(folder->kind(), SVWidgetKindNotesFolder);
    EXPECT_EQ(note->kind(), SVWidgetKindNote);
    // The two kind checks above would also pass if both constants held the same string, which
    // would leave the widgets with one kind between them.
    EXPECT_NE(SVWidgetKindNote, SVWidgetKindNotesFolder);

    EXPECT_EQ(note->intentClassName(), "SVNoteIntent");
    EXPECT_EQ(note->supportedFamilies(), std::vector<WidgetFamily>{WidgetFamily::systemSmall});
    EXPECT_EQ(note->configurationDisplayName(), "Note");
    EXPECT_EQ(note->widgetDescription(), "Get quick access to one of your notes.");
    EXPECT_EQ(folder->intentClassName(), "SVNotesFolderIntent");
    EXPECT_EQ(folder->supportedFamilies(),
              (std::vector<WidgetFamily>{WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                         WidgetFamily::systemLarge}));
    EXPECT_FALSE(folder->supportsFamily(WidgetFamily::systemExtraLarge));
    EXPECT_EQ(folder->configurationDisplayName(), "Folder");
    EXPECT_EQ(folder->widgetDescription(), "Get quick access to one of your Velloe folders.");

    // body() hands out the common configuration type; the provider and the content are reached
    // through the concrete ones.
    auto noteConfiguration = std::dynamic_pointer_cast<NoteWidgetConfiguration>(note);
    auto folderConfiguration = std::dynamic_pointer_cast<NotesFolderWidgetConfiguration>(folder);
    ASSERT_TRUE(noteConfiguration && folderConfiguration);
    // More notes than a widget can draw: the large family has the most rows, six.
    EXPECT_EQ(folderConfiguration->provider()->fetchLimit(), 16u);
    // A new provider each time the body is evaluated.
    EXPECT_NE(std::dynamic_pointer_cast<NoteWidgetConfiguration>(widgets[1]->body())->provider(),
              noteConfiguration->provider());

    // The content only carries the entry's state over.
    NoteTimelineProvider::Entry entry(NSDate(0), ObjectStates<Note>::object(sampleNote()));
    auto view = noteConfiguration->content(entry);
    ASSERT_TRUE(view.state.value());
    EXPECT_EQ(*view.state.value(), sampleNote());
    EXPECT_EQ(view.contentLineLimit, 3);
    auto folderView = folderConfiguration->content(
        NotesFolderTimelineProvider::Entry(NSDate(0), ObjectStates<NotesFolderAndNotes>::deleted()));
    EXPECT_TRUE(folderView.state.isDeleted());
}

TEST(WidgetDeclarationTest, GalleryTextsComeFromTheMainBundlesStringTable) {
    auto bundle = NSBundle::bundleWithInfoDictionary({{NSBundleDevelopmentRegionKey, NSAny("en")}});
    bundle->addStrings("en", "Localizable", {{"Folder", "Dossier"}});
    NSBundle::setMainBundle(bundle);
    // The main bundle is swapped before body() is evaluated. Only "Folder" has an entry in the
    // table, so "Note" in the next check comes back as its own key.
    EXPECT_EQ(NotesFolderWidget().body()->configurationDisplayName(), "Dossier");
    EXPECT_EQ(NoteWidget().body()->configurationDisplayName(), "Note");
    // The checks above don't end the test when they fail, so the main bundle is put back either
    // way.
    NSBundle::setMainBundle(nullptr);
}

// Reload dates across daylight-saving changes: the start of the next local day, never now plus
// 24 hours.
class MidnightReloadTest : public ::testing::Test {
protected:
    // Each case leaves its own zone as the process default, which later tests would otherwise
    // inherit.
    void TearDown() override {
        NSTimeZone::setDefaultTimeZone(std::nullopt);
        NSClock::setShared(nullptr);
    }
    // The policy is asked for a date only and takes the zone from the process default, so the zone
    // has to be set first. A time that can't be parsed throws at value(), and a policy without a
    // date reads "never", so a mismatch still prints as text.
    static std::string reloadIn(const std::string& zone, const std::string& now) {
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName(zone));
        auto policy = SVWidgetNextMidnightReloadPolicy(NSDate::fromISO8601(now).value());
        return policy.date() ? policy.date()->iso8601String() : "never";
    }
};

TEST_F(MidnightReloadTest, TheReloadIsTheStartOfTheNextLocalDay) {
    struct Case {
        const char* zone;
        const char* now;
        const char* reload;
    };
    // In the first case 14:00Z is 15:00 in Zurich, and the next midnight at +01:00 is 23:00Z. At
    // 23:30Z on 30 March it is already 00:30 on the 31st; that day ends at +02:00, so the reload
    // is 22:00Z, 22.5 hours later, where adding 24 hours would give 23:30Z. In October the same
    // local time, 00:30, is 24.5 hours from the reload. Midnight itself counts as the start of the
    // new day, so its reload is a full day away.
    const Case cases[] = {
        {"Europe/Zurich", "2024-03-05T14:00:00Z", "2024-03-05T23:00:00Z"},
        // A minute before midnight, and midnight itself.
        {"Europe/Zurich", "2024-03-05T22:59:00Z", "2024-03-05T23:00:00Z"},
        {"Europe/Zurich", "2024-03-05T23:00:00Z", "2024-03-06T23:00:00Z"},
        // The day the clocks go forward has 23 hours; the night they go back, 25.
        {"Europe/Zurich", "2024-03-30T23:30:00Z", "2024-03-31T22:00:00Z"},
        {"Europe/Zurich", "2024-03-30T12:00:00Z", "2024-03-30T23:00:00Z"},
        {"Europe/Zurich", "2024-10-26T22:30:00Z", "2024-10-27T23:00:00Z"},
        {"America/New_York", "2024-11-03T04:30:00Z", "2024-11-04T05:00:00Z"},
        // Where the clocks skip midnight, the day starts at 01:00.
        {"America/Santiago", "2024-09-07T16:00:00Z", "2024-09-08T04:00:00Z"},
        {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-09T03:00:00Z"},
        {"UTC", "2024-02-28T10:00:00Z", "2024-02-29T00:00:00Z"},
    };
    for (const auto& testCase : cases) {
        // All cases share the same check, so the trace tells which one failed.
        SCOPED_TRACE(std::string(testCase.zone) + " " + testCase.now);
        EXPECT_EQ(reloadIn(testCase.zone, testCase.now), testCase.reload);
    }
}

} // namespace
