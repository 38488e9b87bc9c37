#pragma once
// Narrowing casts. A protocol is an abstract class, so the protocol casts are dynamic casts too;
// the names keep the intent at the call site.
//
//   auto view = SVDynamicCast<SVAttachmentView>(object);          // nullptr when not one
//   auto note = SVCheckedDynamicCast<SVNote>(object);             // also reports a mismatch
//   auto both = SVClassAndProtocolCast<NSView, SVZoomable>(obj);  // a view that is zoomable
//
// The checked forms report through SVAssert when the object is not nil and of the wrong kind;
// nil passes silently.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include "velloe_support/SVAssert.h"
#include <memory>
#include <string>
#include <typeinfo>

namespace SVDynamicCastDetail {
void reportMismatch(const char* castName, const std::string& expected, const std::string& actual);
template <class U> std::string dynamicTypeName(const U& object) {
    if constexpr (std::is_polymorphic_v<U>) {
        return NSStringFromTypeName(typeid(object).name());
    } else {
        return NSStringFromTypeName(typeid(U).name());
    }
}
} // namespace SVDynamicCastDetail

template <class T, class U> std::shared_ptr<T> SVDynamicCast(const std::shared_ptr<U>& object) {
    return std::dynamic_pointer_cast<T>(object);
}
template <class T, class U> T* SVDynamicCast(U* object) {
    return dynamic_cast<T*>(object);
}
// Objects held in mixed values (user info, attributes).
template <class T> std::shared_ptr<T> SVDynamicCast(const NSAny& value) {
    return value.object<T>();
}

template <class T, class U> std::shared_ptr<T> SVProtocolCast(const std::shared_ptr<U>& object) {
    return std::dynamic_pointer_cast<T>(object);
}
template <class T, class U> T* SVProtocolCast(U* object) {
    return dynamic_cast<T*>(object);
}
template <class T> std::shared_ptr<T> SVProtocolCast(const NSAny& value) {
    return value.object<T>();
}

template <class T, class U> std::shared_ptr<T> SVCheckedDynamicCast(const std::shared_ptr<U>& object) {
    auto result = std::dynamic_pointer_cast<T>(object);
    if (object && !result) {
        SVDynamicCastDetail::reportMismatch("SVCheckedDynamicCast", NSStringFromTypeName(typeid(T).name()),
                                            SVDynamicCastDetail::dynamicTypeName(*object));
    }
    return result;
}
template <class T, class U> T* SVCheckedDynamicCast(U* object) {
    auto result = dynamic_cast<T*>(object);
    if (object && !result) {
        SVDynamicCastDetail::reportMismatch("SVCheckedDynamicCast", NSStringFromTypeName(typeid(T).name()),
                                            SVDynamicCastDetail::dynamicTypeName(*object));
    }
    return result;
}
template <class T> std::shared_ptr<T> SVCheckedDynamicCast(const NSAny& value) {
    if (value.isNil())
        return nullptr;
    if (auto object = value.object())
        return SVCheckedDynamicCast<T>(object);
    SVDynamicCastDetail::reportMismatch("SVCheckedDynamicCast", NSStringFromTypeName(typeid(T).name()),
                                        value.description());
    return nullptr;
}

template <class T, class U> std::shared_ptr<T> SVCheckedProtocolCast(const std::shared_ptr<U>& object) {
    auto result = std::dynamic_pointer_cast<T>(object);
    if (object && !result) {
        SVDynamicCastDetail::reportMismatch("SVCheckedProtocolCast", NSStringFromTypeName(typeid(T).name()),
                                            SVDynamicCastDetail::dynamicTypeName(*object));
    }
    return result;
}
template <class T, class U> T* SVCheckedProtocolCast(U* object) {
    auto result = dynamic_cast<T*>(object);
    if (object && !result) {
        SVDynamicCastDetail::reportMismatch("SVCheckedProtocolCast", NSStringFromTypeName(typeid(T).name()),
                                            SVDynamicCastDetail::dynamicTypeName(*object));
    }
    return result;
}

// The object as a C when it is both a C and a P; nullptr otherwise.
template <class C, class P, class U>
std::shared_ptr<C> SVClassAndProtocolCast(const std::shared_ptr<U>& object) {
    auto result = std::dynamic_pointer_cast<C>(object);
    if (!result || !dynamic_cast<P*>(result.get()))
        return nullptr;
    return result;
}
template <class C, class P, class U> C* SVClassAndProtocolCast(U* object) {
    auto result = dynamic_cast<C*>(object);
    if (!result || !dynamic_cast<P*>(result))
        return nullptr;
    return result;
}
