#pragma once
// Files under fixtures/ of the source tree (VELLOE_SOURCE_DIR, set by the test runner).
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path fixturePath(const std::string& relative) {
    const char* source = std::getenv("VELLOE_SOURCE_DIR");
    const std::filesystem::path root = source ? source : ".";
    return root / "fixtures" / relative;
}

#include <fstream>
#include <iterator>

// The bytes of a fixture file (empty when it cannot be read).
inline std::string fixtureBytes(const std::string& relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
