#include "imageio/CGImageProcessing.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Contributions of source pixels to one destination pixel along one axis.
struct Taps {
    size_t first = 0;
    std::vector<float> weights; // normalised to sum 1
};

// Shrinking averages the source span each destination pixel covers (exact fractional coverage);
// enlarging interpolates linearly between the two nearest source pixel centres.
std::vector<Taps> tapsForAxis(size_t source, size_t destination) {
    std::vector<Taps> result(destination);
    double ratio = static_cast<double>(source) / static_cast<double>(destination);
    for (size_t i = 0; i < destination; ++i) {
        Taps& taps = result[i];
        if (ratio >= 1.0) {
            double start = i * ratio, end = (i + 1) * ratio;
            size_t first = static_cast<size_t>(std::floor(start));
            size_t last = std::min(source - 1, static_cast<size_t>(std::ceil(end)) - 1);
            taps.first = first;
            for (size_t s = first; s <= last; ++s) {
                double overlap = std::min(end, double(s + 1)) - std::max(start, double(s));
                taps.weights.push_back(static_cast<float>(std::max(0.0, overlap)));
            }
        } else {
            double centre = (i + 0.5) * ratio - 0.5;
            centre = std::clamp(centre, 0.0, static_cast<double>(source - 1));
            size_t first = static_cast<size_t>(std::floor(centre));
            double fraction = centre - first;
            taps.first = first;
            taps.weights.push_back(static_cast<float>(1.0 - fraction));
            if (first + 1 < source)
                taps.weights.push_back(static_cast<float>(fraction));
        }
        float sum = 0;
        for (float w : taps.weights)
            sum += w;
        if (sum > 0) {
            for (float& w : taps.weights)
                w /= sum;
        }
    }
    return result;
}

} // namespace

CGPixelRect CGImageNonTransparentContentRect(const CGImage& image, uint8_t alphaThreshold) {
    if (!image.hasPixels())
        return {};
    const auto& rgba = image.rgba();
    size_t width = image.width(), height = image.height();
    size_t minX = width, minY = height, maxX = 0, maxY = 0;
    bool found = false;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            if (row[x * 4 + 3] > alphaThreshold) {
                found = true;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (!found)
        return {};
    return CGPixelRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

std::shared_ptr<CGImage> CGImageCreateByCropping(const CGImage& image, CGPixelRect rect) {
    if (!image.hasPixels() || rect.x >= image.width() || rect.y >= image.height())
        return nullptr;
    size_t width = std::min(rect.width, image.width() - rect.x);
    size_t height = std::min(rect.height, image.height() - rect.y);
    if (width == 0 || height == 0)
        return nullptr;
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = image.rgba().data() + ((rect.y + y) * image.width() + rect.x) * 4;
        std::copy(source, source + width * 4, pixels.begin() + static_cast<std::ptrdiff_t>(y * width * 4));
    }
    return CGImage::make(width, height, std::move(pixels), image.name());
}

std::shared_ptr<CGImage> CGImageCreateByScaling(const CGImage& image, size_t width, size_t height) {
    if (!image.hasPixels() || width == 0 || height == 0)
        return nullptr;
    size_t sourceWidth = image.width(), sourceHeight = image.height();
    if (width == sourceWidth && height == sourceHeight) {
        return CGImage::make(width, height, image.rgba(), image.name());
    }
    // Work in premultiplied floats so transparent pixels carry no colour into their neighbours.
    std::vector<float> premultiplied(sourceWidth * sourceHeight * 4);
    const auto& rgba = image.rgba();
    for (size_t i = 0; i < sourceWidth * sourceHeight; ++i) {
        float alpha = rgba[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; ++c)
            premultiplied[i * 4 + c] = rgba[i * 4 + c] * alpha;
        premultiplied[i * 4 + 3] = rgba[i * 4 + 3];
    }
    auto horizontal = tapsForAxis(sourceWidth, width);
    auto vertical = tapsForAxis(sourceHeight, height);

    std::vector<float> rows(width * sourceHeight * 4, 0.0f);
    for (size_t y = 0; y < sourceHeight; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const Taps& taps = horizontal[x];
            float* out = &rows[(y * width + x) * 4];
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const float* in = &premultiplied[(y * sourceWidth + taps.first + k) * 4];
                for (int c = 0; c < 4; ++c)
                    out[c] += in[c] * taps.weights[k];
            }
        }
    }
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        const Taps& taps = vertical[y];
        for (size_t x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const float* in = &rows[((taps.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += in[c] * taps.weights[k];
            }
            uint8_t* out = &pixels[(y * width + x) * 4];
            float alpha = std::clamp(sum[3], 0.0f, 255.0f);
            out[3] = static_cast<uint8_t>(std::lround(alpha));
            for (int c = 0; c < 3; ++c) {
                float value = alpha > 0 ? sum[c] / (alpha / 255.0f) : 0.0f;
                out[c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
            }
        }
    }
    return CGImage::make(width, height, std::move(pixels), image.name());
}
