#pragma once
// The search indexer's data source for notes of the older HTML store.
#include "velloe_shared/search/SVSearchIndexerDataSource.h"
#include <memory>

class SVHTMLSearchIndexerDataSource : public SVSearchIndexerDataSource {
public:
    // The older store's coordinator (NFPersistenceManager's shared one); nil when the older store
    // is not available.
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override;
    std::string description() const override;
};
