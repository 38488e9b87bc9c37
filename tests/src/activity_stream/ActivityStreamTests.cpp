// The activity stream: id texts and their digests, titles (names as typed, no "0 others"),
// sections by local day, dividers and selection, grouping, selections as JSON, share events and
// the resolver's caches, and the live feed in virtual time.
#include "../activity/ActivityTestSupport.h"
#include "activity/SVActivityEventResolver.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "activity_stream/ActivityStreamUpdating.h"
#include "activity_stream/ActivityTitles.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSTimeZone.h"
#include "velloe_shared/SVStoreNotifications.h"
#include <atomic>
#include <thread>

namespace {

using Activities = SVPersistedActivityEvent::Activities;
using Kind = ActivityName::Kind;

// Wraps a typed name. Kind::name is the kind given with text here; cases for the other kinds pass
// an empty name.
ActivityName named(std::string n) {
    return {Kind::name, std::move(n)};
}

// Builds a stored event at a time in seconds since the NSDate reference date, not Unix time. The
// defaults make _bo act on the note N1, an object that is not the shown one, so titles speak of "a
// note" rather than "the note".
SVPersistedActivityEvent event(double at, Activities activity, std::string actor = "_bo",
                               SVActivityEventObject object = {SVActivityEventObject::Types::note, "N1"}) {
    return {NSDate(at), std::move(object), {std::move(actor), std::nullopt}, std::move(activity)};
}

// These texts go into the digests that serve as row ids, so a change of one character in a part
// text gives a row a new id. That is why the checks compare whole strings.
TEST(ActivityStreamIds, PartTextsAndDigestsAreExact) {
    EXPECT_EQ(activityItemIdPart(NSDate::fromUnixTime(1.5)), "Date(1.5)");
    // A whole number of seconds keeps its ".0", so 60 gives "Date(60.0)", and a time of ten digits
    // is written out in full, without an exponent.
    EXPECT_EQ(activityItemIdPart(NSDate::fromUnixTime(60)), "Date(60.0)");
    EXPECT_EQ(activityItemIdPart(NSDate::fromUnixTime(-0.5)), "Date(-0.5)");
    EXPECT_EQ(activityItemIdPart(NSDate::fromUnixTime(1700000000.25)), "Date(1700000000.25)");
    EXPECT_EQ(activityItemIdPart(NSDate::fromUnixTime(1700000000)), "Date(1700000000.0)");
    // MD5 of "Date(1.5) Object(A)", computed by hand.
    EXPECT_EQ(activityItemId({"Date(1.5)", "Object(A)"}), "ecab379dd311b17434a1fdca220bbe40");
    // The digest depends on the order of the parts: the same two texts swapped give another id.
    EXPECT_NE(activityItemId({"Object(A)", "Date(1.5)"}), activityItemId({"Date(1.5)", "Object(A)"}));
    // Quotes, apostrophes and backslashes get a backslash in front, while a newline and a tab
    // become the two-character forms \n and \t. The expected text is a raw string, so its
    // backslashes are really in the output.
    EXPECT_EQ(activityItemListText({"a\"b", "c'\\", "\n\t"}), R"(["a\"b", "c\'\\", "\n\t"])");
    EXPECT_EQ(activityItemListText({}), "[]");
    // The edits go in as {7, 2} then {0, 5} and come out with {0, 5} first, so the text does not
    // depend on the order in which they were stored.
    TTTextEdit a{"R", NSDate(1), {7, 2}}, b{"R", NSDate(1), {0, 5}};
    std::map<SVNoteEditActivityEvent::TextStorageOwners, std::vector<TTTextEdit>> edits{
        {SVNoteEditActivityEvent::TextStorageOwners::forNote(nullptr), {a, b}}};
    // The inner list is itself one element of the outer list, so its quotes are escaped once more.
    // The text of an edit shows its range but not its date.
    EXPECT_EQ(activityItemIdPart(edits), R"(Edits(["(Owner(): [\"Edit({0, 5})\", \"Edit({7, 2})\"]"]))");
    EXPECT_EQ(activityItemIdPart(decltype(edits){}), "Edits([])");
}

class StreamTitlesTest : public ::testing::Test {};

TEST_F(StreamTitlesTest, SentencesByActorObjectAndList) {
    // Each title is checked twice from one Text value: plain is what a reader sees, marked is the
    // Markdown with its emphasis and escapes.
    struct Case {
        Text title;
        std::string plain, marked;
    };
    // Names in a list are sorted, with "You" ahead of them: Bo, you and Ana become "You, Ana, and
    // Bo". People without a name are counted together, so three of them give "3 others", while a
    // single one, or an empty list, reads "Somebody". In mentions, Kind::all among the targets
    // gives "everyone" even beside a named person, and you mentioning yourself gives "yourself".
    std::vector<Case> cases = {
        {activityTitleCreatedA(ActivityObjectType::note, named("Ana")), "Ana created a note",
         "**Ana** created a note"},
        {activityTitleCreatedA(ActivityObjectType::folder, {Kind::you, {}}), "You created a subfolder",
         "**You** created a subfolder"},
        {activityTitleCreatedA(ActivityObjectType::note, {Kind::all, {}}), "Somebody created a note",
         "**Somebody** created a note"},
        // A name with Markdown characters shows as typed, never as emphasis.
        {activityTitleShared(ActivityObjectType::note, named("*Bo_")), "*Bo_ shared the note",
         "**\\*Bo\\_** shared the note"},
        {activityTitleRemovedCount(ActivityObjectType::note, 3, named("Ana")), "Ana removed 3 notes",
         "**Ana** removed 3 notes"},
        {activityTitleLeft(ActivityObjectType::note, {{Kind::somebody, {}}}), "Somebody left the note",
         "**Somebody** left the note"},
        {activityTitleLeft(ActivityObjectType::note, {}), "Somebody left the note",
         "**Somebody** left the note"},
        {activityTitleJoined(ActivityObjectType::folder, {named("Cy"), named("Ana")}),
         "Ana and Cy joined the folder", "**Ana** and **Cy** joined the folder"},
        // No "0 others" part.
        {activityTitleJoined(ActivityObjectType::note, {named("Bo"), {Kind::you, {}}, named("Ana")}),
         "You, Ana, and Bo joined the note", "**You**, **Ana**, and **Bo** joined the note"},
        {activityTitleAddedTo(ActivityObjectType::note,
                              {{Kind::somebody, {}}, {Kind::somebody, {}}, {Kind::somebody, {}}}),
         "3 others were added to the note", "**3 others** were added to the note"},
        // One person is "was" added or removed, named or not, in a note as in a folder.
        {activityTitleAddedTo(ActivityObjectType::note, {named("Eve")}), "Eve was added to the note",
         "**Eve** was added to the note"},
        {activityTitleAddedTo(ActivityObjectType::folder, {{Kind::somebody, {}}}),
         "Somebody was added to the folder", "**Somebody** was added to the folder"},
        {activityTitleRemovedFrom(ActivityObjectType::note, {named("Eve")}), "Eve was removed from the note",
         "**Eve** was removed from the note"},
        {activityTitleRemovedFrom(ActivityObjectType::folder, {named("Eve"), named("Bo")}),
         "Bo and Eve were removed from the folder", "**Bo** and **Eve** were removed from the folder"},
        {activityTitleMention({Kind::you, {}}, {{Kind::you, {}}}), "You mentioned yourself",
         "**You** mentioned **yourself**"},
        {activityTitleMention(named("Ana"), {named("Bo"), {Kind::all, {}}}), "Ana mentioned everyone",
         "**Ana** mentioned **everyone**"},
        {activityTitleMention(named("Ana"), {named("Bo"), {Kind::you, {}}}), "Ana mentioned 2 people",
         "**Ana** mentioned **2 people**"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.title.plainString(), c.plain);
        EXPECT_EQ(c.title.markedString(), c.marked);
    }
    // Two titles built separately compare equal by content. This matters to the feed, which sends
    // no new stream when nothing in it has changed.
    EXPECT_EQ(activityTitleShared(ActivityObjectType::note, named("Ana")),
              activityTitleShared(ActivityObjectType::note, named("Ana")));
    EXPECT_FALSE(activityTitleShared(ActivityObjectType::note, named("Ana")) ==
                 activityTitleShared(ActivityObjectType::note, named("Bo")));
}

// Adds a fixed time zone to the store fixture, because sections are cut at local midnight and
// their ids and titles would otherwise depend on the machine that runs the tests.
class StreamStoreTest : public ActivityStoreTest {
protected:
    // The base fixture is set up first and torn down last, so the zone is changed only while the
    // store objects exist.
    void SetUp() override {
        ActivityStoreTest::SetUp();
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Europe/Berlin"));
    }
    void TearDown() override {
        // The default zone is shared by the whole process. Without this reset, Berlin, or a zone
        // that a test body has set in its place, would leak into the tests that run next.
        NSTimeZone::setDefaultTimeZone(std::nullopt);
        ActivityStoreTest::TearDown();
    }
    // The resolver lives only for this call. It decides how the items read for the shown object o,
    // and the tests use the returned stream after it is gone.
    ActivityStream build(const std::vector<AnyActivityStreamItem>& items,
                         std::shared_ptr<SVCloudSyncingObject> o) {
        SVActivityEventResolver resolver(std::move(o));
        return ActivityStream(items, resolver);
    }
};

TEST_F(StreamStoreTest, SectionsAreLocalDaysNewestFirstAndFutureRowsAreDropped) {
    // 2026-03-29 begins at 00:00 CET and the clocks move at 02:00; 23:30 UTC on the 28th is the 29th here.
    auto day29 = NSDate::fromISO8601("2026-03-28T23:30:00Z")->timeIntervalSinceReferenceDate;
    // 10:00 UTC is 11:00 in Berlin, still the 28th, so this row belongs to the section before
    // day29.
    auto day28 = NSDate::fromISO8601("2026-03-28T10:00:00Z")->timeIntervalSinceReferenceDate;
    // Now is 00:30 UTC, or 01:30 in Berlin on the 29th, half an hour before the clocks change. The
    // third event, at 01:30 UTC, is an hour ahead of that.
    clock->setNow(day29 + 3600);
    std::vector<AnyActivityStreamItem> items{
        event(day28, Activities::Rename{}, "_bo", {SVActivityEventObject::Types::folder, "F"}),
        event(day29, Activities::Create{{SVActivityEventObject::Types::folder, "F"}}),
        event(day29 + 7200, Activities::Create{{SVActivityEventObject::Types::folder, "F"}}, "_cy"), // future
    };
    auto stream = build(items, shared);
    ASSERT_EQ(stream.sections.size(), 2u);
    // The id is local midnight written in UTC: 00:00 CET on the 29th is 23:00 UTC on the 28th, so
    // the date in the id is a day behind the day it stands for.
    EXPECT_EQ(stream.sections[0].id, "2026-03-28T23:00:00Z");
    EXPECT_EQ(stream.sections[1].id, "2026-03-27T23:00:00Z");
    // The future event also falls on the 29th, so this count would be 2 if it were kept.
    EXPECT_EQ(stream.sections[0].items.size(), 1u);
    EXPECT_EQ(stream.sections[0].title().plainString(), "Today");
    EXPECT_EQ(stream.sections[1].title().plainString(), "Yesterday");
    EXPECT_EQ(stream.sections[0].items[0].title.plainString(), "Bo created a note");
}

TEST_F(StreamStoreTest, DeletionsGroupIntoACountedRowPerPerson) {
    // The events are given oldest first. All three have the same actor and kind of activity but
    // different notes, which is what lets them fold into one row with a count.
    std::vector<AnyActivityStreamItem> items{
        event(kActivityTestNow - 30, Activities::Delete{{SVActivityEventObject::Types::folder, "F"}}, "_bo",
              {SVActivityEventObject::Types::note, "A"}),
        event(kActivityTestNow - 20, Activities::Delete{{SVActivityEventObject::Types::folder, "F"}}, "_bo",
              {SVActivityEventObject::Types::note, "B"}),
        event(kActivityTestNow - 10, Activities::Delete{{SVActivityEventObject::Types::folder, "F"}}, "_bo",
              {SVActivityEventObject::Types::note, "C"}),
    };
    auto stream = build(items, shared);
    ASSERT_EQ(stream.itemCount(), 1u);
    EXPECT_EQ(stream.sections[0].items[0].title.plainString(), "Bo deleted 3 notes");
    EXPECT_EQ(stream.sections[0].items[0].style, ActivityStream::Item::Styles::compact);

    // Another person's deletion between Bo's: a row of its own, and Bo's run stays whole.
    items.insert(items.begin() + 1,
                 event(kActivityTestNow - 25, Activities::Delete{{SVActivityEventObject::Types::folder, "F"}},
                       "_cy", {SVActivityEventObject::Types::note, "D"}));
    // Cy's event at 25 seconds ago lies between Bo's at 30 and 20, so grouping cannot rest on
    // neighbouring rows alone. Bo's row comes first because its newest deletion, 10 seconds ago,
    // is later than Cy's.
    stream = build(items, shared);
    ASSERT_EQ(stream.itemCount(), 2u);
    EXPECT_EQ(stream.sections[0].items[0].title.plainString(), "Bo deleted 3 notes");
    // The record name _cy has no known name here, so the actor reads "Somebody", and a single
    // deletion is still counted as "1 note".
    EXPECT_EQ(stream.sections[0].items[1].title.plainString(), "Somebody deleted 1 note");
}

// Builds a stream by hand, with no store items or resolver, so that apply can be checked alone:
// from the state it fills in the selection and divider styles and the section's subtitle.
TEST_F(StreamStoreTest, StateMarksSelectionRunsNewRowsAndDividers) {
    ActivityStream stream;
    ActivityStream::Section section;
    // Rows a to e are 0, 10, 20, 30 and 40 minutes old, newest first. The first two are compact
    // and the rest regular, which gives each kind of neighbour a place in the list.
    for (int i = 0; i < 5; ++i) {
        ActivityStream::Item item;
        item.id = std::string(1, char('a' + i));
        item.timestamp = NSDate(kActivityTestNow - i * 600);
        item.style = i < 2 ? ActivityStream::Item::Styles::compact : ActivityStream::Item::Styles::regular;
        section.items.push_back(item);
    }
    stream.sections.push_back(section);
    ActivityStreamState state;
    // The selection names its rows by id. c and d are adjacent, so they form one run with a top
    // and a bottom, and e stays without a style.
    state.selection = std::make_shared<SVActivityStreamSelection>(
        std::set<std::string>{"c", "d"}, std::make_shared<TTTextEditFilter>(), NSDate(0));
    // The mark lies about 25 minutes back, between c at 1200 seconds and d at 1800, so a, b and c
    // count as new.
    state.recentUpdatesGeneratedAt = NSDate(kActivityTestNow - 1500.5);
    stream.apply(state);
    const auto& items = stream.sections[0].items;
    using S = ActivityStream::Item::SelectionStyles;
    using D = ActivityStream::Item::DividerStyles;
    EXPECT_EQ(items[2].selectionStyle, S::top);
    EXPECT_EQ(items[3].selectionStyle, S::bottom);
    EXPECT_FALSE(items[4].selectionStyle);
    // The divider belongs to the space below a row. Compact a above compact b gets 8, and compact
    // b above regular c gets 16.
    EXPECT_EQ(items[0].dividerStyle, D::gap(8));
    EXPECT_EQ(items[1].dividerStyle, D::gap(16));
    // c is the last new row, so it carries the emphasized divider even though it sits inside the
    // selected run.
    EXPECT_EQ(items[2].dividerStyle, D::emphasizedDivider()); // 20 min ago is new, 30 min ago is not
    // d ends the selected run, so there is a gap of 0 below it instead of a line. The last row, e,
    // has the ordinary divider.
    EXPECT_EQ(items[3].dividerStyle, D::gap(0));
    EXPECT_EQ(items[4].dividerStyle, D::divider());
    EXPECT_EQ(stream.sections[0].subtitle->plainString(), "Latest Updates");
    EXPECT_FALSE(stream.placeholder);
    // A gap compares by its number, and NaN is not equal to itself, so a style with a NaN gap
    // would look changed at every comparison. A gap of 0 is also distinct from a divider.
    EXPECT_FALSE(D::gap(NAN) == D::gap(NAN));
    EXPECT_FALSE(D::gap(0) == D::divider());
}

TEST(StreamSelection, RoundTripsAndRefusesBadJSON) {
    auto filter = std::make_shared<TTTextEditFilter>();
    filter->setAllowedUserIDs(std::set<std::string>{"_bo"});
    filter->setFromDate(NSDate(0));
    // The set of ids is present but empty, which is not the same as having no set. The round trip
    // has to keep that difference, as the checks on absent show.
    SVActivityStreamSelection selection(std::set<std::string>{}, filter, NSDate(12.5));
    auto data = selection.encoded();
    ASSERT_TRUE(data);
    auto back = SVActivityStreamSelection::fromData(*data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&selection));
    EXPECT_EQ(back->hash(), selection.hash());
    // Built without ids: the JSON then holds an explicit null for itemIDs instead of an empty
    // list, and the two selections are not equal.
    SVActivityStreamSelection absent(filter, NSDate(12.5));
    EXPECT_FALSE(absent.isEqual(&selection));
    EXPECT_NE(absent.encoded()->toString().find("\"itemIDs\":null"), std::string::npos);
    auto copy = selection.copy();
    EXPECT_TRUE(copy->isEqual(&selection));
    // The filters are compared as pointers here: the copy has a filter object of its own, so
    // changing one does not reach the other, although isEqual finds the contents equal.
    EXPECT_NE(copy->filter(), selection.filter());
    // In turn: no JSON, an array at the top, no filter, a filter without its two flags, a date
    // given as a string, and an item id that is a number. Each must give no selection at all, not
    // one filled in with defaults.
    for (const char* bad :
         {"", "[]", "{\"displayDate\":1}", "{\"filter\":{},\"displayDate\":1}",
          "{\"displayDate\":\"1\",\"filter\":{\"allowsMissingTimestamps\":true,\"allowsMissingUsers\":true}}",
          "{\"itemIDs\":[1],\"displayDate\":1,\"filter\":{\"allowsMissingTimestamps\":true,"
          "\"allowsMissingUsers\":true}}"})
        EXPECT_FALSE(SVActivityStreamSelection::fromData(NSData::fromString(bad))) << bad;
}

TEST_F(StreamStoreTest, ShareEventNamesTheOwnerAndTheResolverCachesUntilTheShareChanges) {
    shared->setShareCreationDate(NSDate(kActivityTestNow - 100));
    // The share event is made from the object itself, not read from stored activity: its time is
    // the share's creation date and its participant is the share's owner.
    auto share = SVShareActivityEvent::make(*shared);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->participant.recordName, "_me");
    EXPECT_EQ(share->timestamp, NSDate(kActivityTestNow - 100));
    EXPECT_FALSE(SVShareActivityEvent::make(*note)); // inside the share, not its root

    SVActivityEventResolver resolver(shared);
    SVActivityEventParticipant bo{"_bo", std::nullopt};
    EXPECT_EQ(bo.shortName(resolver), (ActivityName{Kind::name, "Bo"}));
    // The participant list changes without a notification, so the resolver goes on giving the name
    // it looked up before.
    shared->setShareParticipants({{"_me", "Ana", "Ruiz", true, false}, {"_bo", "Bodil", "", false, false}});
    EXPECT_EQ(bo.shortName(resolver).name, "Bo"); // cached
    // This notification is what clears the cached name. The next lookup reads the new participant
    // list and finds "Bodil".
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVCloudSyncingObjectDidUpdateShareNotification,
        NSAny(std::static_pointer_cast<SVCloudSyncingObject>(shared)));
    EXPECT_EQ(bo.shortName(resolver).name, "Bodil");
    // The resolver finds objects within the tree of the shown object: note is inside shared, while
    // plainNote is not and gives nothing.
    EXPECT_TRUE(
        resolver.resolve(SVActivityEventObject{SVActivityEventObject::Types::note, note->identifier()}));
    EXPECT_FALSE(
        resolver.resolve(SVActivityEventObject{SVActivityEventObject::Types::note, plainNote->identifier()}));
    // The reference says note although shared is a folder, yet it still resolves, so the
    // identifier decides and not the stated type.
    EXPECT_TRUE(
        resolver.resolves(SVActivityEventObject{SVActivityEventObject::Types::note, shared->identifier()}));
}

// The smallest user of ActivityStreamUpdating: it supplies a resolver, a selection and a pressed
// item, and the base class derives the live stream and the placeholder from them.
class Viewer final : public ActivityStreamUpdating {
public:
    explicit Viewer(std::shared_ptr<SVCloudSyncingObject> o) : _resolver(std::move(o)) {}
    SVActivityEventResolver& resolver() override { return _resolver; }
    // The subject holds a current value, so a new subscriber gets the selection at once, null at
    // first, and the first stream need not wait for a choice.
    AnyPublisher<std::shared_ptr<SVActivityStreamSelection>> selection() override {
        return selected.eraseToAnyPublisher();
    }
    // Sends a single "nothing pressed" value, so a pressed row plays no part in these tests.
    AnyPublisher<std::optional<ActivityStream::Item>> pressedItem() override {
        return Just(std::optional<ActivityStream::Item>());
    }
    CurrentValueSubject<std::shared_ptr<SVActivityStreamSelection>> selected{nullptr};

private:
    SVActivityEventResolver _resolver;
};

// Time is moved by hand through the run loop, so the spacing of the updates is exact and the test
// does not wait on a real clock.
TEST_F(StreamStoreTest, TheFeedRebuildsAtMostOncePerTenthOfASecond) {
    Viewer viewer(shared);
    std::vector<ActivityStream> streams;
    auto sub = viewer.activityStream().sink([&](const ActivityStream& s) { streams.push_back(s); });
    auto& loop = NSRunLoop::main();
    loop.standin_runUntilIdle();
    // Counts what arrives on subscribing, before any change. The later checks are relative to it,
    // so they do not fix how many streams the start itself takes.
    size_t first = streams.size();
    EXPECT_GE(first, 1u);
    // Ten renames 5 ms apart span 50 ms, half of the 0.1 second interval. The loop is drained
    // after each one, so the changes arrive singly and it is the feed that has to gather them.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(persistRenameActivityEventForObject(*shared, *shared));
        loop.standin_runUntilIdle();
        loop.standin_advance(0.005);
    }
    // Moves well past the interval so that the held-back rebuild runs. The last stream must have
    // all ten rows, since a limit on the rate must not lose the final changes.
    loop.standin_advance(0.2);
    EXPECT_LE(streams.size(), first + 2); // the first change at once, the rest at the interval's end
    EXPECT_EQ(streams.back().itemCount(), 10u);
    size_t before = streams.size();
    viewer.selected.send(nullptr); // the same state again: no new stream
    loop.standin_advance(0.1);
    EXPECT_EQ(streams.size(), before);
}

// The placeholder depends on the account, the lock and the sharing of the shown object, and its
// conditions overlap, so the cases also fix which one wins.
TEST_F(StreamStoreTest, ThePlaceholderSaysWhatTheShownObjectLacks) {
    // The notes of the base fixture live in a local account, so a second account of the cloud type
    // is needed for the other texts.
    ASSERT_TRUE(account->isLocalAccount());
    auto cloud = SVAccount::newAccountWithIdentifier({}, SVAccountTypeCloudKit, "Skyvault", *store.context);
    ASSERT_TRUE(cloud);
    auto cloudFolder = SVFolder::newFolderInAccount(cloud);
    auto lockedNote = SVNote::newEmptyNoteInFolder(cloudFolder);
    // This note is both locked and unshared. The text about locked notes must win, since sharing
    // is not what stands in the way.
    lockedNote->setIsPasswordProtected(true);
    const std::string update = "This area will update as others join or edits are made.";
    struct Case {
        std::shared_ptr<SVCloudSyncingObject> shown;
        std::string text;
    };
    // note lies inside a share but in the local account, and the account is what decides its text.
    // A folder gets the general text whether or not it is shared, and a null object asks for a
    // selection.
    const Case cases[] = {
        {plainNote, "To share and view activity for this note, move it to Skyvault."},
        {note, "To share and view activity for this note, move it to Skyvault."}, // shared, but not there
        {SVNote::newEmptyNoteInFolder(cloudFolder), "Share this note to see activity here."},
        {lockedNote, "Activity can\u2019t be shown for locked notes."},
        {shared, update},
        {cloudFolder, update},
        {nullptr, "Select a shared note to see activity here."},
    };
    for (const auto& c : cases) {
        Viewer viewer(c.shown);
        std::vector<std::string> texts;
        auto sub = viewer.placeholder().sink([&](const Text& t) { texts.push_back(t.plainString()); });
        // Compares the whole list, so the text must arrive on subscribing and arrive exactly once,
        // without a passing value before it.
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
    }
    // A local note moved into a shared folder of the cloud account: the text follows it.
    cloudFolder->setSharedRootObject(true);
    Viewer viewer(plainNote);
    std::vector<std::string> texts;
    auto sub = viewer.placeholder().sink([&](const Text& t) { texts.push_back(t.plainString()); });
    plainNote->setFolder(cloudFolder);
    // The save notification carries the note's object ID, not the note. Exactly two texts are
    // expected, so the move and the save together may send only one new value.
    NSNotificationCenter::defaultCenter()->postNotificationName(SVNoteDidSaveNotification,
                                                                NSAny(plainNote->objectID()));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "To share and view activity for this note, move it to Skyvault.", update}));
}

} // namespace

namespace {

// Writes down which call show ends in, in order. The object IDs are ignored, and a null selection
// is recorded under a name of its own.
class Coordinator final : public ActivityStreamCoordinating {
public:
    std::vector<std::string> sent;
    void showObjectWithObjectID(const std::shared_ptr<NSManagedObjectID>&) override {
        sent.push_back("object");
    }
    void showRecentUpdatesForNoteWithObjectID(const std::shared_ptr<NSManagedObjectID>&) override {
        sent.push_back("recent");
    }
    void showActivityStreamForObjectWithObjectID(const std::shared_ptr<NSManagedObjectID>&) override {
        sent.push_back("stream");
    }
    void hideActivityStream() override { sent.push_back("hide"); }
    void flashAttributionHighlightsForNoteWithObjectID(
        const std::shared_ptr<NSManagedObjectID>&,
        const std::shared_ptr<SVActivityStreamSelection>& s) override {
        sent.push_back(s ? "flash" : "flash nil");
    }
    void showAttributionHighlightsForNoteWithObjectID(
        const std::shared_ptr<NSManagedObjectID>&,
        const std::shared_ptr<SVActivityStreamSelection>& s) override {
        sent.push_back(s ? "attributions" : "attributions nil");
    }
    void hideAttributionHighlights() override { sent.push_back("hide highlights"); }
};

// Runs each stored event through two resolvers, once with the folder shown and once with the note
// itself, since the same event reads "a note" in one and "the note" in the other.
TEST_F(StreamStoreTest, StoredEventsReadByActivityAndShownObject) {
    SVActivityEventResolver folderResolver(shared);
    SVActivityEventResolver noteResolver(note);
    SVActivityEventObject theNote{SVActivityEventObject::Types::note, note->identifier()};
    SVActivityEventObject f{SVActivityEventObject::Types::folder, "F"},
        g{SVActivityEventObject::Types::folder, "G"};
    struct Case {
        Activities activity;
        std::string inFolder, inNote;
    };
    // The two places decide the verb. A move with no origin is "added", with no target "removed",
    // and with both "moved". A copy with neither place is "added", with the same place twice
    // "duplicated", and otherwise "copied". A participant who is also the actor "joined", while
    // another one "was added" without the actor being named.
    std::vector<Case> cases = {
        {Activities::Create{f}, "Bo created a note", "Bo created the note"},
        {Activities::Move{std::nullopt, f}, "Bo added a note", "Bo added the note"},
        {Activities::Move{f, std::nullopt}, "Bo removed 1 note", "Bo removed the note"},
        {Activities::Move{f, g}, "Bo moved a note", "Bo moved the note"},
        {Activities::Copy{theNote, std::nullopt, std::nullopt}, "Bo added a note", "Bo added the note"},
        {Activities::Copy{theNote, f, f}, "Bo duplicated a note", "Bo duplicated the note"},
        {Activities::Copy{theNote, f, g}, "Bo copied a note", "Bo copied the note"},
        {Activities::Copy{theNote, f, std::nullopt}, "Bo copied a note", "Bo copied the note"},
        {Activities::Delete{f}, "Bo deleted 1 note", "Bo deleted the note"},
        {Activities::AddParticipant{{"_bo", std::nullopt}}, "Bo joined the note", "Bo joined the note"},
        {Activities::AddParticipant{{"_me", std::nullopt}}, "You were added to the note",
         "You were added to the note"},
        {Activities::ToggleChecklistItem{NSUUID(), true}, "Bo toggled a checklist item",
         "Bo toggled a checklist item"},
    };
    for (const auto& c : cases) {
        AnyActivityStreamItem item(event(kActivityTestNow - 10, c.activity, "_bo", theNote));
        EXPECT_EQ(item.activityItemTitle(noteResolver).plainString(), c.inNote);
        // In the folder's stream the note is some object inside it (it is not the shown object).
        EXPECT_EQ(item.activityItemTitle(folderResolver).plainString(), c.inFolder);
    }
    // The removal of a participant is stored but gets no row in this stream.
    AnyActivityStreamItem removed(event(1, Activities::RemoveParticipant{{"_cy", std::nullopt}}));
    EXPECT_FALSE(removed.activityItemIsVisible(folderResolver));
    AnyActivityStreamItem deletion(event(1, Activities::Delete{f}, "_bo", theNote));
    EXPECT_EQ(deletion.activityItemStyle(folderResolver), ActivityStream::Item::Styles::compact);
    ASSERT_TRUE(deletion.activityItemDestination(folderResolver));
    EXPECT_EQ(deletion.activityItemDestination(folderResolver)->kind,
              ActivityStream::Destinations::Kind::object);
    // In the folder's stream the row leads to the note. In the note's own stream it has no
    // destination, because that object is already shown.
    EXPECT_FALSE(deletion.activityItemDestination(noteResolver));
    // Same time, object and actor: the same id whatever the activity.
    EXPECT_EQ(deletion.activityItemId(),
              AnyActivityStreamItem(event(1, Activities::Rename{}, "_bo", theNote)).activityItemId());
}

TEST_F(StreamStoreTest, FallbacksShowTheirTitleVerbatimFromTheirVersionOn) {
    SVActivityEventResolver resolver(shared);
    SVFallbackActivityEvent fallback;
    fallback.timestamp = NSDate(5);
    fallback.object = {SVActivityEventObject::Types::folder, "F"};
    fallback.participant = {"_bo", std::nullopt};
    fallback.localizedFallbackTitle = "Somebody **pinned** %@ the folder";
    // The minimum is inclusive: an event that asks for the current number or a lower one is shown,
    // and one that asks for a higher number is hidden.
    for (auto [version, visible] : {std::pair{kSVCurrentVelloeVersion - 1, true},
                                    {kSVCurrentVelloeVersion, true},
                                    {kSVCurrentVelloeVersion + 1, false}}) {
        fallback.minimumSupportedVelloeVersion = version;
        EXPECT_EQ(AnyActivityStreamItem(fallback).activityItemIsVisible(resolver), visible);
    }
    AnyActivityStreamItem item(fallback);
    // The stored title is shown as it stands: the asterisks do not become emphasis and %@ is not
    // filled in.
    EXPECT_EQ(item.activityItemTitle(resolver).plainString(), "Somebody **pinned** %@ the folder");
    auto other = fallback;
    // The type name is not part of the id, but the title is, as the changed title below gives
    // another id.
    other.typeName = "different";
    EXPECT_EQ(AnyActivityStreamItem(other).activityItemId(), item.activityItemId());
    other.localizedFallbackTitle = "x";
    EXPECT_NE(AnyActivityStreamItem(other).activityItemId(), item.activityItemId());
}

TEST_F(StreamStoreTest, EditRunsMergeAndLeadToTheirHighlights) {
    SVActivityEventResolver resolver(note);
    auto owner = SVNoteEditActivityEvent::TextStorageOwners::forNote(note);
    // The two runs share object, actor and owner and have one edit, b, in common, so the merge has
    // both something to join and a duplicate to drop.
    SVNoteEditActivityEvent later, earlier;
    later.timestamp = NSDate(kActivityTestNow - 10);
    earlier.timestamp = NSDate(kActivityTestNow - 100);
    later.object = earlier.object = {SVActivityEventObject::Types::note, note->identifier()};
    later.participant = earlier.participant = {"_bo", std::nullopt};
    TTTextEdit a{"R", NSDate(1), {0, 1}}, b{"R", NSDate(2), {2, 1}}, c{"R", NSDate(3), {4, 1}};
    later.edits[owner] = {a, b};
    earlier.edits[owner] = {b, c};
    // grouped is called on the later value with the earlier one as its argument. The result keeps
    // the later time, so the merged row stays at the place of its newest edit.
    auto merged = AnyActivityStreamItem(later).grouped(AnyActivityStreamItem(earlier));
    auto& run = std::get<SVNoteEditActivityEvent>(merged.value);
    EXPECT_EQ(run.timestamp, later.timestamp);
    // {a, b} and {b, c} merge to a, b and c: three edits, not four, since b is kept once.
    EXPECT_EQ(run.edits[owner].size(), 3u);
    auto recent = later;
    // The kind is part of the group id, so a recent run never falls into one group with an
    // otherwise identical run of the other kind.
    recent.kind = SVNoteEditActivityEvent::Kinds::recent;
    EXPECT_NE(AnyActivityStreamItem(recent).activityItemGroupId(),
              AnyActivityStreamItem(later).activityItemGroupId());
    // An earlier value of another kind cannot merge: the later one stays, logged.
    SVLogCapture capture;
    auto kept = AnyActivityStreamItem(later).grouped(AnyActivityStreamItem(event(1, Activities::Rename{})));
    EXPECT_TRUE(std::holds_alternative<SVNoteEditActivityEvent>(kept.value));
    EXPECT_TRUE(capture.contains("Cannot group activities"));

    auto destination = AnyActivityStreamItem(later).activityItemDestination(resolver);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->kind, ActivityStream::Destinations::Kind::attributions);
    // The destination carries a selection of this one row, with a filter that lets through edits
    // by _bo and rejects edits without a time, so the highlights in the note match the row.
    EXPECT_EQ(*destination->selection->itemIDs(),
              std::set<std::string>{AnyActivityStreamItem(later).activityItemId()});
    EXPECT_EQ(destination->selection->filter()->allowedUserIDs(), std::set<std::string>{"_bo"});
    EXPECT_FALSE(destination->selection->filter()->allowsMissingTimestamps());

    Coordinator coordinator;
    // Three calls give two entries. A null selection is passed on as null, while the object GONE
    // does not resolve and so reaches no method of the coordinator.
    coordinator.show(*destination, resolver);
    coordinator.show(ActivityStream::Destinations::attributions(later.object, nullptr), resolver);
    coordinator.show(ActivityStream::Destinations::toObject({SVActivityEventObject::Types::note, "GONE"}),
                     resolver);
    EXPECT_EQ(coordinator.sent, (std::vector<std::string>{"attributions", "attributions nil"}));
}

TEST(StreamSections, IdsAreUTCTextsOfLocalMidnight) {
    // Local midnight on 10 March in Cairo is 22:00 UTC on the 9th. This test has no fixture to
    // restore the zone, so it has to do so itself below.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Africa/Cairo")); // UTC+2 in March 2024
    auto day = ActivityStreamStartOfDay(*NSDate::fromISO8601("2024-03-10T12:00:00Z"));
    EXPECT_EQ(ActivityStreamSectionID(day), "2024-03-09T22:00:00Z");
    NSTimeZone::setDefaultTimeZone(std::nullopt);
    ActivityStream::Section other;
    // A section at the distant past stands for rows without a usable day, so its title is a fixed
    // text and not a date.
    other.day = NSDate::distantPast();
    EXPECT_EQ(other.title().plainString(), "Other Activity");
}

TEST_F(StreamStoreTest, PlaceholderOfANoteThatBecomesShared) {
    auto cloud = SVAccount::newAccountWithIdentifier({}, SVAccountTypeCloudKit, "Skyvault", *store.context);
    ASSERT_TRUE(cloud);
    auto folder = SVFolder::newFolderInAccount(cloud);
    auto cloudNote = SVNote::newEmptyNoteInFolder(folder);
    Viewer viewer(cloudNote);
    std::vector<std::string> texts;
    auto sub = viewer.placeholder().sink([&](const Text& t) { texts.push_back(t.plainString()); });
    // Sharing the folder makes the note inside it shared without a change to the note itself. The
    // notification below is posted for the note, since that is the shown object.
    folder->setSharedRootObject(true);
    NSNotificationCenter::defaultCenter()->postNotificationName(SVNoteDidSaveNotification,
                                                                NSAny(cloudNote->objectID()));
    EXPECT_EQ(texts, (std::vector<std::string>{"Share this note to see activity here.",
                                               "This area will update as others join or edits are made."}));
}

} // namespace

namespace {

// Times this large lie outside what calendar arithmetic can handle, so sectioning, formatting and
// marking must each cope with them without failing.
TEST_F(StreamStoreTest, RecordsAtAbsurdTimesFromOtherClientsDoNotBreakTheStream) {
    std::vector<AnyActivityStreamItem> items{
        event(-1e300, Activities::Rename{}, "_bo", {SVActivityEventObject::Types::folder, "F"}),
        event(1e300, Activities::Rename{}, "_bo",
              {SVActivityEventObject::Types::folder, "G"}), // in the future
        event(kActivityTestNow - 5, Activities::Rename{}, "_bo", {SVActivityEventObject::Types::folder, "H"}),
    };
    auto stream = build(items, shared);
    // The row in the far past is kept and the one in the far future is dropped, as any future row
    // is, which leaves F and H.
    EXPECT_EQ(stream.itemCount(), 2u);
    // A time that has no calendar date gives an empty text.
    EXPECT_EQ(NSDate(1e300).iso8601String(), "");
    ActivityStreamState state;
    // With the mark in the remote past the recent row counts as new, so the first section still
    // gets its subtitle.
    state.recentUpdatesGeneratedAt = NSDate(-1e300);
    stream.apply(state);
    EXPECT_EQ(stream.sections.front().subtitle->plainString(), "Latest Updates");
}

} // namespace

namespace {

TEST_F(StreamStoreTest, SectionTitlesAndTimesAreReadFromSeveralThreadsAtOnce) {
    // Stream values are copied between threads; their titles and times format through formatters
    // that are made once and only read afterwards.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("America/Argentina/Buenos_Aires"));
    ActivityStream::Section section;
    // Five days back is neither today nor yesterday, so the title has to go through a date
    // formatter, which is what the threads are meant to share.
    section.day = ActivityStreamStartOfDay(NSDate(clock->now() - 5 * 86400));
    const NSDate at = NSDate(clock->now() - 3600);
    // The expected texts are taken on this thread before the others start, so each later reading
    // has a fixed value to match.
    const std::string title = section.title().plainString();
    const std::string time = ActivityStream::Item::formattedTimestamp(at);
    ASSERT_FALSE(title.empty());
    ASSERT_FALSE(time.empty());
    // Both threads add to this count, so it is atomic. The comparison with 0 waits until both have
    // been joined.
    std::atomic<int> mismatches{0};
    auto read = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (section.title().plainString() != title ||
                ActivityStream::Item::formattedTimestamp(at) != time)
                ++mismatches;
        }
    };
    std::thread first(read), second(read);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Each formats in the zone in use when it is called.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Pacific/Kiritimati"));
    // Kiritimati is 17 hours ahead of Buenos Aires, so the same moment shows another hour on a
    // 12-hour clock as well as on a 24-hour one. An equal text would mean that the formatter had
    // kept the old zone.
    EXPECT_NE(ActivityStream::Item::formattedTimestamp(at), time);
}

} // namespace
