#pragma once
// Interface files. An interface file is a C++ builder registered under the file's name: it makes
// the objects (view trees, controllers, constraints), connects the owner's outlets and actions,
// and lists the top-level objects. Loading runs the builder, then sends awakeFromNib to every
// object it made and finally to the owner.
#include "appkit/Forward.h"
#include "foundation/NSObject.h"
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NSNibBuilderContext {
public:
    explicit NSNibBuilderContext(id owner) : _owner(std::move(owner)) {}

    // The file's owner (may be nullptr), narrowed to T.
    const id& owner() const { return _owner; }
    template <class T> std::shared_ptr<T> ownerAs() const { return std::dynamic_pointer_cast<T>(_owner); }

    // Registers an object made by the builder: it will receive awakeFromNib. Answers it.
    template <class T> std::shared_ptr<T> add(std::shared_ptr<T> object) {
        if (object) {
            _objects.push_back(object);
        }
        return object;
    }
    // Registers a top-level object (it also receives awakeFromNib).
    template <class T> std::shared_ptr<T> addTopLevel(std::shared_ptr<T> object) {
        if (object) {
            _topLevel.push_back(object);
            _objects.push_back(object);
        }
        return object;
    }
    // Makes and registers an object of a class registered by name (NSClassRegistration);
    // nullptr when the class is unknown or not a T.
    template <class T> std::shared_ptr<T> make(const std::string& className) {
        return add(std::dynamic_pointer_cast<T>(NSCreateInstanceOfClassNamed(className)));
    }

    const std::vector<id>& objects() const { return _objects; }
    const std::vector<id>& topLevelObjects() const { return _topLevel; }

private:
    id _owner;
    std::vector<id> _objects;
    std::vector<id> _topLevel;
};

// A builder answers NO when it cannot build (its objects are then dropped and loading fails).
using NSNibBuilder = std::function<bool(NSNibBuilderContext& context)>;

class NSNib : public NSObject {
public:
    static void registerBuilder(const std::string& nibName, NSNibBuilder builder);
    static void unregisterBuilder(const std::string& nibName);
    static bool hasBuilder(const std::string& nibName);
    // The nib of the name, or nullptr when no builder is registered under it.
    static std::shared_ptr<NSNib> nibNamed(const std::string& nibName);

    const std::string& name() const { return _name; }
    // Runs the builder with the owner and awakes what it made. Answers NO (and no objects) when
    // the builder fails.
    bool instantiateWithOwner(const id& owner, std::vector<id>* topLevelObjects);

    explicit NSNib(std::string name, NSNibBuilder builder)
        : _name(std::move(name)), _builder(std::move(builder)) {}

private:
    std::string _name;
    NSNibBuilder _builder;
};

// loadNibNamed:owner:topLevelObjects: of the main bundle.
bool NSLoadNibNamed(const std::string& nibName, const id& owner, std::vector<id>* topLevelObjects);

// Registers a builder at static-initialisation time:
//   static NSNibRegistration registration("SVMNoteZiravazController", [](NSNibBuilderContext& c) {...});
struct NSNibRegistration {
    NSNibRegistration(const std::string& nibName, NSNibBuilder builder) {
        NSNib::registerBuilder(nibName, std::move(builder));
    }
};
