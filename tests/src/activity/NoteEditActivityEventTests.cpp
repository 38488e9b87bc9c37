// Edit events read from a note's edit records: attribution by replica, trust, bounds, white
// space, kinds, texts cut from the storage, and whether others edited recently.
#include "ActivityTestSupport.h"
#include "activity/SVNoteEditActivityEvent.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include "velloe_ui/TTTextStorage.h"
#include <fmt/format.h>
#include <map>

namespace {

using E = SVNoteEditActivityEvent;
const std::string kBo = "AAAAAAAA-0000-0000-0000-000000000001";      // trusted, user _bo
const std::string kOld = "AAAAAAAA-0000-0000-0000-000000000002";     // untrusted, user _cy
const std::string kUnknown = "AAAAAAAA-0000-0000-0000-000000000003"; // user not known
const std::string kMine = "AAAAAAAA-0000-0000-0000-000000000004";    // trusted, user _me

// Registers four replicas on the note, each with a user and a version. The version decides trust:
// the current one is trusted, 1 is not. kUnknown has the current version, so when its edits are
// dropped the reason is its user and not its version.
class NoteEditTest : public ActivityStoreTest {
protected:
    void SetUp() override {
        // The base has to run first, because it creates the note used below.
        ActivityStoreTest::SetUp();
        note->addUserID("_bo", kBo);
        note->setVelloeVersion(kSVCurrentVelloeVersion, kBo);
        note->addUserID("_cy", kOld);
        note->setVelloeVersion(1, kOld);
        note->addUserID(CR_unknown, kUnknown);
        note->setVelloeVersion(kSVCurrentVelloeVersion, kUnknown);
        note->addUserID("_me", kMine);
        note->setVelloeVersion(kSVCurrentVelloeVersion, kMine);
        // "Hello   world\uFFFC end" : 0-5 Hello, 5-8 spaces, 8-13 world, 13 U+FFFC, 14-18 " end"
        storage = TTTextStorage::make(NSAttributedString(u"Hello   world\uFFFC end"), kBo);
    }
    // Replaces the edit records and leaves the text alone, so the ranges in each new list still
    // index the same 18 characters.
    void setEdits(std::vector<TTTextEdit> edits) { storage->mergeableString()->setEdits(std::move(edits)); }
    std::shared_ptr<TTTextStorage> storage;
};

// Three of the five edits survive: the blank one and the one by an unknown user are dropped,
// whatever the bounds.
TEST_F(NoteEditTest, OneEventPerQualifyingEdit) {
    setEdits({
        {kBo, NSDate(100), {0, 5}},       // Hello: trusted
        {kOld, NSDate(200), {5, 3}},      // only spaces: dropped
        {kOld, NSDate(300), {8, 5}},      // world: untrusted -> other
        {kUnknown, NSDate(400), {13, 1}}, // U+FFFC by an unknown user: dropped
        {kBo, NSDate(500), {14, 4}},      // " end"
    });
    auto owner = E::TextStorageOwners::forNote(note);
    struct Case {
        std::optional<NSDate> after, recentSince;
        std::vector<std::tuple<std::string, E::Kinds, double>> expected;
    };
    // An untrusted edit is reported at the distant past and not at its recorded time, so kOld's
    // edit at 300 appears with this value.
    double past = NSDate::distantPast().timeIntervalSinceReferenceDate;
    // Events come back in the order of the edit records. `recentSince` is a strict bound: with
    // 100, the edit at 100 stays `default_` and the one at 500 becomes `recent`. The last case
    // shows the same for `after`: 500 excludes the edit at 500.
    std::vector<Case> cases = {
        {std::nullopt,
         std::nullopt,
         {{"_bo", E::Kinds::default_, 100},
          {"_cy", E::Kinds::other, past},
          {"_bo", E::Kinds::default_, 500}}},
        {std::nullopt,
         NSDate(100),
         {{"_bo", E::Kinds::default_, 100}, {"_cy", E::Kinds::other, past}, {"_bo", E::Kinds::recent, 500}}},
        {NSDate(100),
         std::nullopt,
         {{"_bo", E::Kinds::default_, 500}}}, // strictly later; untrusted never passes
        {NSDate(500), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto events = E::events(storage, owner, c.after, c.recentSince);
        std::vector<std::tuple<std::string, E::Kinds, double>> got;
        for (const auto& e : events) {
            got.emplace_back(e.participant.recordName, e.kind, e.timestamp.timeIntervalSinceReferenceDate);
            EXPECT_EQ(e.object.recordName, note->identifier());
            // Each event carries a single edit at this stage; nothing has been merged yet.
            EXPECT_EQ(e.edits.at(owner).size(), 1u);
        }
        EXPECT_EQ(got, c.expected);
    }
    // A U+FFFC edit by a known user counts as visible text.
    setEdits({{kBo, NSDate(100), {13, 1}}});
    // The range is the one dropped above for kUnknown, so it was the user and not the character
    // that ruled it out.
    EXPECT_EQ(E::events(storage, owner, std::nullopt, std::nullopt).size(), 1u);
    EXPECT_TRUE(sv_containsNonWhitespaceCharacters(u"\uFFFC"));
    // A no-break space, an em space and a line feed all count as white space.
    EXPECT_FALSE(sv_containsNonWhitespaceCharacters(u" \u00A0\u2003\n"));
    EXPECT_FALSE(sv_containsNonWhitespaceCharacters(u""));
}

// The event is put together by hand, which allows two edits under one owner.
TEST_F(NoteEditTest, TextsSpanAndEqualityOfMergedEvents) {
    auto owner = E::TextStorageOwners::forNote(note);
    E event;
    event.timestamp = NSDate::distantPast();
    event.object = {SVActivityEventObject::Types::note, "N"};
    event.participant = {"_bo", std::nullopt};
    event.kind = E::Kinds::other;
    event.textStorages[owner] = storage;
    // The edits are out of time order, so neither the first nor the last gives the earliest date.
    // The ranges cover 2 to 5 and 10 to 12, and the text is cut from the lowest start to the
    // highest end.
    event.edits[owner] = {{kBo, NSDate(30), {2, 3}}, {kBo, NSDate(10), {10, 2}}};
    EXPECT_EQ(event.texts().at(owner).string(), u"llo   worl"); // 2..12, untouched 5..9 included
    // The interval comes from the edits' own dates, not from the event's timestamp, which is the
    // distant past here.
    EXPECT_EQ(event.timeInterval(), (SVDateInterval{NSDate(10), NSDate(30)}));

    // Ranges from another device past the end of the text are cut, never read past it.
    event.edits[owner] = {{kBo, NSDate(30), {16, 50}}};
    // The text ends at 18, so a range of 50 from 16 yields two characters.
    EXPECT_EQ(event.texts().at(owner).string(), u"nd");
    // A start beyond the end gives an empty text.
    event.edits[owner] = {{kBo, NSDate(30), {400, 2}}};
    EXPECT_TRUE(event.texts().at(owner).string().empty());

    // Kind, storages and mention names take no part in equality.
    E twin = event;
    twin.kind = E::Kinds::recent;
    twin.textStorages.clear();
    twin.participant.mentionRecordName = "M";
    EXPECT_EQ(twin, event);
    // Equal events must hash alike, so the hash has to leave out the same three fields.
    EXPECT_EQ(twin.hash(), event.hash());
    // The edits do count: a length of 3 instead of 2 is enough to make the events differ.
    twin.edits[owner][0].range.length = 3;
    EXPECT_FALSE(twin == event);
    // The edits belong to the note's own text; an owner that is a table cell would name its
    // attachment.
    EXPECT_TRUE(event.associatedAttachmentIds().empty());
    EXPECT_EQ(E::kindFromRawValue("recent"), E::Kinds::recent);
    EXPECT_FALSE(E::kindFromRawValue("Recent"));
}

TEST_F(NoteEditTest, RecentExternalEditsOfASharedNote) {
    auto noteStorage = TTTextStorage::textStorageForNote(note);
    ASSERT_TRUE(noteStorage);
    noteStorage->replaceCharactersInRange({0, 0}, NSAttributedString(u"Plan for the week"));
    // The length is read back so that the second range below ends exactly where the text does.
    auto length = noteStorage->length();
    auto text = noteStorage->mergeableString();
    ASSERT_TRUE(text);
    text->setEdits({{kMine, NSDate(kActivityTestNow - 50), {0, 4}}});
    EXPECT_FALSE(hasRecentExternalEdits(note)); // only the current user's

    text->setEdits({{kMine, NSDate(kActivityTestNow - 50), {0, 4}},
                    {kBo, NSDate(kActivityTestNow - 20), {5, length - 5}}});
    EXPECT_TRUE(hasRecentExternalEdits(note)); // no viewing date recorded
    // The viewing date is 10 seconds ago and the other person's edit 20, so it has been seen.
    // Moving the date back to 30 seconds ago makes the same edit new again.
    note->setLastActivityRecentUpdatesViewedDate(NSDate(kActivityTestNow - 10));
    EXPECT_FALSE(hasRecentExternalEdits(note));
    note->setLastActivityRecentUpdatesViewedDate(NSDate(kActivityTestNow - 30));
    EXPECT_TRUE(hasRecentExternalEdits(note));

    // The same edits on a note that is not shared.
    auto plainStorage = TTTextStorage::textStorageForNote(plainNote);
    plainStorage->replaceCharactersInRange({0, 0}, NSAttributedString(u"Plan"));
    // Replicas are registered note by note, so kBo has to be added to this one as well.
    plainNote->addUserID("_bo", kBo);
    plainStorage->mergeableString()->setEdits({{kBo, NSDate(kActivityTestNow - 20), {0, 4}}});
    EXPECT_FALSE(hasRecentExternalEdits(plainNote));
}

TEST_F(NoteEditTest, ManyReplicasAreLookedUpInOneReadOfTheNotesMapUntilTheMapChanges) {
    // A note written from 300 replicas of three people, one edit each, read as the stream reads it.
    note->setAttributedString(NSAttributedString(std::string(300, 'x')));
    const char* people[] = {"_bo", "_cy", "_di"};
    std::vector<TTTextEdit> edits;
    for (int i = 0; i < 300; ++i) {
        // Padding the index to twelve digits gives every replica a distinct identifier in UUID
        // form, such as one ending in 000000000007 for 7.
        const std::string replica = fmt::format("BBBBBBBB-0000-4000-8000-{:012}", i);
        // The remainder deals the replicas out evenly, which gives each person 100.
        note->addUserID(people[i % 3], replica);
        note->setVelloeVersion(kSVCurrentVelloeVersion, replica);
        // Edit i covers character i alone and is one second later than the edit before it, so
        // edits[299] is the newest.
        edits.push_back({replica, NSDate(kActivityTestNow - 1000 + i), {NSUInteger(i), 1}});
    }
    note->mergeableString()->setEdits(edits);
    // Every call makes a full pass over the note's events.
    auto byPerson = [&] {
        std::map<std::string, int> counts;
        for (const auto& event : SVEditActivityEvents(note))
            ++counts[event.participant.recordName];
        return counts;
    };
    // The counter runs for the whole process, so only the difference from this starting value
    // means anything.
    const auto reads = SVNote::standin_replicaMapReadCount();
    const std::map<std::string, int> expected{{"_bo", 100}, {"_cy", 100}, {"_di", 100}};
    EXPECT_EQ(byPerson(), expected);
    EXPECT_EQ(byPerson(), expected);
    EXPECT_EQ(SVNote::standin_replicaMapReadCount() - reads, 1u); // one read for both passes

    // A replica changes hands and another loses its trust: the next pass reads the map again.
    note->addUserID("_me", edits[299].replicaID);
    // Both changes are made before the next pass, so together they cost one further read. Version
    // 1 is what makes the replica of edits[1] untrusted.
    note->setVelloeVersion(1, edits[1].replicaID);
    auto events = SVEditActivityEvents(note);
    EXPECT_EQ(SVNote::standin_replicaMapReadCount() - reads, 2u);
    // A change of user or of trust alters an event but does not remove it.
    ASSERT_EQ(events.size(), 300u);
    EXPECT_EQ(events.front().edits.begin()->second.front().replicaID, edits[299].replicaID); // the newest
    EXPECT_EQ(events.front().participant.recordName, "_me");
    // edits[1] is the only edit from an untrusted replica, so the first match is the only one.
    auto untrusted =
        std::find_if(events.begin(), events.end(), [](const E& e) { return e.kind == E::Kinds::other; });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(untrusted, events.end());
    EXPECT_EQ(untrusted->edits.begin()->second.front().replicaID, edits[1].replicaID);
}

TEST_F(NoteEditTest, TableCellEditsAreEventsOfTheirCells) {
    // Two columns, two rows: "Item" | "   " over "Tent" | "Cy brings it".
    auto table = SVTable::makeWithSize(2, 2);
    // The last two arguments are the column and then the row.
    table->setAttributedString(NSAttributedString("Item"), {{kMine, NSDate(kActivityTestNow - 400), {0, 4}}},
                               0, 0);
    table->setAttributedString(NSAttributedString("   "), {{kBo, NSDate(kActivityTestNow - 300), {0, 3}}}, 1,
                               0);
    table->setAttributedString(NSAttributedString("Tent"), {{kBo, NSDate(kActivityTestNow - 200), {0, 4}}}, 0,
                               1);
    // The ranges pick out "Cy" at 0, "brings" at 3 and "it" at 10. One cell thus holds a trusted,
    // an untrusted and an unknown writer, and should yield two events.
    table->setAttributedString(NSAttributedString("Cy brings it"),
                               {{kOld, NSDate(kActivityTestNow - 150), {0, 2}},
                                {kBo, NSDate(kActivityTestNow - 100), {3, 6}},
                                {kUnknown, NSDate(kActivityTestNow - 50), {10, 2}}},
                               1, 1);
    auto attachment = note->addAttachmentWithUTI(kSVUTITable);
    ASSERT_TRUE(attachment);
    SVSetTableOfAttachment(*attachment, *table);
    note->appendAttachment(*attachment);
    note->mergeableString()->setEdits({}); // only the cells' edits

    // The defaulted comparison lets whole vectors be compared, order included.
    struct Seen {
        std::string person;
        E::Kinds kind;
        NSUInteger column, row;
        std::u16string text;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& event : SVEditActivityEvents(note)) {
        ASSERT_EQ(event.edits.size(), 1u);
        const auto& owner = event.edits.begin()->first;
        ASSERT_TRUE(owner.isTable());
        EXPECT_EQ(owner.attachment, attachment);
        EXPECT_EQ(event.associatedAttachmentIds(), std::set<std::string>{attachment->identifier()});
        EXPECT_EQ(event.object.recordName, note->identifier());
        // The owner names its cell by column and row identifiers. The table built above turns them
        // back into positions, which works only if storing the table in the attachment keeps the
        // identifiers.
        seen.push_back({event.participant.recordName, event.kind,
                        table->columnIndexForIdentifier(owner.columnId),
                        table->rowIndexForIdentifier(owner.rowId), event.texts().at(owner).string()});
    }
    // Newest first; white space and an unknown person give no event; an untrusted time is `other`.
    const std::vector<Seen> expected = {
        {"_bo", E::Kinds::default_, 1, 1, u"brings"},
        {"_bo", E::Kinds::default_, 0, 1, u"Tent"},
        {"_me", E::Kinds::default_, 0, 0, u"Item"},
        {"_cy", E::Kinds::other, 1, 1, u"Cy"},
    };
    // "Cy" was written 150 seconds ago, after "Tent" at 200, yet it comes last: its time is not
    // trusted, so it sorts as the distant past.
    EXPECT_EQ(seen, expected);
}

} // namespace
