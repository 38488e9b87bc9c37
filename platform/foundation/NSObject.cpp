/*
 * Turns compiler type names into readable class names and keeps one process-wide table of
 * factories by name. Both registry functions go through the same mutex-guarded map, and creating
 * an instance is a lookup followed by a call to the factory found.
 */
#include "foundation/NSObject.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <typeinfo>

// For "app::Box<ui::View>" the start moves to 5, past "app::"; the "::" at depth 1 is ignored,
// giving "Box<ui::View>". A name that fails to demangle is used as it is.
std::string NSStringFromTypeName(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Keep only the last component of a qualified name, outside template arguments.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
        }
    }
    return name.substr(start);
}

std::string NSObject::className() const {
    return NSStringFromTypeName(typeid(*this).name());
}

std::string NSObject::description() const {
    return fmt::format("<{}: {}>", className(), static_cast<const void*>(this));
}

namespace {
struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, NSClassFactory> factories;
};
// Built on first use, so registrations made during static initialisation find it ready.
ClassRegistry& classRegistry() {
    static ClassRegistry registry;
    return registry;
}
} // namespace

void NSRegisterClass(const std::string& name, NSClassFactory factory) {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    // A second registration under the same name replaces the first.
    registry.factories[name] = std::move(factory);
}

NSClassFactory NSClassFromString(const std::string& name) {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.factories.find(name);
    return it == registry.factories.end() ? NSClassFactory{} : it->second;
}

std::shared_ptr<NSObject> NSCreateInstanceOfClassNamed(const std::string& name) {
    // The factory is a copy called after the lock is released, so it may use the registry itself.
    auto factory = NSClassFromString(name);
    return factory ? factory() : nullptr;
}
