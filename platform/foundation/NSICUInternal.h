#pragma once
// Internal to the foundation library's .cpp files: ICU objects for our value types.
// Includes ICU; never include this from a public header.
#include "foundation/NSDate.h"
#include "foundation/NSLocale.h"
#include "foundation/NSTimeZone.h"
#include <memory>
#include <string>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace NSICU {
// A fresh ICU zone for the value (a fixed "GMT+hhmm[ss]" zone or a named one).
std::unique_ptr<icu::TimeZone> createTimeZone(const NSTimeZone& zone);
inline icu::Locale locale(const NSLocale& locale) {
    return icu::Locale(locale.localeIdentifier().c_str());
}
inline UDate udate(NSDate date) {
    return date.timeIntervalSince1970() * 1000.0;
}
inline NSDate date(UDate udate) {
    return NSDate::fromUnixTime(udate / 1000.0);
}
inline std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}
inline icu::UnicodeString ustring(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
} // namespace NSICU
