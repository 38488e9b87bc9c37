// What files from outside cost, as a user meets them: each file shared by velloe-share (the
// sheet shown with its preview, then saved into a new note) and that note previewed by
// velloe-ziravaz, every program run as a process. Each large file stands beside a small file of
// the same kind:
//   image: a 12 KB PNG of 10,000 x 10,000 pixels  / a PNG of 100 x 100
//   gif:   a GIF of 500 frames of 1000 x 1000     / a GIF of 1 frame of 100 x 100
//   pdf:   a page 10 x 400 points (40 times taller than wide) / a letter page
//   html:  an older note of 20,000 unclosed tags  / an older note of a few paragraphs
// BM_Share/<kind>/<size> and BM_Preview/<kind>/<size>: the time of one run of the program;
// "peakMB" is the largest resident size of that program in one run (read as it exits, see
// ChildProcessPeak.h), "cpuSeconds" its largest processor time of one run (which a busy machine
// does not stretch), "files" whether the run succeeded (1), "peakRatio" (large files) the peak
// over the small file's. A large file should cost no more than 3x the memory of the small one
// and less than a second.
#include "foundation/NSJSONValue.h"
#include "imageio/CGImageDestination.h"
#include "support/ChildProcessPeak.h"
#include "support/CraftedImages.h"
#include "support/TemporaryDirectory.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

struct Run {
    int status = -1;
    std::string out;
    double seconds = 0;
    double peakMB = -1;
    double cpuSeconds = 0;
};

TemporaryDirectory& folder() {
    static TemporaryDirectory shared("velloe-bench-outside");
    return shared;
}

Run run(const std::string& program, std::vector<std::string> arguments) {
    const std::string out = folder().file("run.out");
    const ChildProcessRun measured = runMeasuringPeak(program, std::move(arguments), out);
    Run result{measured.status, {}, measured.seconds, measured.peakMB, measured.cpuSeconds};
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    result.out = text.str();
    return result;
}

std::string write(const std::string& name, const crafted::Bytes& bytes) {
    const std::string path = folder().file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

crafted::Bytes smallPNG() {
    std::vector<uint8_t> rgba(100 * 100 * 4, 200);
    return CGImageEncodePNG(*CGImage::make(100, 100, std::move(rgba)))->bytes;
}

// The item to share for a kind and size ("" for the older note, which is loaded, not shared).
std::string itemFor(const std::string& kind, bool large) {
    static std::map<std::string, std::string> made;
    const std::string key = kind + (large ? "-large" : "-small");
    if (auto found = made.find(key); found != made.end())
        return found->second;
    std::string item;
    if (kind == "image")
        item = "image=@" + write(key + ".png", large ? crafted::png1Bit(10000, 10000) : smallPNG());
    else if (kind == "gif")
        item = "image=@" + write(key + ".gif", large ? crafted::gifFrames(1000, 1000, 500)
                                                     : crafted::gifFrames(100, 100, 1));
    else if (kind == "pdf")
        item = "pdf=@" + write(key + ".pdf", large ? crafted::pdfPage(10, 400) : crafted::pdfPage(612, 792));
    return made[key] = item;
}

// A store holding the shared file in a note of its own (or the older note), and that note's
// search identifier.
std::pair<std::string, std::string> storeFor(const std::string& kind, bool large) {
    static std::map<std::string, std::pair<std::string, std::string>> made;
    const std::string key = kind + (large ? "-large" : "-small");
    if (auto found = made.find(key); found != made.end())
        return found->second;
    const std::string store = folder().file("store-" + key);
    std::string html = "<h1>Minutes</h1><p>Slipway repairs before July.</p><p>Paint the hull.</p>";
    if (kind == "html" && large) {
        html.clear();
        for (int i = 0; i < 20000; ++i)
            html += "<div>";
        html += "deep";
    }
    const std::string fixture = folder().file(key + ".json");
    std::ofstream(fixture)
        << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [{"title": "Travel",
        "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Base"}]}]}]}],
      "htmlAccounts": [{"name": "Old Mac", "type": "local", "folders": [{"title": "Notes", "default": true,
        "notes": [{"id": "E2E00000-0005-4000-8000-0000000000BB", "title": "Older", "html": ")"
        << html << R"("}]}]}]})";
    (void)run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"});
    (void)run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixture});
    if (kind != "html")
        (void)run(VELLOE_SHARE_PATH,
                  {"--store", store, "--item", itemFor(kind, large), "--choose", "new", "save"});
    const Run listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
    std::string search;
    for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue())) {
        const bool older = object["store"] == "html";
        if (object["kind"] == "note" && older == (kind == "html") && object["title"] != "Base")
            search = object["searchIdentifier"].string();
    }
    return made[key] = {store, search};
}

// The peak of each case's small file, by program and kind, for the large file's ratio.
std::map<std::string, double>& smallPeaks() {
    static std::map<std::string, double> peaks;
    return peaks;
}

// Runs the program `iterations` times; reports the largest peak of one run, whether the last run
// succeeded and, for a large file, its peak over the small file's ("peakRatio").
void measure(benchmark::State& state, const std::string& caseName, bool large,
             const std::function<Run()>& runOnce) {
    Run last;
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        last = runOnce();
        cpu = std::max(cpu, last.cpuSeconds);
        state.SetIterationTime(last.seconds);
        if (last.peakMB < 0) {
            state.SkipWithError("the program's peak memory could not be read");
            return;
        }
        peak = std::max(peak, last.peakMB);
    }
    state.counters["peakMB"] = peak;
    state.counters["cpuSeconds"] = cpu;
    state.counters["files"] = last.status == 0 ? 1 : 0;
    if (!large)
        smallPeaks()[caseName] = peak;
    else if (auto small = smallPeaks().find(caseName); small != smallPeaks().end() && small->second > 0)
        state.counters["peakRatio"] = peak / small->second;
}

void BM_Share(benchmark::State& state, const std::string& kind, bool large) {
    const std::string item = itemFor(kind, large);
    const std::string store = folder().file("share-" + kind + (large ? "-large" : "-small"));
    (void)run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"});
    measure(state, "share/" + kind, large, [&] {
        return run(VELLOE_SHARE_PATH, {"--store", store, "--item", item, "--choose", "new", "save"});
    });
}

void BM_Preview(benchmark::State& state, const std::string& kind, bool large) {
    const auto [store, search] = storeFor(kind, large);
    measure(state, "preview/" + kind, large, [&] {
        return run(VELLOE_ZIRAVAZ_PATH, {"--store", store, "item", search});
    });
}

const bool registered = [] {
    for (const char* kind : {"image", "gif", "pdf", "html"}) {
        for (bool large : {false, true}) {
            const std::string suffix = std::string(kind) + (large ? "/large" : "/small");
            if (std::string(kind) != "html")
                benchmark::RegisterBenchmark(("BM_Share/" + suffix).c_str(), BM_Share, kind, large)
                    ->UseManualTime()
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Preview/" + suffix).c_str(), BM_Preview, kind, large)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
