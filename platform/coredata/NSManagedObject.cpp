/*
 * Implements key-value access and change tracking on top of one ObjectData record, which holds the
 * entity, the ID, the committed values and the changes made since. A keyed call looks its name up
 * in the entity first, then reads or writes through the coredata_detail helpers, passing them the
 * object's live context. Relationships are held as object IDs and become objects through that
 * context when a caller asks for objects. Const reads may still load values or fold pending
 * changes into the record, hence the const_casts. Once the object is detached or its context is
 * gone, setters do nothing and relationship reads come back empty.
 */
#include "coredata/NSManagedObject.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/detail/ContextData.h"
#include <algorithm>
#include <fmt/format.h>

using namespace coredata_detail;

NSManagedObject::NSManagedObject() : _d(std::make_unique<ObjectData>()) {
}
// Defined here because the header only forward-declares ObjectData, and unique_ptr needs the
// complete type to destroy it.
NSManagedObject::~NSManagedObject() = default;

namespace {

// The object's context while it is still in it.
std::shared_ptr<NSManagedObjectContext> liveContext(const NSManagedObject& object) {
    // The detached flag is tested as well as the weak pointer, since an object can leave a context
    // that lives on. The shared_ptr returned keeps the context alive while the caller works with
    // it.
    auto& d = ContextAccess::data(object);
    return d.detached ? nullptr : d.context.lock();
}

} // namespace

std::shared_ptr<NSEntityDescription> NSManagedObject::entity() const {
    return _d->entity;
}

std::shared_ptr<NSManagedObjectID> NSManagedObject::objectID() const {
    return _d->objectID;
}

std::shared_ptr<NSManagedObjectContext> NSManagedObject::managedObjectContext() const {
    return liveContext(*this);
}

bool NSManagedObject::isInserted() const {
    return _d->inserted && !_d->detached;
}

// Inserted, updated and deleted are kept apart here: a new object whose values were edited reports
// inserted, not updated. hasChanges covers all three.
bool NSManagedObject::isUpdated() const {
    return !_d->inserted && !_d->deleted && !_d->detached && _d->hasValueChanges();
}

// Unlike the other state queries this one ignores detachment, so an object whose deleted flag is
// set still answers true after leaving its context.
bool NSManagedObject::isDeleted() const {
    return _d->deleted;
}

bool NSManagedObject::hasChanges() const {
    return !_d->detached && (_d->inserted || _d->deleted || _d->hasValueChanges());
}

// An inserted object has no stored values to wait for, so it does not count as a fault even while
// loaded is false.
bool NSManagedObject::isFault() const {
    return !_d->loaded && !_d->inserted;
}

NSDictionary NSManagedObject::changedValues() const {
    NSDictionary result;
    // To-many edits can be pending as deltas outside changedToMany, so they are folded in before
    // the maps are read; otherwise such a key would be missing from the result.
    auto context = liveContext(*this);
    if (context) {
        foldToManyDeltas(*context, const_cast<NSManagedObject&>(*this));
    }
    for (auto& [key, value] : _d->changedAttributes) {
        result[key] = value;
    }
    for (auto& [key, objectID] : _d->changedToOne) {
        // The key is reported even when no object can be given: nil stands both for a cleared
        // relationship and for an object that has no live context.
        result[key] = context && objectID ? NSAny(objectForID(*context, objectID)) : NSAny();
    }
    for (auto& [key, list] : _d->changedToMany) {
        NSArray objects;
        if (context) {
            for (auto& objectID : list) {
                objects.push_back(NSAny(objectForID(*context, objectID)));
            }
        }
        result[key] = NSAny(std::move(objects));
    }
    return result;
}

bool NSManagedObject::hasChangedValueForKey(const std::string& key) const {
    // Needs the same folding as changedValues, or a to-many relationship with only pending deltas
    // would look unchanged. The test then looks at keys alone and builds no objects.
    if (auto context = liveContext(*this)) {
        foldToManyDeltas(*context, const_cast<NSManagedObject&>(*this));
    }
    return _d->changedAttributes.contains(key) || _d->changedToOne.contains(key) ||
           _d->changedToMany.contains(key);
}

NSDictionary NSManagedObject::committedValuesForKeys(const std::vector<std::string>& keys) const {
    NSDictionary result;
    if (!_d->entity) {
        return result;
    }
    auto context = liveContext(*this);
    // The object may hold only some of its attributes, so the rest are loaded before the committed
    // values are copied out. Without a context this step is skipped and the answer comes from what
    // is already held.
    if (context) {
        ensureAllAttributesLoaded(*context, const_cast<NSManagedObject&>(*this));
    }
    auto wanted = [&](const std::string& key) {
        return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Walks the entity's attributes rather than the requested keys, so names the entity lacks are
    // left out of the result and repeated names have no effect.
    for (auto* attribute : _d->entity->attributes()) {
        if (wanted(attribute->name)) {
            result[attribute->name] = _d->committedAttributes.get(*attribute);
        }
    }
    for (auto* relationship : _d->entity->relationships()) {
        if (!wanted(relationship->name)) {
            continue;
        }
        if (!relationship->toMany) {
            auto it = _d->committedToOne.find(relationship->name);
            // A missing entry and a null ID both mean that no object was related, and both give
            // nil.
            const bool has = it != _d->committedToOne.end() && it->second;
            result[relationship->name] = has && context ? NSAny(objectForID(*context, it->second)) : NSAny();
        } else {
            NSArray objects;
            auto it = _d->committedToMany.find(relationship->name);
            if (it != _d->committedToMany.end() && context) {
                for (auto& objectID : it->second) {
                    objects.push_back(NSAny(objectForID(*context, objectID)));
                }
            }
            result[relationship->name] = NSAny(std::move(objects));
        }
    }
    return result;
}

NSAny NSManagedObject::valueForKey(const std::string& key) const {
    if (!_d->entity) {
        return {};
    }
    auto& self = const_cast<NSManagedObject&>(*this);
    // Attributes are handled before the context is locked, so a value the object already holds can
    // be read even after it was detached. Only a value not held goes on to currentAttribute, which
    // may then be given a null context.
    if (auto* attribute = _d->entity->attributeNamed(key)) {
        if (auto* held = heldAttribute(*_d, *attribute)) {
            return *held; // nothing to read: the context is not needed
        }
        return currentAttribute(liveContext(*this).get(), self, *attribute);
    }
    auto context = liveContext(*this);
    if (auto* relationship = _d->entity->relationshipNamed(key)) {
        if (!context) {
            // Without a context the IDs cannot be turned into objects, but the result keeps its
            // kind: an empty array for to-many, nil for to-one.
            return relationship->toMany ? NSAny(NSArray{}) : NSAny();
        }
        if (!relationship->toMany) {
            auto objectID = currentToOne(context.get(), self, *relationship);
            return objectID ? NSAny(objectForID(*context, objectID)) : NSAny();
        }
        NSArray objects;
        for (auto& objectID : currentToMany(context.get(), self, *relationship)) {
            objects.push_back(NSAny(objectForID(*context, objectID)));
        }
        return NSAny(std::move(objects));
    }
    return {};
}

void NSManagedObject::setValue(const NSAny& value, const std::string& key) {
    // Copies into a temporary so that the rvalue overload is chosen; passing value itself would
    // call this same function again without end.
    setValue(NSAny(value), key);
}

void NSManagedObject::setValue(NSAny&& value, const std::string& key) {
    if (!_d->entity) {
        return;
    }
    auto context = liveContext(*this);
    if (!context) {
        return;
    }
    if (auto* attribute = _d->entity->attributeNamed(key)) {
        // The value is moved only on this path; the relationship paths below just read the objects
        // out of it.
        coredata_detail::setAttribute(*context, *this, *attribute, std::move(value));
        return;
    }
    if (auto* relationship = _d->entity->relationshipNamed(key)) {
        if (!relationship->toMany) {
            setToOne(*context, *this, *relationship, value.object<NSManagedObject>());
            return;
        }
        std::vector<ObjectPtr> objects;
        // Elements that are not managed objects are skipped, and a value that is not an array
        // leaves the list empty, so setting nil replaces the related objects with none.
        if (auto* array = value.array()) {
            for (auto& element : *array) {
                if (auto object = element.object<NSManagedObject>()) {
                    objects.push_back(std::move(object));
                }
            }
        }
        setToMany(*context, *this, *relationship, objects);
    }
}

// Calls read exactly once whatever the key: with the held value, with the value
// currentAttributeInPlace gives, or with the result of valueForKey for relationships, unknown keys
// and an object without an entity. In that last case the reference is to a temporary that ends
// with the call, so read must not keep it.
void NSManagedObject::readValueForKey(const std::string& key,
                                      const std::function<void(const NSAny&)>& read) const {
    if (auto* attribute = _d->entity ? _d->entity->attributeNamed(key) : nullptr) {
        if (auto* held = heldAttribute(*_d, *attribute)) {
            read(*held);
            return;
        }
        auto& self = const_cast<NSManagedObject&>(*this);
        read(currentAttributeInPlace(liveContext(*this).get(), self, *attribute));
        return;
    }
    read(valueForKey(key));
}

NSAny NSManagedObject::valueForKeyPath(const std::string& keyPath) const {
    const size_t dot = keyPath.find('.');
    if (dot == std::string::npos) {
        return valueForKey(keyPath);
    }
    // Resolves the first step and lets the next object handle the rest: for "folder.title" the dot
    // is at 6, so "folder" is read here and "title" on the object found. A step that yields no
    // object ends the path with nil.
    auto next = valueForKey(keyPath.substr(0, dot)).object<NSManagedObject>();
    return next ? next->valueForKeyPath(keyPath.substr(dot + 1)) : NSAny();
}

std::optional<std::string> NSManagedObject::stringValueForKey(const std::string& key) const {
    return valueForKey(key).string();
}

int64_t NSManagedObject::integerValueForKey(const std::string& key, int64_t fallback) const {
    return valueForKey(key).integerValue(fallback);
}

double NSManagedObject::doubleValueForKey(const std::string& key, double fallback) const {
    auto value = valueForKey(key);
    // Dates are tried before numbers, so a date attribute comes back as seconds since the
    // reference date.
    if (auto date = value.date()) {
        return date->timeIntervalSinceReferenceDate;
    }
    return value.doubleValue(fallback);
}

bool NSManagedObject::boolValueForKey(const std::string& key, bool fallback) const {
    return valueForKey(key).boolValue(fallback);
}

std::optional<NSDate> NSManagedObject::dateValueForKey(const std::string& key) const {
    return valueForKey(key).date();
}

std::optional<NSData> NSManagedObject::dataValueForKey(const std::string& key) const {
    auto value = valueForKey(key);
    // The pointer refers to data held by the local value, so the bytes are copied out before it
    // goes away. Use readValueForKey where that copy is too costly.
    if (auto* data = value.data()) {
        return *data;
    }
    return std::nullopt;
}

std::shared_ptr<NSManagedObject> NSManagedObject::relatedObject(const std::string& key) const {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || relationship->toMany || !context) {
        return nullptr;
    }
    auto objectID = currentToOne(context.get(), const_cast<NSManagedObject&>(*this), *relationship);
    return objectID ? objectForID(*context, objectID) : nullptr;
}

void NSManagedObject::setRelatedObject(const std::string& key,
                                       const std::shared_ptr<NSManagedObject>& object) {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || relationship->toMany || !context) {
        return;
    }
    // A null object is passed on, as this is how a to-one relationship is cleared;
    // addRelatedObject and removeRelatedObject ignore null instead.
    setToOne(*context, *this, *relationship, object);
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObject::relatedObjects(const std::string& key) const {
    std::vector<std::shared_ptr<NSManagedObject>> result;
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || !relationship->toMany || !context) {
        return result;
    }
    auto list = currentToMany(context.get(), const_cast<NSManagedObject&>(*this),
                              *relationship); // copy: loading may change maps
    result.reserve(list.size());
    for (auto& objectID : list) {
        // IDs that give no object are left out, so the result can be shorter than
        // relatedObjectCount, which counts IDs.
        if (auto object = objectForID(*context, objectID)) {
            result.push_back(std::move(object));
        }
    }
    return result;
}

NSUInteger NSManagedObject::relatedObjectCount(const std::string& key) const {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || !relationship->toMany || !context) {
        return 0;
    }
    // Counts the IDs without creating the related objects.
    return currentToMany(context.get(), const_cast<NSManagedObject&>(*this), *relationship).size();
}

void NSManagedObject::setRelatedObjects(const std::string& key,
                                        const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || !relationship->toMany || !context) {
        return;
    }
    setToMany(*context, *this, *relationship, objects);
}

void NSManagedObject::addRelatedObject(const std::string& key,
                                       const std::shared_ptr<NSManagedObject>& object) {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!object || !relationship || !relationship->toMany || !context) {
        return;
    }
    addToMany(*context, *this, *relationship, object);
}

void NSManagedObject::insertRelatedObject(const std::string& key,
                                          const std::shared_ptr<NSManagedObject>& object, NSUInteger index) {
    if (!object) {
        return;
    }
    // Works on a copy of the whole list and writes it back in one call. With a wrong kind of key
    // or no context the copy is empty and setRelatedObjects returns at once, so nothing changes.
    auto current = relatedObjects(key);
    // The object is taken out first, so the index refers to the list without it. Moving A to index
    // 2 in [A, B, C] leaves [B, C], clamps 2 to the size 2 and gives [B, C, A]; clamping before
    // the removal could point past the end.
    std::erase(current, object);
    index = std::min<NSUInteger>(index, current.size());
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(index), object);
    setRelatedObjects(key, current);
}

void NSManagedObject::removeRelatedObject(const std::string& key,
                                          const std::shared_ptr<NSManagedObject>& object) {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!object || !relationship || !relationship->toMany || !context) {
        return;
    }
    removeFromMany(*context, *this, *relationship, object);
}

std::vector<std::shared_ptr<NSManagedObjectID>>
NSManagedObject::objectIDsForRelationshipNamed(const std::string& key) const {
    auto* relationship = _d->entity ? _d->entity->relationshipNamed(key) : nullptr;
    auto context = liveContext(*this);
    if (!relationship || !context) {
        return {};
    }
    auto& self = const_cast<NSManagedObject&>(*this);
    if (!relationship->toMany) {
        auto objectID = currentToOne(context.get(), self, *relationship);
        return objectID ? std::vector<std::shared_ptr<NSManagedObjectID>>{objectID}
                        : std::vector<std::shared_ptr<NSManagedObjectID>>{};
    }
    // Returns the IDs as held, with no objectForID call, so listing them does not create the
    // related objects.
    return currentToMany(context.get(), self, *relationship);
}

std::string NSManagedObject::description() const {
    // Deleted takes precedence, so an object that is both inserted and deleted prints as deleted.
    return fmt::format("<{}: {}{}>", className(),
                       _d->objectID ? _d->objectID->URIRepresentation() : std::string("no ID"),
                       _d->deleted ? " deleted" : (_d->inserted ? " inserted" : ""));
}
