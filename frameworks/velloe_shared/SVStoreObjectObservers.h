#pragma once
// Key-value observation of store objects: the observers of an object's stored keys
// ("modificationDate", ...) are told, on the thread of the object's context, after a key changed
// through a setter, a merge or a refresh. The new value is the one stored now; the old one is not
// known (nil). Observers of an object that is gone are dropped with it.
#include "foundation/NSKeyValueObserving.h"
#include <string>

class NSManagedObject;

NSKeyValueObservers& SVKeyValueObserversForObject(const NSManagedObject& object);
// What the store's objects call when one of their keys changed.
void SVStoreObjectDidChangeValueForKey(const NSManagedObject& object, const std::string& key);
