/*
 * Answers questions about an entity in two phases. While the model is being built, lookups walk up
 * the superentities and lists are gathered on each call; after indexProperties the same methods
 * read stored tables. The _indexed flag switches between them: it is stored with release once the
 * tables are full and loaded with acquire before they are read, so a thread that sees it set sees
 * them complete. Links between entities and to the model are weak, so somebody else has to own
 * them.
 */
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include <cstring>
#include <fmt/format.h>

NSEntityDescription::NSEntityDescription(std::string name) : _name(std::move(name)) {
}

namespace {
// An entity without a model, or whose model is gone, counts as not frozen and can still be
// changed.
bool frozen(const std::weak_ptr<NSManagedObjectModel>& model) {
    auto m = model.lock();
    return m && m->isFrozen();
}
} // namespace

void NSEntityDescription::setManagedObjectFactory(std::string className, NSManagedObjectFactory factory) {
    // A call after the freeze is ignored without a report, as in addAttribute and addRelationship.
    if (frozen(_model)) {
        return;
    }
    _className = std::move(className);
    _factory = std::move(factory);
}

std::string NSEntityDescription::managedObjectClassName() const {
    // The nearest entity with a factory decides, starting with this one. The raw pointer outlives
    // the temporary shared_ptr from lock(), so the walk relies on the superentities being owned
    // elsewhere meanwhile.
    for (auto* entity = this; entity; entity = entity->_superentity.lock().get()) {
        if (entity->_factory) {
            return entity->_className;
        }
    }
    return "NSManagedObject";
}

std::shared_ptr<NSManagedObject> NSEntityDescription::makeObject() const {
    for (auto* entity = this; entity; entity = entity->_superentity.lock().get()) {
        if (entity->_factory) {
            // A factory that returns null does not end the search: the superentity's is tried
            // next, and a plain NSManagedObject is the last resort.
            if (auto object = entity->_factory()) {
                return object;
            }
        }
    }
    return std::make_shared<NSManagedObject>();
}

std::vector<std::shared_ptr<NSEntityDescription>> NSEntityDescription::subentities() const {
    std::vector<std::shared_ptr<NSEntityDescription>> result;
    for (auto& weak : _subentities) {
        if (auto entity = weak.lock()) {
            result.push_back(std::move(entity));
        }
    }
    return result;
}

std::vector<std::shared_ptr<NSEntityDescription>> NSEntityDescription::selfAndAllSubentities() const {
    std::vector<std::shared_ptr<NSEntityDescription>> result;
    auto me = std::const_pointer_cast<NSEntityDescription>(self<NSEntityDescription>());
    if (me) {
        result.push_back(me);
    }
    // Depth first, each entity before those below it: A with subentities B and D, and C under B,
    // gives A, B, C, D.
    for (auto& sub : subentities()) {
        auto below = sub->selfAndAllSubentities();
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}

// Returns a reference. Once indexed it leads to a member of this entity; before that, to one
// buffer per thread that the next such call overwrites, for whichever entity, so a caller must
// copy the names to keep them.
const std::vector<std::string>& NSEntityDescription::fetchedEntityNames(bool includesSubentities) const {
    if (_indexed.load(std::memory_order_acquire)) {
        return includesSubentities ? _kindNames : _ownName;
    }
    thread_local std::vector<std::string> names; // a model being built: made on each call
    names.clear();
    if (!includesSubentities) {
        names.push_back(_name);
        return names;
    }
    for (auto& entity : selfAndAllSubentities()) {
        names.push_back(entity->name());
    }
    return names;
}

bool NSEntityDescription::isKindOfEntity(const NSEntityDescription& entity) const {
    for (auto* e = this; e; e = e->_superentity.lock().get()) {
        // Compared by address, so an entity of the same name from another model does not count.
        if (e == &entity) {
            return true;
        }
    }
    return false;
}

void NSEntityDescription::addAttribute(NSAttributeDescription attribute) {
    // A name already taken by an attribute or relationship, own or inherited, drops the new one
    // silently: both kinds share one namespace.
    if (frozen(_model) || attributeNamed(attribute.name) || relationshipNamed(attribute.name)) {
        return;
    }
    attribute.declaringEntityName = _name;
    // Growing the vector can move its elements, so pointers handed out by attributeNamed or
    // attributes() do not survive a later addition.
    _attributes.push_back(std::move(attribute));
}

void NSEntityDescription::addRelationship(NSRelationshipDescription relationship) {
    if (frozen(_model) || attributeNamed(relationship.name) || relationshipNamed(relationship.name)) {
        return;
    }
    // Order means nothing for a single object, so the flag is cleared whatever the caller set.
    if (!relationship.toMany) {
        relationship.ordered = false;
    }
    relationship.declaringEntityName = _name;
    _relationships.push_back(std::move(relationship));
}

// Must run once, after the last property and subentity were added: the tables hold pointers into
// the _attributes and _relationships vectors, and a second run would append the kind names again.
void NSEntityDescription::indexProperties() {
    // _indexed is still false here, so these two calls gather the lists afresh. A superentity that
    // is already indexed contributes its stored list, in the same order.
    _allAttributes = attributes();
    _allRelationships = relationships();
    for (size_t i = 0; i < _allAttributes.size(); ++i) {
        // Inherited attributes come first everywhere, so each entity below the declaring one
        // finds an attribute at the same place.
        const_cast<NSAttributeDescription*>(_allAttributes[i])->index = i;
    }
    for (auto& entity : selfAndAllSubentities()) {
        _kindNames.push_back(entity->name());
    }
    _ownName = {_name};
    _attributeIndex.fill(_allAttributes);
    _relationshipIndex.fill(_allRelationships);
    // Has to stay the last step, since readers use the tables without a lock as soon as they see
    // the flag.
    _indexed.store(true, std::memory_order_release);
}

const NSAttributeDescription* NSEntityDescription::scanAttributes(const std::string& name) const {
    for (auto* e = this; e; e = e->_superentity.lock().get()) {
        for (auto& attribute : e->_attributes) {
            if (attribute.name == name) {
                return &attribute;
            }
        }
    }
    return nullptr;
}

const NSRelationshipDescription* NSEntityDescription::scanRelationships(const std::string& name) const {
    for (auto* e = this; e; e = e->_superentity.lock().get()) {
        for (auto& relationship : e->_relationships) {
            if (relationship.name == name) {
                return &relationship;
            }
        }
    }
    return nullptr;
}

// The recursion puts the topmost entity's attributes first. The pointers lead into the declaring
// entities, which must outlive them.
std::vector<const NSAttributeDescription*> NSEntityDescription::attributes() const {
    if (_indexed.load(std::memory_order_acquire)) {
        return _allAttributes;
    }
    std::vector<const NSAttributeDescription*> result;
    if (auto super = _superentity.lock()) {
        result = super->attributes();
    }
    for (auto& attribute : _attributes) {
        result.push_back(&attribute);
    }
    return result;
}

size_t NSEntityDescription::attributeCount() const {
    // Reads the size directly, sparing the copy of the list that attributes() returns.
    if (_indexed.load(std::memory_order_acquire)) {
        return _allAttributes.size();
    }
    return attributes().size();
}

std::vector<const NSRelationshipDescription*> NSEntityDescription::relationships() const {
    if (_indexed.load(std::memory_order_acquire)) {
        return _allRelationships;
    }
    std::vector<const NSRelationshipDescription*> result;
    if (auto super = _superentity.lock()) {
        result = super->relationships();
    }
    for (auto& relationship : _relationships) {
        result.push_back(&relationship);
    }
    return result;
}

// Ordered by name, unlike attributes(), and built anew on each call.
std::map<std::string, const NSAttributeDescription*> NSEntityDescription::attributesByName() const {
    std::map<std::string, const NSAttributeDescription*> result;
    for (auto* attribute : attributes()) {
        result[attribute->name] = attribute;
    }
    return result;
}

std::map<std::string, const NSRelationshipDescription*> NSEntityDescription::relationshipsByName() const {
    std::map<std::string, const NSRelationshipDescription*> result;
    for (auto* relationship : relationships()) {
        result[relationship->name] = relationship;
    }
    return result;
}

std::shared_ptr<NSEntityDescription> NSEntityDescription::entityForName(const std::string& name,
                                                                        NSManagedObjectContext& context) {
    auto coordinator = context.persistentStoreCoordinator();
    // A context without a coordinator, or a coordinator without a model, gives nullptr like an
    // unknown name.
    if (!coordinator || !coordinator->managedObjectModel()) {
        return nullptr;
    }
    return coordinator->managedObjectModel()->entityNamed(name);
}

std::shared_ptr<NSManagedObject>
NSEntityDescription::insertNewObjectForEntityForName(const std::string& name,
                                                     NSManagedObjectContext& context) {
    return context.insertNewObject(name);
}

std::string NSEntityDescription::description() const {
    // The counts include inherited properties, and the class name may be a superentity's.
    return fmt::format("<NSEntityDescription: {} ({}, {} attributes, {} relationships)>", _name,
                       managedObjectClassName(), attributes().size(), relationships().size());
}
