/*
 * Walks a text one UTF-8 sequence at a time and builds a copy in which control and reordering
 * characters and malformed bytes appear as visible escapes. The two public functions share this
 * loop and differ only in whether a line feed is kept.
 */
#include "velloe_support/SVPrintableText.h"
#include <fmt/format.h>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the first byte does not start one (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF or a cut sequence).
size_t decodeUTF8(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    // Needs a non-empty text, which the loop in escaped guarantees.
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte gives the length and the top bits; lowest is the smallest value that needs
        // this length. C3 A9 starts with 0x03 and ends as (0x03 << 6) | 0x29 = 0xE9, while C0 AF
        // yields 0x2F, below 0x80, and is rejected as overlong.
        length = 2, lowest = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, lowest = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, lowest = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::string escaped(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        size_t length = decodeUTF8(text, codePoint);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
            // Skips one byte only, so decoding resumes at the next: E2 82 followed by "A" gives
            // "\xe2\x82A", and the "A" is not lost.
            text.remove_prefix(1);
            continue;
        }
        // Only the line feed is kept; a CR LF pair still becomes a visible "\r" before the break.
        if (codePoint == '\n' && keepLineBreaks) {
            out += '\n';
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(codePoint));
        } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
                   SVIsBidirectionalControl(codePoint)) {
            // The largest value to get here is 0x2069, so four digits are enough.
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace

bool SVIsBidirectionalControl(char32_t codePoint) {
    return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string SVPrintableText(std::string_view text) {
    return escaped(text, false);
}

std::string SVPrintableLines(std::string_view text) {
    return escaped(text, true);
}
