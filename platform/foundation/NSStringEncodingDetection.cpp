#include "foundation/NSStringEncodingDetection.h"
#include "foundation/NSString.h"
#include <cstdint>
#include <optional>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

namespace {

// The bytes read in the named encoding, or nothing when ICU has no converter for it. Bytes the
// encoding leaves undefined become U+FFFD (ICU's substitution for Unicode output).
std::optional<std::string> decodedWithEncoding(std::string_view bytes, const char* encoding) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return std::nullopt;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), encoding);
    if (text.isBogus())
        return std::nullopt;
    return NSUTF8(std::u16string_view(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                      static_cast<size_t>(text.length())));
}

} // namespace

std::string NSStringFromBytesOfLikelyEncoding(std::string_view bytes) {
    if (NSIsValidUTF8(bytes))
        return std::string(bytes);
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    const char* encoding = nullptr;
    if (startsWith(std::string_view("\xFF\xFE\0\0", 4)) || startsWith(std::string_view("\0\0\xFE\xFF", 4)))
        encoding = "UTF-32";
    else if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF"))
        encoding = "UTF-16";
    std::string detected;
    if (!encoding && bytes.size() <= static_cast<size_t>(INT32_MAX)) {
        // The detector guesses poorly on short text: only a guess it is fairly sure of is taken.
        constexpr int32_t kConfident = 60;
        UErrorCode status = U_ZERO_ERROR;
        UCharsetDetector* detector = ucsdet_open(&status);
        if (U_SUCCESS(status)) {
            ucsdet_setText(detector, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
            const UCharsetMatch* match = U_SUCCESS(status) ? ucsdet_detect(detector, &status) : nullptr;
            if (match && U_SUCCESS(status) && ucsdet_getConfidence(match, &status) >= kConfident &&
                U_SUCCESS(status))
                if (const char* name = ucsdet_getName(match, &status); name && U_SUCCESS(status))
                    detected = name;
        }
        ucsdet_close(detector);
        if (!detected.empty() && detected != "UTF-8")
            encoding = detected.c_str();
    }
    if (encoding)
        if (auto text = decodedWithEncoding(bytes, encoding))
            return *text;
    if (auto text = decodedWithEncoding(bytes, "windows-1252"))
        return *text;
    return NSUTF8(NSUTF16(bytes));
}
