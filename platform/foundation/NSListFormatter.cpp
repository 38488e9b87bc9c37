/*
 * Joins strings into one phrase with ICU's list formatter for a locale, and falls back to English
 * punctuation when ICU reports an error or gives no formatter.
 */
#include "foundation/NSListFormatter.h"
#include <memory>
#include <unicode/listformatter.h>
#include <unicode/locid.h>

std::string NSListFormatter::localizedStringByJoiningStrings(const std::vector<std::string>& strings) {
    return stringByJoiningStrings(strings, NSLocale::currentLocale());
}

std::string NSListFormatter::stringByJoiningStrings(const std::vector<std::string>& strings,
                                                    const NSLocale& locale) {
    if (strings.empty())
        return {};
    // A single item needs no joining words, so it is returned unchanged without loading locale
    // data.
    if (strings.size() == 1)
        return strings.front();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale(locale.localeIdentifier().c_str());
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icuLocale, status));
    std::vector<icu::UnicodeString> items;
    items.reserve(strings.size());
    for (const auto& s : strings)
        items.push_back(icu::UnicodeString::fromUTF8(s));
    icu::UnicodeString joined;
    if (U_SUCCESS(status) && formatter)
        formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    // Checked after formatting because format can fail too, even with a formatter at hand.
    if (U_FAILURE(status) || !formatter) {
        // The English form, when the locale's data cannot be had.
        std::string out;
        // Three items give "A, B, and C": ", " before the second and ", and " before the last. Two
        // items give "A and B".
        for (size_t i = 0; i < strings.size(); ++i) {
            if (i > 0)
                out += i + 1 == strings.size() ? (strings.size() > 2 ? ", and " : " and ") : ", ";
            out += strings[i];
        }
        return out;
    }
    std::string out;
    joined.toUTF8String(out);
    return out;
}
