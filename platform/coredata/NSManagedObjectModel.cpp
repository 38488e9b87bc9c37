/*
 * Collects entities, links them to their superentities, checks how they refer to each other and
 * then closes the set. Entities go in parent first, validate resolves every reference by name, and
 * freeze stops further additions and builds the property indexes. Adding and looking up take no
 * lock, so a model has to be fully built before other threads read it.
 */
#include "coredata/NSManagedObjectModel.h"
#include "coredata/CoreDataErrors.h"
#include <fmt/format.h>

void NSManagedObjectModel::addEntity(const std::shared_ptr<NSEntityDescription>& entity) {
    if (!entity || _frozen || _byName.contains(entity->name())) {
        return;
    }
    if (!entity->superentityName().empty()) {
        // Only entities added earlier are found. A child added before its parent stays unlinked,
        // is not linked later when the parent arrives, and makes validate fail.
        auto super = entityNamed(entity->superentityName());
        if (super) {
            entity->_superentity = super;
            super->_subentities.push_back(entity);
        }
    }
    // Empty when the model is not owned by a shared_ptr, as then there is nothing to lock.
    entity->_model = std::static_pointer_cast<NSManagedObjectModel>(weak_from_this().lock());
    _entities.push_back(entity);
    _byName[entity->name()] = entity;
    _lookup[entity->name()] = entity;
}

void NSManagedObjectModel::freeze() {
    // Set before indexing, so addEntity already refuses while the indexes are built. Concurrent
    // callers wait in call_once until the indexing is complete, though isFrozen can answer true
    // earlier.
    _frozen = true;
    std::call_once(_indexed, [this] {
        for (auto& entity : _entities) {
            entity->indexProperties();
        }
    });
}

std::map<std::string, std::shared_ptr<NSEntityDescription>> NSManagedObjectModel::entitiesByName() const {
    return _byName;
}

std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(const std::string& name) const {
    auto it = _lookup.find(name);
    return it == _lookup.end() ? nullptr : it->second;
}

std::expected<void, NSError> NSManagedObjectModel::validate() const {
    auto fail = [](const std::string& text) -> std::expected<void, NSError> {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, NSManagedObjectValidationError, text));
    };
    for (auto& entity : _entities) {
        if (!entity->superentityName().empty() && !entity->superentity()) {
            return fail(fmt::format("Entity {} names the unknown superentity {}", entity->name(),
                                    entity->superentityName()));
        }
        for (auto* relationship : entity->relationships()) {
            auto destination = entityNamed(relationship->destinationEntityName);
            if (!destination) {
                return fail(fmt::format("Relationship {}.{} names the unknown entity {}", entity->name(),
                                        relationship->name, relationship->destinationEntityName));
            }
            // An inverse is optional; without one only the destination has to exist.
            if (relationship->inverseName.empty()) {
                continue;
            }
            auto* inverse = destination->relationshipNamed(relationship->inverseName);
            if (!inverse) {
                return fail(fmt::format("Relationship {}.{} names the unknown inverse {}.{}", entity->name(),
                                        relationship->name, destination->name(), relationship->inverseName));
            }
            // The inverse must name this relationship and lead back to the declaring entity or one
            // of its ancestors. Say Note descends from Item and declares tags to Tag: an inverse
            // Tag.items leading to Item passes, since a Note is an Item. If Item declared tags and
            // the inverse led to Note, it would fail. Testing the declaring entity, not the one
            // being looped over, gives the same answer wherever the relationship is listed.
            auto back = entityNamed(inverse->destinationEntityName);
            auto declaring = entityNamed(relationship->declaringEntityName);
            if (inverse->inverseName != relationship->name || !back || !declaring ||
                !declaring->isKindOfEntity(*back)) {
                return fail(fmt::format("Relationships {}.{} and {}.{} are not inverses of each other",
                                        entity->name(), relationship->name, destination->name(),
                                        inverse->name));
            }
        }
    }
    return {};
}
