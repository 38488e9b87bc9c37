#include "foundation/NSDateFormatter.h"

#include "foundation/NSICUInternal.h"
#include "foundation/NSString.h"
#include <cctype>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uversion.h>
#include <unistd.h>
#include <vector>

namespace {

// A fixed pattern of numeric fields in the POSIX locale, the form machine-readable dates take
// ("yyyy-MM-dd'T'HH:mm:ssXXX"), written without ICU: making ICU's formatter reads the locale's
// symbols, number formats and zone names, which costs a short-lived program more than the rest of
// its dates. Fields: y, M and d, H, m and s, S (up to milliseconds), and the ISO 8601 offsets X
// and x; quoted text and punctuation. Any other letter leaves the pattern to ICU, and so do a date
// whose local year is outside 1583-9999 (ICU's calendar is Julian before 1582, and years change
// width) and an offset with seconds.
class NumericPattern {
public:
    static std::optional<NumericPattern> compile(std::string_view pattern) {
        NumericPattern compiled;
        size_t at = 0;
        while (at < pattern.size()) {
            const char c = pattern[at];
            if (c == '\'') {
                // 'text' is literal; '' is one quote, inside quotes or out.
                if (at + 1 < pattern.size() && pattern[at + 1] == '\'') {
                    compiled.literal("'");
                    at += 2;
                    continue;
                }
                std::string text;
                ++at;
                for (;;) {
                    if (at >= pattern.size())
                        return std::nullopt; // an unclosed quote: ICU decides
                    if (pattern[at] == '\'') {
                        if (at + 1 < pattern.size() && pattern[at + 1] == '\'') {
                            text += '\'';
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    text += pattern[at++];
                }
                compiled.literal(text);
                continue;
            }
            if (!std::isalpha(static_cast<unsigned char>(c))) {
                if (static_cast<unsigned char>(c) >= 0x80 || c < 0x20)
                    return std::nullopt;
                compiled.literal(std::string(1, c));
                ++at;
                continue;
            }
            size_t count = 1;
            while (at + count < pattern.size() && pattern[at + count] == c)
                ++count;
            if (!supported(c, count))
                return std::nullopt;
            compiled._parts.push_back({c, static_cast<int>(count), {}});
            at += count;
        }
        return compiled;
    }

    // nullopt when the date is one left to ICU.
    std::optional<std::string> format(NSDate date, const NSTimeZone& zone) const {
        const double milliseconds = std::floor(NSICU::udate(date));
        if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 1e15)
            return std::nullopt;
        const auto instant = static_cast<int64_t>(milliseconds);
        const int64_t offset = zone.secondsFromGMTForDate(NSICU::date(static_cast<UDate>(instant)));
        if (offset % 60 != 0)
            return std::nullopt;
        const int64_t local = instant + offset * 1000;
        const int64_t day = floorDivide(local, 86'400'000);
        const int64_t inDay = local - day * 86'400'000;
        const auto [year, month, dayOfMonth] = civilFromDays(day);
        if (year < 1583 || year > 9999)
            return std::nullopt;
        std::string out;
        for (const auto& part : _parts) {
            switch (part.letter) {
            case 0:
                out += part.text;
                break;
            case 'y':
                out += part.count == 2 ? padded(year % 100, 2) : padded(year, part.count);
                break;
            case 'M':
                out += padded(month, part.count);
                break;
            case 'd':
                out += padded(dayOfMonth, part.count);
                break;
            case 'H':
                out += padded(inDay / 3'600'000, part.count);
                break;
            case 'm':
                out += padded(inDay / 60'000 % 60, part.count);
                break;
            case 's':
                out += padded(inDay / 1000 % 60, part.count);
                break;
            case 'S':
                out += padded(inDay % 1000 / (part.count == 1 ? 100 : part.count == 2 ? 10 : 1), part.count);
                break;
            case 'X':
            case 'x':
                out += isoOffset(offset, part.letter == 'X', part.count);
                break;
            }
        }
        return out;
    }

private:
    struct Part {
        char letter; // 0: literal text
        int count;
        std::string text;
    };
    std::vector<Part> _parts;

    void literal(std::string text) {
        if (!_parts.empty() && _parts.back().letter == 0)
            _parts.back().text += text;
        else
            _parts.push_back({0, 0, std::move(text)});
    }

    static bool supported(char letter, size_t count) {
        switch (letter) {
        case 'y':
            return count <= 4;
        case 'M':
        case 'd':
        case 'H':
        case 'm':
        case 's':
            return count <= 2;
        case 'S':
            return count <= 3;
        case 'X':
        case 'x':
            return count <= 5;
        default:
            return false;
        }
    }

    static int64_t floorDivide(int64_t value, int64_t by) {
        const int64_t quotient = value / by;
        return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
    }

    // The proleptic Gregorian date of a day counted from 1970-01-01.
    static std::tuple<int64_t, int64_t, int64_t> civilFromDays(int64_t days) {
        days += 719'468;
        const int64_t era = floorDivide(days, 146'097);
        const int64_t dayOfEra = days - era * 146'097;
        const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
        const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
        const int64_t dayOfMonth = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
        const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
        return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, dayOfMonth};
    }

    static std::string padded(int64_t value, int width) { return fmt::format("{:0{}}", value, width); }

    // X: "Z" at zero; x: "+00". 1: +hh, or +hhmm when the minutes are not zero; 2 and 4: +hhmm;
    // 3 and 5: +hh:mm (seconds, which 4 and 5 would add, are left to ICU).
    static std::string isoOffset(int64_t seconds, bool zeroAsZ, int count) {
        if (seconds == 0 && zeroAsZ)
            return "Z";
        const char sign = seconds < 0 ? '-' : '+';
        const int64_t minutes = std::abs(seconds) / 60;
        const int64_t hours = minutes / 60;
        const int64_t rest = minutes % 60;
        if (count == 1)
            return rest == 0 ? fmt::format("{}{:02}", sign, hours)
                             : fmt::format("{}{:02}{:02}", sign, hours, rest);
        if (count == 2 || count == 4)
            return fmt::format("{}{:02}{:02}", sign, hours, rest);
        return fmt::format("{}{:02}:{:02}", sign, hours, rest);
    }
};

} // namespace

namespace {
// An ICU format lent by the cache below to one user at a time, given back when the user is done.
class LentFormat {
public:
    LentFormat() = default;
    LentFormat(std::string key, std::string zone, bool lenient, std::unique_ptr<icu::SimpleDateFormat> format)
        : _key(std::move(key)), _zone(std::move(zone)), _lenient(lenient), _format(std::move(format)) {}
    LentFormat(LentFormat&&) = default;
    LentFormat& operator=(LentFormat&& other) {
        giveBack();
        _key = std::move(other._key);
        _zone = std::move(other._zone);
        _lenient = other._lenient;
        _format = std::move(other._format);
        return *this;
    }
    ~LentFormat() { giveBack(); }
    icu::SimpleDateFormat* get() const { return _format.get(); }
    icu::SimpleDateFormat* operator->() const { return _format.get(); }
    explicit operator bool() const { return _format != nullptr; }

private:
    void giveBack();
    std::string _key;
    std::string _zone;
    bool _lenient = false;
    std::unique_ptr<icu::SimpleDateFormat> _format;
};
} // namespace

struct NSDateFormatter::Impl {
    bool madeICUFormat = false;
    LentFormat format;                     // none: no styles and no format
    std::optional<NumericPattern> numeric; // a fixed numeric pattern in the POSIX locale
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

// The patterns that templates gave, kept between runs. Opening ICU's pattern generator loads and
// resolves all of a locale's patterns (millions of instructions), which a short-lived program
// would pay on every start for the same one or two templates. The file holds what the generator
// answered, for the ICU that answered:
//   velloe-date-patterns 1 <ICU version>
//   <locale> TAB <template> TAB <pattern>      (one line each)
// A file that is not exactly this (another ICU, a bad line, not UTF-8, too large) is ignored and
// written anew with the next pattern worked out; it is replaced whole, never written in place.
namespace DatePatternFile {
using Patterns = std::map<std::pair<std::string, std::string>, std::string>;
constexpr size_t kLimit = 64;
constexpr off_t kMaxBytes = 16 * 1024;

std::string header() {
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return fmt::format("velloe-date-patterns 1 {}", text);
}

// A field of a line: UTF-8, not empty, without tabs, line breaks or other control characters.
bool validField(std::string_view text) {
    if (text.empty() || text.size() > 256 || !NSIsValidUTF8(text))
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool storable(std::string_view locale, std::string_view dateTemplate, std::string_view pattern) {
    return validField(locale) && validField(dateTemplate) && validField(pattern);
}

// nullopt when the file is missing, unreadable or not as written by this ICU.
std::optional<Patterns> read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxBytes) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    std::string_view rest(text);
    auto nextLine = [&]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // every line, the last too, ends in a line break
        auto line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    if (nextLine() != std::optional<std::string_view>(header()))
        return std::nullopt;
    Patterns patterns;
    while (!rest.empty()) {
        auto line = nextLine();
        if (!line)
            return std::nullopt;
        const auto first = line->find('\t');
        const auto second = first == std::string_view::npos ? first : line->find('\t', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        auto locale = line->substr(0, first);
        auto dateTemplate = line->substr(first + 1, second - first - 1);
        auto pattern = line->substr(second + 1);
        if (!storable(locale, dateTemplate, pattern) || patterns.size() >= kLimit)
            return std::nullopt;
        patterns[{std::string(locale), std::string(dateTemplate)}] = std::string(pattern);
    }
    return patterns;
}

// Best effort: the file is only a cache. Written beside itself and renamed over the old one, so
// that a reader in another process sees either file whole.
void write(const std::string& path, const Patterns& patterns) {
    std::string text = header() + "\n";
    for (const auto& [key, pattern] : patterns)
        text += fmt::format("{}\t{}\t{}\n", key.first, key.second, pattern);
    const std::string temporary = fmt::format("{}.{}.tmp", path, ::getpid());
    auto openTemporary = [&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    };
    int fd = openTemporary();
    if (fd < 0 && errno == ENOENT) {
        // The folder is made with the first pattern worked out, not before: a run that needs
        // none leaves no trace.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        fd = openTemporary();
    }
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    const bool whole = ::close(fd) == 0 && done == text.size();
    if (!whole || ::rename(temporary.c_str(), path.c_str()) != 0)
        ::unlink(temporary.c_str());
}
} // namespace DatePatternFile

// Making the first ICU format of a locale loads and resolves the locale's data, a million
// instructions; ICU keeps that data, and every later format of the locale costs about what a copy
// of one costs (a copy takes the symbols and number formats along). So formats are not copied:
// each is made once per locale and pattern (or styles) and lent to one user at a time; a user
// done with its format gives it back, and the next user made alike takes it, with the zone and
// leniency set anew where its own differ. A format is made only while every one alike is lent
// out. The cache holds only what the process asks for: a few locales and patterns.
class FormatCache {
public:
    static FormatCache& shared() {
        static auto* cache = new FormatCache(); // never destroyed: formatters run until exit
        return *cache;
    }

    // The format for `key` in the zone and leniency asked for; none when ICU cannot make it.
    template <typename Make>
    LentFormat take(const std::string& key, const NSTimeZone& zone, bool lenient, const Make& make) {
        Idle idle;
        {
            std::lock_guard lock(_mutex);
            if (auto it = _idle.find(key); it != _idle.end() && !it->second.empty()) {
                auto& formats = it->second;
                // One in the same zone and leniency if there is one, else the one given back last.
                auto same = std::find_if(formats.rbegin(), formats.rend(), [&](const Idle& format) {
                    return format.lenient == lenient && format.zone == zone.name();
                });
                auto chosen = same != formats.rend() ? std::prev(same.base()) : std::prev(formats.end());
                idle = std::move(*chosen);
                formats.erase(chosen);
            }
        }
        const bool made = !idle.format;
        if (made && !(idle.format = make()))
            return {};
        if (made || idle.zone != zone.name())
            idle.format->adoptTimeZone(NSICU::createTimeZone(zone).release());
        if (made || idle.lenient != lenient)
            idle.format->setLenient(lenient);
        return LentFormat(key, zone.name(), lenient, std::move(idle.format));
    }

    void giveBack(std::string key, std::string zone, bool lenient,
                  std::unique_ptr<icu::SimpleDateFormat> format) {
        std::lock_guard lock(_mutex);
        if (_idle.size() >= kLimit && !_idle.contains(key))
            _idle.clear();
        auto& formats = _idle[std::move(key)];
        if (formats.size() < kIdlePerKey)
            formats.push_back({std::move(format), std::move(zone), lenient});
    }

    std::string bestPattern(const NSLocale& locale, std::string_view dateTemplate) {
        std::lock_guard lock(_mutex);
        auto key = std::make_pair(locale.localeIdentifier(), std::string(dateTemplate));
        if (auto it = _patterns.find(key); it != _patterns.end())
            return it->second;
        if (_patterns.size() >= kLimit)
            _patterns.clear();
        if (!_file.path.empty()) {
            if (!_file.loaded) {
                _file.patterns = DatePatternFile::read(_file.path).value_or(DatePatternFile::Patterns{});
                _file.loaded = true;
            }
            if (auto it = _file.patterns.find(key); it != _file.patterns.end())
                return _patterns.emplace(std::move(key), it->second).first->second;
        }
        auto& generator = _generators[locale.localeIdentifier()];
        UErrorCode status = U_ZERO_ERROR;
        if (!generator)
            generator.reset(icu::DateTimePatternGenerator::createInstance(NSICU::locale(locale), status));
        std::string result(dateTemplate);
        bool generated = false;
        if (U_SUCCESS(status) && generator) {
            auto pattern = generator->getBestPattern(NSICU::ustring(dateTemplate), status);
            if (U_SUCCESS(status)) {
                result = NSICU::utf8(plainSpaces(pattern));
                generated = true;
            }
        }
        if (generated && !_file.path.empty() && DatePatternFile::storable(key.first, key.second, result)) {
            if (_file.patterns.size() >= DatePatternFile::kLimit)
                _file.patterns.clear();
            _file.patterns[key] = result;
            DatePatternFile::write(_file.path, _file.patterns);
        }
        return _patterns.emplace(std::move(key), std::move(result)).first->second;
    }

    // Templates are looked up again, in the new file first.
    void setPatternFile(std::string path) {
        std::lock_guard lock(_mutex);
        _patterns.clear();
        _file = {};
        _file.path = std::move(path);
    }

private:
    static constexpr size_t kLimit = 256;
    std::mutex _mutex;
    std::map<std::pair<std::string, std::string>, std::string> _patterns;
    std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> _generators;
    // Formats given back, by locale and pattern or styles, with the zone and leniency set on each.
    struct Idle {
        std::unique_ptr<icu::SimpleDateFormat> format;
        std::string zone;
        bool lenient = false;
    };
    static constexpr size_t kIdlePerKey = 4;
    std::map<std::string, std::vector<Idle>> _idle;
    struct {
        std::string path; // empty: no file
        bool loaded = false;
        DatePatternFile::Patterns patterns;
    } _file;
};
void LentFormat::giveBack() {
    if (_format)
        FormatCache::shared().giveBack(std::move(_key), std::move(_zone), _lenient, std::move(_format));
}
} // namespace

void NSDateFormatter::setTemplatePatternFile(std::string path) {
    FormatCache::shared().setPatternFile(std::move(path));
}

NSDateFormatter::NSDateFormatter()
    : _locale(NSLocale::currentLocale()), _timeZone(NSTimeZone::defaultTimeZone()) {
}
NSDateFormatter::~NSDateFormatter() {
    invalidate();
}

void NSDateFormatter::invalidate() {
    std::lock_guard lock(_mutex);
    _impl.reset(); // gives its format back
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

NSDateFormatter::Impl& NSDateFormatter::impl(bool withICUFormat) const {
    // Called with _mutex held.
    if (!_impl) {
        _impl = std::make_unique<Impl>();
        if (!_fixedFormat.empty() && _locale.localeIdentifier() == NSLocale::POSIXLocale().localeIdentifier())
            _impl->numeric = NumericPattern::compile(_fixedFormat);
    }
    if (!withICUFormat || _impl->madeICUFormat)
        return *_impl;
    _impl->madeICUFormat = true;
    std::string key;
    if (!_fixedFormat.empty())
        key = fmt::format("F{}\x1f{}", _locale.localeIdentifier(), _fixedFormat);
    else if (_dateStyle != NSDateFormatterStyle::NoStyle || _timeStyle != NSDateFormatterStyle::NoStyle)
        key = fmt::format("S{}\x1f{}\x1f{}", _locale.localeIdentifier(), static_cast<int>(_dateStyle),
                          static_cast<int>(_timeStyle));
    else
        return *_impl;
    if (!_fixedFormat.empty()) {
        _impl->format = FormatCache::shared().take(key, _timeZone, _lenient, [&] {
            UErrorCode status = U_ZERO_ERROR;
            auto made = std::make_unique<icu::SimpleDateFormat>(NSICU::ustring(_fixedFormat),
                                                                NSICU::locale(_locale), status);
            return U_SUCCESS(status) ? std::move(made) : nullptr;
        });
    } else {
        _impl->format = FormatCache::shared().take(
            key, _timeZone, _lenient, [&]() -> std::unique_ptr<icu::SimpleDateFormat> {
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
    if (const auto& numeric = impl(false).numeric) {
        if (auto text = numeric->format(date, _timeZone))
            return std::move(*text);
    }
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
constexpr const char* kISO8601Whole = "yyyy-MM-dd'T'HH:mm:ssXXXXX";
constexpr const char* kISO8601Fractional = "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX";

LentFormat iso8601Format(const NSTimeZone& zone, bool fractional) {
    const char* pattern = fractional ? kISO8601Fractional : kISO8601Whole;
    return FormatCache::shared().take(fmt::format("Fen_US_POSIX\x1f{}", pattern), zone, false, [&] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                            icu::Locale("en_US_POSIX"), status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    });
}

} // namespace

std::string NSISO8601DateFormatter::stringFromDate(NSDate date) const {
    static const NumericPattern whole = *NumericPattern::compile(kISO8601Whole);
    static const NumericPattern fractional = *NumericPattern::compile(kISO8601Fractional);
    if (auto text = (_fractional ? fractional : whole).format(date, _timeZone))
        return std::move(*text);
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
