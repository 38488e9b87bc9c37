// Archived activity records of stored ones and back: a readable event is flattened and rebuilt
// from its fields, an unreadable one keeps its bytes and its fallback, and the list replaces the
// object's records in order.
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity/SVPersistedActivityEvent.h"
#include "archive/SVNoteArchive.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVNote.h"
#include <gtest/gtest.h>

namespace {
using A = SVPersistedActivityEvent::Activities;

// The events differ in nothing but their activity, so a comparison that fails points to how that
// activity is carried. The participant gets a record name only; the activities with people bring a
// mention record name along themselves.
SVPersistedActivityEvent event(A activity) {
    SVPersistedActivityEvent made;
    made.timestamp = NSDate(700000000); // whole seconds: the archive keeps dates to the second
    made.object = SVActivityEventObject{SVActivityEventObject::Types::note, "N1"};
    made.participant.recordName = "_ana";
    made.activity = std::move(activity);
    return made;
}

// Writes the record and reads it again, so that the tests see what a package would hold and not
// the record in memory. A failure is noted here and an empty record returned, so the caller goes
// on to its own checks instead of reading a missing value.
SVArchiveActivity throughJSON(const SVArchiveActivity& activity) {
    auto written = SVArchiveEncode(activity);
    EXPECT_TRUE(written);
    auto read = SVArchiveDecode<SVArchiveActivity>(written.value_or(""));
    EXPECT_TRUE(read);
    return read.value_or(SVArchiveActivity{});
}
} // namespace

TEST(ArchiveActivityStore, EveryReadableActivityIsRebuiltFromItsFields) {
    SVActivityEventObject folder{SVActivityEventObject::Types::folder, "F1"};
    SVActivityEventParticipant bo;
    bo.recordName = "_bo";
    bo.mentionRecordName = "_bo_mention";
    // The move and the copy leave an optional part empty, since an absent value has to come back
    // absent for the rebuilt event to equal the original.
    const std::vector<A> activities{
        A::Create{folder},
        A::Move{folder, std::nullopt},
        A::Copy{SVActivityEventObject{SVActivityEventObject::Types::note, "N0"}, std::nullopt, folder},
        A::Rename{},
        A::Delete{folder},
        A::AddParticipant{bo},
        A::RemoveParticipant{bo},
        A::ToggleChecklistItem{*NSUUID::fromString("7D1B9E4C-8C46-4B8B-9E39-5F3E7D6B2A11"), true},
        A::Mention{{bo}},
    };
    for (const auto& activity : activities) {
        auto original = event(activity);
        // Stored without a fallback, which is why none may turn up after the round trip. The
        // archive still carries the stored bytes in fallbackData beside the fields, although this
        // activity can be read.
        auto stored = SVCloudSyncingObjectActivityEventFor(original, std::nullopt);
        ASSERT_TRUE(stored);
        auto archived = throughJSON(SVArchiveActivityFromStored(*stored));
        EXPECT_TRUE(archived.activity);
        EXPECT_FALSE(archived.fallbackType);
        EXPECT_EQ(archived.fallbackData, stored->data);
        auto rebuilt = SVArchiveActivityToStored(archived);
        ASSERT_TRUE(rebuilt);
        auto decoded = SVPersistedActivityEventFor(*rebuilt);
        ASSERT_TRUE(decoded) << SVPersistedActivityEvent::Activities::rawValue(activity.type());
        EXPECT_EQ(*decoded, original);
        EXPECT_FALSE(SVFallbackActivityEventFor(*rebuilt));
    }
}

TEST(ArchiveActivityStore, AnUnreadableActivityKeepsItsBytesAndItsFallback) {
    // Made from a readable event for its date, object and participant, then given a type name that
    // cannot be read. The stored bytes hold that type and nothing else, so the N1 found in the
    // archived record must come from this fallback.
    SVFallbackActivityEvent fallback(event(A::Rename{}));
    fallback.typeName = "pinFolder";
    fallback.localizedFallbackTitle = "Somebody pinned the folder";
    fallback.minimumSupportedVelloeVersion = 9;
    const NSData future = NSData::fromString(R"({"activity":{"type":"pinFolder"}})");
    SVCloudSyncingObjectActivityEvent stored(future, *fallback.encoded());

    auto archived = throughJSON(SVArchiveActivityFromStored(stored));
    EXPECT_FALSE(archived.activity);
    EXPECT_EQ(archived.fallbackType, "pinFolder");
    EXPECT_EQ(archived.fallbackTitle, "Somebody pinned the folder");
    EXPECT_EQ(archived.fallbackMinimumVersion, 9);
    ASSERT_TRUE(archived.object);
    EXPECT_EQ(archived.object->recordName, "N1");
    auto rebuilt = SVArchiveActivityToStored(archived);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->data, future);
    auto readBack = SVFallbackActivityEventFor(*rebuilt);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(*readBack, fallback);

    // Neither readable: only the bytes travel, and they come back as they were.
    SVCloudSyncingObjectActivityEvent opaque(NSData::fromString("not json"), std::nullopt);
    auto bare = throughJSON(SVArchiveActivityFromStored(opaque));
    // With neither an event nor a fallback to read, no field may be filled with a guess.
    EXPECT_FALSE(bare.timestamp || bare.object || bare.participant || bare.activity || bare.fallbackType);
    EXPECT_EQ(SVArchiveActivityToStored(bare)->data, opaque.data);
}

TEST(ArchiveActivityStore, AnImportedListReplacesTheNotesRecordsInOrder) {
    InMemoryNoteStore store;
    ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    auto note = SVNote::newEmptyNoteInFolder(store.folder);
    // A record the note already has, a renaming, so that the import is seen to take its place and
    // not to add to it.
    note->setCloudSyncingObjectActivityEvents(
        {*SVCloudSyncingObjectActivityEventFor(event(A::Rename{}), std::nullopt)});
    std::vector<SVArchiveActivity> list{
        SVArchiveActivityFromStored(
            *SVCloudSyncingObjectActivityEventFor(event(A::Delete{{}}), std::nullopt)),
        SVArchiveActivityFromStored(SVCloudSyncingObjectActivityEvent(NSData::fromString("x"), std::nullopt)),
    };
    SVArchiveReplaceActivities(list, *note);
    auto records = note->cloudSyncingObjectActivityEvents();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(SVPersistedActivityEventFor(records[0])->activity.type(), A::Types::delete_);
    EXPECT_EQ(records[1].data, NSData::fromString("x"));
    // A missing list does not mean that the records stay as they are: the two just put in place
    // have to go.
    SVArchiveReplaceActivities(std::nullopt, *note);
    EXPECT_TRUE(note->cloudSyncingObjectActivityEvents().empty());
}
