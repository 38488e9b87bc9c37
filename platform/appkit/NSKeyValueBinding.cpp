/*
 * Keeps named properties of an object in step with key paths of other objects. bind drops any
 * earlier entry of the name, starts observing, stores the new entry and hands over the current
 * value; later changes take the same way through apply, which transforms the value and passes it
 * to setValueForBinding. The mutex guards the map of entries and is not held while a value is set.
 * Queued values hold only weak pointers to their entry and to the shared flag, so late ones are
 * dropped.
 */
#include "appkit/NSKeyValueBinding.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/Dispatch.h"
#include "foundation/NSRunLoop.h"
#include <algorithm>
#include <cstdio>

struct NSKeyValueBindingCreation::Binding {
    std::string name;
    std::weak_ptr<NSObject> observable;
    std::string keyPath;
    NSDictionary options;
    std::shared_ptr<NSKeyValueObservation> observation;
};

namespace {

// A missing transformer name and one that is none of the three known names both leave the value as
// it is. With NSNegateBoolean, true becomes false.
NSAny transformed(const NSAny& value, const NSDictionary& options) {
    const auto name = NSDictionaryValue(options, NSValueTransformerNameBindingOption).string();
    if (!name)
        return value;
    if (*name == NSNegateBooleanTransformerName)
        return NSAny(!value.boolValue());
    if (*name == NSIsNilTransformerName)
        return NSAny(value.isNil());
    if (*name == NSIsNotNilTransformerName)
        return NSAny(!value.isNil());
    return value;
}

} // namespace

NSKeyValueBindingCreation::NSKeyValueBindingCreation() : _alive(std::make_shared<bool>(true)) {
}

NSKeyValueBindingCreation::~NSKeyValueBindingCreation() {
    // Declared outside the locked scope, so the swapped-out entries are destroyed after _mutex is
    // free.
    std::map<std::string, std::shared_ptr<Binding>> bindings;
    {
        std::lock_guard lock(_mutex);
        bindings.swap(_bindings);
        *_alive = false;
    }
    // The observations end here, outside the lock.
}

void NSKeyValueBindingCreation::bind(const std::string& binding, const std::shared_ptr<NSObject>& observable,
                                     const std::string& keyPath, const NSDictionary& options) {
    const auto exposed = exposedBindings();
    // Checked before unbind, so a refused call changes nothing. The default exposedBindings is
    // empty: a class that does not override it refuses every name.
    if (std::find(exposed.begin(), exposed.end(), binding) == exposed.end()) {
        std::fprintf(stderr, "bind: the object does not expose the binding %s\n", binding.c_str());
        return;
    }
    unbind(binding);
    auto entry = std::make_shared<Binding>();
    entry->name = binding;
    entry->observable = observable;
    entry->keyPath = keyPath;
    entry->options = options;
    // The entry owns the observation, so a handler holding the entry strongly could keep both
    // alive in a cycle.
    std::weak_ptr<Binding> weakEntry = entry;
    std::weak_ptr<bool> alive = _alive;
    // Delivered on the main queue: a change made on another thread reaches this object on main.
    entry->observation = NSKeyValueObserveKeyPath(
        observable, keyPath,
        [this, weakEntry, alive](const NSKeyValueChange& change) {
            auto entry = weakEntry.lock();
            auto living = alive.lock();
            if (entry && living && *living)
                apply(entry, change.newValue);
        },
        NSKeyValueObservingOptionMainQueue);
    {
        // Stored before the initial value is applied, because apply ignores an entry that the map
        // does not hold.
        std::lock_guard lock(_mutex);
        _bindings[binding] = entry;
    }
    // Read after observing has begun, so no change falls unseen between the two steps.
    const NSAny initial = NSValueForKeyPath(observable, keyPath);
    if (NSIsMainThread()) {
        apply(entry, initial);
    } else {
        DispatchQueue::main()->async([this, weakEntry, alive, initial] {
            auto entry = weakEntry.lock();
            auto living = alive.lock();
            if (entry && living && *living)
                apply(entry, initial);
        });
    }
}

void NSKeyValueBindingCreation::apply(const std::shared_ptr<Binding>& binding, const NSAny& value) {
    {
        // Unbound or rebound meanwhile: the value belongs to a binding that is gone.
        std::lock_guard lock(_mutex);
        // Compared by pointer as well as by name: after a rebind the name is found again but leads
        // to another entry.
        auto found = _bindings.find(binding->name);
        if (found == _bindings.end() || found->second != binding)
            return;
    }
    // Runs without the lock, so a setter may call bind or unbind on this object without locking
    // the mutex twice.
    setValueForBinding(transformed(value, binding->options), binding->name);
}

void NSKeyValueBindingCreation::unbind(const std::string& binding) {
    std::shared_ptr<Binding> removed;
    {
        std::lock_guard lock(_mutex);
        auto found = _bindings.find(binding);
        if (found == _bindings.end())
            return;
        removed = std::move(found->second);
        _bindings.erase(found);
    }
}

std::optional<NSDictionary> NSKeyValueBindingCreation::infoForBinding(const std::string& binding) const {
    std::lock_guard lock(_mutex);
    auto found = _bindings.find(binding);
    if (found == _bindings.end())
        return std::nullopt;
    // If the observed object has been destroyed, lock() gives null here, while the key path and
    // options are still reported.
    return NSDictionary{{NSObservedObjectKey, NSAny(found->second->observable.lock())},
                        {NSObservedKeyPathKey, NSAny(found->second->keyPath)},
                        {NSOptionsKey, NSAny(found->second->options)}};
}

void NSKeyValueBindingCreation::setValueForBinding(const NSAny& value, const std::string& binding) {
    // A cross-cast, since this class does not derive from NSKeyValueCoding itself. When the full
    // object does not either, the value is dropped.
    if (auto* coding = dynamic_cast<NSKeyValueCoding*>(this))
        (void)coding->setValueForKey(value, binding);
}

// The constants NSKeyValueBinding.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSEnabledBinding = "enabled";
VELLOE_CONSTANT_INIT const std::string NSHiddenBinding = "hidden";
VELLOE_CONSTANT_INIT const std::string NSTitleBinding = "title";
VELLOE_CONSTANT_INIT const std::string NSObservedObjectKey = "NSObservedObject";
VELLOE_CONSTANT_INIT const std::string NSObservedKeyPathKey = "NSObservedKeyPath";
VELLOE_CONSTANT_INIT const std::string NSOptionsKey = "NSOptions";
VELLOE_CONSTANT_INIT const std::string NSValueTransformerNameBindingOption = "NSValueTransformerName";
VELLOE_CONSTANT_INIT const std::string NSNegateBooleanTransformerName = "NSNegateBoolean";
VELLOE_CONSTANT_INIT const std::string NSIsNilTransformerName = "NSIsNil";
VELLOE_CONSTANT_INIT const std::string NSIsNotNilTransformerName = "NSIsNotNil";
