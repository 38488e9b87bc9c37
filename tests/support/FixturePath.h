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
