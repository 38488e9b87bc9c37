#pragma once
// A locale as a value: an ICU/POSIX-style identifier such as "en_US" or "de_CH".
// The process has a current locale and a list of preferred languages; both come from the
// environment (LC_ALL, LC_MESSAGES, LANG; "C"/"POSIX" read as en_US) and can be replaced,
// which tests do to get stable texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Posted (by whoever changes the current locale through the notification centre) when the
// user's locale changes; observers re-format their dates and numbers.
extern const std::string NSCurrentLocaleDidChangeNotification;

class NSLocale {
public:
    NSLocale() : NSLocale(std::string("en_US")) {}
    explicit NSLocale(std::string localeIdentifier);
    static NSLocale localeWithLocaleIdentifier(std::string identifier) {
        return NSLocale(std::move(identifier));
    }

    // The current locale of the process.
    static NSLocale currentLocale();
    static NSLocale autoupdatingCurrentLocale() { return currentLocale(); }
    // Replaces the current locale; nullopt goes back to the one the environment gives.
    static void standin_setCurrentLocale(std::optional<NSLocale> locale);
    // The locale for fixed, machine-readable formats.
    static NSLocale POSIXLocale() { return NSLocale("en_US_POSIX"); }

    // Languages in order of preference ("en", "de-CH", ...). Defaults to the current locale's
    // language; replaceable.
    static std::vector<std::string> preferredLanguages();
    static void standin_setPreferredLanguages(std::optional<std::vector<std::string>> languages);

    // "en_US"; a BCP 47 tag ("de-CH") given to the constructor is stored with an underscore.
    const std::string& localeIdentifier() const { return _identifier; }
    std::string languageCode() const; // "en"
    std::string countryCode() const;  // "US", empty when none
    std::string scriptCode() const;   // "Hant", empty when none
    std::string decimalSeparator() const;
    std::string groupingSeparator() const;

    bool operator==(const NSLocale&) const = default;

private:
    std::string _identifier;
};
