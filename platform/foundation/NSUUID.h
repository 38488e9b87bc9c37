#pragma once
// A universally unique identifier as a value. Made random (version 4) by default; written as
// 36 characters, upper-case hexadecimal in groups of 8-4-4-4-12.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct NSUUID {
    std::array<uint8_t, 16> bytes{};

    // A fresh random UUID, as the platform's plain initializer makes one.
    NSUUID();
    static NSUUID UUID() { return NSUUID(); }
    // All bytes zero.
    static NSUUID nullUUID();
    explicit NSUUID(const std::array<uint8_t, 16>& raw) : bytes(raw) {}

    // Parses "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in upper or lower case; nullopt otherwise.
    static std::optional<NSUUID> fromString(std::string_view text);

    // Upper-case canonical form.
    std::string UUIDString() const;
    bool isNull() const;

    auto operator<=>(const NSUUID&) const = default;
    bool operator==(const NSUUID&) const = default;
};

template <> struct std::hash<NSUUID> { size_t operator()(const NSUUID& uuid) const noexcept; };
