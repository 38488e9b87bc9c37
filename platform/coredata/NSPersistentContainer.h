#pragma once
// A persistent container: a model, a coordinator with its stores, a main-queue view context and
// private-queue background contexts. Contexts made by the container merge each other's saves
// (automaticallyMergesChangesFromParent is on).
#include "coredata/Forward.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStore.h"
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NSPersistentStoreDescription {
    std::string type = NSSQLiteStoreType;
    std::string path; // the SQLite file
    NSDictionary options;
};

class NSPersistentContainer : public NSObject {
public:
    NSPersistentContainer(std::string name, std::shared_ptr<NSManagedObjectModel> model);
    [[nodiscard]] static std::shared_ptr<NSPersistentContainer>
    make(std::string name, std::shared_ptr<NSManagedObjectModel> model);
    ~NSPersistentContainer() override;

    const std::string& name() const { return _name; }
    std::shared_ptr<NSManagedObjectModel> managedObjectModel() const { return _model; }
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const { return _coordinator; }

    // The stores loadPersistentStores opens, in order. By default one SQLite store at
    // <defaultDirectoryPath>/<name>.sqlite.
    const std::vector<NSPersistentStoreDescription>& persistentStoreDescriptions() const {
        return _descriptions;
    }
    void setPersistentStoreDescriptions(std::vector<NSPersistentStoreDescription> descriptions) {
        _descriptions = std::move(descriptions);
    }
    // $XDG_DATA_HOME, else ~/.local/share.
    static std::string defaultDirectoryPath();

    // Opens every described store; the handler runs once per store, before this returns, with
    // the error of that store or nullptr.
    void loadPersistentStores(
        const std::function<void(const NSPersistentStoreDescription&, std::shared_ptr<NSError>)>& handler);

    // The main-queue context (made on first use).
    std::shared_ptr<NSManagedObjectContext> viewContext();
    // A new private-queue context over the coordinator.
    std::shared_ptr<NSManagedObjectContext> newBackgroundContext();
    // Runs the block on a new private-queue context's queue.
    void performBackgroundTask(std::function<void(std::shared_ptr<NSManagedObjectContext>)> block);

private:
    std::string _name;
    std::shared_ptr<NSManagedObjectModel> _model;
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::vector<NSPersistentStoreDescription> _descriptions;
    std::shared_ptr<NSManagedObjectContext> _viewContext;
    std::mutex _lock;
};
