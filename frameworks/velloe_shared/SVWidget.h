#pragma once
// The widgets' rules about store objects.
#include "foundation/NSObject.h"
#include <memory>

class NSManagedObject;

// Objects of the older store answer for themselves through this (they are not known here).
class SVWidgetHidingObject {
public:
    virtual ~SVWidgetHidingObject() = default;
    virtual bool sv_isHiddenFromWidgets() const = 0;
};

class SVWidget {
public:
    static SVWidget& shared();

    // Whether the widgets must not show the object. Modern objects are hidden when they are
    // deleted, marked for deletion (themselves or through a folder or account), in the trash or
    // are the trash folder, or belong to the in-memory account; an object of the older store
    // answers through SVWidgetHidingObject; anything else is not hidden. Ask on the object's
    // context queue. nullptr is hidden.
    bool hidesObject(const NSManagedObject* object) const;
    bool hidesObject(const std::shared_ptr<NSManagedObject>& object) const {
        return hidesObject(object.get());
    }
};
