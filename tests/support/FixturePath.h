#pragma once
// Files under fixtures/ of the source tree (VELLOE_SOURCE_DIR, set by the test runner).
#include <cstdlib>
#include <filesystem>
#include <string>

// The source tree: VELLOE_SOURCE_DIR, else the tree the test program was built from when its
// target names it (VELLOE_SOURCE_FALLBACK), else the working folder.
inline std::string testSourceDirectory() {
    if (const char* source = std::getenv("VELLOE_SOURCE_DIR"))
        return source;
#ifdef VELLOE_SOURCE_FALLBACK
    return VELLOE_SOURCE_FALLBACK;
#else
    return ".";
#endif
}

inline std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::path(testSourceDirectory()) / "fixtures" / relative;
}

#include <fstream>
#include <iterator>

// The bytes of a fixture file (empty when it cannot be read).
inline std::string fixtureBytes(const std::string& relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
