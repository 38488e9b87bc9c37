/*
 * Works out the process's locale and preferred languages from environment variables, and answers
 * codes and number separators for a locale through ICU. Replacements for both settings sit in one
 * shared state behind a mutex and win over the environment while they are set. Without them the
 * environment is asked again at each call, so nothing derived from it is cached here.
 */
#include "foundation/NSLocale.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSProcessInfo.h"
#include <mutex>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {
// An empty optional means that the value is derived from the environment; a set one is returned as
// it is, even an empty language list.
struct LocaleState {
    std::mutex mutex;
    std::optional<NSLocale> current;
    std::optional<std::vector<std::string>> preferredLanguages;
};
// Built at the first call, so it can be used during the static initialization of other code.
LocaleState& localeState() {
    static LocaleState s;
    return s;
}

// "de_CH.UTF-8@euro" -> "de_CH"; "C" and "POSIX" -> "" (no locale).
std::string identifierFromPosix(std::string value) {
    auto cut = value.find_first_of(".@");
    if (cut != std::string::npos)
        value.resize(cut);
    if (value == "C" || value == "POSIX")
        return {};
    return value;
}

// The first variable that is not empty decides, even if it names no locale: with LC_ALL=C and
// LANG=de_CH the result is empty, and currentLocale then gives en_US.
std::string environmentLocaleIdentifier() {
    auto& info = NSProcessInfo::processInfo();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = info.environmentValue(name);
        if (!value || value->empty())
            continue;
        return identifierFromPosix(*value);
    }
    return {};
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}
} // namespace

// One spelling is stored, so that "de-CH" and "de_CH" compare equal.
NSLocale::NSLocale(std::string localeIdentifier) : _identifier(std::move(localeIdentifier)) {
    for (auto& c : _identifier) {
        if (c == '-')
            c = '_';
    }
}

NSLocale NSLocale::currentLocale() {
    auto& s = localeState();
    {
        std::lock_guard lock(s.mutex);
        if (s.current)
            return *s.current;
    }
    auto identifier = environmentLocaleIdentifier();
    return NSLocale(identifier.empty() ? std::string("en_US") : identifier);
}

void NSLocale::standin_setCurrentLocale(std::optional<NSLocale> locale) {
    auto& s = localeState();
    std::lock_guard lock(s.mutex);
    s.current = std::move(locale);
}

std::vector<std::string> NSLocale::preferredLanguages() {
    auto& s = localeState();
    {
        std::lock_guard lock(s.mutex);
        if (s.preferredLanguages)
            return *s.preferredLanguages;
    }
    // The lock is released by now, which the fallback below needs: currentLocale locks the same
    // mutex.
    std::vector<std::string> languages;
    // GNU's LANGUAGE lists languages in order ("de_CH:de:en").
    if (auto list = NSProcessInfo::processInfo().environmentValue("LANGUAGE"); list && !list->empty()) {
        size_t start = 0;
        while (start <= list->size()) {
            auto end = list->find(':', start);
            if (end == std::string::npos)
                end = list->size();
            // "de_CH.UTF-8:C:en" gives "de-CH" and "en": the charset is cut off, and items that
            // name no locale become empty and are left out.
            auto item = identifierFromPosix(list->substr(start, end - start));
            for (auto& c : item) {
                if (c == '_')
                    c = '-';
            }
            if (!item.empty())
                languages.push_back(item);
            // At the last item `end` is the list's size, so this moves `start` past it and ends
            // the loop.
            start = end + 1;
        }
    }
    // Also reached when LANGUAGE is set but names no usable language, for example just "C". The
    // list then holds the current locale alone, "en_US" as "en-US".
    if (languages.empty()) {
        auto identifier = currentLocale().localeIdentifier();
        for (auto& c : identifier) {
            if (c == '_')
                c = '-';
        }
        languages.push_back(identifier);
    }
    return languages;
}

void NSLocale::standin_setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    auto& s = localeState();
    std::lock_guard lock(s.mutex);
    s.preferredLanguages = std::move(languages);
}

// ICU returns a pointer into the temporary Locale; it is copied into the string before that
// temporary goes.
std::string NSLocale::languageCode() const {
    return icu::Locale(_identifier.c_str()).getLanguage();
}
std::string NSLocale::countryCode() const {
    return icu::Locale(_identifier.c_str()).getCountry();
}
std::string NSLocale::scriptCode() const {
    return icu::Locale(_identifier.c_str()).getScript();
}

// Returned as a UTF-8 string because a locale's separator can take more than one byte. If ICU has
// no symbols to give, the English one is used.
std::string NSLocale::decimalSeparator() const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale(_identifier.c_str()), status);
    if (U_FAILURE(status))
        return ".";
    return toUTF8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
}

std::string NSLocale::groupingSeparator() const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale(_identifier.c_str()), status);
    if (U_FAILURE(status))
        return ",";
    return toUTF8(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
}

// The constants NSLocale.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSCurrentLocaleDidChangeNotification =
    "kCFLocaleCurrentLocaleDidChangeNotification";
