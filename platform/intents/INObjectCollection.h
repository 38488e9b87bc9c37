#pragma once
// The options an intent handler offers for a parameter: objects in sections, optionally with
// titles (an account's name above its folders, for instance).
#include "foundation/NSError.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

template <class T> struct INObjectSection {
    std::optional<std::string> title;
    std::vector<std::shared_ptr<T>> items;
};

template <class T> class INObjectCollection {
public:
    // One section without title.
    explicit INObjectCollection(std::vector<std::shared_ptr<T>> items)
        : _sections{INObjectSection<T>{std::nullopt, std::move(items)}} {}
    explicit INObjectCollection(std::vector<INObjectSection<T>> sections) : _sections(std::move(sections)) {}

    const std::vector<INObjectSection<T>>& sections() const { return _sections; }
    // Every item of every section, in order.
    std::vector<std::shared_ptr<T>> allItems() const {
        std::vector<std::shared_ptr<T>> items;
        for (const auto& section : _sections) {
            items.insert(items.end(), section.items.begin(), section.items.end());
        }
        return items;
    }
    // Whether the picker shows an index of initial letters beside the list.
    bool usesIndexedCollation() const { return _usesIndexedCollation; }
    void setUsesIndexedCollation(bool uses) { _usesIndexedCollation = uses; }

private:
    std::vector<INObjectSection<T>> _sections;
    bool _usesIndexedCollation = false;
};

// Dynamic options of one parameter of an intent: what the system's picker lists (narrowed by
// what the user typed, when anything) and the value an unconfigured intent starts with.
template <class Intent, class Object> class INDynamicOptionsProviding {
public:
    using Completion =
        std::function<void(std::shared_ptr<INObjectCollection<Object>>, std::shared_ptr<NSError>)>;
    virtual ~INDynamicOptionsProviding() = default;
    virtual void provideOptionsCollection(const std::shared_ptr<Intent>& intent,
                                          const std::optional<std::string>& searchTerm,
                                          const Completion& completion) = 0;
    // nullptr: the parameter starts empty.
    virtual std::shared_ptr<Object> defaultParameter(const std::shared_ptr<Intent>& intent) {
        (void)intent;
        return nullptr;
    }
};
