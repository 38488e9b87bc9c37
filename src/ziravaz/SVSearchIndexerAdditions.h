#pragma once
// What the ziravaz adds to the search indexer and its data sources:
// - the main-thread context of a data source (mainThreadContext), through a registry keyed by
//   data source class: the modern store's data source answers the shared note context's main
//   context, the older store's data source the older store's main-thread context. A data source
//   of a class with no entry does not vend one;
// - the lookup of a store object by the string form of its object ID URI;
// - reindexing when the application asked for it at its next launch.
#include "coredata/Forward.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

class SVSearchIndexer;
class SVSearchIndexerDataSource;

// --- mainThreadContext -------------------------------------------------------------------------
using SVMainThreadContextProvider =
    std::function<std::shared_ptr<NSManagedObjectContext>(SVSearchIndexerDataSource& dataSource)>;

// Gives the data sources that are a T (or a subclass of T) a main-thread context. A later
// registration for the same class replaces the earlier one.
void SVRegisterMainThreadContextProvider(const std::string& className,
                                         std::function<bool(SVSearchIndexerDataSource&)> matches,
                                         SVMainThreadContextProvider provider);
template <class T> void SVRegisterMainThreadContextProvider(SVMainThreadContextProvider provider) {
    SVRegisterMainThreadContextProvider(
        NSStringFromTypeName(typeid(T).name()),
        [](SVSearchIndexerDataSource& dataSource) { return dynamic_cast<T*>(&dataSource) != nullptr; },
        std::move(provider));
}
void SVRemoveMainThreadContextProvider(const std::string& className);

// Whether the data source vends a main-thread context (respondsToSelector:).
bool sv_dataSourceRespondsToMainThreadContext(SVSearchIndexerDataSource& dataSource);
// The data source's main-thread context; nil when it vends none or has none now.
std::shared_ptr<NSManagedObjectContext> sv_mainThreadContext(SVSearchIndexerDataSource& dataSource);

// Registers the providers of the modern and the older store's data sources. Runs once; later
// calls do nothing.
void SVRegisterStoreMainThreadContextProviders();

// --- lookup --------------------------------------------------------------------------------------
// mainContextObjectForObjectIDURIString: walks the indexer's data sources in order (a snapshot,
// so data sources added meanwhile are not walked) and answers the first existing object whose
// ID has that URI string, looked up inside each data source's main-thread context. Data sources
// without a main-thread context are skipped; failures are logged at info level ("SearchIndexer")
// and the next data source is tried. Main thread.
std::shared_ptr<NSManagedObject> mainContextObjectForObjectIDURIString(SVSearchIndexer& indexer,
                                                                       const std::string& uriString);

// --- reindexing ------------------------------------------------------------------------------------
// What rebuilds the index of every searchable item; the host process installs it.
class SVReindexer : public NSObject {
public:
    using Completion = std::function<void(std::shared_ptr<NSError> error)>;
    virtual void reindexAllSearchableItemsWithCompletionHandler(Completion completionHandler) = 0;

    // The installed reindexer; nil until the host installs one.
    static std::shared_ptr<SVReindexer> reindexer();
    static void setReindexer(std::shared_ptr<SVReindexer> reindexer);
};

// When the setting kSVReindexOnLaunchKey is true, reindexes every searchable item; a failed run
// sets the setting again so the next launch retries. Without an installed reindexer the setting
// stays for the next launch.
void reindexIfNecessary(SVSearchIndexer& indexer);
