#pragma once
// Localised date texts over ICU: date and time styles, fixed formats (ICU/Unicode pattern
// syntax, "yyyy-MM-dd'T'HH:mm:ss"), formats from templates ("MMMd"), a locale and a time zone.
// Styles and templates follow the formatter's locale; set a fixed format with the en_US_POSIX
// locale for machine-readable text. A formatter may be used from one thread at a time; its
// compiled ICU formatter is rebuilt after a setter changes it.
#include "foundation/NSCalendar.h"
#include "foundation/NSDate.h"
#include "foundation/NSLocale.h"
#include "foundation/NSObject.h"
#include "foundation/NSTimeZone.h"
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

enum class NSDateFormatterStyle : int {
    NoStyle = 0,
    ShortStyle = 1,
    MediumStyle = 2,
    LongStyle = 3,
    FullStyle = 4,
};

class NSDateFormatter : public NSObject {
public:
    // Current locale, default time zone, no styles and no format (formats to "").
    NSDateFormatter();
    ~NSDateFormatter() override;

    NSDateFormatterStyle dateStyle() const { return _dateStyle; }
    void setDateStyle(NSDateFormatterStyle style);
    NSDateFormatterStyle timeStyle() const { return _timeStyle; }
    void setTimeStyle(NSDateFormatterStyle style);

    const NSLocale& locale() const { return _locale; }
    void setLocale(NSLocale locale);
    const NSTimeZone& timeZone() const { return _timeZone; }
    void setTimeZone(NSTimeZone zone);

    // The pattern in use: the fixed format when one is set, else the pattern the styles give
    // for the locale.
    std::string dateFormat() const;
    // A fixed pattern; replaces the styles until a style is set again. Empty clears it.
    void setDateFormat(std::string format);
    // Sets the best pattern of the locale for the skeleton ("MMMd" -> "MMM d" in en_US).
    void setLocalizedDateFormatFromTemplate(std::string_view dateTemplate);
    static std::string dateFormatFromTemplate(std::string_view dateTemplate, const NSLocale& locale);
    // A file in which the patterns that templates give are kept for the next run of the program
    // (working one out the first time costs far more than the rest of a short run's dates). Empty,
    // the default: none. A file from another ICU, or not as written, is ignored and replaced.
    static void setTemplatePatternFile(std::string path);

    // Parsing accepts only text that matches the pattern as a whole unless lenient.
    bool isLenient() const { return _lenient; }
    void setLenient(bool lenient);

    // Narrow no-break spaces that ICU puts before day periods ("3:07 PM") are written as plain
    // spaces, so texts stay the same across ICU versions.
    std::string stringFromDate(NSDate date) const;
    std::optional<NSDate> dateFromString(std::string_view text) const;

    static std::string localizedStringFromDate(NSDate date, NSDateFormatterStyle dateStyle,
                                               NSDateFormatterStyle timeStyle);

private:
    struct Impl;
    void invalidate();
    // The formatter's state; with the ICU formatter made unless `withICUFormat` is false.
    Impl& impl(bool withICUFormat = true) const;

    NSDateFormatterStyle _dateStyle = NSDateFormatterStyle::NoStyle;
    NSDateFormatterStyle _timeStyle = NSDateFormatterStyle::NoStyle;
    NSLocale _locale;
    NSTimeZone _timeZone;
    std::string _fixedFormat;
    bool _lenient = false;
    mutable std::mutex _mutex;
    mutable std::unique_ptr<Impl> _impl;
};

// ISO 8601 texts with options, as the platform's ISO 8601 formatter writes them. The default
// writes "2024-03-09T22:00:00Z" (UTC, no fraction).
class NSISO8601DateFormatter : public NSObject {
public:
    bool includesFractionalSeconds() const { return _fractional; }
    void setIncludesFractionalSeconds(bool value) { _fractional = value; }
    const NSTimeZone& timeZone() const { return _timeZone; }
    void setTimeZone(NSTimeZone zone) { _timeZone = std::move(zone); }

    std::string stringFromDate(NSDate date) const;
    std::optional<NSDate> dateFromString(std::string_view text) const;

private:
    bool _fractional = false;
    NSTimeZone _timeZone;
};
