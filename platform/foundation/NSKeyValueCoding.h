#pragma once
// Key-value coding: an object that answers its values by key name and tells observers when they
// change (NSKeyValueObserving.h), so that others can observe a dotted key path through it
// ("view.window.firstResponder") and bind to it (appkit/NSKeyValueBinding.h).
//
// A class adopts it by deriving from NSKeyValueCoding next to NSObject, answering valueForKey
// for the keys it reports through keyValueObservers(), and setValueForKey for those that can be
// set from outside. Object values travel as NSAny holding the object.
#include "foundation/NSAny.h"
#include "foundation/NSKeyValueObserving.h"
#include <memory>
#include <string>

class NSKeyValueCoding {
public:
    virtual ~NSKeyValueCoding() = default;
    virtual NSKeyValueObservers& keyValueObservers() = 0;
    // nil for a key the object does not know.
    virtual NSAny valueForKey(const std::string& key) const {
        (void)key;
        return NSAny();
    }
    // YES when the object took the value.
    virtual bool setValueForKey(const NSAny& value, const std::string& key) {
        (void)value;
        (void)key;
        return false;
    }
};

// The object as key-value coding, or nullptr.
NSKeyValueCoding* NSKeyValueCodingOf(const std::shared_ptr<NSObject>& object);
// The value at a dotted key path; nil when a component is nil or does not answer.
NSAny NSValueForKeyPath(const std::shared_ptr<NSObject>& object, const std::string& keyPath);
// Sets the last component of the path on the object the rest leads to; NO when there is none or
// it did not take the value.
bool NSSetValueForKeyPath(const std::shared_ptr<NSObject>& object, const NSAny& value,
                          const std::string& keyPath);

// Observes a dotted key path from `root`. A change of any component (a new window, a window
// that became visible) follows the path again from there and reports the leaf value before and
// after, under the whole key path. The root and the objects along the path are not retained:
// the path ends where an object has gone. Options and threads as NSKeyValueObservers::observe;
// NSKeyValueObservingOptionInitial reports the leaf value at once.
[[nodiscard]] std::shared_ptr<NSKeyValueObservation>
NSKeyValueObserveKeyPath(const std::shared_ptr<NSObject>& root, const std::string& keyPath,
                         NSKeyValueObservers::Handler handler, NSKeyValueObservingOptions options = 0);
