/*
 * Ties a model, one coordinator and its stores to the contexts that work on them. Construction
 * only records a default store description; loadPersistentStores opens what is described at that
 * time, so other descriptions must be set before it. The view context is made once and kept, while
 * background contexts are new on each call and belong to the caller. All of them share the one
 * coordinator, which is how they see each other's saves.
 */
#include "coredata/NSPersistentContainer.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include <cstdlib>

// The coordinator is built from the member _model, as the parameter has been moved from by then.
// This relies on _model being declared before _coordinator.
NSPersistentContainer::NSPersistentContainer(std::string name, std::shared_ptr<NSManagedObjectModel> model)
    : _name(std::move(name)), _model(std::move(model)),
      _coordinator(NSPersistentStoreCoordinator::make(_model)) {
    _descriptions.push_back({NSSQLiteStoreType, defaultDirectoryPath() + "/" + _name + ".sqlite", {}});
}

std::shared_ptr<NSPersistentContainer>
NSPersistentContainer::make(std::string name, std::shared_ptr<NSManagedObjectModel> model) {
    return std::make_shared<NSPersistentContainer>(std::move(name), std::move(model));
}

NSPersistentContainer::~NSPersistentContainer() = default;

std::string NSPersistentContainer::defaultDirectoryPath() {
    // A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_DATA_HOME the
    // result is /home/u/.local/share; without either it is ./.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return data;
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share";
}

void NSPersistentContainer::loadPersistentStores(
    const std::function<void(const NSPersistentStoreDescription&, std::shared_ptr<NSError>)>& handler) {
    // A store that fails does not stop the ones after it. The handler runs inside this loop, so it
    // must not replace the descriptions.
    for (auto& description : _descriptions) {
        auto store =
            _coordinator->addPersistentStore(description.type, description.path, description.options);
        if (handler) {
            handler(description, store ? nullptr : std::make_shared<NSError>(store.error()));
        }
    }
}

std::shared_ptr<NSManagedObjectContext> NSPersistentContainer::viewContext() {
    // Held through the whole setup, so threads racing on the first call get the same context, and
    // none gets it before its coordinator is set.
    std::lock_guard lock(_lock);
    if (!_viewContext) {
        _viewContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        _viewContext->setName(_name + ".viewContext");
        _viewContext->setPersistentStoreCoordinator(_coordinator);
        _viewContext->setAutomaticallyMergesChangesFromParent(true);
    }
    return _viewContext;
}

std::shared_ptr<NSManagedObjectContext> NSPersistentContainer::newBackgroundContext() {
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setName(_name + ".background");
    context->setPersistentStoreCoordinator(_coordinator);
    context->setAutomaticallyMergesChangesFromParent(true);
    return context;
}

void NSPersistentContainer::performBackgroundTask(
    std::function<void(std::shared_ptr<NSManagedObjectContext>)> block) {
    if (!block) {
        return;
    }
    auto context = newBackgroundContext();
    // The queued block holds the context, since the container keeps no reference and the local one
    // ends when this returns.
    context->performBlock([context, block = std::move(block)]() mutable { block(context); });
}
