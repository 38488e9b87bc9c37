#pragma once
// Bytes as a value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NSData {
    std::vector<uint8_t> bytes;

    NSData() = default;
    explicit NSData(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    static NSData fromString(std::string_view utf8) {
        return NSData(std::vector<uint8_t>(utf8.begin(), utf8.end()));
    }

    size_t length() const { return bytes.size(); }
    bool empty() const { return bytes.empty(); }
    const uint8_t* data() const { return bytes.data(); }
    std::string toString() const { return std::string(bytes.begin(), bytes.end()); }

    // The one base64 helper of the project (standard alphabet, padded). Decoding ignores
    // white space and answers nullopt for anything else that is not base64.
    std::string base64EncodedString() const;
    static std::optional<NSData> fromBase64(std::string_view text);

    bool operator==(const NSData&) const = default;
};
