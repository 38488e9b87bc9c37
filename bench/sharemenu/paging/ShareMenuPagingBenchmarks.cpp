// The share sheet's destination menu followed to its last page, as a user reaching the oldest note
// does: the account's menu opens, then each "More Notes" submenu in turn until the last, on stores
// of 2,500, 5,000, 10,000 and 20,000 notes in one account. A page is read from where the page
// before ended, so each page should cost the same wherever it is: the walk should grow with the
// number of pages, that is linearly with the notes.
//   BM_ShareMenuToLastPage/<notes>: the whole walk, from a context that holds nothing (as a new
//     share does), the root menu closed at the end. Counters: "pages" walked; "perNote_us", the
//     walk's time per note; "ratio", that time per note over the smallest store's (1 is linear,
//     2 would be twice the cost per note: quadratic shows as a ratio growing with the store);
//     "firstPage_ms" and "lastPage_ms", the first and the last page alone, and "lastOverFirst".
// The store is made once per run in a temporary folder (not measured) and removed at exit.
#include "../../GrowingNoteStore.h"
#include "coredata/CoreData.h"
#include "share/SVSEMacMenuController.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Walk {
    size_t pages = 0;
    size_t notes = 0;
    Clock::duration first{};
    Clock::duration last{};
};

// Opens the root menu and follows "More Notes" to the end.
[[gnu::noinline]] Walk walkToLastPage() {
    Walk walk;
    auto controller = SVSEMacMenuController::make();
    auto root = controller->menu();
    std::shared_ptr<NSMenu> menu = root;
    while (menu) {
        const auto start = Clock::now();
        controller->menuNeedsUpdate(*menu);
        const auto took = Clock::now() - start;
        if (walk.pages == 0)
            walk.first = took;
        walk.last = took;
        ++walk.pages;
        std::shared_ptr<NSMenu> more;
        for (const auto& item : menu->itemArray()) {
            if (item->representedObject().object<SVNote>())
                ++walk.notes;
            else if (item->submenu() && item->title() == "More Notes")
                more = item->submenu();
        }
        menu = more;
    }
    controller->menuDidClose(*root);
    return walk;
}

std::map<int, double>& perNoteBySize() {
    static std::map<int, double> measured;
    return measured;
}

void toLastPage(benchmark::State& state, int notes) {
    benchmarkNoteStore("sharemenu-paging", notes);
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    Clock::duration walking{}, first{}, last{};
    Walk walk;
    for (auto _ : state) {
        state.PauseTiming();
        context->reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        walk = walkToLastPage();
        walking += Clock::now() - start;
        first += walk.first;
        last += walk.last;
        if (walk.notes < static_cast<size_t>(notes)) {
            state.SkipWithError("the menu lacks notes");
            break;
        }
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double perNote = std::chrono::duration<double, std::micro>(walking).count() / iterations / notes;
    auto& bySize = perNoteBySize();
    bySize[notes] = perNote;
    state.counters["pages"] = static_cast<double>(walk.pages);
    state.counters["perNote_us"] = perNote;
    state.counters["ratio"] = perNote / bySize.begin()->second;
    const double firstMs = std::chrono::duration<double, std::milli>(first).count() / iterations;
    const double lastMs = std::chrono::duration<double, std::milli>(last).count() / iterations;
    state.counters["firstPage_ms"] = firstMs;
    state.counters["lastPage_ms"] = lastMs;
    state.counters["lastOverFirst"] = firstMs > 0 ? lastMs / firstMs : 0;
}

const bool registered = [] {
    for (int notes : {2500, 5000, 10000, 20000})
        benchmark::RegisterBenchmark(("BM_ShareMenuToLastPage/" + std::to_string(notes)).c_str(),
                                     [notes](benchmark::State& state) { toLastPage(state, notes); })
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
