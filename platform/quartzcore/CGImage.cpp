#include "quartzcore/CGImage.h"

#include <fmt/format.h>

std::array<uint8_t, 4> CGImage::pixelAt(size_t x, size_t y) const {
    if (!hasPixels() || x >= _width || y >= _height) {
        return {0, 0, 0, 0};
    }
    size_t offset = (y * _width + x) * 4;
    return {_rgba[offset], _rgba[offset + 1], _rgba[offset + 2], _rgba[offset + 3]};
}

std::string CGImage::description() const {
    if (!_name.empty()) {
        return fmt::format("<CGImage {} {}x{}>", _name, _width, _height);
    }
    return fmt::format("<CGImage {}x{}{}>", _width, _height, hasPixels() ? "" : " no pixels");
}
