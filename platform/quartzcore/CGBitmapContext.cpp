/*
 * Draws into a memory bitmap stored top row first, while drawing coordinates count rows from the
 * bottom, so both drawing methods flip y when they pick a row. Fills go through the current
 * transform and overwrite pixels; compositing takes device pixel positions directly and blends.
 * Reading a pixel and making an image use the stored order, top row first.
 */
#include "quartzcore/CGBitmapContext.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t toByte(CGFloat component) {
    // Clamping first keeps out-of-range components from wrapping in the cast; 0.5 gives 127.5,
    // which rounds to 128.
    return static_cast<uint8_t>(std::lround(std::clamp<CGFloat>(component, 0, 1) * 255));
}

} // namespace

std::shared_ptr<CGBitmapContext> CGBitmapContext::create(size_t width, size_t height, size_t bitsPerComponent,
                                                         size_t bytesPerRow, uint32_t bitmapInfo) {
    if (width == 0 || height == 0 || bitsPerComponent != 8 || bitmapInfo != kCGBitmapBGRAPremultiplied)
        return nullptr;
    // Dividing instead of multiplying keeps the check itself from overflowing; height is already
    // known to be nonzero.
    if (width > maximumPixelCount / height)
        return nullptr;
    // Zero asks for tightly packed rows.
    if (bytesPerRow == 0)
        bytesPerRow = width * 4;
    if (bytesPerRow < width * 4)
        return nullptr;
    return std::make_shared<CGBitmapContext>(width, height, bytesPerRow);
}

CGBitmapContext::CGBitmapContext(size_t width, size_t height, size_t bytesPerRow)
    : _width(width), _height(height), _bytesPerRow(bytesPerRow), _pixels(bytesPerRow * height, 0) {
}

void CGBitmapContext::concatCTM(const CGAffineTransform& transform) {
    // The new transform goes first, so it acts on user coordinates before the transforms already
    // in place.
    _ctm = CGAffineTransformConcat(transform, _ctm);
}

void CGBitmapContext::fillRect(CGRect rect, const CGColor& color) {
    const CGRect device = CGRectApplyAffineTransform(rect, _ctm);
    const auto clampX = [this](CGFloat v) {
        // Edges snap to whole pixels, with no partial coverage: 0.4 to 2.6 becomes 0 to 3 and
        // fills columns 0, 1 and 2. Clamping before the cast keeps negative values out of the
        // unsigned type.
        return static_cast<size_t>(std::clamp<CGFloat>(std::round(v), 0, _width));
    };
    const auto clampY = [this](CGFloat v) {
        return static_cast<size_t>(std::clamp<CGFloat>(std::round(v), 0, _height));
    };
    const size_t x0 = clampX(CGRectGetMinX(device)), x1 = clampX(CGRectGetMaxX(device));
    const size_t y0 = clampY(CGRectGetMinY(device)), y1 = clampY(CGRectGetMaxY(device));
    const CGFloat a = std::clamp<CGFloat>(color.alpha, 0, 1);
    // Colour is multiplied by alpha before rounding, in memory order: pure red at alpha 0.5 is
    // stored as 0, 0, 128, 128.
    const uint8_t bgra[4] = {toByte(color.blue * a), toByte(color.green * a), toByte(color.red * a),
                             toByte(a)};
    for (size_t y = y0; y < y1; ++y) {
        uint8_t* row = _pixels.data() + (_height - 1 - y) * _bytesPerRow;
        for (size_t x = x0; x < x1; ++x)
            std::copy(bgra, bgra + 4, row + x * 4);
    }
}

void CGBitmapContext::compositeBGRA(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow,
                                    long x, long y) {
    if (!pixels)
        return;
    for (size_t row = 0; row < height; ++row) {
        // Row 0 of the source is its top: bitmap row y + height - 1 counted from the bottom.
        const long deviceY = y + static_cast<long>(height - 1 - row);
        if (deviceY < 0 || deviceY >= static_cast<long>(_height))
            continue;
        uint8_t* target = _pixels.data() + (_height - 1 - static_cast<size_t>(deviceY)) * _bytesPerRow;
        const uint8_t* source = pixels + row * bytesPerRow;
        for (size_t column = 0; column < width; ++column) {
            const long deviceX = x + static_cast<long>(column);
            if (deviceX < 0 || deviceX >= static_cast<long>(_width))
                continue;
            const uint8_t* s = source + column * 4;
            uint8_t* d = target + static_cast<size_t>(deviceX) * 4;
            // The source is already premultiplied, so only the destination is scaled, and adding
            // 127 rounds the division. Source 128 with alpha 128 over 255 gives 128 + 127 = 255.
            // The cap matters when a source channel exceeds its alpha.
            const unsigned inverse = 255u - s[3];
            for (int c = 0; c < 4; ++c)
                d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (d[c] * inverse + 127u) / 255u));
        }
    }
}

std::array<uint8_t, 4> CGBitmapContext::pixelAt(size_t x, size_t y) const {
    if (x >= _width || y >= _height)
        return {0, 0, 0, 0};
    const uint8_t* p = _pixels.data() + y * _bytesPerRow + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::shared_ptr<CGImage> CGBitmapContext::createImage() const {
    // The output is packed at width × 4, so any row padding in the bitmap is dropped.
    std::vector<uint8_t> rgba(_width * _height * 4);
    for (size_t y = 0; y < _height; ++y) {
        const uint8_t* row = _pixels.data() + y * _bytesPerRow;
        for (size_t x = 0; x < _width; ++x) {
            const uint8_t* p = row + x * 4;
            uint8_t* out = rgba.data() + (y * _width + x) * 4;
            const unsigned alpha = p[3];
            // Divides alpha back out with rounding: 64 at alpha 128 becomes 128. Zero alpha yields
            // zero to avoid dividing by it, and the cap covers channels larger than their alpha.
            const auto unpremultiply = [alpha](uint8_t c) {
                return alpha == 0 ? uint8_t{0}
                                  : static_cast<uint8_t>(std::min(255u, (c * 255u + alpha / 2) / alpha));
            };
            out[0] = unpremultiply(p[2]);
            out[1] = unpremultiply(p[1]);
            out[2] = unpremultiply(p[0]);
            out[3] = static_cast<uint8_t>(alpha);
        }
    }
    return CGImage::make(_width, _height, std::move(rgba));
}
