/*
 * Writes dates as ISO 8601 text in UTC and reads such text back. Writing splits Unix time into
 * whole days and a second of the day, then turns the day number into year, month and day. Reading
 * walks the text once with a cursor, checks the ranges and runs the inverse day formula. Both day
 * formulas count years from March within 400-year eras of 146097 days, so a change to one needs
 * the matching change in the other. Failure shows as an empty string when writing and as nullopt
 * when reading.
 */
#include "foundation/NSDate.h"

#include <cmath>
#include <cstdint>
#include <fmt/format.h>

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, which puts the leap day
    // at the year's end. 1970-01-01 thus becomes year 1969, day 306 from March: 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted first: -1 gives era -1
    // and year 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on an era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// m must be 1 to 12, since it indexes the table; the parser tests the month before calling.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct Cursor {
    std::string_view text;
    size_t pos = 0;
    bool atEnd() const { return pos >= text.size(); }
    // Reads exactly count digits. On failure neither the position nor out changes.
    bool digits(size_t count, int& out) {
        if (pos + count > text.size())
            return false;
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        pos += count;
        out = value;
        return true;
    }
    bool literal(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool literalNoCase(char upper) { return literal(upper) || literal(static_cast<char>(upper - 'A' + 'a')); }
};
} // namespace

std::string NSDate::iso8601String(bool fractional) const {
    double unix = timeIntervalSince1970();
    // Beyond about 285,000 years the microseconds below no longer fit in 64 bits: such a date (only
    // damaged or hostile data holds one) has no text, like a date that is not finite.
    if (!std::isfinite(unix) || std::fabs(unix) > 9.0e12)
        return {};
    // Settle the binary noise at the microsecond, then round down (whole milliseconds or whole
    // seconds) so that the text never lies after the moment.
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    int64_t micros = static_cast<int64_t>(std::llround(unix * 1e6));
    // Plain division would round toward zero before 1970. At -0.5 s the floor gives second -1 and
    // 500 ms, hence 1969-12-31T23:59:59.500Z.
    int64_t seconds = floorDiv(micros, 1000000);
    int64_t millis = floorDiv(micros, 1000) - seconds * 1000;
    int64_t days = floorDiv(seconds, 86400);
    int64_t secondOfDay = seconds - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, secondOfDay / 3600,
                                   (secondOfDay / 60) % 60, secondOfDay % 60);
    if (fractional)
        text += fmt::format(".{:03}", millis);
    return text + "Z";
}

std::optional<NSDate> NSDate::fromISO8601(std::string_view text, bool wholeSecondsOnly) {
    Cursor c{text};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') ||
        !c.digits(2, day)) {
        return std::nullopt;
    }
    if (!c.literalNoCase('T'))
        return std::nullopt;
    if (!c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute) || !c.literal(':') ||
        !c.digits(2, second)) {
        return std::nullopt;
    }
    double fraction = 0;
    if (c.literal('.') || c.literal(',')) {
        // Even a zero fraction such as ".0" is refused here.
        if (wholeSecondsOnly)
            return std::nullopt;
        size_t start = c.pos;
        double scale = 0.1;
        while (!c.atEnd() && text[c.pos] >= '0' && text[c.pos] <= '9') {
            fraction += (text[c.pos] - '0') * scale;
            scale /= 10;
            ++c.pos;
        }
        if (c.pos == start)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (c.literalNoCase('Z')) {
        offsetSeconds = 0;
    } else if (!c.atEnd() && (text[c.pos] == '+' || text[c.pos] == '-')) {
        int sign = text[c.pos] == '-' ? -1 : 1;
        ++c.pos;
        int oh = 0, om = 0;
        if (!c.digits(2, oh))
            return std::nullopt;
        // The colon is optional, so the result is ignored: +05:30 and +0530 both pass.
        c.literal(':');
        if (!c.digits(2, om))
            return std::nullopt;
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt; // a zone is required
    }
    if (!c.atEnd())
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Subtracting the offset gives UTC: 1970-01-01T02:00:00+02:00 becomes 7200 - 7200 = 0. The
    // fraction counts forward before 1970 too, matching the floor used when writing.
    double unix =
        static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds) + fraction;
    return NSDate::fromUnixTime(unix);
}
