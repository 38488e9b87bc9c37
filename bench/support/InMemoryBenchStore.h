#pragma once
// The shared note context of a benchmark, kept in memory, with its local account.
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
