/*
 * Turns a printf-style format and a list of typed arguments into UTF-8 text. A scan copies plain
 * bytes through, parses each directive after a percent sign into a small record, then renders that
 * record with the arguments it names. Text results go through one padding step that counts code
 * points, while numbers are handed to snprintf with a rebuilt directive and then, if a locale was
 * given, get its separators. A running argument index is shared by all directives of one format,
 * so they must be rendered in the order in which they stand.
 */
#include "foundation/NSStringFormat.h"

#include "foundation/NSString.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>

namespace {
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
// Counts the bytes that start a code point, so "né" is 2 although it takes 3 bytes. Malformed
// UTF-8 gives some count too and does not fail.
size_t codePointCount(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        count += !isContinuation(c);
    return count;
}
// The first `count` code points.
std::string_view prefixCodePoints(std::string_view text, size_t count) {
    // The cut falls at the lead byte of the first code point that is not wanted, so the last one
    // kept has all its bytes: "éa" with count 1 returns the first 2 bytes. The result is a view
    // into the caller's text and must not outlive it.
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isContinuation(text[i])) {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string hexBytes(const NSData& data, size_t limit) {
    std::string out;
    for (size_t i = 0; i < data.length() && i < limit; ++i)
        out += fmt::format("{:02x}", data.bytes[i]);
    return out;
}

// One directive as written. A width or precision given as * is only marked here by parse; render
// fetches its value from the arguments and stores it in the same width and precision fields.
struct Directive {
    std::optional<size_t> position; // 0-based positional argument
    std::string flags;
    std::optional<int> width;
    bool widthFromArgument = false;
    std::optional<size_t> widthPosition;
    std::optional<int> precision;
    bool precisionFromArgument = false;
    std::optional<size_t> precisionPosition;
    std::string length;
    char conversion = 0;
};

// Borrows the format, arguments and locale, which must outlive it. An instance is good for one
// run, because the argument index is not reset.
class Formatter {
public:
    Formatter(std::string_view format, std::span<const NSFormatArgument> arguments, const NSLocale* locale)
        : _format(format), _arguments(arguments), _locale(locale) {
        if (_locale) {
            _decimal = _locale->decimalSeparator();
            _grouping = _locale->groupingSeparator();
        }
    }

    std::string run() {
        std::string out;
        out.reserve(_format.size() + 16);
        size_t i = 0;
        while (i < _format.size()) {
            char c = _format[i];
            if (c != '%') {
                out += c;
                ++i;
                continue;
            }
            size_t start = i;
            Directive d;
            if (!parse(i, d)) {
                // Not a directive we understand: write it as it stands.
                out.append(_format.substr(start, i - start));
                // Parsing takes nothing from the arguments, so the next directive still gets the
                // one this would have used: "%y %d" with 7 gives "%y 7".
                continue;
            }
            out += render(d, _format.substr(start, i - start));
        }
        return out;
    }

private:
    // Parses the directive at `i` (which points at '%'); on return `i` is past it.
    bool parse(size_t& i, Directive& d) {
        ++i; // '%'
        auto readNumber = [&](size_t& at) -> std::optional<size_t> {
            size_t begin = at;
            size_t value = 0;
            while (at < _format.size() && _format[at] >= '0' && _format[at] <= '9') {
                value = value * 10 + static_cast<size_t>(_format[at] - '0');
                // The cap keeps long digit runs from overflowing and lets the result fit an int.
                // The loop still consumes the remaining digits, so they are not mistaken for the
                // conversion.
                if (value > 1000000)
                    value = 1000000;
                ++at;
            }
            if (at == begin)
                return std::nullopt;
            return value;
        };
        // Positional "%2$".
        {
            // Reads ahead on a copy of the index, since the digits may turn out to be flags and a
            // width. In "%05d" the number 5 is not followed by $, so i stays put and "05" is read
            // again below as the flag 0 and width 5.
            size_t at = i;
            if (auto n = readNumber(at); n && at < _format.size() && _format[at] == '$' && *n > 0) {
                d.position = *n - 1;
                i = at + 1;
            }
        }
        while (i < _format.size() && std::string_view("-+ #0'").find(_format[i]) != std::string_view::npos) {
            d.flags += _format[i++];
        }
        if (i < _format.size() && _format[i] == '*') {
            ++i;
            d.widthFromArgument = true;
            size_t at = i;
            if (auto n = readNumber(at); n && at < _format.size() && _format[at] == '$' && *n > 0) {
                d.widthPosition = *n - 1;
                i = at + 1;
            }
        } else if (auto n = readNumber(i)) {
            d.width = static_cast<int>(*n);
        }
        if (i < _format.size() && _format[i] == '.') {
            ++i;
            if (i < _format.size() && _format[i] == '*') {
                ++i;
                d.precisionFromArgument = true;
                size_t at = i;
                if (auto n = readNumber(at); n && at < _format.size() && _format[at] == '$' && *n > 0) {
                    d.precisionPosition = *n - 1;
                    i = at + 1;
                }
            } else {
                // A point without digits means precision 0, as in C.
                d.precision = static_cast<int>(readNumber(i).value_or(0));
            }
        }
        // The two-letter modifiers must be tried first: otherwise "%hhd" would match h and leave
        // the second h as the conversion, which is rejected.
        for (std::string_view length : {"hh", "ll", "h", "l", "q", "L", "z", "t", "j"}) {
            if (_format.substr(i).starts_with(length)) {
                d.length = length;
                i += length.size();
                break;
            }
        }
        if (i >= _format.size())
            return false;
        // The character is consumed even when it is unknown, so that run copies it out with the
        // rest of the directive.
        d.conversion = _format[i++];
        return std::string_view("%@dDiuUxXoOfFeEgGaAcCsSp").find(d.conversion) != std::string_view::npos;
    }

    const NSFormatArgument& argument(std::optional<size_t> position) {
        static const NSFormatArgument nil;
        // A positional directive also moves the running index: after "%2$@" a plain "%@" reads the
        // third argument. An index past the end yields the shared nil, so the returned reference
        // is valid in either case.
        size_t index = position ? *position : _next++;
        if (position)
            _next = *position + 1;
        return index < _arguments.size() ? _arguments[index] : nil;
    }

    std::string render(Directive& d, std::string_view original) {
        if (d.conversion == '%')
            return "%";
        // Arguments are taken in C's order: width, precision, then the value. "%*.*f" with 8, 2
        // and 3.14159 gives "3.14" after four spaces. Fetching the value earlier would shift all
        // three.
        if (d.widthFromArgument) {
            int64_t w = argument(d.widthPosition).value().integerValue();
            if (w < 0) {
                // A negative width from an argument means left alignment: -6 acts like "%-6".
                d.flags += '-';
                w = -w;
            }
            d.width = static_cast<int>(std::min<int64_t>(w, 1000000));
        }
        if (d.precisionFromArgument) {
            int64_t p = argument(d.precisionPosition).value().integerValue();
            // A negative precision counts as none given, so the field stays empty.
            if (p >= 0)
                d.precision = static_cast<int>(std::min<int64_t>(p, 1000000));
        }
        const NSFormatArgument& arg = argument(d.position);
        const NSAny& value = arg.value();
        switch (d.conversion) {
        case '@': {
            std::string text;
            // A null object pointer also arrives here, because its constructor replaces the raw
            // pointer with a description only when there is an object.
            if (arg.isPointer()) {
                text = arg.pointer() ? fmt::format("{}", arg.pointer()) : "(null)";
            } else {
                text = NSFormatObjectDescription(value);
            }
            return pad(d, text);
        }
        case 's':
        case 'S': {
            std::string text;
            if (auto s = value.get<std::string>()) {
                text = *s;
            } else if (value.isNil()) {
                text = "(null)";
            } else {
                text = NSFormatObjectDescription(value);
            }
            return pad(d, text);
        }
        case 'c':
        case 'C': {
            std::string text;
            // A string argument gives its first code point; other values are read as a code point
            // number.
            if (auto s = value.get<std::string>()) {
                text = std::string(prefixCodePoints(*s, 1));
            } else {
                NSAppendUTF8(text, static_cast<char32_t>(value.integerValue()));
            }
            // pad would take a precision as a length limit, and "%.0c" would lose its character.
            d.precision.reset();
            return pad(d, text);
        }
        case 'p': {
            const void* pointer =
                arg.isPointer() ? arg.pointer() : static_cast<const void*>(value.object().get());
            std::string text = fmt::format("0x{:x}", reinterpret_cast<uintptr_t>(pointer));
            // Without this, pad would cut the address short: "%.4p" would keep just 0x and two
            // digits.
            d.precision.reset();
            return pad(d, text);
        }
        case 'd':
        case 'i':
        case 'D':
            // The length modifier plays no part here: signed values are printed as long long,
            // which is what lld expects.
            return number(d, "lld", static_cast<long long>(value.integerValue()));
        case 'u':
        case 'U':
        case 'x':
        case 'X':
        case 'o':
        case 'O': {
            uint64_t bits = static_cast<uint64_t>(value.integerValue());
            // Without a length modifier u, x, X and o keep the low 32 bits. For -1, "%u" gives
            // 4294967295, "%lu" gives 18446744073709551615 and "%hhx" gives ff.
            bool wide = d.conversion == 'U' || d.conversion == 'O' ||
                        (!d.length.empty() && d.length != "h" && d.length != "hh");
            if (d.length == "hh") {
                bits = static_cast<uint8_t>(bits);
            } else if (d.length == "h") {
                bits = static_cast<uint16_t>(bits);
            } else if (!wide) {
                bits = static_cast<uint32_t>(bits);
            }
            char conversion = d.conversion == 'U' ? 'u' : d.conversion == 'O' ? 'o' : d.conversion;
            return number(d, std::string("ll") + conversion, static_cast<unsigned long long>(bits));
        }
        default: {
            // f F e E g G a A
            double x = value.doubleValue();
            // The length modifier is left out on purpose: x is a double, and an L before the
            // conversion would make snprintf read a long double.
            return number(d, std::string(1, d.conversion), x);
        }
        }
        return std::string(original);
    }

    // Rebuilds the directive for snprintf, so "%'+8.2f" becomes "%+8.2f". The type of x must match
    // the conversion text passed in, since snprintf cannot check it.
    template <class T> std::string number(const Directive& d, const std::string& conversion, T x) {
        std::string conversionFormat = "%";
        for (char f : d.flags) {
            if (f != '\'')
                conversionFormat += f; // grouping is applied below in the localised form only
        }
        if (d.width)
            conversionFormat += std::to_string(*d.width);
        if (d.precision)
            conversionFormat += "." + std::to_string(*d.precision);
        conversionFormat += conversion;
        // The first call only measures. The buffer then has one extra byte for the terminating
        // NUL, which the last resize drops again.
        int size = std::snprintf(nullptr, 0, conversionFormat.c_str(), x);
        if (size < 0)
            return {};
        std::string out(static_cast<size_t>(size) + 1, '\0');
        std::snprintf(out.data(), out.size(), conversionFormat.c_str(), x);
        out.resize(static_cast<size_t>(size));
        char c = d.conversion;
        // Hexadecimal and octal forms are missing from this list, so their digits are not grouped.
        bool decimalNumber = c == 'd' || c == 'i' || c == 'D' || c == 'u' || c == 'U' || c == 'f' ||
                             c == 'F' || c == 'g' || c == 'G' || c == 'e' || c == 'E';
        if (_locale && decimalNumber)
            out = localize(out, c);
        return out;
    }

    // Grouping separators in the integer part and the locale's decimal separator.
    std::string localize(const std::string& text, char conversion) {
        size_t begin = text.find_first_of("0123456789");
        // Infinity and NaN have no digits and are returned unchanged.
        if (begin == std::string::npos)
            return text;
        size_t end = begin;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        std::string digits = text.substr(begin, end - begin);
        // %g may switch to an exponent, so the text is checked as well as the conversion. Such a
        // number is not grouped but still gets the locale's decimal separator.
        bool group = conversion != 'e' && conversion != 'E' && !_grouping.empty() &&
                     text.find_first_of("eE") == std::string::npos;
        std::string grouped;
        if (group) {
            for (size_t i = 0; i < digits.size(); ++i) {
                // A separator goes where the digits left are a multiple of three: for 1234567
                // before the 2 (6 left) and the 5 (3 left). The test on i keeps 123456 from
                // starting with one.
                if (i > 0 && (digits.size() - i) % 3 == 0)
                    grouped += _grouping;
                grouped += digits[i];
            }
        } else {
            grouped = digits;
        }
        std::string rest = text.substr(end);
        if (!rest.empty() && rest[0] == '.')
            rest = _decimal + rest.substr(1);
        return text.substr(0, begin) + grouped + rest;
    }

    std::string pad(const Directive& d, std::string text) {
        // Precision cuts first, then width fills, both in code points: "%6.2s" of "abc" gives four
        // spaces and "ab". The fill is spaces even with the 0 flag.
        if (d.precision && codePointCount(text) > static_cast<size_t>(*d.precision)) {
            text = std::string(prefixCodePoints(text, static_cast<size_t>(*d.precision)));
        }
        if (d.width) {
            size_t count = codePointCount(text);
            if (count < static_cast<size_t>(*d.width)) {
                std::string fill(static_cast<size_t>(*d.width) - count, ' ');
                text = d.flags.find('-') != std::string::npos ? text + fill : fill + text;
            }
        }
        return text;
    }

    std::string_view _format;
    std::span<const NSFormatArgument> _arguments;
    const NSLocale* _locale;
    std::string _decimal = ".";
    std::string _grouping;
    size_t _next = 0;
};
} // namespace

// The description is taken now, so later changes to the object do not show. The pointer mark stays
// false so that %@ prints this text, not an address.
NSFormatArgument::NSFormatArgument(const NSObject& object)
    : _value(object.description()), _pointer(&object), _isPointer(false) {
}

NSFormatArgument::NSFormatArgument(const std::u16string& text) : _value(NSUTF8(text)) {
}
NSFormatArgument::NSFormatArgument(std::u16string_view text) : _value(NSUTF8(text)) {
}

std::string NSFormatObjectDescription(const NSAny& value) {
    if (value.isNil())
        return "(null)";
    if (auto b = value.get<bool>())
        return *b ? "1" : "0";
    if (auto i = value.get<int64_t>())
        return fmt::format("{}", *i);
    if (auto d = value.get<double>())
        return fmt::format("{}", *d);
    if (auto s = value.get<std::string>())
        return *s;
    if (auto date = value.get<NSDate>()) {
        std::string iso = date->iso8601String(false); // "2024-03-05T14:07:09Z"
        // Shorter text is returned as it is, because the slices below rely on fixed positions: the
        // date at 0 to 9 and the time at 11 to 18. The appended +0000 is constant and fits the UTC
        // form ending in Z.
        if (iso.size() < 20)
            return iso;
        return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
    }
    if (auto data = value.get<NSData>()) {
        // Longer data shows its first 24 bytes and an ellipsis, while the length given is still
        // the full one.
        constexpr size_t limit = 24;
        return fmt::format("{{length = {}, bytes = 0x{}{}}}", data->length(), hexBytes(*data, limit),
                           data->length() > limit ? " ... " : "");
    }
    if (auto object = value.object())
        return object->description();
    return value.description();
}

std::string NSStringWithFormatArguments(std::string_view format,
                                        std::span<const NSFormatArgument> arguments) {
    // The null locale makes number skip localize, so digits stay as snprintf wrote them.
    return Formatter(format, arguments, nullptr).run();
}

std::string NSStringWithFormatArguments(std::string_view format, std::span<const NSFormatArgument> arguments,
                                        const NSLocale& locale) {
    return Formatter(format, arguments, &locale).run();
}
