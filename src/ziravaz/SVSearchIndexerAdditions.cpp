/*
 * Finds the managed object behind an object ID URI in a main thread context, whichever of the
 * search indexer's data sources holds it, and starts an index rebuild when a setting asks for one.
 * A process-wide registry pairs a test for a data source with a function that yields its context.
 * The lookup walks the indexer's data sources, asks the registry for each one's context and
 * searches there, so providers must be registered before it can find anything. The rebuild goes to
 * one shared reindexer, which can be unset. The registry and the reindexer each have their own
 * mutex.
 */
#include "ziravaz/SVSearchIndexerAdditions.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "legacy_context/VelloeAssistantMainThreadContext.h"
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/search/SVSearchIndexer.h"
#include "velloe_shared/search/SVSearchIndexerDataSource.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_support/SVSettingsUtilities.h"
#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct ProviderEntry {
    // Identifies the entry: registering the same name again replaces the entry, and removal goes
    // by this name too.
    std::string className;
    std::function<bool(SVSearchIndexerDataSource&)> matches;
    SVMainThreadContextProvider provider;
};

struct ProviderRegistry {
    std::mutex lock;
    std::vector<ProviderEntry> entries;
};

ProviderRegistry& registry() {
    static ProviderRegistry* instance = new ProviderRegistry; // lives as long as the process
    return *instance;
}

// The first matching entry in registration order wins. The tests run with the registry lock held,
// and the mutex is not recursive, so a test must not register, remove or look up providers. The
// provider is returned as a copy and called after the lock is released; one that waits for the
// main thread would otherwise deadlock if the main thread were waiting for this lock.
SVMainThreadContextProvider providerFor(SVSearchIndexerDataSource& dataSource) {
    std::lock_guard lock(registry().lock);
    for (const auto& entry : registry().entries) {
        if (entry.matches(dataSource)) {
            return entry.provider;
        }
    }
    return {};
}

std::mutex gReindexerLock;
std::shared_ptr<SVReindexer> gReindexer;

} // namespace

void SVRegisterMainThreadContextProvider(const std::string& className,
                                         std::function<bool(SVSearchIndexerDataSource&)> matches,
                                         SVMainThreadContextProvider provider) {
    std::lock_guard lock(registry().lock);
    auto& entries = registry().entries;
    auto existing = std::find_if(entries.begin(), entries.end(),
                                 [&](const ProviderEntry& entry) { return entry.className == className; });
    if (existing != entries.end()) {
        // Replaced in place, so the entry keeps its position and with it its precedence over later
        // entries that match the same data source.
        existing->matches = std::move(matches);
        existing->provider = std::move(provider);
        return;
    }
    entries.push_back(ProviderEntry{className, std::move(matches), std::move(provider)});
}

void SVRemoveMainThreadContextProvider(const std::string& className) {
    std::lock_guard lock(registry().lock);
    std::erase_if(registry().entries,
                  [&](const ProviderEntry& entry) { return entry.className == className; });
}

bool sv_dataSourceRespondsToMainThreadContext(SVSearchIndexerDataSource& dataSource) {
    // An entry registered with an empty provider counts as not responding, just like no match.
    return static_cast<bool>(providerFor(dataSource));
}

std::shared_ptr<NSManagedObjectContext> sv_mainThreadContext(SVSearchIndexerDataSource& dataSource) {
    auto provider = providerFor(dataSource);
    return provider ? provider(dataSource) : nullptr;
}

void SVRegisterStoreMainThreadContextProviders() {
    static std::once_flag once;
    // Later calls do nothing, so a provider removed in the meantime is not put back by calling
    // this again.
    std::call_once(once, [] {
        SVRegisterMainThreadContextProvider<SVModernSearchIndexerDataSource>(
            [](SVSearchIndexerDataSource&) -> std::shared_ptr<NSManagedObjectContext> {
                auto noteContext = SVNoteContext::sharedContext();
                return noteContext ? noteContext->managedObjectContext() : nullptr;
            });
        // The older store's context is made and read on the main thread, so this getter may be
        // asked from any thread.
        SVRegisterMainThreadContextProvider<SVHTMLSearchIndexerDataSource>(
            [](SVSearchIndexerDataSource&) -> std::shared_ptr<NSManagedObjectContext> {
                std::shared_ptr<NSManagedObjectContext> context;
                // The block writes to a local by reference, which is valid only because this call
                // waits for it to finish.
                performBlockOnMainThreadAndWait(
                    [&context] { context = VelloeAssistantMainThreadContext::sharedMainThreadContext(); });
                return context;
            });
    });
}

std::shared_ptr<NSManagedObject> mainContextObjectForObjectIDURIString(SVSearchIndexer& indexer,
                                                                       const std::string& uriString) {
    const auto& log = SVLog::searchIndexer();
    // A snapshot: making the older store's context adds a data source while this walks them.
    const auto dataSources = indexer.dataSources();
    for (const auto& dataSource : dataSources) {
        if (!dataSource) {
            continue;
        }
        if (!sv_dataSourceRespondsToMainThreadContext(*dataSource)) {
            log.info("Indexer data source does not vend main thread context: %@", dataSource);
            continue;
        }
        // This looks the provider up a second time; if it was removed since the check above, the
        // result is null and the source is skipped.
        auto context = sv_mainThreadContext(*dataSource);
        if (!context) {
            // No context to look in (its store is not available): nothing to find here.
            continue;
        }
        // The lookup runs on the context's own queue, as Core Data requires. The object returned
        // still belongs to that context and must be used there.
        auto result = context->performAndWait([&]() -> std::shared_ptr<NSManagedObject> {
            std::shared_ptr<NSManagedObjectID> objectID;
            auto existing = sv_existingObjectForURIString(dataSource->persistentStoreCoordinator(), *context,
                                                          uriString, &objectID);
            // The ID tells two failures apart: null means the URI gave no ID for this source's
            // coordinator, while an ID without an object means the fetch failed. Either way the
            // search goes on: with two sources, a URI known only to the second yields null here
            // first and is then found on the next pass.
            if (!objectID) {
                log.info("No objectID corresponding to objectIDURI: %@", uriString);
                return nullptr;
            }
            if (!existing) {
                log.info("Error fetching object with ID %@: %@", objectID, existing.error());
                return nullptr;
            }
            return *existing;
        });
        if (result) {
            return result;
        }
    }
    return nullptr;
}

std::shared_ptr<SVReindexer> SVReindexer::reindexer() {
    std::lock_guard lock(gReindexerLock);
    return gReindexer;
}

void SVReindexer::setReindexer(std::shared_ptr<SVReindexer> reindexer) {
    std::lock_guard lock(gReindexerLock);
    gReindexer = std::move(reindexer);
}

void reindexIfNecessary(SVSearchIndexer& indexer) {
    (void)indexer; // an operation of the indexer; the reindexer does the work
    if (!SVSettingsUtilities::objectForKey(kSVReindexOnLaunchKey).boolValue()) {
        return;
    }
    const auto& log = SVLog::searchIndexer();
    log.info("App needs to clean up the search index");
    auto reindexer = SVReindexer::reindexer();
    if (!reindexer) {
        // Nothing can rebuild the index in this process; the setting stays for the next launch.
        return;
    }
    // The handler captures nothing, so it can run after this function has returned.
    reindexer->reindexAllSearchableItemsWithCompletionHandler([](std::shared_ptr<NSError> error) {
        const auto& log = SVLog::searchIndexer();
        if (error) {
            log.error("App failed to clean up the search index. Will try again on next open");
            // Writing true again makes the check at the top pass on the next call, even if the
            // setting was cleared while the rebuild ran.
            SVSettingsUtilities::setObject(NSAny(true), kSVReindexOnLaunchKey);
        } else {
            log.info("App completed reindexing");
        }
    });
}
