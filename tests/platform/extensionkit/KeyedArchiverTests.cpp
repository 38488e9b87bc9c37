/*
 * Archives values with NSKeyedArchiver and reads them back with NSKeyedUnarchiver under a set of
 * allowed class names. Reading is all or nothing: a class outside the set, at the root or nested,
 * or a damaged structure gives an error and no partial value. Both directions return either a
 * value or an error, so the tests check which one they hold before using it. The damaged archives
 * are written by hand as JSON, with an envelope around a root whose values name their class.
 */
#include "extensionkit/context/NSKeyedArchiver.h"
#include "foundation/NSJSON.h"
#include "foundation/NSURL.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Leaves out NSArray, NSData and NSNull; several of the refused cases below depend on that.
const std::set<std::string> kShareMetadataClasses = {NSDictionaryClassName, NSStringClassName, NSURLClassName,
                                                     NSNumberClassName};

// Reports a failed write as a test failure and returns empty data, so callers always have
// something to pass on. It uses EXPECT because ASSERT cannot be used in a function that returns a
// value.
NSData archive(const NSAny& value) {
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    EXPECT_TRUE(data) << (data ? "" : data.error().description());
    return data ? *data : NSData();
}

TEST(KeyedArchiver, RoundTripsEveryArchivedClass) {
    auto url = std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/page?x=1#top"));
    // Covers the eight class names listed below: the root is the dictionary, the empty value
    // inside the list is the null, and the integer, the fraction and the flag all count as
    // numbers.
    NSDictionary root{{"title", NSAny("Köln & more")},
                      {"url", NSAny(url)},
                      {"count", NSAny(3)},
                      {"ratio", NSAny(0.5)},
                      {"flag", NSAny(true)},
                      {"bytes", NSAny(NSData::fromString("\x01\x02"))},
                      {"when", NSAny(NSDate(12345.5))},
                      {"list", NSAny(NSArray{NSAny("a"), NSAny(), NSAny(NSArray{NSAny(1)})})}};
    auto data = archive(NSAny(root));
    auto all =
        std::set<std::string>{NSDictionaryClassName, NSArrayClassName, NSStringClassName, NSNumberClassName,
                              NSDataClassName,       NSDateClassName,  NSURLClassName,    NSNullClassName};
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(all, data);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, NSAny(root));
    // The URL is also compared by its text, so the result does not rest only on how two values
    // holding objects compare.
    auto decodedURL = NSDictionaryValue(*decoded->dictionary(), "url").object<NSURL>();
    ASSERT_TRUE(decodedURL);
    EXPECT_EQ(decodedURL->absoluteString(), url->absoluteString());
}

TEST(KeyedArchiver, OnlyAllowedClassesComeBack) {
    auto url = std::make_shared<NSURL>(*NSURL::URLWithString("https://example.com/"));
    // The root is written without any restriction; the allowed set applies only when reading, so a
    // refusal comes from the unarchiver.
    struct Case {
        const char* name;
        NSAny root;
        std::set<std::string> allowed;
        bool accepted;
    } cases[] = {
        {"share metadata", NSAny(NSDictionary{{"u", NSAny(url)}, {"t", NSAny("x")}, {"n", NSAny(1)}}),
         kShareMetadataClasses, true},
        {"share metadata with data", NSAny(NSDictionary{{"d", NSAny(NSData::fromString("x"))}}),
         kShareMetadataClasses, false},
        {"nested array", NSAny(NSDictionary{{"a", NSAny(NSArray{NSAny("x")})}}), kShareMetadataClasses,
         false},
        {"root of another class", NSAny(NSArray{}), {NSDictionaryClassName}, false},
        {"empty dictionary only", NSAny(NSDictionary{}), {NSDictionaryClassName}, true},
        // Values inside a dictionary are checked like the root: strings need NSString.
        {"strings without NSString",
         NSAny(NSDictionary{{"article-title", NSAny("T")}}),
         {NSDictionaryClassName},
         false},
        {"strings with NSString",
         NSAny(NSDictionary{{"article-title", NSAny("T")}}),
         {NSDictionaryClassName, NSStringClassName},
         true},
        {"null without NSNull", NSAny(NSDictionary{{"k", NSAny()}}), kShareMetadataClasses, false},
    };
    for (auto& c : cases) {
        auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(c.allowed, archive(c.root));
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
        if (decoded) {
            EXPECT_EQ(*decoded, c.root) << c.name;
        } else {
            EXPECT_EQ(decoded.error().domain(), NSCocoaErrorDomain) << c.name;
            // A class that is not allowed gives the same code as a damaged archive, so callers
            // cannot tell the two apart by code.
            EXPECT_EQ(decoded.error().code(), NSCoderReadCorruptError) << c.name;
        }
    }
}

TEST(KeyedArchiver, DamagedOrHostileArchivesFailCleanly) {
    // 5000 arrays opened inside each other and never closed. Reading this must return an error
    // instead of using up the stack through recursion.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += R"({"$class":"NSArray","items":[)";
    // The first three have no envelope at all, the next four have a wrong or incomplete one, and
    // those after them have a sound envelope around a bad value: an unknown class, a field of the
    // wrong type or text that does not parse. The nested text comes last.
    const char* texts[] = {
        "",
        "not json",
        R"([1,2])",
        R"({"$archiver":"SomethingElse","$version":1,"$root":{"$class":"NSNull"}})",
        R"({"$archiver":"NSKeyedArchiver","$version":2,"$root":{"$class":"NSNull"}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":"bare string"})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSWindow"}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSString","string":7}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSData","base64":"!!!"}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSURL","string":"not a url"}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSDictionary","entries":[]}})",
        R"({"$archiver":"NSKeyedArchiver","$version":1,"$root":{"$class":"NSNumber","value":"3"}})",
        deep.c_str(),
    };
    // With all eight archived classes allowed, only NSWindow can be refused for its class; the
    // other texts have to fail for their form.
    auto everything =
        std::set<std::string>{NSDictionaryClassName, NSArrayClassName, NSStringClassName, NSNumberClassName,
                              NSDataClassName,       NSDateClassName,  NSURLClassName,    NSNullClassName};
    for (auto* text : texts) {
        auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(everything, NSData::fromString(text));
        // The nested text is 5000 times 29, or 145,000 characters long, so the message shows only
        // the first 80.
        ASSERT_FALSE(decoded) << std::string(text).substr(0, 80);
        EXPECT_EQ(decoded.error().code(), NSCoderReadCorruptError);
        EXPECT_FALSE(NSDictionaryValue(decoded.error().userInfo(), NSDebugDescriptionErrorKey).isNil());
    }
}

TEST(KeyedArchiver, ValuesWithoutAnArchivedClassAreRefused) {
    // A plain NSObject has no archived form, and being nested in a dictionary does not hide it.
    // The refusal comes when writing, with a different code from the reading errors.
    auto refused = NSKeyedArchiver::archivedDataWithRootObject(
        NSAny(NSDictionary{{"o", NSAny(std::make_shared<NSObject>())}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), NSPropertyListWriteInvalidError);
    // NaN is a number by class, but JSON has no way to write it, so the value matters as well as
    // the class.
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(NSAny(std::nan(""))));
}

} // namespace
