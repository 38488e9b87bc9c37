#pragma once
// Files under fixtures/ of the source tree (VELLOE_SOURCE_DIR, set by the test runner).
#include <cstdlib>
#include <filesystem>
#include <string>

// The source tree: VELLOE_SOURCE_DIR, else the tree the test program was built from when its
// target names it (VELLOE_SOURCE_FALLBACK), else the nearest folder above the program that holds
// fixtures/ (a build tree inside the source tree: the program run by hand), else the working folder.
inline std::string testSourceDirectory() {
    if (const char* source = std::getenv("VELLOE_SOURCE_DIR"))
        return source;
#ifdef VELLOE_SOURCE_FALLBACK
    return VELLOE_SOURCE_FALLBACK;
#else
    std::error_code error;
    auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (std::error_code missing; !error && folder.has_relative_path(); folder = folder.parent_path())
        if (std::filesystem::is_directory(folder / "fixtures", missing) &&
            std::filesystem::exists(folder / "CMakeLists.txt", missing))
            return folder.string();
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
