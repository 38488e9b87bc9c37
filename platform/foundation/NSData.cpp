/*
 * Turns bytes into base64 text and back. Both directions share one alphabet string: the encoder
 * indexes it by 6-bit value, and the decoder looks characters up in a reverse table built from it
 * at compile time, so the two cannot disagree. Decoding first drops white space, then checks
 * length and padding, and gives up with nullopt at the first character that does not fit. Empty
 * text yields empty data, not nullopt.
 */
#include "foundation/NSData.h"

#include <array>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet stay -1, hence the signed element type. The second loop stops at
// 64 to leave out the string's terminating NUL.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();

bool isBase64Space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
} // namespace

std::string NSData::base64EncodedString() const {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    // One leftover byte fills two characters, the second ending in four zero bits: byte 77 gives
    // 19 and 16, so "TQ==".
    if (rest == 1) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<NSData> NSData::fromBase64(std::string_view text) {
    // Collect the significant characters; padding only at the very end.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (isBase64Space(c))
            continue;
        clean += c;
    }
    if (clean.size() % 4 != 0)
        return std::nullopt;
    // Counts two at most, so "A===" fails below at its second character and an accepted group has
    // at least two significant ones.
    size_t padding = 0;
    if (!clean.empty() && clean.back() == '=')
        ++padding;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=')
        ++padding;

    std::vector<uint8_t> out;
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        uint32_t n = 0;
        int significant = 4;
        for (size_t j = 0; j < 4; ++j) {
            char c = clean[i + j];
            if (c == '=') {
                // '=' may only stand in the padding positions of the last group.
                if (!last || j < 4 - padding)
                    return std::nullopt;
                --significant;
                // Padding still shifts, so the bytes sit where a full group has them: "TQ==" ends
                // as 77 << 16.
                n <<= 6;
                continue;
            }
            // The cast keeps the index within 0 to 255 where char is signed.
            int8_t value = kDecode[static_cast<uint8_t>(c)];
            if (value < 0)
                return std::nullopt;
            n = (n << 6) | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (significant > 2)
            out.push_back(static_cast<uint8_t>(n >> 8));
        if (significant > 3)
            out.push_back(static_cast<uint8_t>(n));
        // Bits below the last byte must be zero in a canonical encoding; non-canonical
        // padding bits are accepted as most decoders do.
    }
    return NSData(std::move(out));
}
