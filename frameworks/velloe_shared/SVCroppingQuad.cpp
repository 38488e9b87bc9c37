/*
 * Turns a cropping quad into 64 stored bytes and back, and derives its log text and enclosing
 * rectangle. Writing and reading share one corner order (top left, top right, bottom left, bottom
 * right; x before y) and one byte-order helper, so a change to either side must be made on both or
 * stored quads come back with their corners swapped.
 */
#include "velloe_shared/SVCroppingQuad.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace {

constexpr size_t kCorners = 4;
constexpr size_t kStoredSize = kCorners * 2 * sizeof(double);

// Swapping bytes undoes itself, so the same function serves writing and reading.
uint64_t littleEndian(uint64_t value) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(value);
    return value;
}

} // namespace

NSData SVCroppingQuad::dataRepresentation() const {
    const std::array<double, kCorners * 2> values{topLeft.x,    topLeft.y,    topRight.x,    topRight.y,
                                                  bottomLeft.x, bottomLeft.y, bottomRight.x, bottomRight.y};
    std::vector<uint8_t> bytes(kStoredSize);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t word = littleEndian(std::bit_cast<uint64_t>(values[i]));
        std::memcpy(bytes.data() + i * sizeof(word), &word, sizeof(word));
    }
    return NSData(std::move(bytes));
}

std::optional<SVCroppingQuad> SVCroppingQuad::quadWithData(const NSData& data) {
    if (data.length() != kStoredSize)
        return std::nullopt;
    std::array<double, kCorners * 2> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t word = 0;
        std::memcpy(&word, data.data() + i * sizeof(word), sizeof(word));
        values[i] = std::bit_cast<double>(littleEndian(word));
        // One NaN or infinite coordinate rejects the whole quad.
        if (!std::isfinite(values[i]))
            return std::nullopt;
    }
    return SVCroppingQuad{
        {values[0], values[1]}, {values[2], values[3]}, {values[4], values[5]}, {values[6], values[7]}};
}

std::string SVCroppingQuad::description() const {
    // Doubled braces print as literal ones, and {:g} keeps six significant digits (1234.5678
    // prints as 1234.57), so the text cannot restore a quad.
    return fmt::format("topLeft: {{{:g}, {:g}}}\ntopRight: {{{:g}, {:g}}}\nbottomLeft: {{{:g}, {:g}}}\n"
                       "bottomRight: {{{:g}, {:g}}}\n",
                       topLeft.x, topLeft.y, topRight.x, topRight.y, bottomLeft.x, bottomLeft.y,
                       bottomRight.x, bottomRight.y);
}

NSRect SVCroppingQuad::boundingRect() const {
    // All four corners count because the quad may be skewed: (10,20), (110,25), (5,220), (115,210)
    // give origin (5,20) and size 110 by 200.
    const CGFloat minX = std::min({topLeft.x, topRight.x, bottomLeft.x, bottomRight.x});
    const CGFloat maxX = std::max({topLeft.x, topRight.x, bottomLeft.x, bottomRight.x});
    const CGFloat minY = std::min({topLeft.y, topRight.y, bottomLeft.y, bottomRight.y});
    const CGFloat maxY = std::max({topLeft.y, topRight.y, bottomLeft.y, bottomRight.y});
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}
