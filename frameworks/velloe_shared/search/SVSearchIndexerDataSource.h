#pragma once
// A store the search indexer knows: system search holds objects of that store by the string form
// of their object ID URI, and the data source tells which coordinator turns such a string back
// into an object ID.
#include "coredata/Forward.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>

class SVSearchIndexerDataSource : public NSObject {
public:
    // The coordinator of the data source's store; nil when the store is not available.
    virtual std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const = 0;
    // The object ID named by an identifier system search holds, when it is one of this store's;
    // nil otherwise (also when the store is not available). Whether the object still exists is
    // for a context to tell.
    std::shared_ptr<NSManagedObjectID>
    objectIDForSearchableItemIdentifier(const std::string& identifier) const;
};

// The modern note store's data source: the coordinator of the shared note context
// (SVNoteContext::sharedContext()); nil before the context is started.
class SVModernSearchIndexerDataSource : public SVSearchIndexerDataSource {
public:
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const override;
    std::string description() const override;
};
