#pragma once
// A bitmap: its pixel size and, when known, its pixels as RGBA, 8 bits per component, rows top to
// bottom. Images made only for layout (a size, no pixels) are common in tests.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // An image whose pixels are drawn by `draw` when first asked for, on whichever thread asks
    // first: a picture that is made but seldom shown (an icon in a view that stays hidden) costs
    // its size and nothing else until then. Pixels of the wrong size count as none.
    using PixelSource = std::function<std::vector<uint8_t>()>;
    [[nodiscard]] static std::shared_ptr<CGImage> makeDrawnOnDemand(size_t width, size_t height,
                                                                    PixelSource draw, std::string name = {});

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    bool hasPixels() const {
        const auto& pixels = rgba();
        return pixels.size() == _width * _height * 4 && !pixels.empty();
    }
    const std::vector<uint8_t>& rgba() const { return _drawn ? _drawn->pixels() : _rgba; }
    // Whether the pixels are still to be drawn.
    bool isDrawnOnDemand() const { return _drawn && !_drawn->isDrawn(); }
    // RGBA of one pixel; {0,0,0,0} outside the image or without pixels.
    std::array<uint8_t, 4> pixelAt(size_t x, size_t y) const;
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    std::string description() const override;

private:
    // Shared by copies of the image, so that the pixels are drawn once.
    class Drawing {
    public:
        explicit Drawing(PixelSource draw) : _draw(std::move(draw)) {}
        const std::vector<uint8_t>& pixels();
        bool isDrawn() const { return _isDrawn.load(std::memory_order_acquire); }

    private:
        std::once_flag _once;
        std::atomic<bool> _isDrawn{false};
        PixelSource _draw;
        std::vector<uint8_t> _pixels;
    };

    size_t _width = 0, _height = 0;
    std::vector<uint8_t> _rgba;
    std::shared_ptr<Drawing> _drawn;
    std::string _name;
};
