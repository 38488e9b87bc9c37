#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes. The prefix only tells, in a listing of /tmp, which tests left a folder behind.
#include "foundation/NSUUID.h"
#include <filesystem>
#include <string>
#include <string_view>

class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string_view prefix = "velloe-test")
        : _path(std::filesystem::temp_directory_path() /
                (std::string(prefix) + "-" + NSUUID().UUIDString())) {
        std::filesystem::create_directories(_path);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::string path() const { return _path.string(); }
    std::string file(std::string_view name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};
