/*
 * Hands the search indexer the coordinator that NFPersistenceManager shares, asking for it on each
 * call, so the object keeps no state.
 */
#include "velloe_html/SVHTMLSearchIndexerDataSource.h"
#include "velloe_html/NFPersistenceManager.h"

std::shared_ptr<NSPersistentStoreCoordinator>
SVHTMLSearchIndexerDataSource::persistentStoreCoordinator() const {
    return NFPersistenceManager::sharedPersistentStoreCoordinator();
}

std::string SVHTMLSearchIndexerDataSource::description() const {
    return "<SVHTMLSearchIndexerDataSource>";
}
