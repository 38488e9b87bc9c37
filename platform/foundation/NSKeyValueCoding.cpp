/*
 * Splits dotted key paths, reads and writes values through them, and observes a whole path as if
 * it were one key. To observe, a KeyPathState places an observation on the object at each
 * component it can reach. A change at a component drops the observations from there on, walks the
 * rest again and reports the old and new leaf through the state's own registry. Objects along the
 * path are held weakly, so the walk stops where one has gone.
 */
#include "foundation/NSKeyValueCoding.h"
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The result holds at least one key: "a.b" gives "a" and "b", "a." gives "a" and an empty key, and
// an empty path gives one empty key.
std::vector<std::string> splitKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= keyPath.size()) {
        const size_t dot = keyPath.find('.', start);
        const size_t end = dot == std::string::npos ? keyPath.size() : dot;
        keys.push_back(keyPath.substr(start, end - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return keys;
}

// One observed path: an observation per component, rebuilt from a component that changed.
class KeyPathState : public std::enable_shared_from_this<KeyPathState> {
public:
    KeyPathState(const std::shared_ptr<NSObject>& root, std::string keyPath)
        : _root(root), _keyPath(std::move(keyPath)), _keys(splitKeyPath(_keyPath)) {}

    NSKeyValueObservers& observers() { return _observers; }

    // Hooks the path from component `from` on (the objects before it stay); answers the leaf.
    NSAny rehook(size_t from) {
        std::vector<std::shared_ptr<NSKeyValueObservation>> dropped;
        NSAny leaf;
        {
            std::lock_guard lock(_mutex);
            // A change can arrive from a component that another rehook has meanwhile unhooked. Its
            // index then lies past the end, and the walk resumes at the first component without an
            // observation.
            if (from > _tokens.size())
                from = _tokens.size();
            dropped.assign(_tokens.begin() + static_cast<std::ptrdiff_t>(from), _tokens.end());
            _tokens.resize(from);
            _objects.resize(from);
            std::shared_ptr<NSObject> object = from == 0 ? _root.lock() : nullptr;
            // The object at `from` is read afresh from the one before it. For "view.window.title"
            // and from = 1, _objects[0] is the root, and asking it for "view" gives the object
            // whose "window" is observed next.
            if (from > 0) {
                auto previous = _objects.empty() ? nullptr : _objects.back().lock();
                auto* coding = NSKeyValueCodingOf(previous);
                object = coding ? coding->valueForKey(_keys[from - 1]).object() : nullptr;
            }
            std::weak_ptr<KeyPathState> weakSelf = weak_from_this();
            for (size_t index = from; index < _keys.size() && object; ++index) {
                auto* coding = NSKeyValueCodingOf(object);
                if (!coding) {
                    object = nullptr;
                    break;
                }
                _objects.push_back(object);
                // Observing comes before reading the value, so a change between the two leads to
                // componentChanged instead of passing unseen.
                _tokens.push_back(coding->keyValueObservers().observe(
                    _keys[index], [weakSelf, index](const NSKeyValueChange&) {
                        if (auto state = weakSelf.lock())
                            state->componentChanged(index);
                    }));
                // Runs with _mutex held: a valueForKey that reported a change of an observed key
                // on this thread would lock the same mutex again through componentChanged.
                NSAny value = coding->valueForKey(_keys[index]);
                if (index + 1 == _keys.size())
                    leaf = value;
                else
                    object = value.object();
            }
        }
        return leaf; // the dropped observations end here, outside the lock
    }

    NSAny currentLeaf() {
        std::lock_guard lock(_mutex);
        return _leaf;
    }
    void setLeaf(const NSAny& leaf) {
        std::lock_guard lock(_mutex);
        _leaf = leaf;
    }

private:
    // Swaps the leaf in one locked step, then reports with the lock released. The report is made
    // even when the old and new leaf are equal.
    void componentChanged(size_t index) {
        NSAny leaf = rehook(index);
        NSAny old;
        {
            std::lock_guard lock(_mutex);
            old = std::exchange(_leaf, leaf);
        }
        _observers.didChangeValueForKey(_keyPath, old, leaf);
    }

    std::mutex _mutex;
    std::weak_ptr<NSObject> _root;
    const std::string _keyPath;
    const std::vector<std::string> _keys;
    // _objects[i] is the object on which _tokens[i] observes _keys[i], so both vectors must grow
    // and shrink together.
    std::vector<std::weak_ptr<NSObject>> _objects;
    std::vector<std::shared_ptr<NSKeyValueObservation>> _tokens;
    NSAny _leaf;
    NSKeyValueObservers _observers;
};

} // namespace

// A null object gives nullptr. The result does not own the object, so the caller must hold it
// while using the pointer.
NSKeyValueCoding* NSKeyValueCodingOf(const std::shared_ptr<NSObject>& object) {
    return dynamic_cast<NSKeyValueCoding*>(object.get());
}

NSAny NSValueForKeyPath(const std::shared_ptr<NSObject>& object, const std::string& keyPath) {
    const auto keys = splitKeyPath(keyPath);
    // Holds the object of the current step, which keeps `coding` valid during the call.
    std::shared_ptr<NSObject> current = object;
    for (size_t index = 0; index < keys.size(); ++index) {
        auto* coding = NSKeyValueCodingOf(current);
        if (!coding)
            return NSAny();
        NSAny value = coding->valueForKey(keys[index]);
        if (index + 1 == keys.size())
            return value;
        current = value.object();
    }
    return NSAny();
}

bool NSSetValueForKeyPath(const std::shared_ptr<NSObject>& object, const NSAny& value,
                          const std::string& keyPath) {
    // "view.window.title" sets "title" on the object found at "view.window"; a path without a dot
    // sets the key on `object` itself.
    const size_t dot = keyPath.rfind('.');
    auto target =
        dot == std::string::npos ? object : NSValueForKeyPath(object, keyPath.substr(0, dot)).object();
    auto* coding = NSKeyValueCodingOf(target);
    return coding &&
           coding->setValueForKey(value, dot == std::string::npos ? keyPath : keyPath.substr(dot + 1));
}

std::shared_ptr<NSKeyValueObservation> NSKeyValueObserveKeyPath(const std::shared_ptr<NSObject>& root,
                                                                const std::string& keyPath,
                                                                NSKeyValueObservers::Handler handler,
                                                                NSKeyValueObservingOptions options) {
    auto state = std::make_shared<KeyPathState>(root, keyPath);
    // The path is hooked before the caller's handler is registered, so this leaf serves both as
    // the Initial value and as the old value of the first change.
    const NSAny leaf = state->rehook(0);
    state->setLeaf(leaf);
    // The caller's observation owns the path (through its handler); the path's own component
    // observations hold it weakly, so dropping the token ends every one of them.
    return state->observers().observe(
        keyPath, [state, handler = std::move(handler)](const NSKeyValueChange& change) { handler(change); },
        options, leaf);
}
