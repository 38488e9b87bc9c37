/*
 * Pins the text forms of small Foundation values: base64 for NSData, ISO 8601 for NSDate, the
 * hyphenated form for NSUUID, and the integer reading of doubles held in NSAny. Text is written by
 * a method of the value and read by a static function whose result tests false when the text is
 * refused, so the table loops assert it before they dereference. Tables of fixed text keep a
 * writer and a reader that are wrong in the same way from agreeing with each other. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSUUID.h"

#include <limits>
#include <set>

TEST(NSDataBase64, EncodesAndDecodesStandardVectors) {
    // Lengths 0 to 6 cover each remainder modulo 3: one byte left over ends in "==", two end in
    // "=", none needs no padding.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(NSData::fromString(plain).base64EncodedString(), encoded) << plain;
        auto decoded = NSData::fromBase64(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(decoded->toString(), plain);
    }
}

TEST(NSDataBase64, RoundTripsEveryByteValue) {
    std::vector<uint8_t> bytes;
    // Counts down from 255, so the text starts with "//79". The 256 bytes make 344 characters,
    // long enough for an encoder that wraps at 76 to show itself below.
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<uint8_t>(255 - i));
    NSData data(bytes);
    std::string text = data.base64EncodedString();
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "no line breaks";
    EXPECT_EQ(NSData::fromBase64(text), data);
}

TEST(NSDataBase64, IgnoresWhiteSpaceAndRefusesEverythingElse) {
    EXPECT_EQ(NSData::fromBase64(" Zm9v\r\nYmFy\t")->toString(), "foobar");
    // An incomplete group, a foreign character, data after padding, too much or misplaced padding,
    // two texts joined, and the "-" and "_" of the URL-safe alphabet.
    for (std::string_view bad : {"Zm9", "Zm9v!", "Zg=a", "Z===", "=Zg=", "Zg==Zg==", "Zm-v", "Zm_v"}) {
        EXPECT_FALSE(NSData::fromBase64(bad)) << bad;
    }
}

TEST(NSDateISO8601, WritesUTCWithOrWithoutMilliseconds) {
    // 2024-03-05T14:07:09.250Z
    NSDate date = NSDate::fromUnixTime(1709647629.25);
    EXPECT_EQ(date.iso8601String(), "2024-03-05T14:07:09Z");
    EXPECT_EQ(date.iso8601String(true), "2024-03-05T14:07:09.250Z");
    // The constructor counts from 2001, fromUnixTime from 1970.
    EXPECT_EQ(NSDate(0).iso8601String(), "2001-01-01T00:00:00Z");
    // Before 1970 and a fraction just under the next second: always rounded down.
    EXPECT_EQ(NSDate::fromUnixTime(-1).iso8601String(), "1969-12-31T23:59:59Z");
    // Half a second before 1970 is second -1 plus 500 ms; cutting toward zero would give second 0
    // instead.
    EXPECT_EQ(NSDate::fromUnixTime(-0.5).iso8601String(true), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(NSDate::fromUnixTime(59.9999).iso8601String(), "1970-01-01T00:00:59Z");
    EXPECT_EQ(NSDate::fromUnixTime(951782400).iso8601String(), "2000-02-29T00:00:00Z");
}

TEST(NSDateISO8601, ParsesZonesAndFractions) {
    // The offset is taken off the written time: 16:07:09+02:00 and 09:07:09-0500 are both
    // 14:07:09Z.
    const std::pair<std::string_view, double> cases[] = {
        {"2024-03-05T14:07:09Z", 1709647629},
        {"2024-03-05t14:07:09z", 1709647629},
        {"2024-03-05T16:07:09+02:00", 1709647629},
        {"2024-03-05T09:07:09-0500", 1709647629},
        {"2024-03-05T14:07:09.5Z", 1709647629.5},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const auto& [text, unix] : cases) {
        auto date = NSDate::fromISO8601(text);
        ASSERT_TRUE(date) << text;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), unix) << text;
    }
}

TEST(NSDateISO8601, RefusesMalformedText) {
    // Day checks know the month and the year: 2023 has no 29 February, April has no 31st. Hour 24,
    // a missing zone, a point without digits and a one-digit offset hour are refused too.
    for (std::string_view bad :
         {"", "2024-03-05", "2024-03-05T14:07Z", "2024-03-05T14:07:09", "2024-13-05T14:07:09Z",
          "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T14:60:00Z",
          "2024-03-05 14:07:09Z", "2024-03-05T14:07:09Zjunk", "24-03-05T14:07:09Z", "2024-03-05T14:07:09.Z",
          "2024-03-05T14:07:09+2:00"}) {
        EXPECT_FALSE(NSDate::fromISO8601(bad)) << bad;
    }
}

TEST(NSDateISO8601, StrictModeRefusesFractionsButRoundTripsWholeSeconds) {
    // Strict mode objects to the fraction being written at all, even when it is zero.
    EXPECT_FALSE(NSDate::fromISO8601("2024-03-05T14:07:09.000Z", true));
    EXPECT_TRUE(NSDate::fromISO8601("2024-03-05T14:07:09.000Z", false));
    // With .75 rounding would give 1709647630, so the check below tells it from dropping.
    NSDate date = NSDate::fromUnixTime(1709647629.75);
    auto back = NSDate::fromISO8601(date.iso8601String(), true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeIntervalSince1970(), 1709647629.0) << "the fraction is dropped, not rounded";
}

TEST(NSUUIDTest, RandomVersion4InUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        NSUUID uuid;
        std::string text = uuid.UUIDString();
        ASSERT_EQ(text.size(), 36u);
        // Two hyphens and 8 + 4 digits come before index 14, the version digit; index 19 opens the
        // fourth group, whose top bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(NSUUIDTest, ParsesEitherCaseAndRefusesOtherText) {
    auto upper = NSUUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = NSUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(std::hash<NSUUID>{}(*upper), std::hash<NSUUID>{}(*lower));
    // The last text has the right length and four hyphens, but one is in the wrong place, so
    // counting characters is not enough.
    for (std::string_view bad :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
          "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8-C36C-495A93FC-0C247A3E6E5F-"}) {
        EXPECT_FALSE(NSUUID::fromString(bad)) << bad;
    }
    EXPECT_TRUE(NSUUID::nullUUID().isNull());
    EXPECT_EQ(NSUUID::nullUUID().UUIDString(), "00000000-0000-0000-0000-000000000000");
}

// A double no int64_t holds reads as the nearest end of the range (NaN as the fallback) instead
// of the undefined conversion.
TEST(NSAnyNumbers, IntegerValueOfDoublesOutsideTheRange) {
    struct Case {
        double value;
        int64_t expected;
    };
    // 9223372036854775808.0 is 2^63, one more than INT64_MAX, which itself rounds to that double;
    // a plain "greater than" check would let it through. -2^63 does fit. -2.75 is cut toward zero.
    const Case cases[] = {
        {1e68, INT64_MAX},
        {9223372036854775808.0, INT64_MAX},
        {-1e300, INT64_MIN},
        {-9223372036854775808.0, INT64_MIN},
        {std::numeric_limits<double>::infinity(), INT64_MAX},
        {std::numeric_limits<double>::quiet_NaN(), 42},
        {-2.75, -2},
        {9007199254740992.0, 9007199254740992},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSAny(c.value).integerValue(42), c.expected) << c.value;
}
