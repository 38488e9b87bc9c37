#pragma once
// Entities, attributes and relationships of a managed object model, declared in code.
//
//   auto note = NSEntityDescription::make("Note");
//   note->setManagedObjectClass<SVNote>();
//   note->addAttribute({.name = "title", .type = NSAttributeType::String});
//   note->addAttribute({.name = "modificationDate", .type = NSAttributeType::Date, .indexed = true});
//   note->addRelationship({.name = "folder", .destinationEntityName = "Folder", .inverseName = "notes"});
//   model->addEntity(note);
//
// An entity may name a superentity (setSuperentityName); it inherits the superentity's
// properties, and fetching the superentity also finds objects of its subentities. Entities are
// changed only while the model is being built; once a coordinator uses the model it is frozen.
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

enum class NSAttributeType {
    Integer16,
    Integer32,
    Integer64,
    Double,
    Float,
    Boolean,
    String,
    Date,   // NSAny holding NSDate
    Binary, // NSAny holding NSData
    UUID,   // NSAny holding the UUID string
};

struct NSAttributeDescription {
    std::string name{};
    NSAttributeType type = NSAttributeType::String;
    bool optional = true;      // a non-optional attribute without a value fails validation at save
    NSAny defaultValue{};      // the value of a newly inserted object
    bool indexed = false;      // the SQLite store keeps an index of its values (fetch hints, equality)
    bool storedLazily = false; // large values (documents): loaded on first read, not with the object
    // Strings: the SQLite store keeps a substring index of the value folded under these
    // NSStringCompareOptions, so that a "contains" fetch under the same options of three
    // characters or more finds its matches without reading every value.
    std::optional<uint64_t> substringIndexOptions{};
    // No two saved objects of one entity hold the same non-nil value: a save that would make a
    // second one fails (NSManagedObjectConstraintMergeError), whichever context or process saves it.
    bool unique = false;
    std::string declaringEntityName{}; // filled in by the entity
    // Its place among the attributes of its entity (and of every entity below it), which lists
    // inherited attributes first; filled in when the model is frozen.
    size_t index = 0;
};

enum class NSDeleteRule {
    NoAction, // the related objects keep pointing at the deleted object until they are changed
    Nullify,  // the deleted object is removed from the inverse relationship
    Cascade,  // the related objects are deleted too
    Deny,     // saving fails while the relationship still holds objects
};

struct NSRelationshipDescription {
    std::string name{};
    std::string destinationEntityName{};
    std::string inverseName{}; // empty: no inverse
    bool toMany = false;
    bool ordered = false; // to-many only: keeps the order its objects were put in
    NSDeleteRule deleteRule = NSDeleteRule::Nullify;
    bool optional = true; // a non-optional to-one without an object fails validation at save
    // To-one: the SQLite store keeps, beside the index of the objects by their related object, one
    // by their related object and each indexed attribute (not unique, not yes/no), so that a list
    // of an object's related objects sorted or filtered by the attribute reads only its own rows in
    // order. False where no fetch lists them so: each such index costs every save an entry and
    // every statement on the table some planning.
    bool indexedWithAttributes = true;
    std::string declaringEntityName{}; // filled in by the entity
};

using NSManagedObjectFactory = std::function<std::shared_ptr<NSManagedObject>()>;

class NSEntityDescription : public NSObject {
public:
    explicit NSEntityDescription(std::string name);
    [[nodiscard]] static std::shared_ptr<NSEntityDescription> make(std::string name) {
        return std::make_shared<NSEntityDescription>(std::move(name));
    }

    const std::string& name() const { return _name; }

    // The C++ class of the entity's objects. Objects are made with T::make() when T has one,
    // else std::make_shared<T>(). Without a class, objects are plain NSManagedObject (or the
    // superentity's class).
    template <class T> void setManagedObjectClass() {
        setManagedObjectFactory(NSStringFromTypeName(typeid(T).name()),
                                []() -> std::shared_ptr<NSManagedObject> {
                                    if constexpr (requires { T::make(); }) {
                                        return T::make();
                                    } else {
                                        return std::make_shared<T>();
                                    }
                                });
    }
    void setManagedObjectFactory(std::string className, NSManagedObjectFactory factory);
    // The class name objects are made as ("NSManagedObject" by default; inherited).
    std::string managedObjectClassName() const;
    // A new, unregistered object of the entity's class (its entity is not set yet).
    std::shared_ptr<NSManagedObject> makeObject() const;

    bool isAbstract() const { return _abstract; }
    void setAbstract(bool abstract) { _abstract = abstract; }

    // The superentity by name; resolved when the entity is added to a model (the superentity
    // must be added first).
    void setSuperentityName(std::string name) { _superentityName = std::move(name); }
    const std::string& superentityName() const { return _superentityName; }
    std::shared_ptr<NSEntityDescription> superentity() const { return _superentity.lock(); }
    // Direct subentities.
    std::vector<std::shared_ptr<NSEntityDescription>> subentities() const;
    // This entity and every entity below it.
    std::vector<std::shared_ptr<NSEntityDescription>> selfAndAllSubentities() const;
    // The names of selfAndAllSubentities() (or of this entity alone), in that order: what a fetch
    // of the entity reads. Kept from the moment the model is frozen.
    const std::vector<std::string>& fetchedEntityNames(bool includesSubentities) const;
    // Whether this entity is `entity` or one of its subentities.
    bool isKindOfEntity(const NSEntityDescription& entity) const;

    void addAttribute(NSAttributeDescription attribute);
    void addRelationship(NSRelationshipDescription relationship);

    // Own and inherited properties.
    const NSAttributeDescription* attributeNamed(const std::string& name) const {
        return _indexed.load(std::memory_order_acquire) ? _attributeIndex.find(name) : scanAttributes(name);
    }
    const NSRelationshipDescription* relationshipNamed(const std::string& name) const {
        return _indexed.load(std::memory_order_acquire) ? _relationshipIndex.find(name)
                                                        : scanRelationships(name);
    }
    // Own and inherited attributes, inherited first (in the order of NSAttributeDescription::index).
    std::vector<const NSAttributeDescription*> attributes() const;
    // The number of own and inherited attributes.
    size_t attributeCount() const;
    std::vector<const NSRelationshipDescription*> relationships() const;
    std::map<std::string, const NSAttributeDescription*> attributesByName() const;
    std::map<std::string, const NSRelationshipDescription*> relationshipsByName() const;

    std::shared_ptr<NSManagedObjectModel> managedObjectModel() const { return _model.lock(); }

    // The entity of a model by name in the model of a context's coordinator; nullptr when unknown.
    static std::shared_ptr<NSEntityDescription> entityForName(const std::string& name,
                                                              NSManagedObjectContext& context);
    // Inserts a new object of the named entity into the context (nullptr for an unknown or
    // abstract entity).
    static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(const std::string& name,
                                                                            NSManagedObjectContext& context);

    std::string description() const override;

private:
    friend class NSManagedObjectModel;
    // The lookups by name of a model being built: along the entity and its superentities.
    const NSAttributeDescription* scanAttributes(const std::string& name) const;
    const NSRelationshipDescription* scanRelationships(const std::string& name) const;
    // Fills the lookups below; the model does it when it freezes, after which nothing changes.
    void indexProperties();

    std::string _name;
    std::string _superentityName;
    std::weak_ptr<NSEntityDescription> _superentity;
    std::vector<std::weak_ptr<NSEntityDescription>> _subentities;
    std::weak_ptr<NSManagedObjectModel> _model;
    bool _abstract = false;
    std::string _className;
    NSManagedObjectFactory _factory;
    std::vector<NSAttributeDescription> _attributes;       // own
    std::vector<NSRelationshipDescription> _relationships; // own
    // A property name's hash from its length and its first and last eight bytes: names are
    // short and looked up on every value read, where a hash of every byte costs more than the
    // rest of the lookup.
    static uint64_t propertyNameHash(const std::string& name) noexcept {
        const size_t size = name.size();
        uint64_t head = 0, tail = 0;
        if (size >= 8) {
            std::memcpy(&head, name.data(), 8);
            std::memcpy(&tail, name.data() + size - 8, 8);
        } else {
            std::memcpy(&head, name.data(), size);
        }
        // Mixed as by a 64-bit multiply-xorshift, so that buckets see every bit.
        uint64_t hash = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ size) * 0xBF58476D1CE4E5B9ULL;
        return hash ^ (hash >> 31);
    }
    // Whether two names are the same, eight bytes at a time (names are short: a call to memcmp
    // costs more than the comparison).
    static bool sameName(const std::string& a, const std::string& b) noexcept {
        const size_t size = a.size();
        if (size != b.size()) {
            return false;
        }
        if (size < 8) {
            return std::memcmp(a.data(), b.data(), size) == 0;
        }
        for (size_t at = 0;; at += 8) {
            const size_t from = std::min(at, size - 8); // the last word overlaps the one before
            uint64_t x, y;
            std::memcpy(&x, a.data() + from, 8);
            std::memcpy(&y, b.data() + from, 8);
            if (x != y) {
                return false;
            }
            if (from == size - 8) {
                return true;
            }
        }
    }
    // Properties by name in open addressing (a power of two of slots, at most half of them used):
    // a lookup is the hash, a probe or two and one comparison of the name.
    template <class Property> class PropertyTable {
    public:
        void fill(const std::vector<const Property*>& properties) {
            size_t size = 8;
            while (size < properties.size() * 2) {
                size *= 2;
            }
            _slots.assign(size, Slot{});
            for (auto* property : properties) {
                const uint64_t hash = propertyNameHash(property->name);
                size_t at = hash & (size - 1);
                while (_slots[at].property) {
                    if (_slots[at].property->name == property->name) {
                        break; // the first one named so (an entity's own come after its parents')
                    }
                    at = (at + 1) & (size - 1);
                }
                if (!_slots[at].property) {
                    _slots[at] = Slot{hash, property};
                }
            }
        }
        const Property* find(const std::string& name) const {
            if (_slots.empty()) {
                return nullptr;
            }
            const uint64_t hash = propertyNameHash(name);
            const size_t mask = _slots.size() - 1;
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                const Slot& slot = _slots[at];
                if (!slot.property) {
                    return nullptr;
                }
                if (slot.hash == hash && sameName(slot.property->name, name)) {
                    return slot.property;
                }
            }
        }

    private:
        struct Slot {
            uint64_t hash = 0;
            const Property* property = nullptr;
        };
        std::vector<Slot> _slots;
    };
    // Own and inherited properties by name, once the model is frozen (lookups scan until then).
    PropertyTable<NSAttributeDescription> _attributeIndex;
    PropertyTable<NSRelationshipDescription> _relationshipIndex;
    std::vector<const NSAttributeDescription*> _allAttributes;       // attributes(), once frozen
    std::vector<const NSRelationshipDescription*> _allRelationships; // relationships(), once frozen
    std::vector<std::string> _kindNames, _ownName;                   // fetchedEntityNames, once frozen
    std::atomic<bool> _indexed = false;
};
