#include "coredata/NSPredicate.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSString.h"
#include <fmt/format.h>

NSPredicate::NSPredicate(std::string format, Block block, std::vector<NSFetchIndexHint> hints,
                         bool hintsAreExact)
    : _format(std::move(format)), _block(std::move(block)), _hints(std::move(hints)),
      _hintsAreExact(hintsAreExact) {
}

std::shared_ptr<NSPredicate> NSPredicate::withBlock(std::string format, Block block,
                                                    std::vector<NSFetchIndexHint> hints) {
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
        return objectID ? objectID->description() : object->description();
    }
    return value.description();
}

// Whether a related value (object, or the value itself) is the wanted value.
bool matches(const NSAny& actual, const NSAny& wanted) {
    if (auto wantedID = wanted.object<NSManagedObjectID>()) {
        auto object = actual.object<NSManagedObject>();
        return object && NSManagedObjectIDsEqual(object->objectID(), wantedID);
    }
    if (auto wantedObject = wanted.object<NSManagedObject>()) {
        return actual.object<NSManagedObject>() == wantedObject;
    }
    return actual == wanted;
}

} // namespace

std::shared_ptr<NSPredicate> NSPredicate::keyPathEquals(const std::string& keyPath, NSAny value) {
    std::vector<NSFetchIndexHint> hints;
    const bool plainKey = keyPath.find('.') == std::string::npos;
    if (plainKey) {
        hints.push_back({keyPath, value});
    }
    auto format = fmt::format("{} == {}", keyPath, literal(value));
    return std::make_shared<NSPredicate>(
        std::move(format),
        [keyPath, value](NSObject& object) {
            auto* managed = dynamic_cast<NSManagedObject*>(&object);
            return managed && matches(managed->valueForKeyPath(keyPath), value);
        },
        std::move(hints), plainKey);
}

std::shared_ptr<NSPredicate> NSPredicate::keyPathContainsString(const std::string& keyPath, std::string text,
                                                                NSUInteger options) {
    std::vector<NSFetchIndexHint> hints;
    if (keyPath.find('.') == std::string::npos && !text.empty()) {
        hints.push_back({keyPath, NSAny(text), true, options});
    }
    auto format = fmt::format("{} CONTAINS[{}] {}", keyPath, options, literal(NSAny(text)));
    const std::u16string search = NSUTF16(text);
    return std::make_shared<NSPredicate>(
        std::move(format),
        [keyPath, search, options](NSObject& object) {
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
    return std::make_shared<NSPredicate>(
        "TRUEPREDICATE", [](NSObject&) { return true; }, std::vector<NSFetchIndexHint>{}, true);
}

std::shared_ptr<NSPredicate> NSPredicate::falsePredicate() {
    return std::make_shared<NSPredicate>("FALSEPREDICATE", [](NSObject&) { return false; });
}

std::shared_ptr<NSPredicate> NSPredicate::andPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates) {
    std::vector<NSFetchIndexHint> hints;
    std::string format;
    bool exact = true;
    std::vector<std::shared_ptr<NSPredicate>> parts;
    for (auto& predicate : predicates) {
        if (!predicate) {
            continue;
        }
        hints.insert(hints.end(), predicate->_hints.begin(), predicate->_hints.end());
        exact = exact && predicate->_hintsAreExact;
        format += (format.empty() ? "(" : " AND (") + predicate->_format + ")";
        parts.push_back(predicate);
    }
    if (parts.empty()) {
        return truePredicate();
    }
    if (parts.size() == 1) {
        return parts.front();
    }
    auto conjunction = std::make_shared<NSPredicate>(
        std::move(format),
        [parts](NSObject& object) {
            for (auto& part : parts) {
                if (!part->evaluateWithObject(object)) {
                    return false;
                }
            }
            return true;
        },
        std::move(hints), exact);
    conjunction->_conjunction = std::move(parts);
    return conjunction;
}

std::shared_ptr<NSPredicate> NSPredicate::orPredicate(std::vector<std::shared_ptr<NSPredicate>> predicates) {
    std::string format;
    std::vector<std::shared_ptr<NSPredicate>> parts;
    for (auto& predicate : predicates) {
        if (!predicate) {
            continue;
        }
        format += (format.empty() ? "(" : " OR (") + predicate->_format + ")";
        parts.push_back(predicate);
    }
    if (parts.empty()) {
        return falsePredicate();
    }
    return std::make_shared<NSPredicate>(std::move(format), [parts](NSObject& object) {
        for (auto& part : parts) {
            if (part->evaluateWithObject(object)) {
                return true;
            }
        }
        return false;
    });
}

std::shared_ptr<NSPredicate> NSPredicate::notPredicate(std::shared_ptr<NSPredicate> predicate) {
    if (!predicate) {
        return falsePredicate();
    }
    auto format = fmt::format("NOT ({})", predicate->_format);
    return std::make_shared<NSPredicate>(
        std::move(format), [predicate](NSObject& object) { return !predicate->evaluateWithObject(object); });
}

bool NSPredicate::evaluateWithObject(NSObject& object) const {
    return !_block || _block(object);
}

bool NSPredicate::evaluateBeyondHints(NSObject& object) const {
    if (_hintsAreExact) {
        return true;
    }
    if (_conjunction.empty()) {
        return evaluateWithObject(object);
    }
    for (auto& part : _conjunction) {
        if (!part->evaluateBeyondHints(object)) {
            return false;
        }
    }
    return true;
}
