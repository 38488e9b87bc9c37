/*
 * Shortens a byte count to text by dividing by the style's base until the value drops below it or
 * the units run out.
 */
#include "share/SVSEByteCount.h"
#include <fmt/format.h>
#include <iterator>

std::string SVSEByteCountString(uint64_t bytes, SVSEByteCountStyle style) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    const double base = style == SVSEByteCountStyle::File ? 1000.0 : 1024.0;
    if (bytes == 1)
        return "1 byte";
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // With Memory, 1536 divides once to 1.5, "1.5 KB"; PB is the last unit.
    while (value >= base && unit + 1 < std::size(units)) {
        value /= base;
        ++unit;
    }
    if (unit == 0)
        return fmt::format("{} bytes", bytes);
    // One decimal, without a trailing ".0".
    std::string text = fmt::format("{:.1f}", value);
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    return text + " " + units[unit];
}
