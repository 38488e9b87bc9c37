#pragma once
// The hash of the string identifiers that note text keeps things under (view identifiers,
// checklist tracking UUIDs). Transparent, so that a lookup by a string_view makes no string.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct SVIdentifierHash {
    using is_transparent = void;
    size_t operator()(std::string_view identifier) const { return std::hash<std::string_view>{}(identifier); }
};

// A hashed dictionary by identifier, for lookups that must not grow with the number of entries.
template <class V>
using SVIdentifierDictionary = std::unordered_map<std::string, V, SVIdentifierHash, std::equal_to<>>;
