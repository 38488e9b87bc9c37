/*
 * Builds predicates and evaluates them by kind. A Block predicate runs its callable; equality and
 * comparison are tested here from a key path and a value; And, Or and Not ask their parts. Beside
 * the test, a predicate may carry index hints and a flag that says whether they express the whole
 * condition. A store that has applied the hints can then call evaluateBeyondHints, which skips
 * what they already settled, while evaluateWithObject runs the full test. The description of the
 * kinds other than Block is put together on first request.
 */
#include "coredata/NSPredicate.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSString.h"
#include <fmt/format.h>

NSPredicate::NSPredicate(std::string format, Block block, std::vector<NSFetchIndexHint> hints,
                         bool hintsAreExact)
    : _format(std::move(format)), _block(std::move(block)), _hints(std::move(hints)),
      _hintsAreExact(hintsAreExact) {
}

// Public so that make_shared can reach it, but Made can be constructed only by NSPredicate, so
// outside code cannot make a half-filled predicate. The factory functions must set the key path,
// value, operator or parts afterwards.
NSPredicate::NSPredicate(Made made, Block block, std::vector<NSFetchIndexHint> hints, bool hintsAreExact)
    : _kind(made.kind), _block(std::move(block)), _hints(std::move(hints)), _hintsAreExact(hintsAreExact) {
}

std::shared_ptr<NSPredicate> NSPredicate::withBlock(std::string format, Block block,
                                                    std::vector<NSFetchIndexHint> hints) {
    // The exact flag stays false even when hints are given, so the block still runs on what a
    // store finds.
    return std::make_shared<NSPredicate>(std::move(format), std::move(block), std::move(hints));
}

namespace {

std::string literal(const NSAny& value) {
    if (value.isNil()) {
        return "nil";
    }
    if (auto* flag = value.get<bool>()) {
        return *flag ? "YES" : "NO";
    }
    if (auto text = value.string()) {
        return fmt::format("\"{}\"", *text);
    }
    if (auto object = value.object<NSManagedObject>()) {
        auto objectID = object->objectID();
        // An object without an ID is shown by its own description.
        return objectID ? objectID->description() : object->description();
    }
    return value.description();
}

// Whether a related value (object, or the value itself) is the wanted value.
bool matches(const NSAny& actual, const NSAny& wanted) {
    // Tested before the object case, since a wanted ID is compared with the ID of the related
    // object, not with the object itself.
    if (auto wantedID = wanted.object<NSManagedObjectID>()) {
        auto object = actual.object<NSManagedObject>();
        return object && NSManagedObjectIDsEqual(object->objectID(), wantedID);
    }
    if (auto wantedObject = wanted.object<NSManagedObject>()) {
        // Compares pointers, so two instances that stand for the same saved object do not match
        // here; a caller who wants that must pass the ID.
        return actual.object<NSManagedObject>() == wantedObject;
    }
    return actual == wanted;
}

const char* operatorText(NSPredicateOperatorType op) {
    switch (op) {
    case NSPredicateOperatorType::LessThan:
        return "<";
    case NSPredicateOperatorType::LessThanOrEqualTo:
        return "<=";
    case NSPredicateOperatorType::GreaterThan:
        return ">";
    case NSPredicateOperatorType::GreaterThanOrEqualTo:
        return ">=";
    }
    return "?";
}

// The two "or equal" cases test that the result is not the opposite order, which lets OrderedSame
// through.
bool satisfies(NSComparisonResult result, NSPredicateOperatorType op) {
    switch (op) {
    case NSPredicateOperatorType::LessThan:
        return result == NSComparisonResult::OrderedAscending;
    case NSPredicateOperatorType::LessThanOrEqualTo:
        return result != NSComparisonResult::OrderedDescending;
    case NSPredicateOperatorType::GreaterThan:
        return result == NSComparisonResult::OrderedDescending;
    case NSPredicateOperatorType::GreaterThanOrEqualTo:
        return result != NSComparisonResult::OrderedAscending;
    }
    return false;
}

} // namespace

std::shared_ptr<NSPredicate> NSPredicate::keyPathCompares(const std::string& keyPath,
                                                          NSPredicateOperatorType op, NSAny value) {
    std::vector<NSFetchIndexHint> hints;
    // A hint names a key of the fetched entity itself, so a path with a dot, such as folder.name,
    // gets none. An empty key is excluded because in a comparison hint it means the object itself.
    const bool plainKey = keyPath.find('.') == std::string::npos && !keyPath.empty();
    // A nil value matches nothing: no hint can say so, and the test answers it at once.
    if (plainKey && !value.isNil()) {
        // The value is copied into the hint because it is moved into the predicate further down.
        hints.push_back({keyPath, value, false, 0, op});
    }
    auto predicate = std::make_shared<NSPredicate>(Made(Kind::Compare), nullptr, std::move(hints),
                                                   plainKey && !value.isNil());
    predicate->_keyPath = keyPath;
    predicate->_value = std::move(value);
    predicate->_operator = op;
    return predicate;
}

std::shared_ptr<NSPredicate> NSPredicate::objectIDCompares(NSPredicateOperatorType op,
                                                           std::shared_ptr<NSManagedObjectID> objectID) {
    std::vector<NSFetchIndexHint> hints;
    // With a null or temporary ID the value stays nil, no hint is made and the flag is false, so
    // evaluation runs and rejects every object.
    const bool comparable = objectID && !objectID->isTemporaryID();
    if (comparable) {
        hints.push_back({"", NSAny(std::static_pointer_cast<NSObject>(objectID)), false, 0, op});
    }
    auto predicate =
        std::make_shared<NSPredicate>(Made(Kind::Compare), nullptr, std::move(hints), comparable);
    if (comparable) {
        predicate->_value = NSAny(std::static_pointer_cast<NSObject>(objectID));
    }
    predicate->_operator = op;
    return predicate;
}

std::shared_ptr<NSPredicate> NSPredicate::keyPathEquals(const std::string& keyPath, NSAny value) {
    std::vector<NSFetchIndexHint> hints;
    const bool plainKey = keyPath.find('.') == std::string::npos;
    if (plainKey) {
        // Unlike in keyPathCompares, a nil value gets a hint too, because "key == nil" is a
        // condition that objects can meet.
        hints.push_back({keyPath, value, false, 0, std::nullopt});
    }
    auto predicate = std::make_shared<NSPredicate>(Made(Kind::Equals), nullptr, std::move(hints), plainKey);
    predicate->_keyPath = keyPath;
    predicate->_value = std::move(value);
    return predicate;
}

std::shared_ptr<NSPredicate> NSPredicate::keyPathContainsString(const std::string& keyPath, std::string text,
                                                                NSUInteger options) {
    std::vector<NSFetchIndexHint> hints;
    // An empty text gets no hint, as the block below rejects every object for it.
    if (keyPath.find('.') == std::string::npos && !text.empty()) {
        hints.push_back({keyPath, NSAny(text), true, options, std::nullopt});
    }
    auto format = fmt::format("{} CONTAINS[{}] {}", keyPath, options, literal(NSAny(text)));
    // Converted once here rather than for each object tested.
    const std::u16string search = NSUTF16(text);
    return std::make_shared<NSPredicate>(
        std::move(format),
        [keyPath, search, options](NSObject& object) {
            // The hints are passed without the exact flag, since a store may find more objects
            // than this test accepts. Objects that are not managed, and values without text, do
            // not match.
            auto* managed = dynamic_cast<NSManagedObject*>(&object);
            if (!managed || search.empty()) {
                return false;
            }
            auto value = managed->valueForKeyPath(keyPath).string();
            return value && !NSRangeIsNotFound(NSString::rangeOfString(
                                NSUTF16(*value), search, static_cast<NSStringCompareOptions>(options)));
        },
        std::move(hints));
}

std::shared_ptr<NSPredicate> NSPredicate::truePredicate() {
    // Exact with no hints: there is nothing left to test, and as part of a conjunction it does not
    // spoil the exactness of the others.
    return std::make_shared<NSPredicate>(
        "TRUEPREDICATE", [](NSObject&) { return true; }, std::vector<NSFetchIndexHint>{}, true);
}

std::shared_ptr<NSPredicate> NSPredicate::falsePredicate() {
    // Not exact, because no hint says "nothing matches"; the block has to run to reject the
    // objects.
    return std::make_shared<NSPredicate>("FALSEPREDICATE", [](NSObject&) { return false; });
}

// Hints can simply be joined, because an object accepted by the whole meets the hints of each
// part. The result is exact only if each part is: an exact keyPathEquals with a plain block keeps
// the one hint but has a false flag, so the block is still run. Null parts are skipped.
std::shared_ptr<NSPredicate> NSPredicate::andPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates) {
    std::vector<NSFetchIndexHint> hints;
    bool exact = true;
    std::vector<std::shared_ptr<NSPredicate>> parts;
    for (auto& predicate : predicates) {
        if (!predicate) {
            continue;
        }
        hints.insert(hints.end(), predicate->_hints.begin(), predicate->_hints.end());
        exact = exact && predicate->_hintsAreExact;
        parts.push_back(predicate);
    }
    // An empty conjunction accepts everything, and a single part is returned as it is, with its
    // own hints and description.
    if (parts.empty()) {
        return truePredicate();
    }
    if (parts.size() == 1) {
        return parts.front();
    }
    auto conjunction = std::make_shared<NSPredicate>(Made(Kind::And), nullptr, std::move(hints), exact);
    conjunction->_parts = std::move(parts);
    return conjunction;
}

// The parts' hints must not be passed on: an object accepted through one part need not meet
// another's hint, and a store narrowing by both would miss it. With no parts left the result
// rejects everything.
std::shared_ptr<NSPredicate> NSPredicate::orPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates) {
    std::vector<std::shared_ptr<NSPredicate>> parts;
    for (auto& predicate : predicates) {
        if (predicate) {
            parts.push_back(predicate);
        }
    }
    if (parts.empty()) {
        return falsePredicate();
    }
    auto disjunction = std::make_shared<NSPredicate>(Made(Kind::Or), nullptr);
    disjunction->_parts = std::move(parts);
    return disjunction;
}

std::shared_ptr<NSPredicate> NSPredicate::notPredicate(std::shared_ptr<NSPredicate> predicate) {
    // Also ensures that a Not has exactly one part, which makeFormat and evaluateWithObject take
    // without a check.
    if (!predicate) {
        return falsePredicate();
    }
    auto negation = std::make_shared<NSPredicate>(Made(Kind::Not), nullptr);
    negation->_parts.push_back(std::move(predicate));
    return negation;
}

// call_once lets several threads ask for the description of a shared predicate while the text is
// made once. A Block's text was given at construction and needs no such step.
const std::string& NSPredicate::predicateFormat() const {
    if (_kind != Kind::Block) {
        std::call_once(_formatMade, [this] { _format = makeFormat(); });
    }
    return _format;
}

std::string NSPredicate::makeFormat() const {
    switch (_kind) {
    case Kind::Block:
        return _format;
    case Kind::Equals:
        return fmt::format("{} == {}", _keyPath, literal(_value));
    case Kind::Compare:
        return fmt::format("{} {} {}", _keyPath.empty() ? "SELF" : _keyPath, operatorText(_operator),
                           literal(_value));
    case Kind::And:
    // Each part goes in its own brackets, so nested predicates stay unambiguous: (a == YES) AND (b
    // == nil). The parts make and keep their own texts on the way.
    case Kind::Or: {
        std::string format;
        for (auto& part : _parts) {
            format += (format.empty()       ? "("
                       : _kind == Kind::And ? " AND ("
                                            : " OR (") +
                      part->predicateFormat() + ")";
        }
        return format;
    }
    case Kind::Not:
        return fmt::format("NOT ({})", _parts.front()->predicateFormat());
    }
    return _format;
}

bool NSPredicate::evaluateWithObject(NSObject& object) const {
    switch (_kind) {
    case Kind::Block:
        // A Block predicate without a callable accepts every object.
        return !_block || _block(object);
    case Kind::Equals: {
        auto* managed = dynamic_cast<NSManagedObject*>(&object);
        return managed && matches(managed->valueForKeyPath(_keyPath), _value);
    }
    case Kind::Compare: {
        auto* managed = dynamic_cast<NSManagedObject*>(&object);
        if (!managed || _value.isNil()) {
            return false;
        }
        // An empty key path orders the object itself by primary key. Keys are compared only within
        // one store, and an unsaved object has no place in that order. With own key 7 and wanted
        // key 9, the result is ascending, so < and <= accept it.
        if (_keyPath.empty()) {
            auto wanted = _value.object<NSManagedObjectID>();
            auto own = managed->objectID();
            if (!wanted || !own || own->isTemporaryID() ||
                own->storeIdentifier() != wanted->storeIdentifier()) {
                return false;
            }
            const int64_t a = own->primaryKey(), b = wanted->primaryKey();
            return satisfies(a < b   ? NSComparisonResult::OrderedAscending
                             : a > b ? NSComparisonResult::OrderedDescending
                                     : NSComparisonResult::OrderedSame,
                             _operator);
        }
        auto actual = managed->valueForKeyPath(_keyPath);
        // Nil is turned away before the comparison, so it never counts as smaller or larger than a
        // value.
        return !actual.isNil() && satisfies(NSCompareValues(actual, _value), _operator);
    }
    case Kind::And:
        // Stops at the first part that rejects, so cheap tests placed first can spare the costly
        // ones after them.
        for (auto& part : _parts) {
            if (!part->evaluateWithObject(object)) {
                return false;
            }
        }
        return true;
    case Kind::Or:
        for (auto& part : _parts) {
            if (part->evaluateWithObject(object)) {
                return true;
            }
        }
        return false;
    case Kind::Not:
        // Turns around a refusal caused by nil as well: NOT (rank < 5) accepts an object whose
        // rank is nil.
        return !_parts.front()->evaluateWithObject(object);
    }
    return false;
}

// Valid only for an object that already meets all the hints of the query; for others the early
// true would be wrong.
bool NSPredicate::evaluateBeyondHints(NSObject& object) const {
    if (_hintsAreExact) {
        return true;
    }
    // Only a conjunction can be split, as its joined hints cover each part's own. Other kinds that
    // are not exact are tested in full.
    if (_kind != Kind::And) {
        return evaluateWithObject(object);
    }
    for (auto& part : _parts) {
        // Exact parts answer true at once and nested conjunctions are split in the same way, so
        // only conditions the hints do not fully cover are evaluated.
        if (!part->evaluateBeyondHints(object)) {
            return false;
        }
    }
    return true;
}
