#include "widgets/SVWidgetNoteContexts.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentContainer.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/Dispatch.h"
#include "foundation/NSURL.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "velloe_shared/RetryingLazy.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The contexts live as long as the process: the state is never destroyed, so that nothing the
// store frameworks keep in their own static state is touched while the process exits.
struct State {
    std::mutex mutex;
    SVWidgetExitFunction exitFunction;
    std::function<std::shared_ptr<SVNoteContext>()> modernSource;
    std::function<std::shared_ptr<NSManagedObjectContext>()> htmlSource;
    std::shared_ptr<RetryingLazy<SVNoteContext>> modernWrapper;
    std::shared_ptr<RetryingLazy<NSManagedObjectContext>> htmlWrapper;
    std::atomic<bool> exitScheduled{false};
};

State& state() {
    static State* state = new State;
    return *state;
}

void exitProcess(int status) {
    SVWidgetExitFunction function;
    {
        std::lock_guard lock(state().mutex);
        function = state().exitFunction;
    }
    if (function) {
        function(status);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

// Ends the process one second from now, after logging why.
void scheduleExit(std::string reason) {
    state().exitScheduled = true;
    DispatchQueue::main()->asyncAfter(1.0, [reason = std::move(reason)] {
        SVLog::widget().debug("%@", reason);
        exitProcess(1);
    });
}

// A store opened for reading finishes its open on the first read, and a database that is not a
// store fails only then: each of the widget's fetches would fail, and every note and folder
// would show as deleted, for good. Every timeline reads the store at once, so finishing the
// open here costs nothing, and such a file fails as one that is no database does.
bool storesCanBeRead(const SVNoteContext& context) {
    auto container = context.persistentContainer();
    auto coordinator = container ? container->persistentStoreCoordinator() : nullptr;
    if (!coordinator)
        return false;
    for (const auto& store : coordinator->persistentStores()) {
        if (store->identifier().empty()) {
            SVLog::widget().error("Cannot read note store {path: %@}", store->path());
            return false;
        }
    }
    return true;
}

std::shared_ptr<SVNoteContext> makeModernNoteContext() {
    std::function<std::shared_ptr<SVNoteContext>()> source;
    {
        std::lock_guard lock(state().mutex);
        source = state().modernSource;
    }
    std::shared_ptr<SVNoteContext> context;
    if (source) {
        context = source();
    } else {
        SVNoteContext::startSharedContextWithOptions(kSVWidgetNoteContextOptions);
        context = SVNoteContext::sharedContext();
    }
    if (context && !context->databaseOpenError() && storesCanBeRead(*context)) {
        return context;
    }
    SVLog::widget().error(
        "Cannot create modern note context for Widget Extension — returning nil and exiting shortly");
    scheduleExit("Exiting Widget Extension because modern note context couldn't be created");
    return nullptr;
}

std::shared_ptr<NSManagedObjectContext> makeHTMLNoteContext() {
    std::function<std::shared_ptr<NSManagedObjectContext>()> source;
    {
        std::lock_guard lock(state().mutex);
        source = state().htmlSource;
    }
    auto context = source ? source() : VelloeAssistantMainThreadContext::sharedMainThreadContext();
    if (context) {
        return context;
    }
    SVLog::widget().error(
        "Cannot create HTML note context for Widget Extension — returning nil and exiting shortly");
    scheduleExit("Exiting Widget Extension because HTML note context couldn't be created");
    return nullptr;
}

std::shared_ptr<RetryingLazy<SVNoteContext>> modernNoteContextWrapper() {
    std::lock_guard lock(state().mutex);
    if (!state().modernWrapper) {
        state().modernWrapper = std::make_shared<RetryingLazy<SVNoteContext>>(makeModernNoteContext);
    }
    return state().modernWrapper;
}

std::shared_ptr<RetryingLazy<NSManagedObjectContext>> htmlNoteContextWrapper() {
    std::lock_guard lock(state().mutex);
    if (!state().htmlWrapper) {
        state().htmlWrapper = std::make_shared<RetryingLazy<NSManagedObjectContext>>(makeHTMLNoteContext);
    }
    return state().htmlWrapper;
}

} // namespace

std::shared_ptr<SVNoteContext> modernNoteContext() {
    return modernNoteContextWrapper()->value();
}

std::shared_ptr<NSManagedObjectContext> htmlNoteContext() {
    return htmlNoteContextWrapper()->value();
}

bool SVWidgetNeedsOlderStore(const std::optional<std::string>& identifier) {
    auto url = identifier ? NSURL::URLWithString(*identifier) : std::nullopt;
    if (!url || url->isEmpty())
        return !identifier;
    return !SVAppURLUtilities::isShowNoteURL(*url) && !SVAppURLUtilities::isShowFolderURL(*url);
}

void SVWidgetSetExitFunction(SVWidgetExitFunction function) {
    std::lock_guard lock(state().mutex);
    state().exitFunction = std::move(function);
}

bool SVWidgetExitIsScheduled() {
    return state().exitScheduled;
}

namespace SVWidgetNoteContextsTesting {

void setModernContextSource(std::function<std::shared_ptr<SVNoteContext>()> source) {
    std::lock_guard lock(state().mutex);
    state().modernSource = std::move(source);
}

void setHTMLContextSource(std::function<std::shared_ptr<NSManagedObjectContext>()> source) {
    std::lock_guard lock(state().mutex);
    state().htmlSource = std::move(source);
}

void reset() {
    std::lock_guard lock(state().mutex);
    state().modernWrapper.reset();
    state().htmlWrapper.reset();
    state().exitScheduled = false;
}

} // namespace SVWidgetNoteContextsTesting
