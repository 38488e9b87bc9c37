#pragma once
// Bindings: a property of an interface object follows a key path of another object. The bound
// value is set at once, then again after every change of the path, always on the main thread:
// a change made on another thread reaches the bound object through the main queue, so models
// may change on their own queues while views follow on main.
//
//   button->bind(NSEnabledBinding, model, "canSave");
//   button->unbind(NSEnabledBinding);
//
// A class names the bindings it offers (exposedBindings) and takes their values through
// setValueForBinding (by default its setValueForKey with the binding's name).
#include "foundation/NSAny.h"
#include "foundation/NSKeyValueCoding.h"
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern const std::string NSEnabledBinding;
extern const std::string NSHiddenBinding;
extern const std::string NSTitleBinding;

// Keys of infoForBinding.
extern const std::string NSObservedObjectKey;
extern const std::string NSObservedKeyPathKey;
extern const std::string NSOptionsKey;

// Option: the name of a value transformer applied to each value before it is set.
extern const std::string NSValueTransformerNameBindingOption;
extern const std::string NSNegateBooleanTransformerName;
extern const std::string NSIsNilTransformerName;
extern const std::string NSIsNotNilTransformerName;

class NSKeyValueBindingCreation {
public:
    NSKeyValueBindingCreation();
    virtual ~NSKeyValueBindingCreation();

    // The bindings this object offers.
    virtual std::vector<std::string> exposedBindings() const { return {}; }
    // Binds (replacing an earlier binding of the same name). A binding the object does not
    // expose is refused and logged.
    void bind(const std::string& binding, const std::shared_ptr<NSObject>& observable,
              const std::string& keyPath, const NSDictionary& options = {});
    void unbind(const std::string& binding);
    // NSObservedObject, NSObservedKeyPath and NSOptions of a binding; nullopt when not bound.
    std::optional<NSDictionary> infoForBinding(const std::string& binding) const;

protected:
    // Takes a bound value (main thread).
    virtual void setValueForBinding(const NSAny& value, const std::string& binding);

private:
    struct Binding;
    void apply(const std::shared_ptr<Binding>& binding, const NSAny& value);
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<Binding>> _bindings;
    // Gone with the object: a value on its way through the main queue is then dropped.
    std::shared_ptr<bool> _alive;
};
