#pragma once
// A bitmap: its pixel size and, when known, its pixels as RGBA, 8 bits per component, rows top to
// bottom. Images made only for layout (a size, no pixels) are common in tests.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGImage : public NSObject {
public:
    CGImage() = default;
    CGImage(size_t width, size_t height, std::vector<uint8_t> rgba = {}, std::string name = {})
        : _width(width), _height(height), _rgba(std::move(rgba)), _name(std::move(name)) {}
    [[nodiscard]] static std::shared_ptr<CGImage>
    make(size_t width, size_t height, std::vector<uint8_t> rgba = {}, std::string name = {}) {
        return std::make_shared<CGImage>(width, height, std::move(rgba), std::move(name));
    }

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    bool hasPixels() const { return _rgba.size() == _width * _height * 4 && !_rgba.empty(); }
    const std::vector<uint8_t>& rgba() const { return _rgba; }
    // RGBA of one pixel; {0,0,0,0} outside the image or without pixels.
    std::array<uint8_t, 4> pixelAt(size_t x, size_t y) const;
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    std::string description() const override;

private:
    size_t _width = 0, _height = 0;
    std::vector<uint8_t> _rgba;
    std::string _name;
};
