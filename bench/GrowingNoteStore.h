#pragma once
// A note store for the share benchmarks that grows size by size: one local account, every note in
// its default folder, saved in batches. The benchmarks of the smaller sizes run first and the
// store grows between them. Header only: each benchmark program includes it.
#include "foundation/NSAttributedString.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

void shareRegisterClasses();

[[noreturn]] inline void failToMakeBenchmarkStore(const std::string& why) {
    std::fprintf(stderr, "The benchmark store cannot be made: %s\n", why.c_str());
    std::abort();
}

struct GrowingNoteStore {
    static constexpr int kBatch = 5000;
    std::string folderID;
    int notes = 0;
    std::function<std::string(int)> textOfNote;

    // Starts the shared note context over `directory` with one local account.
    GrowingNoteStore(const std::filesystem::path& directory, std::function<std::string(int)> text)
        : textOfNote(std::move(text)) {
        std::filesystem::create_directories(directory);
        NSRunLoop::setMainThreadID(std::this_thread::get_id());
        shareRegisterClasses();
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = directory.string();
        SVNoteContext::startSharedContextWithOptions(0x10232, configuration);
        auto noteContext = SVNoteContext::sharedContext();
        if (!noteContext)
            failToMakeBenchmarkStore("no shared context");
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::newLocalAccountInContext(*context);
        folderID = account->defaultFolder()->identifier();
        if (auto saved = context->save(); !saved)
            failToMakeBenchmarkStore(saved.error().description());
    }
    void growTo(int count) {
        auto context = SVNoteContext::sharedContext()->managedObjectContext();
        context->reset();
        auto folder = SVFolder::folderWithIdentifier(folderID, *context);
        for (; notes < count; ++notes) {
            auto note = SVNote::newEmptyNoteInFolder(folder);
            note->setAttributedString(NSAttributedString(textOfNote(notes)));
            if ((notes + 1) % kBatch == 0) {
                if (auto saved = context->save(); !saved)
                    failToMakeBenchmarkStore(saved.error().description());
                context->reset();
                folder = SVFolder::folderWithIdentifier(folderID, *context);
            }
        }
        if (auto saved = context->save(); !saved)
            failToMakeBenchmarkStore(saved.error().description());
        context->reset();
    }
};

// The benchmark program's own temporary folder ("velloe-bench-<program>-<UUID>"), one per run.
inline const std::filesystem::path& benchmarkDirectory(const std::string& program) {
    static const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("velloe-bench-" + program + "-" + NSUUID().UUIDString());
    return directory;
}

// The program's store of short notes ("Note <i>" and a line of text) in <its folder>/store, grown
// to at least `notes` notes. The folder is removed at exit.
inline GrowingNoteStore& benchmarkNoteStore(const std::string& program, int notes) {
    struct Owner {
        std::filesystem::path directory;
        GrowingNoteStore store;
        explicit Owner(std::filesystem::path folder)
            : directory(std::move(folder)),
              store(directory / "store", [](int i) { return "Note " + std::to_string(i) + "\nSome text."; }) {
        }
        ~Owner() {
            std::error_code error;
            std::filesystem::remove_all(directory, error);
        }
    };
    static Owner owner(benchmarkDirectory(program));
    if (owner.store.notes < notes)
        owner.store.growTo(notes);
    return owner.store;
}
