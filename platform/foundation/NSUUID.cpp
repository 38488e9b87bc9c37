/*
 * Creates, parses, prints and hashes 16-byte identifiers, with libuuid supplying the random bytes
 * and both text conversions.
 */
#include "foundation/NSUUID.h"

#include <cctype>
#include <cstring>
#include <uuid/uuid.h>

NSUUID::NSUUID() {
    uuid_t raw;
    uuid_generate_random(raw);
    std::memcpy(bytes.data(), raw, bytes.size());
}

NSUUID NSUUID::nullUUID() {
    // The explicit zero array matters: a plain NSUUID() would be random.
    return NSUUID(std::array<uint8_t, 16>{});
}

std::optional<NSUUID> NSUUID::fromString(std::string_view text) {
    // uuid_parse wants exactly the 36-character form; check it here so that nothing longer or
    // shorter reaches it.
    if (text.size() != 36)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // A string_view need not end in a zero byte, which uuid_parse relies on, hence the terminated
    // copy.
    char buffer[37];
    std::memcpy(buffer, text.data(), 36);
    buffer[36] = 0;
    uuid_t raw;
    if (uuid_parse(buffer, raw) != 0)
        return std::nullopt;
    std::array<uint8_t, 16> result;
    std::memcpy(result.data(), raw, result.size());
    return NSUUID(result);
}

std::string NSUUID::UUIDString() const {
    char buffer[37];
    uuid_unparse_upper(bytes.data(), buffer);
    // Length 36 leaves out the terminator that fills the buffer's 37th byte.
    return std::string(buffer, 36);
}

bool NSUUID::isNull() const {
    for (auto b : bytes) {
        if (b)
            return false;
    }
    return true;
}

size_t std::hash<NSUUID>::operator()(const NSUUID& uuid) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, uuid.bytes.data(), 8);
    std::memcpy(&b, uuid.bytes.data() + 8, 8);
    // Multiplying one half keeps equal halves from cancelling: with a plain XOR, a = b = 1 would
    // give 0, like the null UUID.
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
