// A scanned document's gallery previewed by velloe-ziravaz, run as a process, against the same
// picture as an image attachment: a gallery page is decoded once, at its thumbnail's size, so a
// page should cost no more than the image does (within 1.5x), however many pages the gallery has.
//   BM_GalleryPreview/<pages>: a note holding a gallery of 12, 25, 50 or 100 pages, each page the
//     same A4 scan at 200 dots per inch (a 1654 x 2339 JPEG). Counters, from the program's own
//     processor time (which a busy machine does not stretch) less that of previewing a note
//     without attachments: "perPage_ms", per page of the gallery; "ratio", that over the smallest
//     gallery's; "perDecodedPage_ms", per page the program decoded (it says which, with their
//     sizes); "image_ms", the same picture as one image attachment; "decodedOverImage", a decoded
//     page's cost over the image's; "peakMB", the program's peak resident size.
// The stores are made once per run (not measured), each by velloe-store from a fixture.
#include "foundation/NSJSONValue.h"
#include "imageio/CGImageDestination.h"
#include "support/ChildProcessPeak.h"
#include "support/TemporaryDirectory.h"
#include <benchmark/benchmark.h>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace gallery_bench {

TemporaryDirectory& folder() {
    static TemporaryDirectory shared("velloe-bench-gallery");
    return shared;
}

struct Run {
    int status = -1;
    std::string out;
    double cpuSeconds = 0;
    double peakMB = -1;
};

Run run(const std::string& program, std::vector<std::string> arguments) {
    const std::string out = folder().file("gallery-run.out");
    const ChildProcessRun measured = runMeasuringPeak(program, std::move(arguments), out);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return {measured.status, text.str(), measured.cpuSeconds, measured.peakMB};
}

// The scan, written once: a 1654 x 2339 JPEG of a varied picture (what a camera scan decodes like).
const std::string& scan() {
    static const std::string path = [] {
        std::filesystem::create_directories(folder().file("media"));
        constexpr size_t width = 1654, height = 2339;
        std::vector<uint8_t> rgba(width * height * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i / 4 % width) * 7 + (i / 4 / width) * 3);
        auto data = CGImageEncodeJPEG(*CGImage::make(width, height, std::move(rgba)), 0.8);
        const std::string file = folder().file("media/scan-a4.jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data->bytes.data()),
                   static_cast<std::streamsize>(data->bytes.size()));
        return file;
    }();
    return path;
}

// A store whose one note holds `attachment` (fixture JSON, or none), and that note's identifier.
std::pair<std::string, std::string> storeWith(const std::string& name, const std::string& attachment) {
    (void)scan();
    const std::string store = folder().file("store-" + name);
    const std::string fixture = folder().file(name + ".json");
    std::ofstream(fixture) << R"({"accounts": [{"name": "On My Mac", "type": "local", "folders": [
        {"title": "Scans", "default": true, "notes": [{"paragraphs": [{"style": "title", "text": "Scans"})"
                           << (attachment.empty() ? "" : ", {\"attachment\": " + attachment + "}")
                           << "]}]}]}]}";
    if (run(VELLOE_STORE_TOOL_PATH, {"--store", store, "init"}).status != 0 ||
        run(VELLOE_STORE_TOOL_PATH, {"--store", store, "load", fixture}).status != 0)
        return {};
    const Run listing = run(VELLOE_STORE_TOOL_PATH, {"--store", store, "--json", "list"});
    for (const auto& object : NSJSONValue::parse(listing.out).value_or(NSJSONValue()))
        if (object["kind"] == "note" && object["store"] == "modern")
            return {store, object["searchIdentifier"].string()};
    return {};
}

std::string galleryOf(int pages) {
    std::string list;
    for (int page = 0; page < pages; ++page)
        list += std::string(page ? ", " : "") + R"({"file": "media/scan-a4.jpg"})";
    return R"({"type": "gallery", "title": "Scans", "pages": [)" + list + "]}";
}

// The processor time of one preview of the note, and what it printed.
Run preview(const std::pair<std::string, std::string>& store) {
    return run(VELLOE_ZIRAVAZ_PATH, {"--store", store.first, "item", store.second});
}

// Smallest of a few runs: the cost without what other work on the machine adds.
double leastCPU(const std::pair<std::string, std::string>& store, int runs = 3) {
    double least = 1e9;
    for (int i = 0; i < runs; ++i)
        least = std::min(least, preview(store).cpuSeconds);
    return least;
}

std::map<int, double>& perPageBySize() {
    static std::map<int, double> measured;
    return measured;
}

void galleryPreview(benchmark::State& state, int pages) {
    static const auto empty = storeWith("empty", "");
    static const auto image = storeWith("image", R"({"type": "image", "file": "media/scan-a4.jpg"})");
    static const double emptyCPU = leastCPU(empty);
    static const double imageCPU = leastCPU(image) - emptyCPU;
    const auto gallery = storeWith("gallery-" + std::to_string(pages), galleryOf(pages));
    if (gallery.second.empty() || image.second.empty() || empty.second.empty()) {
        state.SkipWithError("the stores could not be made");
        return;
    }
    double cpu = 1e9, peakMB = 0;
    size_t decoded = 0;
    for (auto _ : state) {
        const Run shown = preview(gallery);
        state.SetIterationTime(shown.cpuSeconds);
        if (shown.status != 0) {
            state.SkipWithError("the preview failed");
            return;
        }
        cpu = std::min(cpu, shown.cpuSeconds);
        peakMB = std::max(peakMB, shown.peakMB);
        static const std::regex decodes(R"(decoded (\d+)x at)");
        decoded = 0;
        for (auto it = std::sregex_iterator(shown.out.begin(), shown.out.end(), decodes);
             it != std::sregex_iterator(); ++it)
            decoded += std::stoul((*it)[1]);
    }
    const double own = std::max(cpu - emptyCPU, 0.0);
    const double perPage = own / pages * 1000;
    auto& bySize = perPageBySize();
    bySize[pages] = perPage;
    state.counters["perPage_ms"] = perPage;
    state.counters["ratio"] = perPage / bySize.begin()->second;
    state.counters["decodedPages"] = static_cast<double>(decoded);
    const double perDecoded = decoded ? own / static_cast<double>(decoded) * 1000 : 0;
    state.counters["perDecodedPage_ms"] = perDecoded;
    state.counters["image_ms"] = imageCPU * 1000;
    state.counters["decodedOverImage"] = imageCPU > 0 ? perDecoded / (imageCPU * 1000) : 0;
    state.counters["peakMB"] = peakMB;
}

const bool registered = [] {
    for (int pages : {12, 25, 50, 100})
        benchmark::RegisterBenchmark(("BM_GalleryPreview/" + std::to_string(pages)).c_str(),
                                     [pages](benchmark::State& state) { galleryPreview(state, pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    return true;
}();

} // namespace gallery_bench
