#pragma once
// What a view value holds: its kind, the values it carries, its children and its modifiers in
// the order they were applied (the first one sits closest to the view). The layout pass reads
// this; code that builds views uses the view types instead.
#include "swiftui/Color.h"
#include "swiftui/Environment.h"
#include "swiftui/Font.h"
#include "swiftui/Image.h"
#include "swiftui/Shape.h"
#include "swiftui/Text.h"
#include "swiftui/View.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class ViewKind {
    empty,
    text,
    image,
    color,
    shape,
    linearGradient,
    spacer,
    divider,
    vstack,
    hstack,
    zstack,
    group,
    geometryReader,
    environmentReader,
    link,
    placeholderRendering, // a text drawn as a placeholder
    placeholderText,      // a block of placeholder lines
    named,                // an application's view type around its body
};
std::string_view ViewKindName(ViewKind kind);

enum class ModifierKind {
    frame,
    flexibleFrame,
    padding,
    offset,
    layoutPriority,
    aspectRatio,
    font,
    fontWeight,
    foregroundColor,
    lineLimit,
    lineSpacing,
    minimumScaleFactor,
    multilineTextAlignment,
    hyphenationFactor,
    imageScale,
    sizeCategory,
    colorScheme,
    maximumSizeCategory,
    background,
    overlay,
    shadow,
    blendMode,
    clipped,
    clipShape,
    accessibilityAddTraits,
    accessibilityElement,
    accessibilityLabel,
    accessibilityValue,
    widgetURL,
    squareCrop,
};

struct ViewModifier {
    ModifierKind kind = ModifierKind::frame;
    // frame: width, height; flexibleFrame: minWidth, maxWidth, minHeight, maxHeight; offset: x, y;
    // shadow: radius, x, y; aspectRatio: ratio; others: value.
    std::optional<CGFloat> a, b, c, d;
    int enumValue = 0; // edges, modes, categories, traits as their enumeration's value
    bool flag = false; // antialiased; background: ignores the safe area
    Alignment alignment = Alignment::center();
    std::shared_ptr<const Color> color;
    std::optional<Font> font;
    std::shared_ptr<const AnyView> content; // background, overlay
    std::shared_ptr<const Shape> shape;     // clipShape
    std::string text;                       // accessibility label and value
    std::optional<NSURL> url;

    // ".frame(height: 45)", ".padding(.horizontal, 16)", ...
    std::string description() const;
};

struct ViewNode {
    ViewKind kind = ViewKind::empty;
    std::string text;             // text, placeholder rendering: the content; named: the type name
    std::optional<Font> textFont; // the text's own font
    std::optional<Font::Weight> textWeight;
    std::shared_ptr<const Color> textColor;
    std::shared_ptr<const Image> image;
    std::shared_ptr<const Color> color; // color, shape fill/stroke
    std::shared_ptr<const Shape> shape;
    enum class ShapeDrawing { fill, stroke, strokeBorder } shapeDrawing = ShapeDrawing::fill;
    StrokeStyle strokeStyle;
    std::vector<Color> gradientColors;
    UnitPoint gradientStart, gradientEnd;
    Alignment alignment = Alignment::center();
    std::optional<CGFloat> spacing; // stacks
    std::optional<CGFloat> minLength;
    CGFloat scale = 1;       // placeholders
    bool squareCrop = false; // image
    std::optional<NSURL> destination;
    std::vector<AnyView> children;
    std::function<AnyView(const GeometryProxy&)> geometryContent;
    std::function<AnyView(const EnvironmentValues&)> environmentContent;
    std::vector<ViewModifier> modifiers;
};
