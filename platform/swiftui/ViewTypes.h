#pragma once
// The small value types that views and modifiers take: alignments, edges, unit points, stroke
// styles and the enumerations of blending, content modes, image scales and accessibility.
#include "foundation/NSTypes.h"
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr CGFloat kViewInfinity = std::numeric_limits<CGFloat>::infinity();
// The framework's standard padding and stack spacing.
inline constexpr CGFloat kViewDefaultPadding = 16;
inline constexpr CGFloat kViewDefaultSpacing = 8;

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
std::string_view HorizontalAlignmentName(HorizontalAlignment alignment);
std::string_view VerticalAlignmentName(VerticalAlignment alignment);

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    static constexpr Alignment center() { return {}; }
    static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
    static constexpr Alignment trailing() {
        return {HorizontalAlignment::trailing, VerticalAlignment::center};
    }
    static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
    static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
    constexpr bool operator==(const Alignment&) const = default;
    // "center", "leading", "bottom", "topLeading", ...
    std::string name() const;
};

// A set of edges of a rectangle.
struct Edge {
    enum Set : uint8_t {
        none = 0,
        top = 1,
        leading = 2,
        bottom = 4,
        trailing = 8,
        horizontal = leading | trailing,
        vertical = top | bottom,
        all = top | leading | bottom | trailing,
    };
};
inline constexpr Edge::Set operator|(Edge::Set a, Edge::Set b) {
    return static_cast<Edge::Set>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// "all", "horizontal", "top", "leading, trailing, bottom", ...
std::string EdgeSetName(Edge::Set edges);

// A point in a view's unit square: (0, 0) top leading, (1, 1) bottom trailing.
struct UnitPoint {
    CGFloat x = 0.5;
    CGFloat y = 0.5;
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    constexpr bool operator==(const UnitPoint&) const = default;
};

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
struct StrokeStyle {
    CGFloat lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    CGFloat miterLimit = 10;
    std::vector<CGFloat> dash;
    CGFloat dashPhase = 0;

    explicit StrokeStyle(CGFloat lineWidth = 1, LineCap lineCap = LineCap::butt,
                         LineJoin lineJoin = LineJoin::miter, CGFloat miterLimit = 10,
                         std::vector<CGFloat> dash = {}, CGFloat dashPhase = 0)
        : lineWidth(lineWidth), lineCap(lineCap), lineJoin(lineJoin), miterLimit(miterLimit),
          dash(std::move(dash)), dashPhase(dashPhase) {}
    bool operator==(const StrokeStyle&) const = default;
    // "lineWidth: 2, lineCap: round, lineJoin: miter, miterLimit: 10, dash: [0.001, 4], dashPhase: 0.05"
    std::string description() const;
};

enum class RoundedCornerStyle { circular, continuous };
enum class ContentMode { fit, fill };
enum class ImageScale { small, medium, large };
enum class BlendMode { normal, multiply, screen, overlay, darken, lighten, plusDarker, plusLighter };
enum class AccessibilityTrait { isHeader, isLink, isButton };
enum class AccessibilityChildBehavior { ignore, combine, contain };
enum class ImageResizingMode { stretch, tile };

std::string_view RoundedCornerStyleName(RoundedCornerStyle style);
std::string_view ContentModeName(ContentMode mode);
std::string_view ImageScaleName(ImageScale scale);
std::string_view BlendModeName(BlendMode mode);
std::string_view AccessibilityTraitName(AccessibilityTrait trait);
std::string_view AccessibilityChildBehaviorName(AccessibilityChildBehavior behavior);
// Text as the dumps print it: in double quotes, with quotes and backslashes escaped, control
// characters (C0, DEL, C1) escaped ("\n", "\t", "\x1b", "\u009b") and every byte that is not
// part of well-formed UTF-8 written "\xff"; texts longer than `maxLength` bytes are cut and end
// in "...".
std::string ViewQuotedText(std::string_view text, size_t maxLength = 400);
// A length as the dumps print it: at most two decimals, no trailing zeros ("45", "56.67", "-0.5",
// "inf").
std::string ViewFormatLength(CGFloat value);
