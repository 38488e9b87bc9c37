// The note widget's provider, the note value it carries and the note lookup's two roads: a
// predicate fetch for notes of the modern store, the object ID through the coordinator for notes
// of the older store.
#include "WidgetTestSupport.h"
#include "imageio/ImageIO.h"
#include "velloe_shared/SVAttachment.h"
#include "widgets/NoteTimelineProvider.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include <filesystem>

namespace {

// Each test puts notes in one or both stores, asks the provider for a timeline through the helpers
// here and checks the single entry, the reload policy and the log. The clock is fixed by the base
// fixture, so entry dates and the next midnight can be compared exactly.
class NoteTimelineProviderTest : public WidgetStoreTest {
protected:
    // Tells two cases apart that both lack an identifier: an intent with no note at all, where the
    // provider falls back to a default note, and an intent whose note has no identifier, which
    // counts as a note that cannot be found.
    Timeline<NoteTimelineProvider::Entry> timelineFor(const std::optional<std::string>& identifier,
                                                      bool configured = true) {
        auto intent = std::make_shared<SVNoteIntent>();
        if (configured) {
            intent->setNote(std::make_shared<SVIntentNote>(identifier, "picked note"));
        }
        std::optional<Timeline<NoteTimelineProvider::Entry>> answer;
        int calls = 0;
        provider.getTimeline(intent, {}, [&](auto timeline) {
            ++calls;
            answer.emplace(std::move(timeline));
        });
        // The provider must answer exactly once and before it returns, because the result is taken
        // out on the next line.
        EXPECT_EQ(calls, 1);
        return std::move(*answer);
    }
    Timeline<NoteTimelineProvider::Entry> unconfiguredTimeline() { return timelineFor(std::nullopt, false); }

    // Returns a reference into the timeline, so the timeline has to outlive its use. The tests
    // keep it in a local variable or finish with the note within the same expression.
    static const Note& shownNote(const Timeline<NoteTimelineProvider::Entry>& timeline) {
        // Stands in when the entry holds no note. The expectations below have then already failed,
        // and the caller's own checks can go on without reading through a null pointer.
        static const Note none;
        EXPECT_EQ(timeline.entries.size(), 1u);
        const Note* note = timeline.entries.empty() ? nullptr : timeline.entries[0].state.value();
        EXPECT_TRUE(note);
        return note ? *note : none;
    }

    NoteTimelineProvider provider;
};

// The plain successful case for the modern store: every value shown comes from the note, and one
// entry lasts until midnight.
TEST_F(NoteTimelineProviderTest, AConfiguredModernNoteIsShownUntilTheNextLocalMidnight) {
    auto note = newNote("Groceries", localAccount()->defaultFolder(), 3600);
    save();
    const std::string url = urlString(SVAppURLUtilities::appURLForNote(*note));

    auto timeline = timelineFor(url);
    const Note& value = shownNote(timeline);
    EXPECT_EQ(value.id, note->identifier());
    EXPECT_EQ(value.title, "Groceries");
    EXPECT_EQ(value.contentInfo, note->contentInfoText());
    EXPECT_EQ(urlString(value.url), url);
    EXPECT_FALSE(value.isShared);
    // A note that is not shared has no share text at all, as opposed to an empty one.
    EXPECT_FALSE(value.shareAccessibilityString);
    EXPECT_FALSE(value.dateString.empty());
    EXPECT_EQ(value.dateAccessibilityString,
              SVNoteListSortUtilities::dateForCurrentSortTypeAccessibilityStringForNote(*note));
    EXPECT_TRUE(value.participantImages.empty());
    EXPECT_EQ(timeline.entries[0].date, NSDate(kWidgetTestNow));
    // The timeline has one entry and asks to be reloaded at the next local midnight, not after a
    // fixed interval.
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::after(NSDate(kNextMidnight)));
    EXPECT_TRUE(log.contains(SVLogLevel::Debug, "Returning timeline for note {identifier: " + url + "}"));
}

// The same values are expected as for a modern note, though the lookup takes the other road.
TEST_F(NoteTimelineProviderTest, AConfiguredOlderStoreNoteIsFoundThroughItsObjectID) {
    auto account = newHTMLLocalAccount();
    auto folder = NFFolder::newFolderInAccount(account, "Notes");
    auto note = newHTMLNote("Boat club minutes", folder, 7200);
    saveHTML();
    const std::string url = urlString(SVAppURLUtilities::appURLForHTMLNote(*note));

    auto timeline = timelineFor(url);
    const Note& value = shownNote(timeline);
    EXPECT_EQ(value.id, note->identifier());
    EXPECT_EQ(value.title, "Boat club minutes");
    EXPECT_EQ(value.contentInfo, note->contentInfoText());
    EXPECT_EQ(urlString(value.url), url);
    EXPECT_FALSE(value.isShared);
    // The note value has the same type for both stores; this one leaves the thumbnail empty.
    EXPECT_FALSE(value.ziravazImage);
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::after(NSDate(kNextMidnight)));
}

// Runs each way a lookup can fail through one loop. The widget shows the same deleted state each
// time, and the log tells the reasons apart.
TEST_F(NoteTimelineProviderTest, ANoteThatCannotBeShownGivesADeletedTimelineThatIsNeverReloaded) {
    auto account = localAccount();
    auto gone = newNote("Gone", account->defaultFolder());
    auto trashed = newNote("Trashed", account->defaultFolder());
    auto marked = newNote("Marked", account->defaultFolder());
    auto kept = newNote("Kept", account->defaultFolder());
    auto htmlFolder = NFFolder::newFolderInAccount(newHTMLLocalAccount(), "Notes");
    auto htmlGone = newHTMLNote("Old gone", htmlFolder);
    save();
    saveHTML();
    // The URLs are built while the notes still exist, because they are needed after the deletions
    // below.
    const std::string goneURL = urlString(SVAppURLUtilities::appURLForNote(*gone));
    const std::string trashedURL = urlString(SVAppURLUtilities::appURLForNote(*trashed));
    const std::string markedURL = urlString(SVAppURLUtilities::appURLForNote(*marked));
    const std::string htmlGoneURL = urlString(SVAppURLUtilities::appURLForHTMLNote(*htmlGone));
    // An older-store note URL that carries a modern note's object ID: the older store's
    // coordinator does not know that store.
    const std::string crossedURL = "velloe://showHTMLNote?objectID=" + kept->objectID()->URIRepresentation();
    // A well-formed URL of the app that names a folder, so it fails on its type before any note is
    // looked for.
    const std::string folderURL = urlString(SVAppURLUtilities::appURLForFolder(*account->defaultFolder()));
    // The modern notes disappear in different ways. A deleted note can no longer be found, which
    // is logged as an error; the one in the trash and the one marked for deletion are still found
    // but hidden, which is logged as information.
    context->deleteObject(gone);
    trashed->setFolder(account->trashFolderCreateIfNeeded());
    marked->markForDeletion();
    save();
    htmlContext->deleteObject(htmlGone);
    saveHTML();

    struct Case {
        std::optional<std::string> identifier;
        std::string reason; // what the lookup logs
        SVLogLevel level;
    };
    const Case cases[] = {
        {goneURL, "Cannot find object for note URL — returning nil {noteURL: " + goneURL + "}",
         SVLogLevel::Error},
        {trashedURL, "Widget hides object for note URL — returning nil {noteURL: " + trashedURL + "}",
         SVLogLevel::Info},
        {markedURL, "Widget hides object for note URL — returning nil {noteURL: " + markedURL + "}",
         SVLogLevel::Info},
        {htmlGoneURL, "Cannot find HTML object for note URL — returning nil {noteURL: " + htmlGoneURL + "}",
         SVLogLevel::Error},
        {crossedURL, "Cannot find HTML object for note URL — returning nil {noteURL: " + crossedURL + "}",
         SVLogLevel::Error},
        {folderURL, "Unknown note URL type — returning nil {noteURL: " + folderURL + "}", SVLogLevel::Error},
        {std::nullopt, "Cannot create note URL from intent note identifier — returning nil {identifier: —}",
         SVLogLevel::Error},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.reason);
        // Clears the messages of the case before, which would otherwise add to the error count
        // below.
        log.clear();
        auto timeline = timelineFor(testCase.identifier);
        ASSERT_EQ(timeline.entries.size(), 1u);
        EXPECT_TRUE(timeline.entries[0].state.isDeleted());
        EXPECT_EQ(timeline.policy, TimelineReloadPolicy::never());
        EXPECT_TRUE(log.contains(testCase.level, testCase.reason));
        // A missing identifier is written as an empty text in this message, while the lookup's own
        // message shows a dash for it.
        EXPECT_TRUE(
            log.contains(SVLogLevel::Error, "Cannot fetch note — returning deleted timeline {identifier: " +
                                                testCase.identifier.value_or("") + "}"));
        // The provider logs one error for each failure. The lookup adds a second when it finds
        // nothing, but not when it hides a note it has found, so the trashed and marked cases give
        // 1 and the others 2.
        EXPECT_EQ(log.messages(SVLogLevel::Error).size(), testCase.level == SVLogLevel::Error ? 2u : 1u);
    }
}

TEST_F(NoteTimelineProviderTest,
       AnUnconfiguredWidgetShowsTheFirstNoteOfTheDefaultFolderWithoutPinnedPrecedence) {
    auto folder = localAccount()->defaultFolder();
    auto pinned = newNote("Pinned but old", folder, 5 * 86400);
    // The pinned note is also the oldest, at five days. If pinning counted, it would be shown in
    // place of the note that is ten minutes old.
    pinned->setIsPinned(true);
    newNote("Older", folder, 2 * 86400);
    auto newest = newNote("Newest", folder, 600);
    save();

    auto timeline = unconfiguredTimeline();
    // The fallback note gets the same midnight reload as a chosen one.
    EXPECT_EQ(shownNote(timeline).title, "Newest");
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::after(NSDate(kNextMidnight)));
    EXPECT_TRUE(log.contains(SVLogLevel::Debug, "Returning timeline for default note {identifier: " +
                                                    urlString(SVAppURLUtilities::appURLForNote(*newest)) +
                                                    "}"));

    // The snapshot of the gallery is the timeline's only entry.
    std::optional<NoteTimelineProvider::Entry> snapshot;
    provider.getSnapshot(std::make_shared<SVNoteIntent>(), {},
                         [&](auto entry) { snapshot.emplace(std::move(entry)); });
    ASSERT_TRUE(snapshot && snapshot->state.value());
    // Compares the whole note value, so the snapshot and the timeline cannot drift apart in any
    // compared field.
    EXPECT_EQ(*snapshot->state.value(), shownNote(timeline));
}

// Having nothing to show by default is not the same as a chosen note being gone: the entry is a
// placeholder, not a deleted note.
TEST_F(NoteTimelineProviderTest, AnUnconfiguredWidgetWithAnEmptyDefaultFolderShowsThePlaceholder) {
    auto folder = localAccount()->defaultFolder();
    save();

    auto timeline = unconfiguredTimeline();
    ASSERT_EQ(timeline.entries.size(), 1u);
    EXPECT_TRUE(timeline.entries[0].state.isPlaceholder());
    EXPECT_EQ(timeline.policy, TimelineReloadPolicy::never());
    // The empty folder itself is logged for debugging only; the error comes from the provider,
    // which is left without a note.
    EXPECT_TRUE(log.contains(SVLogLevel::Debug, "No note in folder — returning nil intent note {objectID: " +
                                                    folder->objectID()->description() + "}"));
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error,
                     "There is no intent note and cannot get default note — returning placeholder timeline"));

    std::optional<NoteTimelineProvider::Entry> snapshot;
    provider.getSnapshot(std::make_shared<SVNoteIntent>(), {},
                         [&](auto entry) { snapshot.emplace(std::move(entry)); });
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->state.isPlaceholder());
}

// The fallback is not tied to the modern store: the chosen default account decides which store is
// read.
TEST_F(NoteTimelineProviderTest, TheDefaultNoteCanComeFromTheOlderStoresLocalAccount) {
    auto modernFolder = localAccount()->defaultFolder();
    newNote("Modern", modernFolder);
    save();
    auto htmlFolder = NFFolder::newFolderInAccount(newHTMLLocalAccount(), "Notes");
    newHTMLNote("Second", htmlFolder, 3 * 86400);
    // Made after the other note but two days younger, so a result in order of creation would show
    // "Second" and fail.
    newHTMLNote("First", htmlFolder, 86400);
    saveHTML();
    // Has to be set before the timeline is asked for. The modern store holds a note as well, so
    // showing "First" proves that the setting was followed.
    SVDefaultAccountUtilities::setDefaultAccountIdentifier(kSVDeviceLocalAccountIdentifier);

    EXPECT_EQ(shownNote(unconfiguredTimeline()).title, "First");
}

TEST_F(NoteTimelineProviderTest, ASharedNoteCarriesTheAvatarsOfThreeOtherParticipantsInTheSharesOrder) {
    auto account = localAccount();
    // Matches the record name of the first participant below, which is how the user is left out of
    // the avatars.
    account->setUserRecordName("_me");
    auto note = newNote("Trip plans", account->defaultFolder());
    note->setSharedRootObject(true);
    // Six participants, of whom the first is the user. Of the other five the first three are kept
    // in the order given, Ana, Bo and Cy, and the last two are dropped.
    note->setShareParticipants({
        {"_me", "Me", "Myself", true, false},
        {"_ana", "Ana", "Ruiz", false, false},
        {"_bo", "Bo", "Lind", false, false},
        {"_cy", "Cy", "Marsh", false, true},
        {"_di", "Di", "North", false, false},
        {"_ed", "Ed", "Ono", false, false},
    });
    save();

    auto valueTimeline = timelineFor(urlString(SVAppURLUtilities::appURLForNote(*note)));
    const Note& value = shownNote(valueTimeline);
    EXPECT_TRUE(value.isShared);
    EXPECT_EQ(value.shareAccessibilityString, note->shareDescription());
    ASSERT_EQ(value.participantImages.size(), 3u);
    std::vector<std::string> initials;
    for (const auto& image : value.participantImages) {
        // The initials are read from the image's accessibility description, so the order can be
        // checked without comparing pixels.
        initials.push_back(image.nsImage()->accessibilityDescription());
        EXPECT_EQ(image.nsImage()->size().width, 20);
    }
    EXPECT_EQ(initials, (std::vector<std::string>{"AR", "BL", "CM"}));

    // Notes built for the folder lists carry no avatars, even when shared.
    context->performBlockAndWait([&] {
        // The false argument turns the avatars off; the note still reports that it is shared.
        Note listed(*note, false);
        EXPECT_TRUE(listed.isShared);
        EXPECT_TRUE(listed.participantImages.empty());
    });
}

TEST_F(NoteTimelineProviderTest, TheThumbnailIsTheAttachmentsZiravazScaledToThirtyTwoPoints) {
    // Needed before the test encodes and decodes images.
    imageioRegisterClasses();
    auto note = newNote("Harbour", localAccount()->defaultFolder());
    auto attachment = note->addAttachmentWithUTI(kSVUTIPNG);
    // Four bytes for each pixel, 128 * 96 * 4 = 49152 in all, with every channel at its maximum.
    std::vector<uint8_t> pixels(128 * 96 * 4, 0xFF);
    auto png = CGImageEncodePNG(*CGImage::make(128, 96, pixels));
    ASSERT_TRUE(png);
    auto stored = attachment->addZiravazImage(*png, NSSize{128, 96}, 1);
    ASSERT_TRUE(stored);
    note->appendAttachment(*attachment);
    save();
    const std::string url = urlString(SVAppURLUtilities::appURLForNote(*note));

    auto valueTimeline = timelineFor(url);
    const Note& value = shownNote(valueTimeline);
    ASSERT_TRUE(value.ziravazImage);
    // Scaled by a quarter: 128 becomes 32 and 96 becomes 24, which keeps the proportions.
    EXPECT_EQ(value.ziravazImage->nsImage()->size().width, 32);
    EXPECT_EQ(value.ziravazImage->nsImage()->size().height, 24);
    // Points and pixels differ here: 32 points at scale 2 need 64 pixels.
    EXPECT_EQ(value.ziravazImage->nsImage()->cgImage()->width(), 64); // the main screen's scale is 2

    // A ziravaz whose file is gone gives no thumbnail, and says so.
    std::filesystem::remove(stored->ziravazImageURL.path());
    // The file is gone but the attachment still has its record, so the next lookup finds an image
    // to load and fails on loading it. The log is cleared so that the error must come from that
    // second attempt.
    log.clear();
    // The note itself is still shown; a missing picture does not turn the entry into a placeholder
    // or a deleted note.
    EXPECT_FALSE(shownNote(timelineFor(url)).ziravazImage);
    EXPECT_TRUE(
        log.contains(SVLogLevel::Error,
                     "Cannot create ziravaz image for attachment — returning nil ziravaz image {objectID: " +
                         attachment->objectID()->description() + "}"));
}

TEST_F(NoteTimelineProviderTest, PlaceholderAnswersAtOnceWithoutTheStore) {
    // Any read of the modern context would now fail and schedule an exit, which makes an unwanted
    // read visible.
    SVWidgetNoteContextsTesting::setModernContextSource([] { return nullptr; });
    auto entry = provider.placeholder({});
    EXPECT_TRUE(entry.state.isPlaceholder());
    EXPECT_EQ(entry.date, NSDate(kWidgetTestNow));
    EXPECT_FALSE(entry.relevance());
    // Waits longer than the one-second delay before checking that no exit was recorded.
    NSRunLoop::main().standin_advance(2);
    EXPECT_TRUE(exitStatuses.empty());
}

} // namespace
