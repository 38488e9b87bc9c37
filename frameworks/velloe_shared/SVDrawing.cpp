/*
 * Turns a drawing into its stored bytes and back, and answers the size and rotation questions that
 * depend on a canvas's orientation. Reading is a chain of checks that gives up with nullptr at the
 * first thing that does not fit, so a caller gets a whole drawing or none. Reading and writing
 * share the header, the version byte and the JSON member names, so a change on one side needs the
 * matching change on the other. The orientation functions work from their arguments alone.
 */
#include "velloe_shared/SVDrawing.h"
#include "foundation/NSJSONValue.h"
#include "velloe_shared/detail/SVJSONNesting.h"

#include <cmath>
#include <numbers>
#include <string_view>

namespace {

using json = NSJSONValue;

constexpr std::string_view kHeader = "VDRW";
constexpr uint8_t kDrawingFormatVersion = 1;
// {"strokes":[{"points":[[x,y]]}]} is four levels; anything deeper is not a drawing.
constexpr int kMaximumDepth = 5;
// A drawing larger than this is not read (the store keeps attachment data well below it).
constexpr size_t kMaximumLength = 32u * 1024u * 1024u;

// Zero sizes and negative origins pass: [-5,0,0,10] is a rectangle, [0,0,-1,10] is not.
std::optional<NSRect> rectFromJSON(const json& value) {
    if (!value.isArray() || value.size() != 4)
        return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!value[i].isNumber())
            return std::nullopt;
        v[i] = value[i].get<double>();
        // Has to come before the sign test below, which a NaN would pass because every ordered
        // comparison with it is false.
        if (!std::isfinite(v[i]))
            return std::nullopt;
    }
    if (v[2] < 0 || v[3] < 0)
        return std::nullopt;
    return NSMakeRect(v[0], v[1], v[2], v[3]);
}

json rectToJSON(NSRect rect) {
    return json::array({rect.origin.x, rect.origin.y, rect.size.width, rect.size.height});
}

} // namespace

bool SVDrawingOrientationIsLandscape(int16_t orientation) {
    return orientation == SVDrawingOrientationLeft || orientation == SVDrawingOrientationRight;
}

std::shared_ptr<SVDrawing> SVDrawing::drawingWithData(const NSData& data) {
    // At least five bytes, the four of the header and the version, so that reading bytes[4] below
    // stays in range.
    if (data.length() < kHeader.size() + 1 || data.length() > kMaximumLength)
        return nullptr;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.length());
    if (bytes.substr(0, kHeader.size()) != kHeader ||
        static_cast<uint8_t>(bytes[kHeader.size()]) != kDrawingFormatVersion)
        return nullptr;
    const std::string_view text = bytes.substr(kHeader.size() + 1);
    // Measured on the raw text, before the parser builds anything from it. A drawing opens five
    // brackets at its deepest: root object, strokes list, stroke, points list, point.
    if (!SVJSONNestingWithinLimit(text, kMaximumDepth))
        return nullptr;
    const auto parsed = json::parse(text);
    if (!parsed || !parsed->isObject())
        return nullptr;
    const json& root = *parsed;
    auto bounds = root.contains("bounds") ? rectFromJSON(root["bounds"]) : std::nullopt;
    auto fullBounds = root.contains("fullBounds") ? rectFromJSON(root["fullBounds"]) : std::nullopt;
    // Both rectangles are required, while a missing "strokes" member just gives a drawing without
    // strokes.
    if (!bounds || !fullBounds)
        return nullptr;
    std::vector<SVDrawingStroke> strokes;
    if (root.contains("strokes")) {
        const json& list = root["strokes"];
        if (!list.isArray())
            return nullptr;
        for (const json& item : list) {
            if (!item.isObject() || !item.contains("points") || !item["points"].isArray())
                return nullptr;
            SVDrawingStroke stroke;
            // A stroke without a width keeps the default of SVDrawingStroke, 2.0. A width that is
            // present must be above zero.
            if (item.contains("width")) {
                if (!item["width"].isNumber())
                    return nullptr;
                stroke.width = item["width"].get<double>();
                if (!std::isfinite(stroke.width) || stroke.width <= 0)
                    return nullptr;
            }
            for (const json& point : item["points"]) {
                if (!point.isArray() || point.size() != 2 || !point[0].isNumber() || !point[1].isNumber())
                    return nullptr;
                const double x = point[0].get<double>(), y = point[1].get<double>();
                if (!std::isfinite(x) || !std::isfinite(y))
                    return nullptr;
                stroke.points.push_back(NSMakePoint(x, y));
            }
            strokes.push_back(std::move(stroke));
        }
    }
    return std::make_shared<SVDrawing>(*bounds, *fullBounds, std::move(strokes));
}

NSData SVDrawing::dataRepresentation() const {
    json strokes = json::array();
    for (const auto& stroke : _strokes) {
        json points = json::array();
        for (const auto& point : stroke.points)
            points.push_back(json::array({point.x, point.y}));
        strokes.push_back({{"points", std::move(points)}, {"width", stroke.width}}); // keys in byte order
    }
    const json root{
        {"bounds", rectToJSON(_bounds)}, {"fullBounds", rectToJSON(_fullBounds)}, {"strokes", strokes}};
    std::string text(kHeader);
    // The version goes in as a raw byte, not as a digit, at index 4, where drawingWithData looks
    // for it.
    text.push_back(static_cast<char>(kDrawingFormatVersion));
    text += root.dump();
    return NSData::fromString(text);
}

NSSize SVDrawing::defaultSize() {
    return NSMakeSize(768, 768);
}

NSSize SVDrawing::defaultPixelSize() {
    return NSMakeSize(384, 384);
}

// For example 800 by 600 becomes 600 by 800 for left and right, and stays as it is for up and
// down.
NSSize SVDrawing::fullSizeForOrientation(NSSize size, int16_t orientation) {
    return SVDrawingOrientationIsLandscape(orientation) ? NSMakeSize(size.height, size.width) : size;
}

// A number that is none of the four orientations gets no rotation, and
// SVDrawingOrientationIsLandscape answers false for it, so both treat it as upright.
CGFloat SVDrawing::defaultSizeOrientationRotation(int16_t orientation) {
    switch (orientation) {
    case SVDrawingOrientationLeft:
        return std::numbers::pi / 2;
    case SVDrawingOrientationDown:
        return std::numbers::pi;
    case SVDrawingOrientationRight:
        return -std::numbers::pi / 2;
    default:
        return 0;
    }
}
