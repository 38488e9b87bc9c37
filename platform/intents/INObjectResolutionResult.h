/*
 * Pairs an outcome with the objects it concerns. The base class makes the outcomes that carry no
 * object, and the derived class adds those that carry one or several. Each factory goes through
 * `make`, which creates the requested `Result` type and fills the base's private fields; from then
 * on the public methods only read them.
 */
#pragma once
// The outcome of resolving a custom-object parameter of an intent.
//
// Subclasses for one parameter type get their results from the templated factories:
//   return INObjectResolutionResult::successWithResolvedObject<MyResolutionResult>(object);
#include "foundation/NSObject.h"
#include "intents/INObject.h"
#include <memory>
#include <vector>

class INIntentResolutionResult : public NSObject {
public:
    enum class Kind { success, disambiguation, confirmationRequired, needsValue, notRequired, unsupported };

    Kind kind() const { return _kind; }

    // `Result` has to be named to get a subclass, as in `needsValue<MyResolutionResult>()`;
    // otherwise the pointer is to the base type.
    template <class Result = INIntentResolutionResult> static std::shared_ptr<Result> needsValue() {
        return make<Result>(Kind::needsValue, {});
    }
    template <class Result = INIntentResolutionResult> static std::shared_ptr<Result> notRequired() {
        return make<Result>(Kind::notRequired, {});
    }
    template <class Result = INIntentResolutionResult> static std::shared_ptr<Result> unsupported() {
        return make<Result>(Kind::unsupported, {});
    }

    // The resolved object, the one to confirm, or the candidates to choose from.
    const std::vector<std::shared_ptr<INObject>>& objects() const { return _objects; }

    // Public because `std::make_shared` constructs the object from outside the class.
    INIntentResolutionResult() = default;

protected:
    // `Result` must derive publicly from this class and be default-constructible, since the fields
    // are filled in only after construction.
    template <class Result>
    [[nodiscard]] static std::shared_ptr<Result> make(Kind kind,
                                                      std::vector<std::shared_ptr<INObject>> objects) {
        auto result = std::make_shared<Result>();
        result->_kind = kind;
        result->_objects = std::move(objects);
        return result;
    }

private:
    Kind _kind = Kind::needsValue;
    std::vector<std::shared_ptr<INObject>> _objects;
};

class INObjectResolutionResult : public INIntentResolutionResult {
public:
    // A null object is stored as one null element, so `objects()` has size 1 while
    // `resolvedObject()` returns nullptr.
    template <class Result = INObjectResolutionResult>
    static std::shared_ptr<Result> successWithResolvedObject(std::shared_ptr<INObject> resolvedObject) {
        return make<Result>(Kind::success, {std::move(resolvedObject)});
    }
    // The candidates are kept as given, even an empty list. `resolvedObject()` stays nullptr even
    // for a single candidate.
    template <class Result = INObjectResolutionResult>
    static std::shared_ptr<Result>
    disambiguationWithObjectsToDisambiguate(std::vector<std::shared_ptr<INObject>> objects) {
        return make<Result>(Kind::disambiguation, std::move(objects));
    }
    template <class Result = INObjectResolutionResult>
    static std::shared_ptr<Result>
    confirmationRequiredWithObjectToConfirm(std::shared_ptr<INObject> objectToConfirm) {
        return make<Result>(Kind::confirmationRequired, {std::move(objectToConfirm)});
    }

    // The object of a success or a confirmation; nullptr otherwise.
    std::shared_ptr<INObject> resolvedObject() const {
        // A subclass can call `make` with an empty list, and `front()` on that would be undefined.
        return (kind() == Kind::success || kind() == Kind::confirmationRequired) && !objects().empty()
                   ? objects().front()
                   : nullptr;
    }
};
