#pragma once
// Keyed archives of property-list values, with secure decoding: the reader names the classes it
// accepts and every object in the archive, the root included, must be one of them. It lives with
// the extension context because shared items are where archives from other programs arrive.
//
// The archive is JSON text; every value is an object that names its class:
//   {"$archiver": "NSKeyedArchiver", "$version": 1,
//    "$root": {"$class": "NSDictionary", "entries": {
//        "title": {"$class": "NSString", "string": "Hello"},
//        "url":   {"$class": "NSURL", "string": "https://example.com/"},
//        "count": {"$class": "NSNumber", "value": 3}}}}
// Classes: NSDictionary ("entries": object of values; keys are strings), NSArray ("items": array
// of values), NSString ("string"), NSNumber ("value": number or boolean), NSData ("base64"),
// NSDate ("time": seconds since 2001-01-01), NSURL ("string"), NSNull (no field). Values come back
// as NSAny: dictionaries, arrays, strings, numbers, data, dates, nil for NSNull, and NSURL objects.
//
// Decoding is for untrusted bytes: malformed text, unknown classes, values of the wrong shape,
// nesting deeper than 256 levels and classes outside the allowed set all fail with
// NSCocoaErrorDomain NSCoderReadCorruptError (4864) and a reason under NSDebugDescriptionErrorKey.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include <expected>
#include <set>
#include <string>

extern const std::string NSDictionaryClassName;
extern const std::string NSArrayClassName;
extern const std::string NSStringClassName;
extern const std::string NSNumberClassName;
extern const std::string NSDataClassName;
extern const std::string NSDateClassName;
extern const std::string NSURLClassName;
extern const std::string NSNullClassName;

class NSKeyedArchiver {
public:
    // Archives the value. Fails (NSCocoaErrorDomain, NSPropertyListWriteInvalidError) for values
    // that have no archived class (objects other than NSURL, non-finite numbers).
    [[nodiscard]] static std::expected<NSData, NSError> archivedDataWithRootObject(const NSAny& rootObject);
};

class NSKeyedUnarchiver {
public:
    // The root value when every archived object is of an allowed class.
    [[nodiscard]] static std::expected<NSAny, NSError>
    unarchivedObjectOfClasses(const std::set<std::string>& classes, const NSData& data);
    [[nodiscard]] static std::expected<NSAny, NSError> unarchivedObjectOfClass(const std::string& className,
                                                                               const NSData& data) {
        return unarchivedObjectOfClasses({className}, data);
    }
};
