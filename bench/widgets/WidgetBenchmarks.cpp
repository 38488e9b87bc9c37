// The widgets at scale, on store folders of 5,000 and 50,000 notes in a modern account (20
// folders) and as many in an account of the older store (one folder):
//   BM_FetchVisibleNotesOfAccount/N: the stores' own fetches of the accounts' visible notes in
//     the current order, each note's title read, as the picker's list asks for them.
//   BM_NoteOptions/N: the note widget's parameter options (every visible note of both accounts,
//     with its subtitle and image), which must grow no faster than those fetches.
//   BM_LayOutFolderWidget: the large folder widget of six notes laid out and dumped.
// Each store is made once per run in a temporary folder (not measured) and removed at exit.
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_support/SVLog.h"
#include "widgets/NotesFolderWidgetView.h"
#include "widgets/SVWidgetIntentHandler.h"
#include "widgets/SVWidgetNoteContexts.h"
#include "widgets/SVWidgetViewTree.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Notes are dealt to the modern folders in turn by i % kFolderCount, so 5,000 notes put 250 in
// each folder and 50,000 put 2,500.
constexpr int kFolderCount = 20;
// The modern store is saved and its context emptied after this many notes, so 50,000 notes are
// made in ten rounds and the context never holds them all at once.
constexpr int kBatch = 5000;

// Owns one temporary folder with both stores in it, and the context through which each is read.
// The constructor fills the stores and leaves both contexts empty; use() then makes the widget
// code read from them. Any failure while filling aborts the program, since figures from a
// half-made store would mean nothing.
struct BenchmarkStore {
    std::filesystem::path directory;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> htmlContext;

    explicit BenchmarkStore(int noteCount) {
        // The UUID gives each store a folder of its own, so the two sizes, or two runs at once, do
        // not share files.
        directory =
            std::filesystem::temp_directory_path() / ("velloe-bench-widgets-" + NSUUID().UUIDString());
        std::filesystem::create_directories(directory);
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = directory.string();
        noteContext = SVNoteContext::make(kSVWidgetNoteContextOptions, configuration);
        if (noteContext->databaseOpenError())
            std::abort();
        auto context = noteContext->managedObjectContext();
        context->performBlockAndWait([&] {
            auto account = SVAccount::newLocalAccountInContext(*context);
            // Identifiers are kept rather than folder objects, because context->reset() below
            // invalidates every object fetched or made before it.
            std::vector<std::string> folderIDs;
            for (int i = 0; i < kFolderCount; ++i) {
                auto folder = SVFolder::newFolderInAccount(account);
                folder->setTitle("Folder " + std::to_string(i));
                folderIDs.push_back(folder->identifier());
            }
            if (!context->save())
                std::abort();
            std::vector<std::shared_ptr<SVFolder>> folders;
            auto refetch = [&] {
                folders.clear();
                for (const auto& identifier : folderIDs)
                    folders.push_back(SVFolder::folderWithIdentifier(identifier, *context));
            };
            refetch();
            for (int i = 0; i < noteCount; ++i) {
                auto note = SVNote::newEmptyNoteInFolder(folders[static_cast<size_t>(i % kFolderCount)]);
                note->setAttributedString(NSAttributedString(
                    "Note " + std::to_string(i) + "\nSome text of the note, a second line of it."));
                // 7919 shares no factor with 5,000 or 50,000, so each note gets a different date
                // within noteCount seconds, and the order of making is not the order of dates.
                // With 5,000 notes, note 1 gets offset 2919 and note 2 gets 838. The product is an
                // int: it stays in range here, but would overflow beyond about 271,000 notes.
                note->setModificationDate(NSDate(700000000.0 + (i * 7919) % noteCount));
                // A sparse set of pinned notes: 6 of 5,000 (0, 997, up to 4985) and 51 of 50,000.
                note->setIsPinned(i % 997 == 0);
                // The order matters: reset() drops unsaved changes, so the save comes first, and
                // the folders are fetched again before the next note is put into one of them.
                if ((i + 1) % kBatch == 0) {
                    if (!context->save())
                        std::abort();
                    context->reset();
                    refetch();
                }
            }
            // Saves what is left after the last full batch. Both present sizes are multiples of
            // kBatch, so this matters only for a size that is not.
            if (!context->save())
                std::abort();
            context->reset();
        });
        auto manager = NFPersistenceManager::make(directory.string());
        auto coordinator = manager->createStoreIfNeeded();
        if (!coordinator)
            std::abort();
        htmlContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        htmlContext->setPersistentStoreCoordinator(*coordinator);
        htmlContext->performBlockAndWait([&] {
            auto account = htmlContext->insertNewObject<NFAccount>(NFEntityNameLocalAccount);
            account->setName("On My Mac");
            account->setEnabled(true);
            auto folder = NFFolder::newFolderInAccount(account, "Notes");
            // The older store is filled in one go, with a single save after the loop. Its dates
            // follow the same formula, so note i has the same date in both stores.
            for (int i = 0; i < noteCount; ++i) {
                auto note = NFNote::newNoteInFolder(folder);
                note->setTitle("Older note " + std::to_string(i));
                note->setHtmlString("<p>Older text of note " + std::to_string(i) + "</p>");
                note->setModificationDate(NSDate(700000000.0 + (i * 7919) % noteCount));
            }
            if (!htmlContext->save())
                std::abort();
            // Without this the first measured pass would find the notes already in memory and cost
            // less than the later ones.
            htmlContext->reset();
        });
    }
    ~BenchmarkStore() {
        // The overload that takes an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    // Points the extension's contexts at this store.
    void use() {
        // Both lambdas capture this, so the store must stay alive and at the same address while
        // they are installed. The static map in store() sees to that by holding it through a
        // unique_ptr.
        SVWidgetNoteContextsTesting::setModernContextSource([this] { return noteContext; });
        SVWidgetNoteContextsTesting::setHTMLContextSource([this] { return htmlContext; });
        SVWidgetNoteContextsTesting::reset();
    }
};

// Makes the store of a size at the first request and hands the same one out afterwards, however
// often the library calls a benchmark function.
BenchmarkStore& store(int noteCount) {
    static std::map<int, std::unique_ptr<BenchmarkStore>> stores;
    auto& entry = stores[noteCount];
    if (!entry) {
        SVLogSetStderrLevel(SVLogLevel::Error);
        entry = std::make_unique<BenchmarkStore>(noteCount);
    }
    // Needed on every call, not just the first: after the 50,000 store was in use, a benchmark
    // asking for 5,000 must have the contexts pointed back.
    entry->use();
    return *entry;
}

void BM_FetchVisibleNotesOfAccount(benchmark::State& state) {
    const int noteCount = static_cast<int>(state.range(0));
    auto& benchmarkStore = store(noteCount);
    auto context = benchmarkStore.noteContext->managedObjectContext();
    for (auto _ : state) {
        size_t count = 0;
        context->performBlockAndWait([&] {
            for (const auto& account : SVAccount::allActiveAccountsInContext(*context)) {
                const auto descriptors =
                    SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false);
                for (const auto& object : SVNote::sv_objectsMatchingPredicate(
                         account->predicateForVisibleNotes(), descriptors, {}, 0, *context)) {
                    if (auto note = std::dynamic_pointer_cast<SVNote>(object)) {
                        // Reading the title makes Core Data load a note that the fetch returned as
                        // a fault, so that cost is measured too.
                        benchmark::DoNotOptimize(note->title());
                        ++count;
                    }
                }
            }
            // Part of the measured time. It makes the next iteration fetch into an empty context
            // again.
            context->reset();
        });
        auto htmlContext = benchmarkStore.htmlContext;
        htmlContext->performBlockAndWait([&] {
            // No predicate is set: every note of the older store is wanted. If the fetch fails,
            // nothing is added and the count check below reports it.
            auto request = NSFetchRequest::fetchRequestWithEntityName(NFEntityNameNote);
            request->setSortDescriptors(
                SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false));
            auto notes = htmlContext->executeFetchRequest(*request);
            if (notes) {
                for (const auto& object : *notes) {
                    if (auto note = std::dynamic_pointer_cast<NFNote>(object)) {
                        benchmark::DoNotOptimize(note->title());
                        ++count;
                    }
                }
            }
            htmlContext->reset();
        });
        // Each store holds noteCount notes, so N = 5,000 must give 10,000. A fetch that is quick
        // because it misses notes is reported as an error.
        if (count != 2 * static_cast<size_t>(noteCount))
            state.SkipWithError("the fetch missed notes");
    }
    state.SetComplexityN(noteCount);
}
BENCHMARK(BM_FetchVisibleNotesOfAccount)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_NoteOptions(benchmark::State& state) {
    const int noteCount = static_cast<int>(state.range(0));
    auto& benchmarkStore = store(noteCount);
    SVWidgetIntentHandler handler;
    for (auto _ : state) {
        size_t count = 0;
        // The callback adds to this iteration's local count, which is checked below, so the
        // handler has to call it before returning.
        handler.provideNoteOptionsCollection(std::make_shared<SVNoteIntent>(), std::nullopt,
                                             [&](auto collection, auto) {
                                                 for (const auto& section : collection->sections())
                                                     count += section.items.size();
                                             });
        // The handler reads through these same two contexts, installed by use(). They are emptied
        // inside the measured time, as in BM_FetchVisibleNotesOfAccount, which keeps the two
        // figures comparable.
        benchmarkStore.noteContext->managedObjectContext()->performBlockAndWait(
            [&] { benchmarkStore.noteContext->managedObjectContext()->reset(); });
        benchmarkStore.htmlContext->performBlockAndWait([&] { benchmarkStore.htmlContext->reset(); });
        if (count != 2 * static_cast<size_t>(noteCount))
            state.SkipWithError("the options missed notes");
    }
    state.SetComplexityN(noteCount);
}
BENCHMARK(BM_NoteOptions)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

// Needs no store: the folder and its notes are plain values made here, and the view is built once
// before the loop. Only the layout and its dump are measured.
void BM_LayOutFolderWidget(benchmark::State& state) {
    NotesFolderAndNotes value;
    value.folder.title = "Recipes";
    value.folder.isShared = true;
    for (int i = 0; i < 16; ++i) {
        Note note;
        note.title = "Note " + std::to_string(i) + " with a title of some length";
        note.contentInfo = "Apples, bread and cheese";
        note.dateString = "Yesterday";
        note.ziravazImage = Image(NSImage::imageWithSize({64, 40}));
        value.notes.push_back(std::move(note));
    }
    const NotesFolderWidgetView view(ObjectStates<NotesFolderAndNotes>::object(std::move(value)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(standin_LaidOutViewDump(
            SVLayoutWidgetView(view, SVWidgetEnvironment(WidgetFamily::systemLarge))));
    }
}
BENCHMARK(BM_LayOutFolderWidget)->Unit(benchmark::kMicrosecond);

} // namespace
