// The stored JSON of activity events and fallback records: exact bytes written, round trips,
// strict reading of hostile records, equality and the fallback sentences.
#include "activity/SVPersistedActivityEvent.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include <gtest/gtest.h>
#include <unordered_set>

namespace {

using A = SVPersistedActivityEvent::Activities;
using Obj = SVActivityEventObject;

Obj note(std::string name) {
    return {Obj::Types::note, std::move(name)};
}
Obj folder(std::string name) {
    return {Obj::Types::folder, std::move(name)};
}
// The mention name is absent unless given, and an absent one is left out of the JSON.
SVActivityEventParticipant user(std::string name, std::optional<std::string> mention = std::nullopt) {
    return {std::move(name), std::move(mention)};
}

// Fills in what most cases do not care about. The time 10.5 has an exact binary form, so it prints
// as it is written here. The acting user is always "U1", which the sentences about joining and
// leaving depend on.
SVPersistedActivityEvent event(A activity, Obj object = note("N1"), NSDate when = NSDate(10.5)) {
    return {when, std::move(object), user("U1"), std::move(activity)};
}

std::string text(const NSData& data) {
    return data.toString();
}
NSData bytes(std::string_view s) {
    return NSData::fromString(s);
}

// Written in lower case on purpose: the JSON and the attachment identifiers are expected in upper
// case. The dereference requires the string to parse.
const NSUUID kItem = *NSUUID::fromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Compares the written bytes first and then reads them back, so an error made alike in writing and
// reading still shows up.
TEST(PersistedActivityEvent, EncodesEachActivityExactly) {
    struct Case {
        A activity;
        std::string activityJSON;
    };
    // The opening shared by all records, up to the value of "activity". It leaves the outer object
    // open; the closing brace is added at the comparison.
    const std::string prefix = R"({"timestamp":10.5,"object":{"type":"note","recordName":"N1"},)"
                               R"("participant":{"recordName":"U1"},"activity":)";
    // Missing values are written in two ways: an absent parent of a move or copy appears as null,
    // while an absent mention name has no key at all. Key order is part of the expected text.
    std::vector<Case> cases = {
        {A::Create{folder("F1")}, R"({"type":"create","inParent":{"type":"folder","recordName":"F1"}})"},
        {A::Move{std::nullopt, folder("F2")},
         R"({"type":"move","fromParent":null,"toParent":{"type":"folder","recordName":"F2"}})"},
        {A::Copy{note("N0"), folder("F1"), std::nullopt},
         R"({"type":"copy","original":{"type":"note","recordName":"N0"},)"
         R"("fromParent":{"type":"folder","recordName":"F1"},"toParent":null})"},
        {A::Rename{}, R"({"type":"rename"})"},
        {A::Delete{folder("F1")}, R"({"type":"delete","fromParent":{"type":"folder","recordName":"F1"}})"},
        {A::AddParticipant{user("U2")}, R"({"type":"addParticipant","participant":{"recordName":"U2"}})"},
        {A::RemoveParticipant{user("U2", "M2")},
         R"({"type":"removeParticipant","participant":{"recordName":"U2","mentionRecordName":"M2"}})"},
        {A::ToggleChecklistItem{kItem, true},
         R"({"type":"toggleChecklistItem","identifier":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","isDone":true})"},
        {A::Mention{{user("U2", "M2"), user("all")}},
         R"({"type":"mention","participants":[{"recordName":"U2","mentionRecordName":"M2"},{"recordName":"all"}]})"},
        {A::Mention{}, R"({"type":"mention","participants":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activityJSON);
        auto original = event(c.activity);
        auto data = original.encoded();
        ASSERT_TRUE(data);
        EXPECT_EQ(text(*data), prefix + c.activityJSON + "}");
        auto decoded = SVPersistedActivityEvent::decode(*data);
        // The message is evaluated only when the check fails, so the error is read only when there
        // is one.
        ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
        EXPECT_EQ(*decoded, original);
        // Equality ignores mention names, so the check above would pass even if this one were
        // lost.
        EXPECT_EQ(decoded->participant.mentionRecordName, original.participant.mentionRecordName);
        EXPECT_EQ(decoded->activity.type(), c.activity.type());
    }
}

// Reading is looser than writing: key order, integer times and unknown keys are accepted, and
// writing the event again brings it to the one exact form.
TEST(PersistedActivityEvent, ReadsLenientFormsAndDropsStrayKeys) {
    struct Case {
        std::string json;
        SVPersistedActivityEvent expected;
        std::string reencoded; // empty: not checked
    };
    // In the first row the "inParent" of a rename is a stray key and disappears, and the timestamp
    // 0 is written back as 0.0. The last row has a negative time, which is valid and lies before
    // the reference date.
    std::vector<Case> cases = {
        // Keys in any order, integer timestamp, unknown keys at every level.
        {R"({"activity":{"type":"rename","inParent":{"type":"folder","recordName":"X"},"extra":1},)"
         R"("participant":{"recordName":"U1","mentionRecordName":null,"x":[]},"extra":"y",)"
         R"("object":{"recordName":"N1","type":"note","z":false},"timestamp":0})",
         event(A::Rename{}, note("N1"), NSDate(0)),
         R"({"timestamp":0.0,"object":{"type":"note","recordName":"N1"},"participant":{"recordName":"U1"},)"
         R"("activity":{"type":"rename"}})"},
        // A move without "fromParent" is a move into the share; the parent is written back as null.
        {R"({"timestamp":1,"object":{"type":"note","recordName":"N1"},"participant":{"recordName":"U1"},)"
         R"("activity":{"type":"move","toParent":{"type":"folder","recordName":"F"}}})",
         event(A::Move{std::nullopt, folder("F")}, note("N1"), NSDate(1)),
         R"({"timestamp":1.0,"object":{"type":"note","recordName":"N1"},"participant":{"recordName":"U1"},)"
         R"("activity":{"type":"move","fromParent":null,"toParent":{"type":"folder","recordName":"F"}}})"},
        // Lower-case UUIDs read; written back upper case.
        {R"({"timestamp":-5.25,"object":{"type":"folder","recordName":"F9"},"participant":{"recordName":"U1"},)"
         R"("activity":{"type":"toggleChecklistItem","identifier":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","isDone":false}})",
         event(A::ToggleChecklistItem{kItem, false}, folder("F9"), NSDate(-5.25)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = SVPersistedActivityEvent::decode(bytes(c.json));
        ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
        EXPECT_EQ(*decoded, c.expected);
        // A null mention name, as in the first row, reads the same as a missing one.
        EXPECT_FALSE(decoded->participant.mentionRecordName);
        if (!c.reencoded.empty()) {
            // Compared as text, because equality of events could not show whether a stray key had
            // been written back.
            EXPECT_EQ(text(*decoded->encoded()), c.reencoded);
        }
    }
}

// Every record here must give a failed result; an exception would fail the test too.
TEST(PersistedActivityEvent, RefusesHostileRecords) {
    // A valid beginning for the rows about activities, so that the fault lies in what follows it.
    const std::string head =
        R"({"timestamp":1,"object":{"type":"note","recordName":"N"},"participant":{"recordName":"U"},)";
    // Ends up as 41 opening brackets, one here and 40 from the loop.
    std::string deep = "[";
    for (int i = 0; i < 40; ++i)
        deep += "[";
    // The same number of closing brackets keeps the last record well formed. Its array sits under
    // an unknown key, which is otherwise ignored, so what remains to refuse it is the depth of
    // nesting.
    std::string deepEnd(41, ']');
    // The rows go from input that is no JSON object, through bad outer fields, to bad activities.
    // Nothing is converted: "1" is not a timestamp, and 1 is not true for "isDone". Type names
    // match by exact case. A move may lack "fromParent", but one that is a plain string or names
    // an unknown type is refused, and a delete needs a real parent where a move accepts null.
    std::vector<std::string> cases = {
        "",
        "null",
        "[]",
        "{",
        "\xff\xfe",
        R"({"timestamp":"1","object":{"type":"note","recordName":"N"},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"object":{"type":"note","recordName":"N"},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"timestamp":null,"object":{"type":"note","recordName":"N"},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"timestamp":1,"object":{"type":"Note","recordName":"N"},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"timestamp":1,"object":{"type":"note"},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"timestamp":1,"object":{"type":"note","recordName":7},"participant":{"recordName":"U"},"activity":{"type":"rename"}})",
        R"({"timestamp":1,"object":{"type":"note","recordName":"N"},"participant":{},"activity":{"type":"rename"}})",
        head + R"("participant":{"recordName":"U","mentionRecordName":3},"activity":{"type":"rename"}})",
        R"({"timestamp":1,"object":{"type":"note","recordName":"N"},"participant":{"recordName":"U","mentionRecordName":3},"activity":{"type":"rename"}})",
        head + R"("activity":{"type":"Rename"}})",
        head + R"("activity":{"type":"archive"}})",
        head + R"("activity":{}})",
        head + R"("activity":"rename"})",
        head + R"("activity":{"type":"mention"}})",
        head + R"("activity":{"type":"mention","participants":{}}})",
        head + R"("activity":{"type":"mention","participants":[{"recordName":1}]}})",
        head +
            R"("activity":{"type":"copy","fromParent":{"type":"folder","recordName":"A"},"toParent":{"type":"folder","recordName":"B"}}})",
        head + R"("activity":{"type":"move","fromParent":{"type":"album","recordName":"A"}}})",
        head + R"("activity":{"type":"move","fromParent":"A"}})",
        head + R"("activity":{"type":"create"}})",
        head + R"("activity":{"type":"delete","fromParent":null}})",
        head + R"("activity":{"type":"addParticipant"}})",
        head + R"("activity":{"type":"toggleChecklistItem","identifier":"not-a-uuid","isDone":true}})",
        head +
            R"("activity":{"type":"toggleChecklistItem","identifier":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","isDone":1}})",
        head + R"("activity":{"type":"toggleChecklistItem","isDone":true}})",
        head + R"("activity":{"type":"rename","x":)" + deep + deepEnd + "}}",
    };
    for (const auto& json : cases) {
        // Names the record in a failure, since all rows share one check.
        SCOPED_TRACE(json);
        EXPECT_FALSE(SVPersistedActivityEvent::decode(bytes(json)));
    }
}

// The two events differ in the mention name both of the acting user and of the mentioned one, and
// must still be equal.
TEST(PersistedActivityEvent, EqualityAndHashIgnoreMentionRecordNames) {
    auto a = event(A::Mention{{user("U2", "M1")}});
    auto b = event(A::Mention{{user("U2", "M9")}});
    b.participant.mentionRecordName = "other";
    EXPECT_EQ(a, b);
    // The unordered set below relies on this: equal events with different hashes could both be
    // stored.
    EXPECT_EQ(a.hash(), b.hash());

    // Order of mentioned participants matters; so do the timestamp and the parents.
    std::vector<SVPersistedActivityEvent> distinct = {
        event(A::Mention{{user("U2"), user("U3")}}),
        event(A::Mention{{user("U3"), user("U2")}}),
        event(A::Move{folder("F"), std::nullopt}),
        event(A::Move{std::nullopt, folder("F")}),
        event(A::Copy{note("N0"), folder("F"), folder("F")}),
        event(A::Rename{}),
        event(A::Rename{}, note("N1"), NSDate(11)),
        event(A::Rename{}, folder("N1")),
    };
    // If any two of these events compared equal and hashed alike, the set would come out smaller
    // than the list. The last pair of renames to note: "N1" as a note and "N1" as a folder are
    // different objects.
    std::unordered_set<SVPersistedActivityEvent> set(distinct.begin(), distinct.end());
    EXPECT_EQ(set.size(), distinct.size());
    // The set compares only events that land together, so each pair is also compared directly.
    // This catches two events that are equal but hash differently, and the diagonal checks that
    // each event equals itself.
    for (size_t i = 0; i < distinct.size(); ++i)
        for (size_t j = 0; j < distinct.size(); ++j)
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
}

TEST(PersistedActivityEvent, DerivedValues) {
    // Attachment identifiers: the checklist item, or the mentions that carry a record name.
    EXPECT_EQ(event(A::ToggleChecklistItem{kItem, true}).associatedAttachmentIds(),
              (std::set<std::string>{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}));
    // "M1" is carried by two mentions and appears once; the third mention has no name and adds
    // nothing.
    EXPECT_EQ(event(A::Mention{{user("A", "M1"), user("B", "M1"), user("C")}}).associatedAttachmentIds(),
              (std::set<std::string>{"M1"}));
    // A rename refers to no attachment.
    EXPECT_TRUE(event(A::Rename{}).associatedAttachmentIds().empty());

    // The four flags are independent questions, so a row may have several of them set or none.
    struct Case {
        A activity;
        bool addition, removal, participantChange, contentChange;
    };
    // For a move, the missing parent decides: without a source it is an addition, without a
    // destination a removal. A copy with neither parent counts as both. A rename sets no flag, as
    // it changes neither the note's content nor its place.
    std::vector<Case> cases = {
        {A::Create{folder("F")}, true, false, false, false},
        {A::Move{std::nullopt, folder("F")}, true, false, false, false},
        {A::Move{folder("F"), std::nullopt}, false, true, false, false},
        {A::Copy{note("N"), std::nullopt, std::nullopt}, true, true, false, false},
        {A::Delete{folder("F")}, false, true, false, false},
        {A::AddParticipant{user("U")}, false, false, true, false},
        {A::RemoveParticipant{user("U")}, false, false, true, false},
        {A::ToggleChecklistItem{kItem, false}, false, false, false, true},
        {A::Mention{}, false, false, false, true},
        {A::Rename{}, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The raw type name tells which row failed.
        SCOPED_TRACE(A::rawValue(c.activity.type()));
        EXPECT_EQ(c.activity.isAddition(), c.addition);
        EXPECT_EQ(c.activity.isRemoval(), c.removal);
        EXPECT_EQ(c.activity.isParticipantChange(), c.participantChange);
        EXPECT_EQ(c.activity.isNoteContentChange(), c.contentChange);
    }
    // The enumerator has a trailing underscore because `delete` is a C++ keyword; the stored name
    // has none.
    EXPECT_EQ(A::typeFromRawValue("delete"), A::Types::delete_);
    EXPECT_FALSE(A::typeFromRawValue("Delete"));
}

// The parents choose the verb. A move with no source reads "added", even when the destination is
// missing too; with a source only it reads "removed", and with both "moved". A copy with no source
// reads "added", one whose two parents are equal "duplicated", and any other "copied". Folder "F"
// and note "F" share a name but not a type, so that row reads "copied".
TEST(FallbackActivityEvent, SentencesByActivityAndObject) {
    // `object` supplies the noun, which is "subfolder" when the folder itself is acted on but
    // "folder" when people join or leave it. A participant change naming "U1" is the acting user's
    // own, hence "joined" or "left"; "U2" is somebody else. The mention name "x" on "U1" makes no
    // difference to that.
    struct Case {
        A activity;
        Obj object;
        std::string title;
    };
    // Mentions are counted by person, not by entry: "A" appears twice with different mention
    // names, so with "B" the count is 2. The record name "ALL" anywhere in the list turns the
    // sentence into "everyone", and an empty list still gives a sentence, with 0.
    std::vector<Case> cases = {
        {A::Create{folder("F")}, note("N"), "Somebody created a note"},
        {A::Create{folder("F")}, folder("G"), "Somebody created a subfolder"},
        {A::Move{std::nullopt, std::nullopt}, note("N"), "Somebody added a note"},
        {A::Move{folder("F"), std::nullopt}, folder("G"), "Somebody removed a subfolder"},
        {A::Move{folder("F"), folder("G")}, note("N"), "Somebody moved a note"},
        {A::Copy{note("O"), std::nullopt, folder("F")}, note("N"), "Somebody added a note"},
        {A::Copy{note("O"), folder("F"), std::nullopt}, note("N"), "Somebody copied a note"},
        {A::Copy{note("O"), folder("F"), folder("F")}, note("N"), "Somebody duplicated a note"},
        {A::Copy{note("O"), folder("F"), note("F")}, note("N"), "Somebody copied a note"},
        {A::Rename{}, folder("G"), "Somebody renamed a subfolder"},
        {A::Delete{folder("F")}, note("N"), "Somebody deleted a note"},
        {A::AddParticipant{user("U1", "x")}, note("N"), "Somebody joined the note"},
        {A::AddParticipant{user("U2")}, folder("G"), "Somebody added a participant to the folder"},
        {A::RemoveParticipant{user("U1")}, folder("G"), "Somebody left the folder"},
        {A::RemoveParticipant{user("U2")}, note("N"), "Somebody removed a participant from the note"},
        {A::ToggleChecklistItem{kItem, true}, note("N"), "Somebody toggled a checklist item"},
        {A::Mention{{user("A"), user("ALL"), user("B")}}, note("N"), "Somebody mentioned everyone"},
        {A::Mention{{user("A", "m1"), user("A", "m2"), user("B")}}, note("N"), "Somebody mentioned 2 people"},
        {A::Mention{}, note("N"), "Somebody mentioned 0 people"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto persisted = event(c.activity, c.object);
        // The record is derived entirely from the persisted event, so the checks below compare it
        // with its source.
        SVFallbackActivityEvent fallback(persisted);
        EXPECT_EQ(fallback.localizedFallbackTitle, c.title);
        EXPECT_EQ(fallback.typeName, A::rawValue(c.activity.type()));
        // The version is the same for every kind of activity.
        EXPECT_EQ(fallback.minimumSupportedVelloeVersion, kSVMinimumSupportedVersionForActivityStream);
        EXPECT_EQ(fallback.object, persisted.object);
        EXPECT_EQ(fallback.timestamp, persisted.timestamp);
    }
}

// A fallback record has no "activity" object; it carries the type name and a finished sentence
// instead, so it can be shown without knowing the activity.
TEST(FallbackActivityEvent, JSONFormAndStrictReading) {
    SVFallbackActivityEvent fallback(event(A::Rename{}));
    auto data = fallback.encoded();
    ASSERT_TRUE(data);
    // The 13 is written out, so a change to kSVMinimumSupportedVersionForActivityStream has to be
    // made here as well.
    EXPECT_EQ(text(*data), R"({"timestamp":10.5,"object":{"type":"note","recordName":"N1"},)"
                           R"("participant":{"recordName":"U1"},"minimumSupportedVelloeVersion":13,)"
                           R"("typeName":"rename","localizedFallbackTitle":"Somebody renamed a note"})");
    // Reading the bytes back must give an equal record.
    EXPECT_EQ(*SVFallbackActivityEvent::decode(*data), fallback);

    // A newer client's type and version are kept as read; the title is not a format.
    auto newer = SVFallbackActivityEvent::decode(bytes(
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},)"
        R"("minimumSupportedVelloeVersion":99,"typeName":"pin","localizedFallbackTitle":"%@ pinned %n%s"})"));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->minimumSupportedVelloeVersion, 99);
    // "pin" is not a known activity, yet it is kept. A persisted event with an unknown type is
    // refused, as "archive" is above.
    EXPECT_EQ(newer->typeName, "pin");
    // The percent sequences must come back untouched, which they would not if the title were ever
    // used as a format string.
    EXPECT_EQ(newer->localizedFallbackTitle, "%@ pinned %n%s");

    // Every field is present and valid. The braces are added where it is used.
    const std::string full =
        R"("timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},)"
        R"("minimumSupportedVelloeVersion":1,"typeName":"t","localizedFallbackTitle":"x")";
    // After "null", each row departs from a valid record in one place: a field is missing, has the
    // wrong type, or names an unknown object type. The version must be a whole number, so 1.5 is
    // not cut to 1 and "1" is not parsed.
    std::vector<std::string> bad = {
        "null",
        R"({"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1,"typeName":"t","localizedFallbackTitle":"x"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"typeName":"t","localizedFallbackTitle":"x"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1,"localizedFallbackTitle":"x"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1,"typeName":"t"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1.5,"typeName":"t","localizedFallbackTitle":"x"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":"1","typeName":"t","localizedFallbackTitle":"x"})",
        R"({"timestamp":2,"object":{"type":"folder","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1,"typeName":"t","localizedFallbackTitle":null})",
        R"({"timestamp":2,"object":{"type":"disk","recordName":"F"},"participant":{"recordName":"U"},"minimumSupportedVelloeVersion":1,"typeName":"t","localizedFallbackTitle":"x"})",
    };
    // The control for the rows above: the same fields, all in order, are accepted, so each refusal
    // comes from that row's one departure.
    EXPECT_TRUE(SVFallbackActivityEvent::decode(bytes("{" + full + "}")));
    for (const auto& json : bad) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(SVFallbackActivityEvent::decode(bytes(json)));
    }
}

} // namespace
