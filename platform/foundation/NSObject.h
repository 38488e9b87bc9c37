#pragma once
// The root of every reference type: shared ownership, weak back-references, a class name
// that the class registry can create by.
#include <functional>
#include <memory>
#include <string>

// Mixes `value` into `seed`, for a hash made of several fields (hash() of a value type).
inline size_t NSHashCombine(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = default;
    NSObject& operator=(const NSObject&) = default;
    virtual ~NSObject() = default;

    // The class name as the code spells it ("SVNote"), from the dynamic type.
    virtual std::string className() const;
    // "<ClassName: 0x...>" unless a class says more.
    virtual std::string description() const;
    virtual bool isEqual(const NSObject& other) const { return this == &other; }
    virtual size_t hash() const { return std::hash<const void*>{}(this); }

    // shared_from_this narrowed to the caller's class; nullptr when the object is not owned
    // by a shared_ptr yet or is not a T.
    template <class T> std::shared_ptr<T> self() {
        auto weak = weak_from_this();
        return std::dynamic_pointer_cast<T>(weak.lock());
    }
    template <class T> std::shared_ptr<const T> self() const {
        auto weak = weak_from_this();
        return std::dynamic_pointer_cast<const T>(weak.lock());
    }
};

using id = std::shared_ptr<NSObject>;
using weak_id = std::weak_ptr<NSObject>;

// Demangled name of a type without namespaces.
std::string NSStringFromTypeName(const char* mangled);

// The class registry: classes that are created by name (principal classes, interface files,
// views created from a class name) register a factory under their name.
using NSClassFactory = std::function<std::shared_ptr<NSObject>()>;
void NSRegisterClass(const std::string& name, NSClassFactory factory);
NSClassFactory NSClassFromString(const std::string& name); // empty function when unknown
std::shared_ptr<NSObject> NSCreateInstanceOfClassNamed(const std::string& name);

// Registers T under `name` at static-initialisation time:
//   static NSClassRegistration<SVMyView> registration("SVMyView");
// T is created with T::make() when it has one, else with std::make_shared<T>().
template <class T> struct NSClassRegistration {
    explicit NSClassRegistration(const std::string& name) {
        NSRegisterClass(name, []() -> std::shared_ptr<NSObject> {
            if constexpr (requires { T::make(); }) {
                return T::make();
            } else {
                return std::make_shared<T>();
            }
        });
    }
};
