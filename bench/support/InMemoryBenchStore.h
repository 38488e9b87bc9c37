#pragma once
// The shared note context of a benchmark, kept in memory, with its local account.
#include "foundation/NSRunLoop.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVNoteContext.h"
#include <cstdint>
#include <cstdlib>
#include <memory>

// Starts the shared context with the options and answers it. A benchmark cannot measure anything
// without it, so a context that does not start ends the run.
inline std::shared_ptr<SVNoteContext> startInMemoryBenchStore(uint64_t options = 0) {
    SVNoteContextConfiguration configuration;
    configuration.inMemory = true;
    SVNoteContext::startSharedContextWithOptions(options, configuration);
    auto noteContext = SVNoteContext::sharedContext();
    if (!noteContext)
        std::abort();
    noteContext->addOrDeleteLocalAccountIfNecessary();
    return noteContext;
}

// Drops the shared context, the shared undo manager and the main queue's pending work of a run,
// so that the next run starts from nothing.
inline void stopInMemoryBenchStore() {
    standin_SVResetSharedUndoManagerForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
    SVNoteContext::standin_resetSharedContextForTesting();
}

// A fresh shared context for one run of a benchmark, whatever the last run left.
inline std::shared_ptr<SVNoteContext> restartInMemoryBenchStore(uint64_t options = 0) {
    SVNoteContext::standin_resetSharedContextForTesting();
    standin_SVResetSharedUndoManagerForTesting();
    return startInMemoryBenchStore(options);
}
