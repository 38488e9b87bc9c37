// What the activity stream costs as runs and records grow, each at three sizes; each size's fastest
// run is printed beside the smaller size's (time_ratio, for a size_ratio of 2: about 2 when
// linear), the fastest as a loaded machine only lengthens a run:
//   BM_StreamOfJoinsOnOneDay: N people join a shared folder on one day; the folder's stream built
//     (one row joining them all).
//   BM_StreamOfEditsByOnePerson: one person's N edit records of a note on one day; the note's
//     stream built (one row joining them all).
//   BM_MentionSelections: a note with N stored mention records, each of its own mention; every
//     record's sentences and the selection it leads to, as velloe-activity mentions gives them.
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
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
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
    const double perRun = fastest;
    auto& sizes = times[name];
    state.counters["per_record_us"] = perRun * 1e6 / static_cast<double>(size);
    if (auto smaller = sizes.lower_bound(size); smaller != sizes.begin()) {
        --smaller;
        state.counters["size_ratio"] = static_cast<double>(size) / static_cast<double>(smaller->first);
        state.counters["time_ratio"] = perRun / smaller->second;
    }
    sizes[size] = perRun;
}

// A shared folder of the local account in an in-memory store, with one note.
struct RunStore {
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVNote> note;

    RunStore() {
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
        folder->setShareParticipants(
            {{"_me", "Ana", "Ruiz", true, false}, {"_bo", "Bo", "Lind", false, false}});
        note = SVNote::newEmptyNoteInFolder(folder);
    }
    ~RunStore() {
        note = nullptr;
        folder = nullptr;
        SVNoteContext::standin_resetSharedContextForTesting();
    }
};

// Within the hour before now: one day in any zone.
NSDate momentOf(int index, int count) {
    return NSDate(kRunNow - 60 - 600.0 * index / count);
}

void BM_StreamOfJoinsOnOneDay(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RunStore store;
    SVActivityEventObject root{SVActivityEventObject::Types::folder, store.folder->identifier()};
    std::vector<AnyActivityStreamItem> items;
    for (int i = 0; i < count; ++i) {
        SVActivityEventParticipant person{"_p" + std::to_string(i), std::nullopt};
        items.push_back(AnyActivityStreamItem(
            SVPersistedActivityEvent{momentOf(i, count), root, person, Activities::AddParticipant{person}}));
    }
    double fastest = 0;
    size_t rows = 0;
    for (auto _ : state) {
        SVActivityEventResolver resolver(store.folder);
        auto started = RunClock::now();
        rows = ActivityStream(items, resolver).itemCount();
        const double seconds = std::chrono::duration<double>(RunClock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    if (rows != 1)
        state.SkipWithError("the joins were not one row");
    reportScaling(state, "joins", fastest);
}
BENCHMARK(BM_StreamOfJoinsOnOneDay)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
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
    double fastest = 0;
    size_t rows = 0;
    for (auto _ : state) {
        SVActivityEventResolver resolver(store.note);
        auto started = RunClock::now();
        rows = ActivityStream(items, resolver).itemCount();
        const double seconds = std::chrono::duration<double>(RunClock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    if (rows != 1)
        state.SkipWithError("the edits were not one row");
    reportScaling(state, "edits", fastest);
}
BENCHMARK(BM_StreamOfEditsByOnePerson)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MentionSelections(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RunStore store;
    NSMutableAttributedString text(NSAttributedString("Plan\n"));
    std::vector<SVCloudSyncingObjectActivityEvent> records;
    SVActivityEventObject inNote{SVActivityEventObject::Types::note, store.note->identifier()};
    for (int i = 0; i < count; ++i) {
        auto mention = SVInlineAttachment::newInlineAttachmentWithIdentifier(
            {}, kSVInlineAttachmentUTIMention, store.note);
        mention->setTokenContentIdentifier("_me");
        mention->setAltText("@Ana");
        text.appendAttributedString(SVNote::attributedStringForAttachment(*mention));
        text.appendAttributedString(NSAttributedString(" "));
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
    double fastest = 0;
    size_t selections = 0;
    for (auto _ : state) {
        auto started = RunClock::now();
        ActivityStreamDigest digest(store.note);
        SVMentionSelections index;
        selections = 0;
        for (const auto& stored : SVPersistedActivityEvents(*store.note)) {
            auto event = std::get_if<SVPersistedActivityEvent>(&stored);
            auto mention = event ? event->activity.as<Activities::Mention>() : nullptr;
            if (!mention)
                continue;
            std::vector<SVAnyActivityEvent> one{*event};
            auto [mentioning, mentioned] = digest.mentionParticipants(one);
            benchmark::DoNotOptimize(
                digest.mentionsSummaryText(mentioning, mentioned, ActivityStreamDigest::Formats::long_));
            std::vector<std::shared_ptr<SVInlineAttachment>> attachments;
            for (const auto& p : mention->participants) {
                if (auto attachment = digest.resolver().resolveMention(p, event->object))
                    attachments.push_back(attachment);
            }
            selections += index.selectionWithMentions(attachments) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(RunClock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    if (selections != static_cast<size_t>(count))
        state.SkipWithError("not every mention led to its selection");
    reportScaling(state, "mentions", fastest);
}
BENCHMARK(BM_MentionSelections)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
