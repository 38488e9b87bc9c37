#pragma once
// What a widget entry shows: the object, the fact that it no longer exists, or nothing yet.
#include <optional>
#include <utility>

template <class T> class ObjectStates {
public:
    enum class Case {
        object,      // the configured or default object was found and is shown
        deleted,     // the configured object no longer exists (or is hidden from widgets)
        placeholder, // nothing can be shown yet (no store context, or no default object)
    };

    static ObjectStates object(T value) { return ObjectStates(Case::object, std::move(value)); }
    static ObjectStates deleted() { return ObjectStates(Case::deleted, std::nullopt); }
    static ObjectStates placeholder() { return ObjectStates(Case::placeholder, std::nullopt); }

    Case state() const { return _case; }
    bool isObject() const { return _case == Case::object; }
    bool isDeleted() const { return _case == Case::deleted; }
    bool isPlaceholder() const { return _case == Case::placeholder; }
    // The payload of the object case; nullptr otherwise.
    const T* value() const { return _value ? &*_value : nullptr; }

private:
    ObjectStates(Case c, std::optional<T> value) : _case(c), _value(std::move(value)) {}
    Case _case;
    std::optional<T> _value;
};
