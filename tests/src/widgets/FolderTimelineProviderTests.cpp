// The folder widget's provider, the folder value and the notes of a folder: the configured folder
// or account of either store (found through its object ID), the default folder, the cut at 16
// notes in the application's order, and the deleted and placeholder timelines.
#include "WidgetTestSupport.h"
#include "widgets/NotesFolderTimelineProvider.h"
#include "widgets/SVDefaultAccountUtilities.h"

namespace {

// Requests go through the provider's public calls, with stores, log and clock settings taken from
// the base fixture. The provider's argument is the largest number of notes it shows.
class FolderTimelineProviderTest : public WidgetStoreTest {
protected:
    // Two kinds of missing folder are told apart. With `configured` true and no identifier, the
    // intent has a folder that can't be resolved, which leads to a deleted timeline. With
    // `configured` false the intent has no folder at all, which leads to the default folder.
    Timeline<NotesFolderTimelineProvider::Entry> timelineFor(const std::optional<std::string>& identifier,
                                                             bool configured = true) {
        auto intent = std::make_shared<SVNotesFolderIntent>();
        if (configured) {
            intent->setFolder(std::make_shared<SVIntentNotesFolder>(identifier, "picked folder"));
        }
        std::optional<Timeline<NotesFolderTimelineProvider::Entry>> answer;
        // The callback writes into a local through a reference and the result is read straight
        // afterwards, so the provider has to answer before getTimeline returns.
        provider.getTimeline(intent, {}, [&](auto timeline) { answer.emplace(std::move(timeline)); });
        return std::move(*answer);
    }

    // The reference points into the timeline passed in, so callers that go on using the value keep
    // the timeline in a named variable. If there is no entry or no value, the expectations record
    // the failure and an empty static value is returned, which lets the test go on without
    // following a null pointer.
    static const NotesFolderAndNotes& shown(const Timeline<NotesFolderTimelineProvider::Entry>& timeline) {
        static const NotesFolderAndNotes none;
        EXPECT_EQ(timeline.entries.size(), 1u);
        auto* value = timeline.entries.empty() ? nullptr : timeline.entries[0].state.value();
        EXPECT_TRUE(value);
        return value ? *value : none;
    }

    static std::vector<std::string> titles(const std::vector<Note>& notes) {
        std::vector<std::string> result;
        for (const auto& note : notes)
            result.push_back(note.title);
        return result;
    }

    NotesFolderTimelineProvider provider{16};
};

TEST_F(FolderTimelineProviderTest, AConfiguredFolderShowsItsFirstSixteenVisibleNotesInTheCurrentOrder) {
    auto account = localAccount();
    auto folder = SVFolder::newFolderInAccount(account);
    folder->setTitle("Recipes");
    std::vector<std::string> expected;
    // Each note gets an offset one hour larger than the one before, and the smaller offset is
    // shown first. Of the 20 notes, 0 to 15 fit under the limit of 16 and 16 to 19 are cut.
    for (int index = 0; index < 20; ++index) {
        auto note = newNote("Recipe " + std::to_string(index), folder, index * 3600.0);
        // Note 18 lies beyond the cut, so giving pinned notes precedence would bring it to the
        // front and push "Recipe 15" out.
        if (index == 18)
            note->setIsPinned(true); // pinned notes get no precedence
        if (index < 16)
            expected.push_back("Recipe " + std::to_string(index));
    }
    // An offset of 60 seconds falls between "Recipe 0" and "Recipe 1", so this note would be
    // second in the list if moving it to the trash did not take it out of the folder.
    auto trashed = newNote("Thrown away", folder, 60);
    trashed->setFolder(account->trashFolderCreateIfNeeded());
    save();
    const std::string url = urlString(SVAppURLUtilities::appURLForFolder(*folder));

    auto timeline = timelineFor(url);
    const auto& value = shown(timeline);
    EXPECT_EQ(value.folder.title, "Recipes");
    EXPECT_EQ(value.folder.id, folder->identifier());
    EXPECT_EQ(value.folder.type, SVFolderTypeDefault);
    EXPECT_EQ(urlString(value.folder.url), url);
    EXPECT_EQ(titles(value.notes), expected);
    for (const auto& note : value.notes)
        EXPECT_TRUE(note.participantImages.empty());
    // A folder that can be shown is reloaded after the next midnight, while deleted and
    // placeholder timelines are never reloaded by themselves.
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::after(NSDate(kNextMidnight)));
    EXPECT_TRUE(
        log.contains(SVLogLevel::Debug, "Returning timeline for notes folder {identifier: " + url + "}"));

    // The folder's own order wins over the application's; a smaller fetch limit cuts further.
    folder->setCustomNoteSortType(SVFolderCustomNoteSortType::folderNoteSortTypeWithOrder(
        SVFolderNoteSortOrderTitle, SVFolderNoteSortDirectionAscending));
    save();
    // The temporary timeline lives until the end of the full expression, and titles() copies the
    // strings, so nothing here refers to it afterwards.
    auto byTitle = titles(shown(timelineFor(url)).notes);
    ASSERT_EQ(byTitle.size(), 16u);
    EXPECT_EQ(byTitle[0], "Recipe 0");
    EXPECT_EQ(byTitle[1], "Recipe 1");
    // Titles compare as text and not by number, so "Recipe 10" comes before "Recipe 2". The order
    // is applied before the cut: note 10 is third, where cutting first would still have to sort by
    // offset.
    EXPECT_EQ(byTitle[2], "Recipe 10");
    NotesFolderTimelineProvider small(3);
    std::optional<Timeline<NotesFolderTimelineProvider::Entry>> answer;
    auto intent = std::make_shared<SVNotesFolderIntent>();
    intent->setFolder(std::make_shared<SVIntentNotesFolder>(url, "Recipes"));
    small.getTimeline(intent, {}, [&](auto timeline) { answer.emplace(std::move(timeline)); });
    EXPECT_EQ(shown(*answer).notes.size(), 3u);
}

TEST_F(FolderTimelineProviderTest, AnAccountStandsForAllItsNotesUnderItsAllItemsTitle) {
    auto account = localAccount();
    auto recipes = SVFolder::newFolderInAccount(account);
    recipes->setTitle("Recipes");
    newNote("In the default folder", account->defaultFolder(), 7200);
    newNote("In recipes", recipes, 3600);
    save();
    // An account goes through the same URL call as a folder, and the provider has to tell from the
    // object it finds that notes from several folders are wanted.
    const std::string url = urlString(SVAppURLUtilities::appURLForFolder(*account));

    auto valueTimeline = timelineFor(url);
    const auto& value = shown(valueTimeline);
    EXPECT_EQ(value.folder.title, account->allItemsFolderLocalizedTitle());
    EXPECT_EQ(value.folder.type, 0);
    EXPECT_FALSE(value.folder.isShared);
    EXPECT_EQ(urlString(value.folder.url), url);
    // The two notes lie in different folders, and the one with the smaller offset leads although
    // it was created second.
    EXPECT_EQ(titles(value.notes), (std::vector<std::string>{"In recipes", "In the default folder"}));
}

TEST_F(FolderTimelineProviderTest, OlderStoreFoldersAndAccountsSortAllTheirNotesTogether) {
    auto account = newHTMLLocalAccount("On My Mac");
    auto notes = NFFolder::newFolderInAccount(account, "Notes");
    auto trips = NFFolder::newFolderInAccount(account, "Trips");
    // The offsets interleave the folders: note i lies at 2i hours and trip i at 2i + 1 hours.
    // Sorted together they run Note 0, Trip 0, Note 1, Trip 1, whereas joining the folders one
    // after the other would put ten titles from the same folder first.
    for (int index = 0; index < 10; ++index) {
        newHTMLNote("Note " + std::to_string(index), notes, index * 7200.0);
        newHTMLNote("Trip " + std::to_string(index), trips, index * 7200.0 + 3600);
    }
    saveHTML();

    auto folderValueTimeline = timelineFor(urlString(SVAppURLUtilities::appURLForHTMLFolder(*trips)));
    const auto& folderValue = shown(folderValueTimeline);
    EXPECT_EQ(folderValue.folder.title, "Trips");
    // Folders of the older store are identified by the URI of their object ID, while modern ones
    // use their own identifier.
    EXPECT_EQ(folderValue.folder.id, trips->objectID()->URIRepresentation());
    EXPECT_EQ(folderValue.notes.size(), 10u);
    EXPECT_EQ(folderValue.notes.front().title, "Trip 0");

    auto accountValueTimeline = timelineFor(urlString(SVAppURLUtilities::appURLForHTMLFolder(*account)));
    const auto& accountValue = shown(accountValueTimeline);
    EXPECT_EQ(accountValue.folder.title, account->allItemsFolderLocalizedTitle());
    auto shownTitles = titles(accountValue.notes);
    // The account has 20 notes in its two folders, so the limit applies to the merged list and not
    // to each folder.
    ASSERT_EQ(shownTitles.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(shownTitles.begin(), shownTitles.begin() + 4),
              (std::vector<std::string>{"Note 0", "Trip 0", "Note 1", "Trip 1"}));
}

TEST_F(FolderTimelineProviderTest, AFolderWithoutVisibleNotesIsAnEmptyFolderNotADeletedOne) {
    auto folder = SVFolder::newFolderInAccount(localAccount());
    folder->setTitle("Empty");
    save();
    auto timeline = timelineFor(urlString(SVAppURLUtilities::appURLForFolder(*folder)));
    EXPECT_TRUE(shown(timeline).notes.empty());
    // The folder still resolves, so it keeps a reload date and can show notes added later; a
    // deleted timeline would have the policy never.
    EXPECT_EQ(timeline.policy.kind(), TimelineReloadPolicy::Kind::after);
}

TEST_F(FolderTimelineProviderTest, AFolderThatCannotBeShownGivesADeletedTimeline) {
    auto account = localAccount();
    auto gone = SVFolder::newFolderInAccount(account);
    auto marked = SVFolder::newFolderInAccount(account);
    auto trash = account->trashFolderCreateIfNeeded();
    auto note = newNote("A note", account->defaultFolder());
    auto htmlGone = NFFolder::newFolderInAccount(newHTMLLocalAccount(), "Old");
    save();
    saveHTML();
    // The URLs are built while the objects still exist, because the deletions below leave nothing
    // to build them from.
    const std::string goneURL = urlString(SVAppURLUtilities::appURLForFolder(*gone));
    const std::string markedURL = urlString(SVAppURLUtilities::appURLForFolder(*marked));
    const std::string trashURL = urlString(SVAppURLUtilities::appURLForFolder(*trash));
    const std::string htmlGoneURL = urlString(SVAppURLUtilities::appURLForHTMLFolder(*htmlGone));
    const std::string noteURL = urlString(SVAppURLUtilities::appURLForNote(*note));
    // One folder is removed from the store and the other is only marked. The first can't be found
    // any more, while the second is found and then hidden, which is why their expected messages
    // differ.
    context->deleteObject(gone);
    marked->markForDeletion();
    save();
    htmlContext->deleteObject(htmlGone);
    saveHTML();

    // Each row pairs an identifier with the reason logged for it, so different causes that end in
    // the same deleted timeline are still told apart.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {goneURL,
         "Cannot find notes object for notes folder URL — returning nil {notesFolderURL: " + goneURL + "}"},
        {markedURL,
         "Widget hides object for notes folder URL — returning nil {notesFolderURL: " + markedURL + "}"},
        {trashURL,
         "Widget hides object for notes folder URL — returning nil {notesFolderURL: " + trashURL + "}"},
        {htmlGoneURL, "Cannot find HTML object for notes folder URL — returning nil {notesFolderURL: " +
                          htmlGoneURL + "}"},
        {noteURL, "Unknown notes folder URL type — returning nil {notesFolderURL: " + noteURL + "}"},
        {std::nullopt,
         "Cannot create notes folder URL from intent note folder identifier — returning nil {identifier: —}"},
    };
    for (const auto& [identifier, reason] : cases) {
        SCOPED_TRACE(reason);
        // Without clearing, a message left by an earlier row could satisfy the check of a later
        // one.
        log.clear();
        auto timeline = timelineFor(identifier);
        ASSERT_EQ(timeline.entries.size(), 1u);
        EXPECT_TRUE(timeline.entries[0].state.isDeleted());
        EXPECT_EQ(timeline.policy, TimelineReloadPolicy::never());
        EXPECT_TRUE(log.contains(reason));
        // A missing identifier appears as an empty string in this message, although the reason in
        // the table shows it as a dash.
        EXPECT_TRUE(
            log.contains(SVLogLevel::Error,
                         "Cannot fetch notes folder and notes — returning deleted timeline {identifier: " +
                             identifier.value_or("") + "}"));
    }
}

TEST_F(FolderTimelineProviderTest, AnUnconfiguredWidgetFollowsTheDefaultFolderEvenWhenItWouldBeHidden) {
    auto account = localAccount();
    newNote("Default note", account->defaultFolder());
    save();

    auto timeline = timelineFor(std::nullopt, false);
    const auto& value = shown(timeline);
    EXPECT_EQ(value.folder.id, account->defaultFolder()->identifier());
    EXPECT_EQ(titles(value.notes), std::vector<std::string>{"Default note"});
    EXPECT_TRUE(log.contains(SVLogLevel::Debug, "Returning timeline for default notes folder"));

    // Configured with the default-folder URL, it follows the default to the older store.
    auto htmlFolder = NFFolder::newFolderInAccount(newHTMLLocalAccount(), "Older notes");
    newHTMLNote("Older default note", htmlFolder);
    saveHTML();
    // From here on the default is the older store's local account, so the same provider has to
    // look the default up again for each request instead of keeping its first answer.
    SVDefaultAccountUtilities::setDefaultAccountIdentifier(kSVDeviceLocalAccountIdentifier);
    auto followedTimeline = timelineFor(SVAppURLUtilities::appURLForDefaultFolder().absoluteString());
    const auto& followed = shown(followedTimeline);
    EXPECT_EQ(followed.folder.title, "Older notes");
    EXPECT_EQ(titles(followed.notes), std::vector<std::string>{"Older default note"});

    // The snapshot is the timeline's only entry.
    std::optional<NotesFolderTimelineProvider::Entry> snapshot;
    // The intent has no folder, so the snapshot follows the default too and shows the older folder
    // chosen above.
    provider.getSnapshot(std::make_shared<SVNotesFolderIntent>(), {},
                         [&](auto entry) { snapshot.emplace(std::move(entry)); });
    ASSERT_TRUE(snapshot && snapshot->state.value());
    EXPECT_EQ(snapshot->state.value()->folder.title, "Older notes");
}

TEST_F(FolderTimelineProviderTest, WithoutADefaultFolderAnUnconfiguredWidgetShowsThePlaceholder) {
    auto account = localAccount();
    save();
    // Every folder is removed, the default one included, so the account remains but the
    // default-folder URL leads to nothing.
    for (const auto& folder : account->folders())
        context->deleteObject(folder);
    save();

    auto timeline = timelineFor(std::nullopt, false);
    ASSERT_EQ(timeline.entries.size(), 1u);
    // The placeholder is used and not the deleted state, because no folder was ever picked that
    // could have gone away.
    EXPECT_TRUE(timeline.entries[0].state.isPlaceholder());
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::never());
    EXPECT_TRUE(log.contains(
        SVLogLevel::Error,
        "Cannot find object for current default notes folder URL — returning nil {notesFolderURL: "
        "velloe://showDefaultFolder}"));
    EXPECT_TRUE(log.contains(SVLogLevel::Error,
                             "There is no intent notes folder and cannot get current default notes "
                             "folder — returning placeholder timeline"));
}

// Without the older store's context (a damaged older file) only what may live there gives the
// placeholder: an older folder or the default one. A modern folder is shown and never opens it.
TEST_F(FolderTimelineProviderTest, AMissingOlderStoreContextGivesThePlaceholderOnlyForWhatMayLiveThere) {
    auto folder = SVFolder::newFolderInAccount(localAccount());
    folder->setTitle("Recipes");
    save();
    auto older = NFFolder::newFolderInAccount(newHTMLLocalAccount("On My Mac"), "Trips");
    saveHTML();
    int olderReads = 0;
    // The replacement source counts how often the older store is asked for and returns no context.
    // It is installed after saveHTML(), so the older folder already exists and its URL can still
    // be built below.
    SVWidgetNoteContextsTesting::setHTMLContextSource([&] {
        ++olderReads;
        return nullptr;
    });

    auto modern = timelineFor(urlString(SVAppURLUtilities::appURLForFolder(*folder)));
    EXPECT_EQ(shown(modern).folder.title, "Recipes");
    EXPECT_EQ(olderReads, 0);
    // Advancing the main run loop gives an exit scheduled for later the chance to be recorded; the
    // list staying empty shows that a modern folder causes none.
    NSRunLoop::main().standin_advance(1);
    EXPECT_TRUE(exitStatuses.empty());

    // The empty optional also turns `configured` off through has_value(), so it asks for the
    // default folder and not for a picked folder without an identifier, which would count as
    // deleted.
    for (const std::optional<std::string>& identifier :
         {std::optional(urlString(SVAppURLUtilities::appURLForHTMLFolder(*older))),
          std::optional<std::string>()}) {
        SCOPED_TRACE(identifier.value_or("the default folder"));
        auto timeline = timelineFor(identifier, identifier.has_value());
        ASSERT_EQ(timeline.entries.size(), 1u);
        EXPECT_TRUE(timeline.entries[0].state.isPlaceholder());
        EXPECT_EQ(timeline.policy, TimelineReloadPolicy::never());
    }
    // One read for each of the two requests, and none from the modern folder before them.
    EXPECT_EQ(olderReads, 2);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error, "No modern or HTML note context — returning placeholder timeline"));
    NSRunLoop::main().standin_advance(1);
    // Each placeholder caused by the missing context ends in an exit with status 1, so two
    // requests leave two entries.
    EXPECT_EQ(exitStatuses, (std::vector<int>{1, 1}));
}

} // namespace
