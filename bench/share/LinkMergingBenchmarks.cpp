// Many links shared at once: the sheet waits for the shared items to be read and cleaned up
// (links to one address without query and fragment merged into one, text a link covers dropped)
// before it shows. The clean-up is one pass over the items, so the wait should grow linearly.
//   BM_ShareManyLinks/<links>: 250, 1,000, 2,000 and 4,000 link items (every fourth one the
//     address of the one before with another query), from the items handed to the sheet to the
//     cleaned-up list. Counters: "perLink_us", the time per link; "ratio", that time over the
//     smallest count's (1 is linear); "kept", the links left after merging.
// The links are held in the shared note context of a temporary store (never saved) and let go
// after each run.
#include "../GrowingNoteStore.h"
#include "coredata/NSManagedObjectContext.h"
#include "extensionkit/context/NSExtensionContext.h"
#include "extensionkit/context/NSItemProvider.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSURL.h"
#include "share/SVSharingExtensionAttachmentsManager.h"
#include "uniformtypes/UTType.h"
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::shared_ptr<NSExtensionItem>> linkItems(int count) {
    std::vector<std::shared_ptr<NSExtensionItem>> items;
    for (int i = 0; i < count; ++i) {
        // Every fourth link is the one before with another query: merged with it.
        const int site = i % 4 == 3 ? i - 1 : i;
        auto url =
            NSURL::URLWithString(fmt::format("https://site{}.example.com/page{}?from={}", site, site, i));
        auto provider = NSItemProvider::make();
        provider->registerItem(NSAny(std::make_shared<NSURL>(*url)), UTTypeURL.identifier());
        auto item = NSExtensionItem::make();
        item->setAttachments({provider});
        items.push_back(item);
    }
    return items;
}

std::map<int, double>& perLinkBySize() {
    static std::map<int, double> measured;
    return measured;
}

void shareManyLinks(benchmark::State& state, int links) {
    benchmarkNoteStore("share-links", 1);
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    auto items = linkItems(links);
    Clock::duration waiting{};
    size_t kept = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::atomic<bool> done{false};
        SVAddAttachmentsManagerAttachmentInfos infos;
        SVSharingExtensionAttachmentsManager::sharedManager()->extractAttachmentsFromExtensionContext(
            NSExtensionContext::make(items), context, [&](SVAddAttachmentsManagerAttachmentInfos list) {
                infos = std::move(list);
                done = true;
            });
        while (!done) {
            NSRunLoop::main().standin_runUntilIdle();
            std::this_thread::yield();
        }
        waiting += Clock::now() - start;
        state.PauseTiming();
        kept = infos.size();
        infos.clear();
        context->performBlockAndWait([&] { context->reset(); });
        SVSharingExtensionAttachmentsManager::resetSharedManagerForTesting();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double perLink = std::chrono::duration<double, std::micro>(waiting).count() / iterations / links;
    auto& bySize = perLinkBySize();
    bySize[links] = perLink;
    state.counters["perLink_us"] = perLink;
    state.counters["ratio"] = perLink / bySize.begin()->second;
    state.counters["kept"] = static_cast<double>(kept);
}

const bool registered = [] {
    for (int links : {250, 1000, 2000, 4000})
        benchmark::RegisterBenchmark(("BM_ShareManyLinks/" + std::to_string(links)).c_str(),
                                     [links](benchmark::State& state) { shareManyLinks(state, links); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

} // namespace
