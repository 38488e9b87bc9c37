#pragma once
// Regular expressions over UTF-16 text, matched through ICU. A compiled pattern is immutable and
// may be used from any thread.
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <expected>
#include <memory>
#include <string>
#include <vector>

using NSRegularExpressionOptions = NSUInteger;
inline constexpr NSRegularExpressionOptions NSRegularExpressionCaseInsensitive = 1 << 0;
inline constexpr NSRegularExpressionOptions NSRegularExpressionIgnoreMetacharacters = 1 << 2;

class NSRegularExpression : public NSObject {
public:
    struct Compiled;
    NSRegularExpression(std::string pattern, NSRegularExpressionOptions options,
                        std::shared_ptr<Compiled> compiled);
    ~NSRegularExpression() override;
    // regularExpressionWithPattern:options:error: an error of NSCocoaErrorDomain (2048) for a
    // pattern that does not compile.
    [[nodiscard]] static std::expected<std::shared_ptr<NSRegularExpression>, NSError>
    make(const std::string& pattern, NSRegularExpressionOptions options = 0);

    const std::string& pattern() const { return _pattern; }
    NSRegularExpressionOptions options() const { return _options; }
    // The character ranges of the non-empty matches inside `range` of the string, in text order.
    std::vector<NSRange> matchesInString(const std::u16string& string, NSRange range) const;
    std::string description() const override;

private:
    std::string _pattern;
    NSRegularExpressionOptions _options = 0;
    std::shared_ptr<Compiled> _compiled;
};
