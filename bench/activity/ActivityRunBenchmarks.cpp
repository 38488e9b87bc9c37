// What the activity stream costs as runs, people and records grow, each at three sizes. The stored
// cases go the way velloe-activity goes: events collected from the store, people looked up in the
// share, the stream or digest built. Each size's fastest run is printed beside the smaller size's
// (size_ratio, time_ratio, and per_record_ratio, their quotient: about 1 when the cost per record
// stays flat), the fastest as a loaded machine only lengthens a run:
//   BM_StreamOfANoteEditedFromManyReplicas: one edit from each of N replicas of one person, on one
//     day; the note's stream (its replica map read again first, as after a change).
//   BM_DigestOfANoteEditedFromManyReplicas: the same note's digest: its recent events, summary and
//     the range of its recent edits.
//   BM_StreamOfAFolderJoinedByManyParticipants: N people of the share each join the folder once, on
//     one day (stored records); the folder's stream, with a new resolver (one row joining them all).
//   BM_StreamOfEditsByOnePerson: one person's N edit records of a note on one day; the note's
//     stream built from the items (one row joining them all).
//   BM_MentionsOfOneMention / BM_MentionsOfTheirOwnMentions: a note with N stored mention records
//     naming one mention, or each its own; every record's sentences and the selection it leads to,
//     as velloe-activity mentions gives them.
#include "activity/SVActivityCollections.h"
#include "activity/SVActivityEventResolver.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity/SVNoteEditActivityEvent.h"
#include "activity_stream/ActivityStream.h"
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "foundation/NSClock.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Activities = SVPersistedActivityEvent::Activities;
using RunClock = std::chrono::steady_clock;
constexpr double kRunNow = 800000000.0;

// The fastest run of each size of a benchmark, so that a size's counters compare it with the one
// before.
void reportScaling(benchmark::State& state, const std::string& name, double fastest) {
    static std::map<std::string, std::map<int64_t, double>> times;
    const int64_t size = state.range(0);
    auto& sizes = times[name];
    state.counters["per_record_us"] = fastest * 1e6 / static_cast<double>(size);
    if (auto smaller = sizes.lower_bound(size); smaller != sizes.begin()) {
        --smaller;
        const double sizeRatio = static_cast<double>(size) / static_cast<double>(smaller->first);
        const double timeRatio = fastest / smaller->second;
        state.counters["size_ratio"] = sizeRatio;
        state.counters["time_ratio"] = timeRatio;
        state.counters["per_record_ratio"] = timeRatio / sizeRatio;
    }
    sizes[size] = fastest;
}

// Runs `body` once per iteration, timing only it, and reports the fastest run; `prepare` runs
// before each, untimed.
template <class Prepare, class Body>
void timeRuns(benchmark::State& state, const std::string& name, Prepare prepare, Body body) {
    double fastest = 0;
    for (auto _ : state) {
        prepare();
        auto started = RunClock::now();
        body();
        const double seconds = std::chrono::duration<double>(RunClock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    reportScaling(state, name, fastest);
}

// A shared folder of the local account in an in-memory store, with one note; `people` more
// participants in the share beside the owner (_me) and Bo (_bo).
struct RunStore {
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVNote> note;

    explicit RunStore(int people = 0) {
        NSClock::setShared(std::make_shared<NSManualClock>(kRunNow));
        SVNoteContext::standin_resetSharedContextForTesting();
        auto noteContext = startInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        auto account = SVFolder::defaultFolderInContext(*context)->account();
        account->setUserRecordName("_me");
        folder = SVFolder::newFolderInAccount(account);
        folder->setTitle("Club");
        folder->setSharedRootObject(true);
        folder->setShareCreationDate(NSDate(kRunNow - 90 * 86400.0));
        std::vector<SVShareParticipant> participants{{"_me", "Ana", "Ruiz", true, false},
                                                     {"_bo", "Bo", "Lind", false, false}};
        for (int i = 0; i < people; ++i)
            participants.push_back({personOf(i), "P" + std::to_string(i), "X", false, false});
        folder->setShareParticipants(participants);
        note = SVNote::newEmptyNoteInFolder(folder);
    }
    ~RunStore() {
        note = nullptr;
        folder = nullptr;
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    static std::string personOf(int index) { return "_p" + std::to_string(index); }
};

// Within the hour before now: one day in any zone.
NSDate momentOf(int index, int count) {
    return NSDate(kRunNow - 60 - 600.0 * index / count);
}

// The stream of an object as the live feed first builds it: its events and its shared root's,
// with the resolver of the showing object.
size_t streamRows(const std::shared_ptr<SVCloudSyncingObject>& object) {
    SVActivityEventResolver resolver(object);
    auto events = SVActivityEvents(*object);
    auto rootEvents = SVSharedRootActivityEventsAsAny(*object);
    events.insert(events.end(), rootEvents.begin(), rootEvents.end());
    return ActivityStream(AnyActivityStreamItem::fromEvents(std::move(events)), resolver).itemCount();
}

// A note edited once from each of `count` replicas, all of Bo, each a character of its own,
// before the recent updates were generated but the last (so the digest has its recent edit).
struct EditedNote : RunStore {
    explicit EditedNote(int count) {
        note->setAttributedString(NSAttributedString(std::string(static_cast<size_t>(count), 'x')));
        std::vector<TTTextEdit> edits;
        std::string userMap = "{", versionMap = "{";
        for (int i = 0; i < count; ++i) {
            char replica[40];
            std::snprintf(replica, sizeof replica, "A0A0A0A0-0000-4000-8000-%012d", i);
            const char* comma = i ? "," : "";
            userMap += std::string(comma) + "\"" + replica + "\":\"_bo\"";
            versionMap +=
                std::string(comma) + "\"" + replica + "\":" + std::to_string(kSVCurrentVelloeVersion);
            edits.push_back(
                {replica, momentOf(count - 1 - i, count), NSRange{static_cast<NSUInteger>(i), 1}});
        }
        note->mergeableString()->setEdits(std::move(edits));
        note->setRecentUpdatesGenerationDate(NSDate(momentOf(1, count).timeIntervalSinceReferenceDate - 1));
        // Both maps written whole (one replica at a time would write them `count` times).
        users = NSData::fromString(userMap + "}");
        versions = NSData::fromString(versionMap + "}");
        touchMaps();
    }
    // The maps written again: the next reader reads them afresh, as after a change from elsewhere.
    void touchMaps() {
        note->setReplicaIDToUserIDDictData(std::nullopt); // a value equal to the stored one is no change
        note->setReplicaIDToUserIDDictData(users);
        note->setReplicaIDToVelloeVersionData(versions);
    }
    std::optional<NSData> users, versions;
};

void BM_StreamOfANoteEditedFromManyReplicas(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    EditedNote store(count);
    size_t rows = 0;
    timeRuns(
        state, "edits from replicas", [&] { store.touchMaps(); }, [&] { rows = streamRows(store.note); });
    if (rows != 2) // the recent edits, and the others
        state.SkipWithError("the edits were not two rows");
}
BENCHMARK(BM_StreamOfANoteEditedFromManyReplicas)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_DigestOfANoteEditedFromManyReplicas(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    EditedNote store(count);
    bool summarized = false;
    timeRuns(
        state, "digest of replicas", [&] { store.touchMaps(); },
        [&] {
            ActivityStreamDigest digest(store.note);
            summarized = digest.recentUpdatesSummary().has_value() && digest.recentUpdatesRange().has_value();
        });
    if (!summarized)
        state.SkipWithError("the digest had no summary or range");
}
BENCHMARK(BM_DigestOfANoteEditedFromManyReplicas)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_StreamOfAFolderJoinedByManyParticipants(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RunStore store(count);
    SVActivityEventObject root{SVActivityEventObject::Types::folder, store.folder->identifier()};
    std::vector<SVCloudSyncingObjectActivityEvent> records;
    for (int i = 0; i < count; ++i) {
        SVActivityEventParticipant person{RunStore::personOf(i), std::nullopt};
        SVPersistedActivityEvent joined{momentOf(i, count), root, person, Activities::AddParticipant{person}};
        records.push_back(*SVCloudSyncingObjectActivityEventFor(joined, std::nullopt));
    }
    store.folder->setCloudSyncingObjectActivityEvents(records);
    size_t rows = 0;
    timeRuns(
        state, "joins of participants", [] {}, [&] { rows = streamRows(store.folder); });
    if (rows != 2) // the joins, and the share
        state.SkipWithError("the joins were not one row");
}
BENCHMARK(BM_StreamOfAFolderJoinedByManyParticipants)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_StreamOfEditsByOnePerson(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RunStore store;
    auto owner = SVNoteEditActivityEvent::TextStorageOwners::forNote(store.note);
    std::vector<AnyActivityStreamItem> items;
    for (int i = 0; i < count; ++i) {
        SVNoteEditActivityEvent edit;
        edit.timestamp = momentOf(i, count);
        edit.object = {SVActivityEventObject::Types::note, store.note->identifier()};
        edit.participant = {"_bo", std::nullopt};
        edit.edits[owner] = {TTTextEdit{"B0B0B0B0-0000-4000-8000-000000000001", edit.timestamp,
                                        NSRange{static_cast<NSUInteger>(i), 1}}};
        items.push_back(AnyActivityStreamItem(std::move(edit)));
    }
    size_t rows = 0;
    timeRuns(
        state, "edits", [] {},
        [&] {
            SVActivityEventResolver resolver(store.note);
            rows = ActivityStream(items, resolver).itemCount();
        });
    if (rows != 1)
        state.SkipWithError("the edits were not one row");
}
BENCHMARK(BM_StreamOfEditsByOnePerson)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A note with `count` stored mention records by Bo, naming one mention of Ana or each its own.
void runMentions(benchmark::State& state, bool oneMention) {
    const int count = static_cast<int>(state.range(0));
    RunStore store;
    NSMutableAttributedString text(NSAttributedString("Plan\n"));
    std::vector<SVCloudSyncingObjectActivityEvent> records;
    SVActivityEventObject inNote{SVActivityEventObject::Types::note, store.note->identifier()};
    std::shared_ptr<SVInlineAttachment> mention;
    for (int i = 0; i < count; ++i) {
        if (!mention || !oneMention) {
            mention = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention,
                                                                            store.note);
            mention->setTokenContentIdentifier("_me");
            mention->setAltText("@Ana");
            text.appendAttributedString(SVNote::attributedStringForAttachment(*mention));
            text.appendAttributedString(NSAttributedString(" "));
        }
        SVPersistedActivityEvent event{
            momentOf(i, count),
            inNote,
            {"_bo", std::nullopt},
            Activities::Mention{{*SVActivityEventParticipant::fromMentionAttachment(*mention)}}};
        records.push_back(*SVCloudSyncingObjectActivityEventFor(event, std::nullopt));
    }
    store.note->setAttributedString(text);
    store.note->setCloudSyncingObjectActivityEvents(records);
    // Stored, as the tool finds them: a mention is looked up by its identifier in the store.
    if (!SVNoteContext::sharedContext()->save())
        state.SkipWithError("the note could not be saved");
    size_t selections = 0;
    timeRuns(
        state, oneMention ? "one mention" : "own mentions", [] {},
        [&] {
            ActivityStreamDigest digest(store.note);
            selections = 0;
            for (const auto& row : SVMentionRecordRows(digest))
                selections += row.selection && row.longText ? 1 : 0;
        });
    if (selections != static_cast<size_t>(count))
        state.SkipWithError("not every mention led to its selection");
}

void BM_MentionsOfOneMention(benchmark::State& state) {
    runMentions(state, true);
}
BENCHMARK(BM_MentionsOfOneMention)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_MentionsOfTheirOwnMentions(benchmark::State& state) {
    runMentions(state, false);
}
BENCHMARK(BM_MentionsOfTheirOwnMentions)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
