#pragma once
// printf-style formatting with the object directive, the one helper for log texts and string
// tables:  NSStringWithFormat("Moved row %lu to position %lu", 2, 4)
//
// Directives: %@ (object: a string as is, nil as "(null)", numbers, dates and objects by their
// description), %d %i %u %x %X %o %c with the length modifiers hh h l ll q z t j, %f %F %e %E %g
// %G %a, %s, %p, %%, flags (- + space # 0 '), width and precision (also *), and positional
// arguments (%1$@, %2$ld). Arguments are NSAny values; a missing argument reads as nil, a
// directive that is not understood is written as it stands. Never reads past its arguments.
#include "foundation/NSAny.h"
#include "foundation/NSLocale.h"
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// One argument of a format: an NSAny, or a raw pointer for %p.
class NSFormatArgument {
public:
    NSFormatArgument() = default;
    template <class T>
    requires(std::is_constructible_v<NSAny, const T&> &&
             (!std::is_pointer_v<T> || std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>))
        NSFormatArgument(const T& value)
        : _value(value) {}
    // Objects held by reference or pointer format by their description (and address for %p);
    // other pointers are only good for %p.
    NSFormatArgument(const NSObject& object);
    template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>) NSFormatArgument(T* pointer)
        : _pointer(static_cast<const void*>(pointer)), _isPointer(true) {
        if constexpr (std::is_base_of_v<NSObject, std::remove_cv_t<T>>) {
            if (pointer)
                *this = NSFormatArgument(static_cast<const NSObject&>(*pointer));
        }
    }
    NSFormatArgument(std::nullptr_t) {}
    NSFormatArgument(const std::u16string& text);
    NSFormatArgument(std::u16string_view text);
    template <class T> NSFormatArgument(const std::optional<T>& value) {
        if (value)
            *this = NSFormatArgument(*value);
    }

    const NSAny& value() const { return _value; }
    const void* pointer() const { return _pointer; }
    bool isPointer() const { return _isPointer; }

private:
    NSAny _value;
    const void* _pointer = nullptr;
    bool _isPointer = false;
};

std::string NSStringWithFormatArguments(std::string_view format, std::span<const NSFormatArgument> arguments);
// As above, with the locale's decimal and grouping separators in numbers (the localised
// form: %d of 1234 in en_US is "1,234").
std::string NSStringWithFormatArguments(std::string_view format, std::span<const NSFormatArgument> arguments,
                                        const NSLocale& locale);

template <class... Args> std::string NSStringWithFormat(std::string_view format, const Args&... args) {
    const NSFormatArgument list[] = {NSFormatArgument(args)..., NSFormatArgument()};
    return NSStringWithFormatArguments(format, std::span<const NSFormatArgument>(list, sizeof...(Args)));
}

template <class... Args>
std::string NSStringWithFormatLocale(const NSLocale& locale, std::string_view format, const Args&... args) {
    const NSFormatArgument list[] = {NSFormatArgument(args)..., NSFormatArgument()};
    return NSStringWithFormatArguments(format, std::span<const NSFormatArgument>(list, sizeof...(Args)),
                                       locale);
}

// With the current locale (the platform's localizedStringWithFormat:).
template <class... Args>
std::string NSLocalizedStringWithFormat(std::string_view format, const Args&... args) {
    return NSStringWithFormatLocale(NSLocale::currentLocale(), format, args...);
}

// How %@ renders a value: strings unquoted, nil "(null)", booleans 1/0, dates
// "2024-03-05 14:07:09 +0000", objects by description().
std::string NSFormatObjectDescription(const NSAny& value);
