#pragma once
// A managed object model: the entities of a store, built in code.
#include "coredata/NSEntityDescription.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class NSManagedObjectModel : public NSObject {
public:
    NSManagedObjectModel() = default;
    [[nodiscard]] static std::shared_ptr<NSManagedObjectModel> make() {
        return std::make_shared<NSManagedObjectModel>();
    }

    // Adds an entity (its superentity, when it names one, must be in the model already).
    // Ignored once the model is frozen or when an entity of that name exists.
    void addEntity(const std::shared_ptr<NSEntityDescription>& entity);

    std::vector<std::shared_ptr<NSEntityDescription>> entities() const { return _entities; }
    std::map<std::string, std::shared_ptr<NSEntityDescription>> entitiesByName() const;
    std::shared_ptr<NSEntityDescription> entityNamed(const std::string& name) const;

    // Checks that every superentity, destination and inverse exists and that inverses point
    // back at each other; the first problem found is the error (NSManagedObjectValidationError).
    [[nodiscard]] std::expected<void, NSError> validate() const;

    // Once frozen (by the first coordinator that uses the model) entities cannot change.
    bool isFrozen() const { return _frozen; }
    // Also gives each entity its lookup of properties by name (once; thread-safe).
    void freeze();

private:
    std::vector<std::shared_ptr<NSEntityDescription>> _entities;
    std::map<std::string, std::shared_ptr<NSEntityDescription>> _byName;
    // The same, for entityNamed: every object a read makes looks up its entity by name.
    std::unordered_map<std::string, std::shared_ptr<NSEntityDescription>> _lookup;
    std::atomic<bool> _frozen = false;
    std::once_flag _indexed;
};
