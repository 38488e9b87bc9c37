/*
 * Turns arbitrary bytes into one quoted line. The loop walks the input one UTF-8 sequence at a
 * time: sequenceLength() tells whether a well-formed character starts at the index, and its answer
 * decides between copying the character, escaping it, and escaping a single stray byte.
 */
#include "foundation/NSQuotedText.h"

#include <fmt/format.h>

namespace {
// The length of the well-formed UTF-8 sequence at `index`, or 0.
size_t sequenceLength(std::string_view text, size_t index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    size_t length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if (byte < 0x80) {
        return 1;
    } else if ((byte & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = byte & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this test also keeps the loop below
    // within the text.
    if (index + length > text.size()) {
        return 0;
    }
    for (size_t offset = 1; offset < length; ++offset) {
        const auto next = static_cast<unsigned char>(text[index + offset]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // A value below the minimum was written with more bytes than it needs: C0 80 decodes to 0,
    // under 0x80, and is refused. Surrogates and values past 0x10FFFF are not characters either.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}
} // namespace

std::string NSQuotedText(std::string_view text, size_t maxLength) {
    std::string out = "\"";
    size_t index = 0;
    while (index < text.size()) {
        // Counts bytes of the input, not of the escaped output, and is tested between sequences,
        // so a character is not split. With a maxLength of 4, a two-byte character starting at
        // index 3 is shown whole and the cut comes at index 5.
        if (maxLength > 0 && index >= maxLength) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(text[index]);
        const size_t length = sequenceLength(text, index);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", byte);
            // Moves on by one byte so that a valid character right after a bad lead byte is still
            // found: E2 41 gives \xe2 and then A.
            ++index;
            continue;
        }
        if (length == 1) {
            switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\x{:02x}", byte);
                } else {
                    out += static_cast<char>(byte);
                }
            }
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[index + 1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[index + 1]));
        } else if (length == 3 && byte == 0xE2 && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[index + 2]) & 0xFE) == 0xA8) {
            // U+2028 and U+2029 end a line for many readers of the text.
            out += static_cast<unsigned char>(text[index + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(index, length));
        }
        index += length;
    }
    return out + "\"";
}
