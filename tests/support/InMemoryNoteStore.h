#pragma once
// The process's shared note context over an in-memory store, with the local account and its
// default folder, as the preview and the text views' tests start it.
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteContext.h"
#include <gtest/gtest.h>
#include <memory>

struct InMemoryNoteStore {
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVFolder> folder;
};

// Starts the shared context with the options and configuration, with its local account and
// default folder; fails the running test when any step fails. Call it through
// ASSERT_NO_FATAL_FAILURE so that the test stops there.
inline void startNoteStore(uint64_t options, const SVNoteContextConfiguration& configuration,
                           InMemoryNoteStore& store) {
    SVNoteContext::startSharedContextWithOptions(options, configuration);
    store.noteContext = SVNoteContext::sharedContext();
    ASSERT_TRUE(store.noteContext);
    store.context = store.noteContext->managedObjectContext();
    store.noteContext->addOrDeleteLocalAccountIfNecessary();
    store.folder = SVFolder::defaultFolderInContext(*store.context);
    ASSERT_TRUE(store.folder);
}

// The same in memory.
inline void startInMemoryNoteStore(uint64_t options, InMemoryNoteStore& store) {
    SVNoteContextConfiguration configuration;
    configuration.inMemory = true;
    startNoteStore(options, configuration, store);
}
