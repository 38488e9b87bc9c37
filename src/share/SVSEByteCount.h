#pragma once
// Byte counts for people: "12 bytes", "1.5 KB", "50 MB".
#include <cstdint>
#include <string>

enum class SVSEByteCountStyle {
    File,   // 1000 bytes to the kilobyte, as file sizes are shown
    Memory, // 1024 bytes to the kilobyte
};

std::string SVSEByteCountString(uint64_t bytes, SVSEByteCountStyle style);
