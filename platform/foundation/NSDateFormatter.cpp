#include "foundation/NSDateFormatter.h"

#include "foundation/NSICUInternal.h"
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

struct NSDateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format; // nullptr: no styles and no format
};

namespace {
icu::DateFormat::EStyle icuStyle(NSDateFormatterStyle style) {
    switch (style) {
    case NSDateFormatterStyle::NoStyle:
        return icu::DateFormat::kNone;
    case NSDateFormatterStyle::ShortStyle:
        return icu::DateFormat::kShort;
    case NSDateFormatterStyle::MediumStyle:
        return icu::DateFormat::kMedium;
    case NSDateFormatterStyle::LongStyle:
        return icu::DateFormat::kLong;
    case NSDateFormatterStyle::FullStyle:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// ICU 72 and later put U+202F NARROW NO-BREAK SPACE before day periods; we use plain spaces.
icu::UnicodeString plainSpaces(icu::UnicodeString pattern) {
    pattern.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)),
                           icu::UnicodeString(static_cast<UChar>(0x20)));
    return pattern;
}

// Making an ICU formatter loads and resolves the locale's patterns: far dearer than copying one
// already made. Formatters are made once per locale and pattern (or styles) and cloned for each
// use; the zone and leniency are set on the clone. The cache holds only what the process asks
// for: a few locales and patterns.
class FormatCache {
public:
    static FormatCache& shared() {
        static auto* cache = new FormatCache(); // never destroyed: formatters run until exit
        return *cache;
    }

    // nullptr when ICU cannot make the format.
    template <typename Make>
    std::unique_ptr<icu::SimpleDateFormat> clone(const std::string& key, const Make& make) {
        std::lock_guard lock(_mutex);
        auto it = _formats.find(key);
        if (it == _formats.end()) {
            if (_formats.size() >= kLimit)
                _formats.clear();
            it = _formats.emplace(key, make()).first;
        }
        return it->second ? std::unique_ptr<icu::SimpleDateFormat>(it->second->clone()) : nullptr;
    }

    std::string bestPattern(const NSLocale& locale, std::string_view dateTemplate) {
        std::lock_guard lock(_mutex);
        auto key = std::make_pair(locale.localeIdentifier(), std::string(dateTemplate));
        if (auto it = _patterns.find(key); it != _patterns.end())
            return it->second;
        if (_patterns.size() >= kLimit)
            _patterns.clear();
        auto& generator = _generators[locale.localeIdentifier()];
        UErrorCode status = U_ZERO_ERROR;
        if (!generator)
            generator.reset(icu::DateTimePatternGenerator::createInstance(NSICU::locale(locale), status));
        std::string result(dateTemplate);
        if (U_SUCCESS(status) && generator) {
            auto pattern = generator->getBestPattern(NSICU::ustring(dateTemplate), status);
            if (U_SUCCESS(status))
                result = NSICU::utf8(plainSpaces(pattern));
        }
        return _patterns.emplace(std::move(key), std::move(result)).first->second;
    }

private:
    static constexpr size_t kLimit = 256;
    std::mutex _mutex;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> _formats;
    std::map<std::pair<std::string, std::string>, std::string> _patterns;
    std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> _generators;
};
} // namespace

NSDateFormatter::NSDateFormatter()
    : _locale(NSLocale::currentLocale()), _timeZone(NSTimeZone::defaultTimeZone()) {
}
NSDateFormatter::~NSDateFormatter() = default;

void NSDateFormatter::invalidate() {
    std::lock_guard lock(_mutex);
    _impl.reset();
}

void NSDateFormatter::setDateStyle(NSDateFormatterStyle style) {
    _dateStyle = style;
    _fixedFormat.clear();
    invalidate();
}

void NSDateFormatter::setTimeStyle(NSDateFormatterStyle style) {
    _timeStyle = style;
    _fixedFormat.clear();
    invalidate();
}

void NSDateFormatter::setLocale(NSLocale locale) {
    _locale = std::move(locale);
    invalidate();
}

void NSDateFormatter::setTimeZone(NSTimeZone zone) {
    _timeZone = std::move(zone);
    invalidate();
}

void NSDateFormatter::setDateFormat(std::string format) {
    _fixedFormat = std::move(format);
    invalidate();
}

void NSDateFormatter::setLenient(bool lenient) {
    _lenient = lenient;
    invalidate();
}

std::string NSDateFormatter::dateFormatFromTemplate(std::string_view dateTemplate, const NSLocale& locale) {
    return FormatCache::shared().bestPattern(locale, dateTemplate);
}

void NSDateFormatter::setLocalizedDateFormatFromTemplate(std::string_view dateTemplate) {
    setDateFormat(dateFormatFromTemplate(dateTemplate, _locale));
}

NSDateFormatter::Impl& NSDateFormatter::impl() const {
    // Called with _mutex held.
    if (_impl)
        return *_impl;
    _impl = std::make_unique<Impl>();
    std::unique_ptr<icu::SimpleDateFormat> format;
    if (!_fixedFormat.empty()) {
        format = FormatCache::shared().clone(
            fmt::format("F{}\x1f{}", _locale.localeIdentifier(), _fixedFormat), [&] {
                UErrorCode status = U_ZERO_ERROR;
                auto made = std::make_unique<icu::SimpleDateFormat>(NSICU::ustring(_fixedFormat),
                                                                    NSICU::locale(_locale), status);
                return U_SUCCESS(status) ? std::move(made) : nullptr;
            });
    } else if (_dateStyle != NSDateFormatterStyle::NoStyle || _timeStyle != NSDateFormatterStyle::NoStyle) {
        format = FormatCache::shared().clone(
            fmt::format("S{}\x1f{}\x1f{}", _locale.localeIdentifier(), static_cast<int>(_dateStyle),
                        static_cast<int>(_timeStyle)),
            [&]() -> std::unique_ptr<icu::SimpleDateFormat> {
                std::unique_ptr<icu::DateFormat> styled(icu::DateFormat::createDateTimeInstance(
                    icuStyle(_dateStyle), icuStyle(_timeStyle), NSICU::locale(_locale)));
                auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get());
                if (!simple)
                    return nullptr;
                styled.release();
                std::unique_ptr<icu::SimpleDateFormat> made(simple);
                icu::UnicodeString pattern;
                made->toPattern(pattern);
                made->applyPattern(plainSpaces(pattern));
                return made;
            });
    }
    if (format) {
        format->adoptTimeZone(NSICU::createTimeZone(_timeZone).release());
        format->setLenient(_lenient);
    }
    _impl->format = std::move(format);
    return *_impl;
}

std::string NSDateFormatter::dateFormat() const {
    if (!_fixedFormat.empty())
        return _fixedFormat;
    std::lock_guard lock(_mutex);
    auto& state = impl();
    if (!state.format)
        return {};
    icu::UnicodeString pattern;
    state.format->toPattern(pattern);
    return NSICU::utf8(pattern);
}

std::string NSDateFormatter::stringFromDate(NSDate date) const {
    std::lock_guard lock(_mutex);
    auto& state = impl();
    if (!state.format)
        return {};
    icu::UnicodeString text;
    state.format->format(NSICU::udate(date), text);
    return NSICU::utf8(plainSpaces(text));
}

std::optional<NSDate> NSDateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(_mutex);
    auto& state = impl();
    if (!state.format)
        return std::nullopt;
    auto input = NSICU::ustring(text);
    icu::ParsePosition position(0);
    UDate result = state.format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() == 0)
        return std::nullopt;
    if (!_lenient && position.getIndex() != input.length())
        return std::nullopt;
    return NSICU::date(result);
}

std::string NSDateFormatter::localizedStringFromDate(NSDate date, NSDateFormatterStyle dateStyle,
                                                     NSDateFormatterStyle timeStyle) {
    NSDateFormatter formatter;
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    return formatter.stringFromDate(date);
}

namespace {

// The ISO 8601 form through ICU's Gregorian calendar (Julian before its 1582 change, as every
// other date of the system shows), with the zone's offset to the second when it has seconds.
std::unique_ptr<icu::SimpleDateFormat> iso8601Format(const NSTimeZone& zone, bool fractional) {
    const char* pattern = fractional ? "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX" : "yyyy-MM-dd'T'HH:mm:ssXXXXX";
    auto format = FormatCache::shared().clone(fmt::format("Fen_US_POSIX\x1f{}", pattern), [&] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                            icu::Locale("en_US_POSIX"), status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    });
    if (!format)
        return nullptr;
    format->adoptTimeZone(NSICU::createTimeZone(zone).release());
    format->setLenient(false);
    return format;
}

} // namespace

std::string NSISO8601DateFormatter::stringFromDate(NSDate date) const {
    auto format = iso8601Format(_timeZone, _fractional);
    if (!format)
        return date.iso8601String(_fractional);
    icu::UnicodeString text;
    // ICU counts whole milliseconds: what is below them is cut, as the fraction shows.
    format->format(std::floor(NSICU::udate(date)), text);
    return NSICU::utf8(text);
}

std::optional<NSDate> NSISO8601DateFormatter::dateFromString(std::string_view text) const {
    if (auto format = iso8601Format(_timeZone, _fractional)) {
        auto input = NSICU::ustring(text);
        icu::ParsePosition position(0);
        UDate parsed = format->parse(input, position);
        if (position.getErrorIndex() < 0 && position.getIndex() == input.length())
            return NSICU::date(parsed);
    }
    // The platform's formatter refuses a fraction unless told to read one.
    return NSDate::fromISO8601(text, !_fractional);
}
