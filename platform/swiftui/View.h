#pragma once
// Views are values: a view describes what to show, modifiers wrap it in the order they are
// applied, and nothing is laid out or drawn until the tree is handed to the layout pass
// (swiftui/Layout.h), which also dumps it. Every view converts to AnyView, the type-erased view
// that containers hold; modifiers answer AnyView.
//
//   AnyView header = VStack(HorizontalAlignment::center, 0, {
//                        Text("Title").font(Font::subheadline()).lineLimit(1),
//                        Divider(),
//                    }).frame(std::nullopt, 45);
//
// Containers skip EmptyView children; a `Group` lays its children out in the stack that holds
// it, as one more stack along the same axis with the same alignment and spacing.
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include "swiftui/ViewTypes.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AnyView;
enum class ColorScheme;
enum class ContentSizeCategory;
enum class TextAlignment;
class Color;
class EnvironmentValues;
class Font;
class Shape;
class Text;
struct ViewNode;

// What a flexible frame allows; absent values are left to the content.
struct FlexibleFrame {
    std::optional<CGFloat> minWidth;
    std::optional<CGFloat> maxWidth;
    std::optional<CGFloat> minHeight;
    std::optional<CGFloat> maxHeight;
    Alignment alignment = Alignment::center();

    static FlexibleFrame maximumWidth(CGFloat width, Alignment alignment = Alignment::center()) {
        return {std::nullopt, width, std::nullopt, std::nullopt, alignment};
    }
    static FlexibleFrame maximumHeight(CGFloat height, Alignment alignment = Alignment::center()) {
        return {std::nullopt, std::nullopt, std::nullopt, height, alignment};
    }
    static FlexibleFrame maximumSize(CGFloat width, CGFloat height,
                                     Alignment alignment = Alignment::center()) {
        return {std::nullopt, width, std::nullopt, height, alignment};
    }
};

class View {
public:
    virtual ~View() = default;
    virtual AnyView anyView() const = 0;

    // Layout.
    AnyView frame(std::optional<CGFloat> width, std::optional<CGFloat> height,
                  Alignment alignment = Alignment::center()) const;
    AnyView frame(const FlexibleFrame& frame) const;
    // Default length: the framework's standard padding.
    AnyView padding(Edge::Set edges = Edge::all, std::optional<CGFloat> length = std::nullopt) const;
    AnyView padding(CGFloat length) const;
    AnyView offset(CGFloat x, CGFloat y) const;
    AnyView layoutPriority(double priority) const;
    AnyView aspectRatio(std::optional<CGFloat> ratio, ContentMode mode) const;

    // Text and environment, for everything inside.
    AnyView font(const Font& font) const;
    AnyView foregroundColor(const Color& color) const;
    AnyView lineLimit(std::optional<int> limit) const;
    AnyView lineSpacing(CGFloat spacing) const;
    AnyView minimumScaleFactor(CGFloat factor) const;
    AnyView multilineTextAlignment(TextAlignment alignment) const;
    AnyView hyphenationFactor(CGFloat factor) const;
    AnyView imageScale(ImageScale scale) const;
    AnyView environmentSizeCategory(ContentSizeCategory category) const;
    AnyView environmentColorScheme(ColorScheme scheme) const;
    // The UI framework's addition: the content's size category is at most `category` (by rank).
    AnyView maximumSizeCategory(ContentSizeCategory category) const;

    // Drawing.
    AnyView background(const View& content, Alignment alignment = Alignment::center()) const;
    // A background colour or gradient that reaches under the safe area on those edges.
    AnyView background(const View& style, Edge::Set ignoresSafeAreaEdges) const;
    AnyView overlay(const View& content, Alignment alignment = Alignment::center()) const;
    AnyView shadow(const Color& color, CGFloat radius, CGFloat x = 0, CGFloat y = 0) const;
    AnyView blendMode(BlendMode mode) const;
    AnyView clipped(bool antialiased = false) const;
    AnyView clipShape(const Shape& shape, bool antialiased = true) const;

    // Accessibility.
    AnyView accessibilityAddTraits(AccessibilityTrait trait) const;
    AnyView accessibilityElement(AccessibilityChildBehavior children) const;
    AnyView accessibilityLabel(const Text& label) const;
    AnyView accessibilityValue(const Text& value) const;

    // The URL the widget opens when clicked outside any link (nullopt: none set).
    AnyView widgetURL(const std::optional<NSURL>& url) const;
};

class AnyView final : public View {
public:
    // An empty view.
    AnyView();
    AnyView(const View& view) : AnyView(view.anyView()) {}
    AnyView(const AnyView&) = default;
    AnyView& operator=(const AnyView&) = default;
    explicit AnyView(std::shared_ptr<const ViewNode> node) : _node(std::move(node)) {}

    AnyView anyView() const override { return *this; }
    const ViewNode& node() const { return *_node; }
    bool isEmpty() const;

private:
    std::shared_ptr<const ViewNode> _node;
};

AnyView EmptyView();
// Stacks: spacing nullopt is the framework's default spacing.
AnyView VStack(HorizontalAlignment alignment, std::optional<CGFloat> spacing, std::vector<AnyView> content);
AnyView HStack(VerticalAlignment alignment, std::optional<CGFloat> spacing, std::vector<AnyView> content);
AnyView ZStack(Alignment alignment, std::vector<AnyView> content);
AnyView Group(std::vector<AnyView> content);
// Takes the free space along its stack's axis (both axes outside a stack), at least `minLength`
// (0 when absent).
AnyView Spacer(std::optional<CGFloat> minLength = std::nullopt);
// A one-point line across its stack's axis.
AnyView Divider();

// The size a geometry reader was given.
struct GeometryProxy {
    NSSize size;
};
// Takes all the space it is offered and builds its content for that size, placed at its top
// leading corner.
AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content);
// Builds its content from the environment at its place in the tree (how a view reads an
// environment value).
AnyView EnvironmentReader(std::function<AnyView(const EnvironmentValues&)> content);

AnyView LinearGradient(std::vector<Color> colors, UnitPoint startPoint, UnitPoint endPoint);

// A view type of the application's own: laid out as its body, listed under its type's name in
// the dumps ("WidgetHeader", "AvatarStack").
AnyView NamedView(std::string typeName, AnyView body);

// The UI framework's additions.
// A view that opens `destination` when activated; without a destination it only shows its
// content.
AnyView Link(std::optional<NSURL> destination, AnyView content);
// Placeholder lines in place of a block of text, `scale` of the width wide.
AnyView PlaceholderText(CGFloat scale);
