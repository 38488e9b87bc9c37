/*
 * Compiles UTF-8 patterns into ICU regular expressions and finds their matches in UTF-16 text.
 * make() converts the pattern, maps the options to ICU flags and hands the compiled handle to a
 * new object, or returns an error. matchesInString() then works on a private clone of that handle,
 * so the shared one is not changed by a search.
 */
#include "foundation/NSRegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

// Owns the ICU handle and closes it when the last shared pointer goes. The handle stays null when
// compiling failed, hence the check.
struct NSRegularExpression::Compiled {
    URegularExpression* regex = nullptr;
    ~Compiled() {
        if (regex)
            uregex_close(regex);
    }
};

NSRegularExpression::NSRegularExpression(std::string pattern, NSRegularExpressionOptions options,
                                         std::shared_ptr<Compiled> compiled)
    : _pattern(std::move(pattern)), _options(options), _compiled(std::move(compiled)) {
}

NSRegularExpression::~NSRegularExpression() = default;

std::expected<std::shared_ptr<NSRegularExpression>, NSError>
NSRegularExpression::make(const std::string& pattern, NSRegularExpressionOptions options) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // This first pass only measures. With no buffer given, a non-empty pattern reports
    // U_BUFFER_OVERFLOW_ERROR, which is the expected result here.
    u_strFromUTF8(nullptr, 0, &length, pattern.data(), static_cast<int32_t>(pattern.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, 2048, "The pattern is not valid UTF-8."));
    }
    // ICU functions return at once when the status they receive is a failure, so the overflow from
    // measuring must be cleared.
    status = U_ZERO_ERROR;
    std::u16string utf16(static_cast<size_t>(length), u'\0');
    u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), length, nullptr, pattern.data(),
                  static_cast<int32_t>(pattern.size()), &status);
    if (U_FAILURE(status)) {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, 2048, "The pattern is not valid UTF-8."));
    }
    uint32_t flags = 0;
    if (options & NSRegularExpressionCaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & NSRegularExpressionIgnoreMetacharacters)
        flags |= UREGEX_LITERAL;
    UParseError parseError{};
    auto compiled = std::make_shared<Compiled>();
    compiled->regex =
        uregex_open(reinterpret_cast<const UChar*>(utf16.data()), length, flags, &parseError, &status);
    if (U_FAILURE(status) || !compiled->regex) {
        return std::unexpected(NSError::withDescription(
            NSCocoaErrorDomain, 2048,
            fmt::format("The pattern \"{}\" is not a valid regular expression.", pattern)));
    }
    return std::make_shared<NSRegularExpression>(pattern, options, std::move(compiled));
}

std::vector<NSRange> NSRegularExpression::matchesInString(const std::u16string& string, NSRange range) const {
    std::vector<NSRange> matches;
    // {3, 100} on a string of 10 units becomes {3, 7}, so the region set below stays inside the
    // text.
    range = NSClampRange(range, string.size());
    if (!_compiled || !_compiled->regex || range.length == 0)
        return matches;
    // A clone per call: a compiled pattern keeps its matching state, and callers may share one.
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* regex = uregex_clone(_compiled->regex, &status);
    if (U_FAILURE(status) || !regex)
        return matches;
    uregex_setText(regex, reinterpret_cast<const UChar*>(string.data()), static_cast<int32_t>(string.size()),
                   &status);
    // The region comes after the text because setting the text resets it. Match offsets still
    // count from the start of the whole string.
    uregex_setRegion(regex, static_cast<int32_t>(range.location), static_cast<int32_t>(NSMaxRange(range)),
                     &status);
    while (U_SUCCESS(status) && uregex_findNext(regex, &status)) {
        int32_t start = uregex_start(regex, 0, &status);
        int32_t end = uregex_end(regex, 0, &status);
        if (U_FAILURE(status))
            break;
        // Empty matches are dropped: "a*" on "baa" reports just {1, 2}. ICU steps past an empty
        // match itself, so the loop still ends.
        if (end > start) {
            matches.push_back(
                NSMakeRange(static_cast<NSUInteger>(start), static_cast<NSUInteger>(end - start)));
        }
    }
    uregex_close(regex);
    return matches;
}

std::string NSRegularExpression::description() const {
    return fmt::format("<NSRegularExpression: {}>", _pattern);
}
