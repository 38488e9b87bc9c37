#pragma once
// Writes a small MPEG-4 movie for tests: `frames` pictures of one colour at `fps`.
#include <cstdint>
#include <string>

bool writeTestMovie(const std::string& path, int width, int height, int frames, int fps, uint8_t red,
                    uint8_t green, uint8_t blue);
