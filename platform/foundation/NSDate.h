#pragma once
// A point in time as a value: seconds since the reference date 2001-01-01T00:00:00Z.
#include <optional>
#include <string>
#include <string_view>

using NSTimeInterval = double;

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr NSTimeInterval NSTimeIntervalSince1970 = 978307200.0;

struct NSDate {
    NSTimeInterval timeIntervalSinceReferenceDate = 0;

    constexpr NSDate() = default;
    constexpr explicit NSDate(NSTimeInterval sinceReferenceDate)
        : timeIntervalSinceReferenceDate(sinceReferenceDate) {}

    // Now, as the process clock tells it (the manual clock in tests).
    static NSDate now();
    static constexpr NSDate fromUnixTime(NSTimeInterval seconds) {
        return NSDate(seconds - NSTimeIntervalSince1970);
    }
    static constexpr NSDate distantPast() { return NSDate(-63114076800.0); }
    static constexpr NSDate distantFuture() { return NSDate(63113904000.0); }

    constexpr NSTimeInterval timeIntervalSince1970() const {
        return timeIntervalSinceReferenceDate + NSTimeIntervalSince1970;
    }
    constexpr NSTimeInterval timeIntervalSinceDate(NSDate other) const {
        return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
    }
    NSTimeInterval timeIntervalSinceNow() const { return timeIntervalSinceDate(now()); }
    constexpr NSDate dateByAddingTimeInterval(NSTimeInterval seconds) const {
        return NSDate(timeIntervalSinceReferenceDate + seconds);
    }

    // ISO 8601 in UTC: "2024-03-05T14:07:09Z", with fractional seconds when `fractional`.
    std::string iso8601String(bool fractional = false) const;
    // Accepts "YYYY-MM-DDTHH:MM:SS(.fff)(Z|±HH:MM|±HHMM)". With `wholeSecondsOnly`, a fraction
    // is refused (strict form of stored records).
    static std::optional<NSDate> fromISO8601(std::string_view text, bool wholeSecondsOnly = false);

    constexpr auto operator<=>(const NSDate&) const = default;
};
