// Loading a fixture of N activity records (1,000 / 10,000 / 100,000 / 1,000,000), run as the user
// runs it: `velloe-store --store DIR load FIXTURE` on a fresh folder. The fixture is the shape of
// a shared folder in use: twenty people, 60% of the records on a note (renames, mentions,
// checklist toggles), 40% on its folder (joins, deletions of notes), a minute apart, each with its
// fallback, written as a script writes JSON (a space after each colon and comma).
// In the same iteration the JSON library alone parses the same bytes (nothing else done).
// Counters: us_per_record (the program's processor time, start and save included) and
// json_us_per_record (processor time too), their ratio (the goal: within 10), the program's peak resident
// size (read as it exits, see ChildProcessPeak.h) and the peak beyond its start (`--help`) per record (the
// goal: under 1.5 KB). The largest size prints each size's figures against the smallest's.
#include "foundation/NSUUID.h"
#include "support/ChildProcessPeak.h"
#include "tables/SizeFigures.h"
#include <benchmark/benchmark.h>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace activity_fixture_load_bench {

namespace fs = std::filesystem;
constexpr int64_t kMostRecords = 1000000;
constexpr int kPeople = 20;

// One record of the fixture: its event and its fallback.
std::string record(double timestamp, std::string_view objectType, std::string_view object,
                   std::string_view who, std::string_view activity, std::string_view typeName) {
    const std::string head = fmt::format(
        R"("timestamp": {:.1f}, "object": {{"type": "{}", "recordName": "{}"}}, "participant": {{"recordName": "{}"}})",
        timestamp, objectType, object, who);
    return fmt::format(
        R"({{"data": {{{}, "activity": {}}}, "fallback": {{{}, "minimumSupportedVelloeVersion": 13, "typeName": "{}", "localizedFallbackTitle": "Somebody did {}"}}}})",
        head, activity, head, typeName, typeName);
}

// The fixture's text for `count` records.
std::string fixtureText(int64_t count) {
    const std::string note = "E0000000-0002-4000-8000-000000000001";
    const std::string folder = "E0000000-0001-4000-8000-000000000001";
    std::string noteRecords, folderRecords;
    auto add = [](std::string& list, const std::string& item) {
        if (!list.empty())
            list += ", ";
        list += item;
    };
    for (int64_t i = 0; i < count; ++i) {
        const double timestamp = 731000000.0 + 60.0 * static_cast<double>(i);
        const std::string who = fmt::format("_p{:05}", i % kPeople);
        switch (i % 5) {
        case 0:
            add(noteRecords, record(timestamp, "note", note, who, R"({"type": "rename"})", "rename"));
            break;
        case 1:
            add(noteRecords,
                record(
                    timestamp, "note", note, who,
                    R"({"type": "mention", "participants": [{"recordName": "_ana", "mentionRecordName": "E0000000-0003-4000-8000-000000000001"}]})",
                    "mention"));
            break;
        case 2:
            add(noteRecords,
                record(
                    timestamp, "note", note, who,
                    fmt::format(
                        R"({{"type": "toggleChecklistItem", "identifier": "E0000000-0009-4000-8000-{:012}", "isDone": {}}})",
                        i, i % 2 ? "true" : "false"),
                    "toggleChecklistItem"));
            break;
        case 3:
            add(folderRecords,
                record(timestamp, "folder", folder, who,
                       fmt::format(R"({{"type": "addParticipant", "participant": {{"recordName": "{}"}}}})",
                                   who),
                       "addParticipant"));
            break;
        default:
            add(folderRecords,
                record(timestamp, "note", fmt::format("E0000000-0004-4000-8000-{:012}", i), who,
                       fmt::format(
                           R"({{"type": "delete", "fromParent": {{"type": "folder", "recordName": "{}"}}}})",
                           folder),
                       "delete"));
        }
    }
    std::string participants = R"({"userID": "_ana", "givenName": "Ana", "familyName": "R", "owner": true})";
    for (int i = 0; i < kPeople; ++i)
        participants +=
            fmt::format(R"(, {{"userID": "_p{:05}", "givenName": "P{:05}", "familyName": "X"}})", i, i);
    return fmt::format(
        R"({{"accounts": [{{"name": "Cloud", "type": "cloud", "userRecordName": "_ana", "folders": [{{"default": true, "notes": []}}, )"
        R"({{"id": "{}", "title": "Big share", "share": {{"created": "2024-01-01T09:00:00Z", "participants": [{}]}}, )"
        R"("activity": [{}], "notes": [{{"id": "{}", "created": "2024-01-01T00:00:00Z", "paragraphs": [{{"style": "title", "text": "Big note"}}, {{"text": "Some text here."}}], )"
        R"("activity": [{}]}}]}}]}}]}})",
        folder, participants, folderRecords, note, noteRecords);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_LoadActivityFixture(benchmark::State& state) {
    const int64_t count = state.range(0);
    const fs::path scratch =
        fs::temp_directory_path() / ("velloe-bench-activity-load-" + NSUUID().UUIDString());
    fs::create_directories(scratch);
    const std::string fixture = (scratch / "fixture.json").string();
    std::ofstream(fixture, std::ios::binary) << fixtureText(count);
    const auto started =
        runMeasuringPeak(VELLOE_STORE_TOOL_PATH, {"--help"}, (scratch / "help.out").string());
    double seconds = 0, librarySeconds = 0, peakMB = 0;
    for (auto _ : state) {
        const std::string store = (scratch / "store").string();
        const auto run = runMeasuringPeak(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixture},
                                          (scratch / "load.out").string());
        if (run.status != 0) {
            std::ifstream out(scratch / "load.out");
            std::stringstream text;
            text << out.rdbuf();
            state.SkipWithError(("the load failed: " + text.str()).c_str());
            break;
        }
        seconds += run.cpuSeconds;
        peakMB = std::max(peakMB, run.peakMB);
        state.SetIterationTime(run.seconds);
        std::ifstream in(fixture, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        // Processor time on both sides: a busy machine stretches wall time, not this.
        const double start = threadSeconds();
        auto parsed = nlohmann::json::parse(text);
        librarySeconds += threadSeconds() - start;
        if (!parsed.is_object())
            state.SkipWithError("the library did not parse the fixture");
        fs::remove_all(store);
    }
    fs::remove_all(scratch);
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double perRecord = seconds * 1e6 / iterations / static_cast<double>(count);
    const double libraryPerRecord = librarySeconds * 1e6 / iterations / static_cast<double>(count);
    const double beyondStartKB = (peakMB - started.peakMB) * 1024.0 / static_cast<double>(count);
    state.counters["records"] = static_cast<double>(count);
    state.counters["us_per_record"] = perRecord;
    state.counters["json_us_per_record"] = libraryPerRecord;
    state.counters["ratio_to_json"] = libraryPerRecord > 0 ? perRecord / libraryPerRecord : 0;
    state.counters["peak_MB"] = peakMB;
    state.counters["start_MB"] = started.peakMB;
    state.counters["KB_per_record_beyond_start"] = beyondStartKB;
    noteSizeFigure("BM_LoadActivityFixture time per record", count, kMostRecords, perRecord, "us");
    noteSizeFigure("BM_LoadActivityFixture peak beyond start per record", count, kMostRecords, beyondStartKB,
                   "KB");
}
BENCHMARK(BM_LoadActivityFixture)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRecords)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace activity_fixture_load_bench
