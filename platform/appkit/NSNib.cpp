/*
 * Keeps a process-wide table from nib names to builder functions and turns a name into live
 * objects. A lookup copies the builder into an NSNib under the registry lock, and instantiation
 * later runs that copy with no lock held, so a builder may itself load or register nibs. Awakening
 * waits until the builder has answered success, when every object it added is known.
 */
#include "appkit/NSNib.h"

#include "appkit/NSResponder.h"
#include <algorithm>
#include <mutex>

namespace {
struct NibRegistry {
    std::mutex mutex;
    std::map<std::string, NSNibBuilder> builders;
};
NibRegistry& nibRegistry() {
    // Built on first use, so registrations made by static initialisers in other translation units
    // find a constructed map.
    static NibRegistry registry;
    return registry;
}

void awake(const id& object) {
    if (auto* responder = dynamic_cast<NSResponder*>(object.get())) {
        responder->awakeFromNib();
    } else if (auto* awaking = dynamic_cast<NSNibAwaking*>(object.get())) {
        awaking->awakeFromNib();
    }
}
} // namespace

void NSNib::registerBuilder(const std::string& nibName, NSNibBuilder builder) {
    auto& registry = nibRegistry();
    std::lock_guard lock(registry.mutex);
    registry.builders[nibName] = std::move(builder);
}

void NSNib::unregisterBuilder(const std::string& nibName) {
    auto& registry = nibRegistry();
    std::lock_guard lock(registry.mutex);
    registry.builders.erase(nibName);
}

bool NSNib::hasBuilder(const std::string& nibName) {
    auto& registry = nibRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.builders.count(nibName) != 0;
}

std::shared_ptr<NSNib> NSNib::nibNamed(const std::string& nibName) {
    auto& registry = nibRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.builders.find(nibName);
    // An empty function counts as no builder here, while hasBuilder goes by the key alone.
    if (it == registry.builders.end() || !it->second) {
        return nullptr;
    }
    return std::make_shared<NSNib>(nibName, it->second);
}

bool NSNib::instantiateWithOwner(const id& owner, std::vector<id>* topLevelObjects) {
    NSNibBuilderContext context(owner);
    // Returning here leaves the caller's topLevelObjects as it was.
    if (!_builder || !_builder(context)) {
        return false;
    }
    for (const auto& object : context.objects()) {
        awake(object);
    }
    const auto& objects = context.objects();
    // An owner the builder also added was awakened in the loop above.
    if (owner && std::find(objects.begin(), objects.end(), owner) == objects.end()) {
        awake(owner);
    }
    if (topLevelObjects) {
        *topLevelObjects = context.topLevelObjects();
    }
    return true;
}

bool NSLoadNibNamed(const std::string& nibName, const id& owner, std::vector<id>* topLevelObjects) {
    auto nib = NSNib::nibNamed(nibName);
    return nib && nib->instantiateWithOwner(owner, topLevelObjects);
}
