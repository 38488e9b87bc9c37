// Reading a shared note's stored activity list of N records (renames, mentions and checklist
// toggles by twenty people, a minute apart), as a request reads it, beside parsing the same stored
// bytes with the JSON library alone (no record decoded, nothing kept but the parsed tree):
//   BM_DecodeStoredActivityList/N: every record read and decoded into its event, newest first.
//   BM_StreamOfANoteWithRecords/N: the note's activity stream built from them, as `velloe-activity
//     stream` builds it.
//   BM_DigestOfANoteWithRecords/N and BM_MentionsOfANoteWithRecords/N: the note's digest (every
//     record recent) and its list of mention records.
// Counters: us_per_record for the request and json_us_per_record for the library's parse in the
// same iteration, and their ratio (the goal: within 10). The peak memory of a request is measured
// on the programs themselves (docs/PERFORMANCE.md). The largest N prints each N's time per record
// against the smallest's: a record is meant to cost the same however many there are.
#include "activity/SVActivityCollections.h"
#include "activity/SVActivityEventResolver.h"
#include "activity/SVCloudSyncingObject+Activity.h"
#include "activity_stream/ActivityStreamDigest.h"
#include "activity_stream/ActivityStreamItemConvertible.h"
#include "foundation/NSClock.h"
#include "support/InMemoryBenchStore.h"
#include "tables/SizeFigures.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Activities = SVPersistedActivityEvent::Activities;
constexpr double kNow = 800000000.0;
constexpr int64_t kMostRecords = 1000000;

// A shared note whose stored list holds `count` records, written as the store writes it.
std::shared_ptr<SVNote> noteWithRecords(int64_t count) {
    NSClock::setShared(std::make_shared<NSManualClock>(kNow));
    auto context = restartInMemoryBenchStore()->managedObjectContext();
    auto account = SVFolder::defaultFolderInContext(*context)->account();
    account->setUserRecordName("_me");
    auto folder = SVFolder::newFolderInAccount(account);
    folder->setSharedRootObject(true);
    folder->setShareCreationDate(NSDate(kNow - 900 * 86400.0));
    auto note = SVNote::newEmptyNoteInFolder(folder);
    note->setAttributedString(NSAttributedString(u"Big note\nSome text for the mentions\n"));
    const SVActivityEventObject object{SVActivityEventObject::Types::note, note->identifier()};
    std::string list = "[";
    for (int64_t i = 0; i < count; ++i) {
        const std::string who = fmt::format("_p{:05}", i % 20);
        Activities activity;
        switch (i % 3) {
        case 0:
            activity = Activities::Rename{};
            break;
        case 1:
            activity = Activities::Mention{{{"_me", std::string("E0000000-0003-4000-8000-000000000001")}}};
            break;
        default:
            activity = Activities::ToggleChecklistItem{
                *NSUUID::fromString(fmt::format("E0000000-0009-4000-8000-{:012}", i)), i % 2 == 0};
            break;
        }
        SVPersistedActivityEvent event{
            NSDate(kNow - static_cast<double>(count - i) * 60.0), object, {who, std::nullopt}, activity};
        auto record = SVCloudSyncingObjectActivityEventFor(event, SVFallbackActivityEvent(event));
        list += fmt::format("{}{{\"data\":\"{}\",\"fallbackData\":\"{}\"}}", i == 0 ? "" : ",",
                            record->data.base64EncodedString(), record->fallbackData->base64EncodedString());
    }
    list += "]";
    note->setActivityEventsData(NSData::fromString(list));
    return note;
}

// Runs `request` over the note's records and the JSON library's parse of the same bytes in each
// iteration, and sets the counters.
template <class Request> void measure(benchmark::State& state, const std::string& name, Request request) {
    const int64_t count = state.range(0);
    auto note = noteWithRecords(count);
    const NSData stored = note->activityEventsData().value_or(NSData());
    double seconds = 0, librarySeconds = 0;
    size_t answered = 0;
    for (auto _ : state) {
        SVForgetDecodedActivityRecords();
        auto start = std::chrono::steady_clock::now();
        auto result = request(note);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        answered = result;
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        auto parsed = nlohmann::json::parse(
            std::string_view(reinterpret_cast<const char*>(stored.data()), stored.length()));
        librarySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (parsed.size() != static_cast<size_t>(count))
            state.SkipWithError("the library did not parse every record");
        state.ResumeTiming();
    }
    if (answered == 0)
        state.SkipWithError("the request answered nothing");
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double perRecord = seconds * 1e6 / iterations / static_cast<double>(count);
    const double libraryPerRecord = librarySeconds * 1e6 / iterations / static_cast<double>(count);
    state.counters["records"] = static_cast<double>(count);
    state.counters["us_per_record"] = perRecord;
    state.counters["json_us_per_record"] = libraryPerRecord;
    state.counters["ratio_to_json"] = libraryPerRecord > 0 ? perRecord / libraryPerRecord : 0;
    noteSizeFigure(name + " time per record", count, kMostRecords, perRecord, "us");
    note.reset();
    stopInMemoryBenchStore();
}

void BM_DecodeStoredActivityList(benchmark::State& state) {
    measure(state, "BM_DecodeStoredActivityList",
            [](const std::shared_ptr<SVNote>& note) { return SVDecodedActivityEvents(*note).size(); });
}
BENCHMARK(BM_DecodeStoredActivityList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRecords)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_StreamOfANoteWithRecords(benchmark::State& state) {
    measure(state, "BM_StreamOfANoteWithRecords", [](const std::shared_ptr<SVNote>& note) {
        SVActivityEventResolver resolver(note);
        return ActivityStream(AnyActivityStreamItem::fromEvents(SVActivityEvents(*note)), resolver)
            .itemCount();
    });
}
BENCHMARK(BM_StreamOfANoteWithRecords)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRecords)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The digest of the note with every record newer than its recent updates, as `velloe-activity
// digest` asks it: its count of recent events, whether the user was mentioned, and its summary.
void BM_DigestOfANoteWithRecords(benchmark::State& state) {
    measure(state, "BM_DigestOfANoteWithRecords", [](const std::shared_ptr<SVNote>& note) {
        note->setRecentUpdatesGenerationDate(NSDate(kNow - 1e9));
        ActivityStreamDigest digest(note);
        benchmark::DoNotOptimize(digest.isCurrentUserMentionedInRecentSummary());
        benchmark::DoNotOptimize(digest.recentUpdatesSummary());
        return digest.recentActivityEvents().size();
    });
}
BENCHMARK(BM_DigestOfANoteWithRecords)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRecords)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The note's mention records as `velloe-activity mentions` lists them, each row made and dropped.
void BM_MentionsOfANoteWithRecords(benchmark::State& state) {
    measure(state, "BM_MentionsOfANoteWithRecords", [](const std::shared_ptr<SVNote>& note) {
        ActivityStreamDigest digest(note);
        size_t rows = 0;
        SVForEachMentionRecordRow(digest, [&](SVMentionRecordRow&& row) {
            benchmark::DoNotOptimize(row.longText);
            ++rows;
        });
        return rows;
    });
}
BENCHMARK(BM_MentionsOfANoteWithRecords)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRecords)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
