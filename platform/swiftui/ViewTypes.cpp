/*
 * Turns view alignments, edge sets, lengths, stroke styles and option enumerations into short
 * text. The enumeration functions are plain lookups that return views of string literals, so their
 * results stay valid for the whole run. The functions that build text return strings of their own:
 * Alignment::name joins two of the lookups, and StrokeStyle::description puts its numbers through
 * ViewFormatLength so that they all read alike. Nothing here keeps state, so calls may come in any
 * order.
 */
#include "swiftui/ViewTypes.h"

#include "foundation/NSQuotedText.h"

#include <cmath>
#include <fmt/format.h>

std::string_view HorizontalAlignmentName(HorizontalAlignment alignment) {
    switch (alignment) {
    case HorizontalAlignment::leading:
        return "leading";
    case HorizontalAlignment::center:
        return "center";
    case HorizontalAlignment::trailing:
        return "trailing";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer. The
    // fallback matches the default that Alignment gives this member.
    return "center";
}

std::string_view VerticalAlignmentName(VerticalAlignment alignment) {
    switch (alignment) {
    case VerticalAlignment::top:
        return "top";
    case VerticalAlignment::center:
        return "center";
    case VerticalAlignment::bottom:
        return "bottom";
    }
    return "center";
}

// A centered axis is left out: center with top gives "top", and leading with center gives
// "leading". When both are centered the first branch answers with "center".
std::string Alignment::name() const {
    if (horizontal == HorizontalAlignment::center) {
        return std::string(VerticalAlignmentName(vertical));
    }
    if (vertical == VerticalAlignment::center) {
        return std::string(HorizontalAlignmentName(horizontal));
    }
    std::string name(VerticalAlignmentName(vertical));
    std::string side(HorizontalAlignmentName(horizontal));
    // Capitalizes the side so that top and leading join as "topLeading". The arithmetic relies on
    // side names that start with a lower-case ASCII letter.
    side[0] = static_cast<char>(side[0] - 'a' + 'A');
    return name + side;
}

std::string EdgeSetName(Edge::Set edges) {
    // Whole sets are matched first, so leading | trailing prints "horizontal" and not two names.
    switch (edges) {
    case Edge::all:
        return "all";
    case Edge::horizontal:
        return "horizontal";
    case Edge::vertical:
        return "vertical";
    case Edge::none:
        return "none";
    default:
        break;
    }
    std::string name;
    for (auto [edge, edgeName] : {std::pair{Edge::top, "top"}, std::pair{Edge::leading, "leading"},
                                  std::pair{Edge::bottom, "bottom"}, std::pair{Edge::trailing, "trailing"}}) {
        // Names come out in the order of the list above, not in the order the edges were combined:
        // trailing | top gives "top, trailing".
        if ((edges & edge) != 0) {
            name += (name.empty() ? "" : ", ") + std::string(edgeName);
        }
    }
    return name;
}

std::string ViewQuotedText(std::string_view text, size_t maxLength) {
    return NSQuotedText(text, maxLength);
}

std::string ViewFormatLength(CGFloat value) {
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    if (std::isnan(value)) {
        return "nan";
    }
    std::string text = fmt::format("{:.3f}", value);
    // Two decimals at most, but keep 0.001 (a dash length) readable.
    if (std::fabs(value) >= 0.01 || value == 0) {
        // 56.666 becomes "56.67" here, while 0.001 would have become "0.00" and so keeps its third
        // decimal.
        text = fmt::format("{:.2f}", value);
    }
    // The fixed format puts a decimal point in the text, and the point stops this loop before it
    // reaches the integer part: "100.00" shrinks to "100." and then to "100".
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    // A tiny negative value rounds to zero but keeps its sign: -0.0004 gives "-0.000", which the
    // trimming leaves as "-0".
    if (text == "-0") {
        text = "0";
    }
    return text;
}

namespace {
std::string_view lineCapName(LineCap cap) {
    switch (cap) {
    case LineCap::butt:
        return "butt";
    case LineCap::round:
        return "round";
    case LineCap::square:
        return "square";
    }
    return "butt";
}
std::string_view lineJoinName(LineJoin join) {
    switch (join) {
    case LineJoin::miter:
        return "miter";
    case LineJoin::round:
        return "round";
    case LineJoin::bevel:
        return "bevel";
    }
    return "miter";
}
} // namespace

// The dash lengths are joined first because their number varies; a solid line, with no dash
// lengths, prints "dash: []".
std::string StrokeStyle::description() const {
    std::string dashText;
    for (auto length : dash) {
        dashText += (dashText.empty() ? "" : ", ") + ViewFormatLength(length);
    }
    return fmt::format("lineWidth: {}, lineCap: {}, lineJoin: {}, miterLimit: {}, dash: [{}], dashPhase: {}",
                       ViewFormatLength(lineWidth), lineCapName(lineCap), lineJoinName(lineJoin),
                       ViewFormatLength(miterLimit), dashText, ViewFormatLength(dashPhase));
}

std::string_view RoundedCornerStyleName(RoundedCornerStyle style) {
    return style == RoundedCornerStyle::continuous ? "continuous" : "circular";
}

std::string_view ContentModeName(ContentMode mode) {
    return mode == ContentMode::fit ? "fit" : "fill";
}

std::string_view ImageScaleName(ImageScale scale) {
    switch (scale) {
    case ImageScale::small:
        return "small";
    case ImageScale::medium:
        return "medium";
    case ImageScale::large:
        return "large";
    }
    return "medium";
}

std::string_view BlendModeName(BlendMode mode) {
    switch (mode) {
    case BlendMode::normal:
        return "normal";
    case BlendMode::multiply:
        return "multiply";
    case BlendMode::screen:
        return "screen";
    case BlendMode::overlay:
        return "overlay";
    case BlendMode::darken:
        return "darken";
    case BlendMode::lighten:
        return "lighten";
    case BlendMode::plusDarker:
        return "plusDarker";
    case BlendMode::plusLighter:
        return "plusLighter";
    }
    return "normal";
}

std::string_view AccessibilityTraitName(AccessibilityTrait trait) {
    switch (trait) {
    case AccessibilityTrait::isHeader:
        return "isHeader";
    case AccessibilityTrait::isLink:
        return "isLink";
    case AccessibilityTrait::isButton:
        return "isButton";
    }
    return "isHeader";
}

std::string_view AccessibilityChildBehaviorName(AccessibilityChildBehavior behavior) {
    switch (behavior) {
    case AccessibilityChildBehavior::ignore:
        return "ignore";
    case AccessibilityChildBehavior::combine:
        return "combine";
    case AccessibilityChildBehavior::contain:
        return "contain";
    }
    return "ignore";
}
