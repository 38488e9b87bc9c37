// The intents' parameter objects, their picker images and texts, and the options the picker lists.
#include "WidgetTestSupport.h"
#include "widgets/NSImage+SVWidgets.h"
#include "widgets/SVIntentNote.h"
#include "widgets/SVIntentNotesFolder.h"
#include "widgets/SVNoteIntent.h"
#include "widgets/SVNotesFolderIntent.h"
#include "widgets/SVWidgetDateFormatting.h"
#include "widgets/SVWidgetIntentHandler.h"

namespace {

// The UTF-8 bytes of U+2002, EN SPACE. The folder tests below expect one of these for each level
// of depth, so a folder at depth 2 has two of them before its name.
const std::string kEnSpace = "\xE2\x80\x82";

// Reads an image's name back from the description stored in its TIFF data, which lets a test
// compare pictures as text. An object without a display image gives an empty string, and an image
// whose data has no description gives "?", so the two failures look different in a failed
// expectation.
std::string imageNameOf(const INObject& object) {
    return object.displayImage() ? sv_TIFFImageDescription(object.displayImage()->imageData()).value_or("?")
                                 : "";
}

// More than one flag can be set on a note but the picker shows one image, so the flags need a
// fixed precedence. Each row also checks that the identifier and title come back as they were
// passed in.
TEST(IntentParameterTest, ANotesPickerImageFollowsUnreadThenSharedThenLocked) {
    struct Case {
        bool locked, shared, unread;
        std::string image;
    };
    // Rows with several flags set pin the order. The first has all three and must show the unread
    // badge; the third is locked and shared and must show the person, so shared wins over locked.
    // With no flag set, the note still gets the placeholder text image.
    const Case cases[] = {
        {true, true, true, "badge.unread"},
        {false, true, false, "person.crop.circle"},
        {true, true, false, "person.crop.circle"},
        {true, false, false, "lock.fill"},
        {false, false, false, "placeholdertext.fill"},
    };
    for (const auto& testCase : cases) {
        auto note =
            SVIntentNote::initWithIdentifier("velloe://showNote?identifier=A", "Title", std::nullopt, "info",
                                             testCase.locked, testCase.shared, testCase.unread);
        EXPECT_EQ(imageNameOf(*note), testCase.image);
        EXPECT_EQ(note->identifier(), "velloe://showNote?identifier=A");
        EXPECT_EQ(note->displayString(), "Title");
    }
}

// The subtitle is the date text, two spaces and the content info, joined without regard to which
// part is missing.
TEST(IntentParameterTest, ANotesSubtitleIsItsDateAndContentInfoEvenWhenTheInfoIsEmpty) {
    const NSDate date = NSDate::fromISO8601("2023-05-01T10:00:00Z").value();
    auto note = SVIntentNote::initWithIdentifier("id", "Title", date, "", false, false, false);
    // An empty info still leaves the two spaces at the end. The expected date text comes from the
    // formatter itself, so this line checks the joining and not the wording of the date.
    EXPECT_EQ(note->subtitleString(), sv_briefFormattedDate(date) + "  ");
    auto undated =
        SVIntentNote::initWithIdentifier("id", "Title", std::nullopt, "2 attachments", false, false, false);
    // Without a date the two spaces lead the text, so a change that trims or skips the separator
    // breaks both expectations.
    EXPECT_EQ(undated->subtitleString(), "  2 attachments");
}

// A list's brief dates are told apart by the local day they fall on, measured from one moment,
// also on days that are shorter or longer than 24 hours or that begin after midnight.
TEST(IntentParameterTest, ABriefDateIsTheTimeTodayYesterdayTheWeekdayWithinAWeekElseTheShortDate) {
    // Both now and date are UTC instants; the zone decides which local day each of them falls on.
    struct Case {
        const char* zone;
        const char* now;
        const char* date;
        const char* shown;
    };
    // Most rows come in pairs one second apart, on either side of a local midnight. On Sunday the
    // 31st, 2024-03-24T23:00:00Z is Monday the 25th at 00:00 in Zurich, six days back, and is
    // shown as a weekday. One second earlier is Sunday the 24th, seven days back, whose weekday
    // name would be the same as today's, so the short date is used. Dates after today also get the
    // short date, as the April row and the last row show.
    const Case cases[] = {
        // The clocks go forward on the 31st: today is 23 hours long, from 23:00Z to 22:00Z.
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-30T23:00:00Z", "12:00 AM"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-31T21:59:59Z", "11:59 PM"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-31T22:00:00Z", "4/1/24"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-30T22:59:59Z", "Yesterday"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-29T23:00:00Z", "Yesterday"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-29T22:59:59Z", "Friday"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-24T23:00:00Z", "Monday"},
        {"Europe/Zurich", "2024-03-31T10:00:00Z", "2024-03-24T22:59:59Z", "3/24/24"},
        // The clocks go back on the 27th of October: yesterday was 25 hours long.
        {"Europe/Zurich", "2024-10-28T09:00:00Z", "2024-10-26T22:00:00Z", "Yesterday"},
        {"Europe/Zurich", "2024-10-28T09:00:00Z", "2024-10-26T21:59:59Z", "Saturday"},
        {"Europe/Zurich", "2024-10-28T09:00:00Z", "2024-10-27T22:59:59Z", "Yesterday"},
        {"Europe/Zurich", "2024-10-28T09:00:00Z", "2024-10-27T23:00:00Z", "12:00 AM"},
        // Here the 8th of September has no midnight: it begins at 01:00.
        {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-08T04:00:00Z", "1:00 AM"},
        {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-08T03:59:59Z", "Yesterday"},
        {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-07T04:00:00Z", "Yesterday"},
        {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-07T03:59:59Z", "Friday"},
        {"UTC", "2024-03-05T14:00:00Z", "2025-03-05T14:00:00Z", "3/5/25"},
    };
    // Subtracting 24 hours from midnight would fail here. On October 28th the Zurich day starts at
    // 23:00Z on the 27th, and 24 hours before that is 23:00Z on the 26th, yet yesterday began at
    // 22:00Z because it was 25 hours long.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.zone) + " " + testCase.now + " " + testCase.date);
        // The default zone is shared by the whole process. It is set before the formatter is built
        // and used, so both steps see the zone of this row.
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName(testCase.zone));
        // The formatter is given its present moment once, when it is made. The results therefore
        // do not depend on the day the test runs, and dates formatted by one object are measured
        // from the same instant.
        const SVBriefDateFormatter dates(NSDate::fromISO8601(testCase.now).value());
        EXPECT_EQ(dates.stringFromDate(NSDate::fromISO8601(testCase.date).value()), testCase.shown);
    }
    // Clears the default zone again; otherwise the zone of the last row would stay in force for
    // the tests that run after this one.
    NSTimeZone::setDefaultTimeZone(std::nullopt);
}

// Depth affects the texts, while type and sharing choose the image.
TEST(IntentParameterTest, AFolderIsIndentedByItsDepthAndPicturedByItsType) {
    // The first number is the depth and the second the type: depth 2 gives the two en spaces
    // expected below, and type 0 together with the shared flag gives the folder with the person
    // badge.
    auto folder = SVIntentNotesFolder::initWithIdentifier("velloe://showFolder?objectID=X", "Baking", 2, 0,
                                                          true, std::string("Shared with 2 people"));
    EXPECT_EQ(folder->displayString(), kEnSpace + kEnSpace + "Baking");
    // The subtitle gets the same indent as the name, so both lines of a row start at the same
    // place.
    EXPECT_EQ(folder->subtitleString(), kEnSpace + kEnSpace + "Shared with 2 people");
    EXPECT_EQ(folder->identifier(), "velloe://showFolder?objectID=X");
    EXPECT_EQ(imageNameOf(*folder), "folder.badge.person.crop");

    // Sharing changes the picture of type 0 but not that of type 1, which stays a plain folder
    // even when shared. Type 2 shows the gear with the flag on or off.
    const std::tuple<int16_t, bool, std::string> images[] = {
        {0, false, "folder"},  {2, true, "gearshape"}, {2, false, "gearshape"},
        {3, false, "zipleaf"}, {1, true, "folder"},
    };
    for (const auto& [type, shared, name] : images) {
        EXPECT_EQ(SVIntentNotesFolder::imageNameForType(type, shared), name);
    }
    auto topLevel = SVIntentNotesFolder::initWithIdentifier("id", "Notes", 0, 0, false, std::nullopt);
    EXPECT_EQ(topLevel->displayString(), "Notes");
    // A missing subtitle stays missing and does not become an empty or indented string.
    EXPECT_FALSE(topLevel->subtitleString());
}

// Checks what each kind of result carries: success and confirmation hold one object,
// disambiguation a list.
TEST(IntentParameterTest, ResolutionResultsAndResponsesNameTheirParameterType) {
    auto note = std::make_shared<SVIntentNote>("id", "Note");
    auto success = SVIntentNoteResolutionResult::successWithResolvedIntentNote(note);
    EXPECT_EQ(success->kind(), INIntentResolutionResult::Kind::success);
    // Comparing shared pointers checks identity: the result holds the very object passed in, not
    // an equal copy.
    EXPECT_EQ(success->resolvedObject(), note);
    auto folders = std::vector<std::shared_ptr<SVIntentNotesFolder>>{
        std::make_shared<SVIntentNotesFolder>("a", "A"), std::make_shared<SVIntentNotesFolder>("b", "B")};
    auto choice =
        SVIntentNotesFolderResolutionResult::disambiguationWithIntentNotesFoldersToDisambiguate(folders);
    EXPECT_EQ(choice->kind(), INIntentResolutionResult::Kind::disambiguation);
    EXPECT_EQ(choice->objects().size(), 2u);
    // With several candidates nothing is resolved yet, so the list is filled and the resolved
    // object stays empty. A confirmation differs: its single candidate is already available as the
    // resolved object.
    EXPECT_FALSE(choice->resolvedObject());
    auto confirm =
        SVIntentNotesFolderResolutionResult::confirmationRequiredWithIntentNotesFolderToConfirm(folders[1]);
    EXPECT_EQ(confirm->resolvedObject(), folders[1]);

    auto activity = std::make_shared<NSUserActivity>("SVNoteIntent");
    auto response = SVNoteIntentResponse::initWithCode(4, activity);
    EXPECT_EQ(response->code(), 4);
    EXPECT_EQ(response->userActivity(), activity);
}

// Adds nothing to the store fixture; it gives the tests that need real stores a suite name of
// their own.
class IntentOptionsTest : public WidgetStoreTest {};

// Builds one object of each sort in both stores and turns each into an option. Hidden objects and
// objects of the wrong type both give null, but the log tells them apart.
TEST_F(IntentOptionsTest, ParameterObjectsAreMadeFromStoreObjectsOfBothStoresUnlessHidden) {
    auto account = localAccount();
    auto baking = SVFolder::newFolderInParentFolder(SVFolder::newFolderInAccount(account));
    baking->setTitle("Baking");
    auto note = newNote("Rye bread", baking);
    auto trashed = newNote("Trashed", account->defaultFolder());
    // The note is made in the default folder first and then moved, so it is a complete note whose
    // folder is the one thing that hides it.
    trashed->setFolder(account->trashFolderCreateIfNeeded());
    auto htmlAccount = newHTMLLocalAccount("Old Mac");
    auto htmlFolder = NFFolder::newFolderInAccount(htmlAccount, "Old notes");
    auto htmlNote = newHTMLNote("Boat club", htmlFolder);
    save();
    saveHTML();

    auto noteOption = SVIntentNote::initWithObject(note);
    ASSERT_TRUE(noteOption);
    // The identifier is the app URL of the object. Notes of the two stores use different URL
    // builders, so the identifier alone tells a later lookup which store to ask.
    EXPECT_EQ(noteOption->identifier(), urlString(SVAppURLUtilities::appURLForNote(*note)));
    EXPECT_EQ(noteOption->displayString(), "Rye bread");
    EXPECT_FALSE(SVIntentNote::initWithObject(trashed));
    auto htmlNoteOption = SVIntentNote::initWithObject(htmlNote);
    ASSERT_TRUE(htmlNoteOption);
    EXPECT_EQ(htmlNoteOption->identifier(), urlString(SVAppURLUtilities::appURLForHTMLNote(*htmlNote)));
    EXPECT_EQ(imageNameOf(*htmlNoteOption), "placeholdertext.fill");

    auto folderOption = SVIntentNotesFolder::initWithObject(baking);
    ASSERT_TRUE(folderOption);
    // Baking has one parent folder, hence one en space.
    EXPECT_EQ(folderOption->displayString(), kEnSpace + "Baking");
    auto accountOption = SVIntentNotesFolder::initWithObject(account);
    ASSERT_TRUE(accountOption);
    EXPECT_EQ(accountOption->displayString(), account->allItemsFolderLocalizedTitle());
    // An account can be chosen like a folder. It then stands for all its items, under that
    // localized title and with the plain folder image.
    EXPECT_EQ(imageNameOf(*accountOption), "folder");
    EXPECT_FALSE(SVIntentNotesFolder::initWithObject(account->trashFolder()));
    auto htmlAccountOption = SVIntentNotesFolder::initWithObject(htmlAccount);
    ASSERT_TRUE(htmlAccountOption);
    EXPECT_EQ(htmlAccountOption->identifier(),
              urlString(SVAppURLUtilities::appURLForHTMLFolder(*htmlAccount)));

    // A note is no folder, and a folder no note.
    EXPECT_FALSE(SVIntentNotesFolder::initWithObject(note));
    // Passing an object of the wrong type is logged as an error and gives null, so a caller must
    // check the result before using it.
    EXPECT_FALSE(SVIntentNote::initWithObject(baking));
    EXPECT_TRUE(log.contains(SVLogLevel::Error, "Unknown object type — returning nil {objectID: " +
                                                    note->objectID()->description() + "}"));
    // Two errors, one for each of the mismatched calls just above. The trashed note and the trash
    // folder also gave null earlier, but without an error in this category, since hiding them is
    // normal.
    EXPECT_EQ(log.messages(SVLogLevel::Error, "Intents").size(), 2u);
}

// Checks the grouping, order and filtering of the lists that the handler gives to the picker.
TEST_F(IntentOptionsTest, ThePickerListsBothStoresByAccount) {
    auto account = localAccount();
    auto recipes = SVFolder::newFolderInAccount(account);
    recipes->setTitle("Recipes");
    auto baking = SVFolder::newFolderInParentFolder(recipes);
    baking->setTitle("Baking");
    newNote("Soup", recipes, 3600);
    // The last argument is the note's age in seconds. Groceries is made after Soup but is only 60
    // seconds old against 3600, and it comes first in the list expected below.
    newNote("Groceries", account->defaultFolder(), 60);
    auto htmlAccount = newHTMLLocalAccount("Old Mac");
    newHTMLNote("Boat club", NFFolder::newFolderInAccount(htmlAccount, "Old notes"));
    save();
    saveHTML();
    SVWidgetIntentHandler handler;

    std::shared_ptr<INObjectCollection<SVIntentNote>> notes;
    // The handler must call back before it returns, because the result is read straight after the
    // call.
    handler.provideNoteOptionsCollection(std::make_shared<SVNoteIntent>(), std::nullopt,
                                         [&](auto collection, auto error) {
                                             EXPECT_FALSE(error);
                                             notes = collection;
                                         });
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->sections().size(), 2u);
    EXPECT_EQ(notes->sections()[0].title, account->localizedTitle());
    std::vector<std::string> modernTitles;
    for (const auto& item : notes->sections()[0].items)
        modernTitles.push_back(item->displayString());
    EXPECT_EQ(modernTitles, (std::vector<std::string>{"Groceries", "Soup"}));
    EXPECT_EQ(notes->sections()[1].title, "Old Mac");
    ASSERT_EQ(notes->sections()[1].items.size(), 1u);
    EXPECT_EQ(notes->sections()[1].items[0]->displayString(), "Boat club");

    std::shared_ptr<INObjectCollection<SVIntentNotesFolder>> folders;
    handler.provideFolderOptionsCollection(std::make_shared<SVNotesFolderIntent>(), std::nullopt,
                                           [&](auto collection, auto) { folders = collection; });
    ASSERT_TRUE(folders);
    std::vector<std::vector<std::string>> shown;
    // Flattens each section to its visible texts, which keeps the en spaces and so shows order and
    // depth together.
    for (const auto& section : folders->sections()) {
        shown.emplace_back();
        for (const auto& item : section.items)
            shown.back().push_back(item->displayString());
    }
    // Three sections: an untitled one that starts with the default folder, then one for each
    // account.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(folders->sections()[0].title);
    // This entry has a fixed URL that names no particular folder, so it does not tie the widget to
    // the folder that is the default when it is chosen.
    EXPECT_EQ(folders->sections()[0].items[0]->identifier(), "velloe://showDefaultFolder");
    EXPECT_EQ(shown[1].front(), account->allItemsFolderLocalizedTitle());
    // Parents before children; the trash is not offered.
    auto recipesAt = std::find(shown[1].begin(), shown[1].end(), "Recipes");
    // Must stop the test on failure, since the next line reads the element after this position.
    ASSERT_NE(recipesAt, shown[1].end());
    EXPECT_EQ(*(recipesAt + 1), kEnSpace + "Baking");
    EXPECT_EQ(std::count(shown[1].begin(), shown[1].end(), "Recently Deleted"), 0);
    EXPECT_EQ(shown[2], (std::vector<std::string>{htmlAccount->allItemsFolderLocalizedTitle(), "Old notes"}));

    // A search term keeps the matching options and drops empty sections.
    handler.provideNoteOptionsCollection(std::make_shared<SVNoteIntent>(), std::string("BOAT"),
                                         [&](auto collection, auto) { notes = collection; });
    // The upper-case term finds "Boat club", so case is ignored. The first account has no match
    // and its section is gone, which moves "Old Mac" from index 1 to index 0.
    ASSERT_EQ(notes->allItems().size(), 1u);
    EXPECT_EQ(notes->sections()[0].title, "Old Mac");
}

} // namespace
