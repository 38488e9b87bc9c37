// The activity stream of a shared folder holding 10,000 stored records (creations, moves,
// renames, deletions and joins by four people over 60 days, on 500 notes):
//   BM_BuildFolderStream: a new resolver, every record read and decoded, the stream built.
//   BM_RebuildAfterOneRecordChange: one record added, then the stream built again as the live
//     feed does, with the feed's resolver (rows already built are reused, records already read
//     are not decoded again).
//   BM_CollectEventsAfterOneRecordChange: the part of that rebuild that reads the events.
#include "activity/SVActivityCollections.h"
#include "activity/SVActivityEventResolver.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "foundation/NSClock.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using Activities = SVPersistedActivityEvent::Activities;
constexpr int kRecords = 10000;
// A fixed present for the manual clock, so record ages come out the same whenever the program
// runs.
constexpr double kNow = 800000000.0;

// The folder and a copy of its first records. The benchmarks add to the folder but never to
// `records`, so each can put the starting state back.
struct Fixture {
    std::shared_ptr<SVFolder> folder;
    std::vector<SVCloudSyncingObjectActivityEvent> records;

    Fixture() {
        // Set before the store and the folder are made, so whatever reads the shared clock from
        // here on sees kNow.
        NSClock::setShared(std::make_shared<NSManualClock>(kNow));
        auto noteContext = startInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        auto account = SVFolder::defaultFolderInContext(*context)->account();
        account->setUserRecordName("_me");
        folder = SVFolder::newFolderInAccount(account);
        folder->setSharedRootObject(true);
        // 90 days back, so the share is older than the oldest record, which lies just under 60
        // days back.
        folder->setShareCreationDate(NSDate(kNow - 90 * 86400.0));
        folder->setShareParticipants({{"_me", "Ana", "Ruiz", true, false},
                                      {"_bo", "Bo", "Lind", false, false},
                                      {"_cy", "Cy", "Moss", false, false},
                                      {"_di", "Di", "Holm", false, false}});
        SVActivityEventObject root{SVActivityEventObject::Types::folder, folder->identifier()};
        const char* people[] = {"_me", "_bo", "_cy", "_di"};
        for (int i = 0; i < kRecords; ++i) {
            // 500 is a multiple of 5, so an id always meets the same kind of record: NOTE-6 comes
            // from i = 6, 506, 1006 and so on, all moves. Changing either number changes that mix.
            SVActivityEventObject note{SVActivityEventObject::Types::note, "NOTE-" + std::to_string(i % 500)};
            Activities activity;
            switch (i % 5) {
            case 0:
                activity = Activities::Create{root};
                break;
            case 1:
                activity = Activities::Move{std::nullopt, root};
                break;
            case 2:
                activity = Activities::Rename{};
                // Renames and joins concern the folder itself, so the root replaces the note as
                // the event's object.
                note = root;
                break;
            case 3:
                activity = Activities::Delete{root};
                break;
            default:
                activity = Activities::AddParticipant{{people[i % 4], std::nullopt}};
                note = root;
                break;
            }
            // Steps of 518.4 s spread 10,000 records over 5,184,000 s, which is 60 days, newest
            // first. Dividing i by 5 gives one person five records in a row, one of each kind: i =
            // 5 to 9 are all by _bo.
            SVPersistedActivityEvent event{
                NSDate(kNow - (i * 518.4)), note, {people[(i / 5) % 4], std::nullopt}, activity};
            records.push_back(*SVCloudSyncingObjectActivityEventFor(event, SVFallbackActivityEvent(event)));
        }
        folder->setCloudSyncingObjectActivityEvents(records);
    }
};

// Built on first use and shared by the benchmarks. It is never deleted, so its folder is not
// released during static destruction at exit.
Fixture& fixture() {
    static Fixture* shared = new Fixture();
    return *shared;
}

// The resolver comes from the caller because it carries state between builds: a new one gives a
// full build, a kept one a rebuild.
ActivityStream build(SVActivityEventResolver& resolver) {
    return ActivityStream(AnyActivityStreamItem::fromEvents(SVActivityEvents(*resolver.object())), resolver);
}

void BM_BuildFolderStream(benchmark::State& state) {
    auto& f = fixture();
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.folder->setCloudSyncingObjectActivityEvents(f.records); // nothing decoded or cached yet
        SVForgetDecodedActivityRecords();
        state.ResumeTiming();
        // Made inside the timed part, since a first build pays for its resolver too.
        SVActivityEventResolver resolver(f.folder);
        rows = build(resolver).itemCount();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildFolderStream)->Unit(benchmark::kMillisecond);

void BM_RebuildAfterOneRecordChange(benchmark::State& state) {
    auto& f = fixture();
    // Drops records added by an earlier benchmark or an earlier call of this one, as the library
    // may call it again with more iterations.
    f.folder->setCloudSyncingObjectActivityEvents(f.records);
    SVActivityEventResolver resolver(f.folder);
    // An untimed first build, so that even the first iteration measures a rebuild.
    build(resolver);
    int added = 0;
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each added record is one second older than the last, so no two share a time. The first
        // 517 fall between record 0 at kNow and record 1 at kNow - 518.4. They stay in the folder,
        // so the stream grows by one record per iteration.
        SVPersistedActivityEvent event{NSDate(kNow - 1 - added++),
                                       {SVActivityEventObject::Types::folder, f.folder->identifier()},
                                       {"_bo", std::nullopt},
                                       Activities::Rename{}};
        f.folder->addCloudSyncingObjectActivityEvent(
            *SVCloudSyncingObjectActivityEventFor(event, std::nullopt));
        state.ResumeTiming();
        rows = build(resolver).itemCount();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RebuildAfterOneRecordChange)->Unit(benchmark::kMillisecond);

// What a rebuild spends on reading the events alone (records read and decoded, sorted).
void BM_CollectEventsAfterOneRecordChange(benchmark::State& state) {
    auto& f = fixture();
    f.folder->setCloudSyncingObjectActivityEvents(f.records);
    // Reads the events once untimed, so the loop doesn't pay for decoding the 10,000 starting
    // records.
    SVActivityEvents(*f.folder);
    int added = 0;
    size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SVPersistedActivityEvent event{NSDate(kNow - 1 - added++),
                                       {SVActivityEventObject::Types::folder, f.folder->identifier()},
                                       {"_cy", std::nullopt},
                                       Activities::Rename{}};
        f.folder->addCloudSyncingObjectActivityEvent(
            *SVCloudSyncingObjectActivityEventFor(event, std::nullopt));
        state.ResumeTiming();
        events = SVActivityEvents(*f.folder).size();
    }
    // The count from the last iteration, which includes the records added so far and so varies
    // with the number of iterations.
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_CollectEventsAfterOneRecordChange)->Unit(benchmark::kMillisecond);

} // namespace
