/*
 * Makes images that draw their pixels on first request, and reads pixels and a description from
 * images of either sort.
 */
#include "quartzcore/CGImage.h"

#include <fmt/format.h>

std::shared_ptr<CGImage> CGImage::makeDrawnOnDemand(size_t width, size_t height, PixelSource draw,
                                                    std::string name) {
    auto image = make(width, height, {}, std::move(name));
    if (draw) {
        image->_drawn = std::make_shared<Drawing>(std::move(draw));
    }
    return image;
}

const std::vector<uint8_t>& CGImage::Drawing::pixels() {
    // If the source throws, the flag stays unset and the next request runs it again.
    std::call_once(_once, [this] {
        _pixels = _draw();
        _draw = nullptr; // what it held is not needed again
        _isDrawn.store(true, std::memory_order_release);
    });
    return _pixels;
}

std::array<uint8_t, 4> CGImage::pixelAt(size_t x, size_t y) const {
    if (!hasPixels() || x >= _width || y >= _height) {
        return {0, 0, 0, 0};
    }
    const auto& pixels = rgba();
    // Four bytes per pixel, row by row: in an image 10 wide, (3,2) starts at byte 92.
    size_t offset = (y * _width + x) * 4;
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2], pixels[offset + 3]};
}

std::string CGImage::description() const {
    if (!_name.empty()) {
        return fmt::format("<CGImage {} {}x{}>", _name, _width, _height);
    }
    // Describing an unnamed image draws its pixels if they are still pending, since hasPixels()
    // asks for them.
    return fmt::format("<CGImage {}x{}{}>", _width, _height, hasPixels() ? "" : " no pixels");
}
