/*
 * Builds view values as immutable trees of ViewNode and turns them into readable names for dumps.
 * Factories such as VStack or Link fill a fresh node and seal it through makeView, while values
 * such as Text, Color and Shape copy themselves into a node in their anyView. A modifier method
 * fills a ViewModifier and passes it to modified, which copies the view's node and appends the
 * modifier, so existing views stay unchanged. ViewModifier has general slots (a to d, enumValue,
 * flag) whose meaning depends on its kind, so each modifier method and its case in
 * ViewModifier::description must agree on them. Nothing is measured or drawn here.
 */
#include "swiftui/View.h"

#include "swiftui/ViewNode.h"
#include <fmt/format.h>

namespace {

// Seals a finished node: from here on it is held through a pointer to const, so copies of the
// AnyView can share it without one copy changing another. All edits to a node must come before
// this call.
AnyView makeView(ViewNode node) {
    return AnyView(std::make_shared<const ViewNode>(std::move(node)));
}

// Adds one modifier as the last, and so outermost, entry of a copied node. Padding followed by a
// frame gives the list [padding, frame], and swapping the calls gives a different view. Because
// the node is copied, two views derived from the same base do not see each other's modifiers.
AnyView modified(const View& view, ViewModifier modifier) {
    // The node belongs to the erased view, so it is copied out before the modifier is added; the
    // shared original is const.
    AnyView erased = view.anyView();
    ViewNode node = erased.node();
    node.modifiers.push_back(std::move(modifier));
    return makeView(std::move(node));
}

// Starting point for the modifier methods: only the kind is set, so a slot that a method leaves
// alone keeps its default. An absent optional slot is how "not given" reaches the code that reads
// the modifier.
ViewModifier modifier(ModifierKind kind) {
    ViewModifier result;
    result.kind = kind;
    return result;
}

ViewModifier valueModifier(ModifierKind kind, CGFloat value) {
    auto result = modifier(kind);
    result.a = value;
    return result;
}

// Carries an enum or an edge set as a plain int. The reader has to cast it back to the type that
// belongs to the kind, as ViewModifier::description does; a cast to another enum would compile and
// give a wrong name.
ViewModifier enumModifier(ModifierKind kind, int value) {
    auto result = modifier(kind);
    result.enumValue = value;
    return result;
}

// An absent value gives an empty string, which joined then leaves out, so callers can list all
// their possible parts without testing each one.
std::string optionalLength(const char* label, const std::optional<CGFloat>& value) {
    return value ? fmt::format("{}: {}", label, ViewFormatLength(*value)) : std::string();
}

// Joins the non-empty parts with ", ". The separator depends on the text gathered so far and not
// on the position, so a skipped first part leaves no leading comma: {"", "height: 45", "alignment:
// x"} gives "height: 45, alignment: x".
std::string joined(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!part.empty()) {
            text += (text.empty() ? "" : ", ") + part;
        }
    }
    return text;
}

} // namespace

// MARK: View modifiers

AnyView View::frame(std::optional<CGFloat> width, std::optional<CGFloat> height, Alignment alignment) const {
    // A fixed frame uses slot a for the width and b for the height. Either may stay absent, which
    // is kept apart from a length of 0.
    auto result = modifier(ModifierKind::frame);
    result.a = width;
    result.b = height;
    result.alignment = alignment;
    return modified(*this, std::move(result));
}

AnyView View::frame(const FlexibleFrame& frame) const {
    // The slots run minimum width, maximum width, minimum height, maximum height.
    // FlexibleFrame::maximumWidth(200) therefore fills only b, and description prints only a
    // maxWidth entry besides any alignment that is not centred.
    auto result = modifier(ModifierKind::flexibleFrame);
    result.a = frame.minWidth;
    result.b = frame.maxWidth;
    result.c = frame.minHeight;
    result.d = frame.maxHeight;
    result.alignment = frame.alignment;
    return modified(*this, std::move(result));
}

AnyView View::padding(Edge::Set edges, std::optional<CGFloat> length) const {
    // The edges travel in enumValue and the length in a. An absent length is passed on as absent
    // instead of being replaced by a number here, so the standard padding is still to be chosen by
    // whoever reads the modifier.
    auto result = enumModifier(ModifierKind::padding, edges);
    result.a = length;
    return modified(*this, std::move(result));
}

AnyView View::padding(CGFloat length) const {
    return padding(Edge::all, length);
}

AnyView View::offset(CGFloat x, CGFloat y) const {
    auto result = modifier(ModifierKind::offset);
    result.a = x;
    result.b = y;
    return modified(*this, std::move(result));
}

AnyView View::layoutPriority(double priority) const {
    return modified(*this, valueModifier(ModifierKind::layoutPriority, priority));
}

AnyView View::aspectRatio(std::optional<CGFloat> ratio, ContentMode mode) const {
    auto result = enumModifier(ModifierKind::aspectRatio, static_cast<int>(mode));
    result.a = ratio;
    return modified(*this, std::move(result));
}

AnyView View::font(const Font& font) const {
    // Applies to everything inside the view. Text has its own font method that hides this one and
    // returns a Text, so this modifier is added to a text only once it has been erased to AnyView
    // or is used as a View.
    auto result = modifier(ModifierKind::font);
    result.font.emplace(font);
    return modified(*this, std::move(result));
}

AnyView View::foregroundColor(const Color& color) const {
    auto result = modifier(ModifierKind::foregroundColor);
    // The modifier holds its own copy of the colour, so the caller's object need not outlive the
    // view.
    result.color = std::make_shared<const Color>(color);
    return modified(*this, std::move(result));
}

AnyView View::lineLimit(std::optional<int> limit) const {
    auto result = modifier(ModifierKind::lineLimit);
    // No limit still adds a modifier, with a left absent, and description shows it as nil. That
    // keeps an explicit "no limit" distinct from a view on which no line limit was set.
    if (limit) {
        result.a = *limit;
    }
    return modified(*this, std::move(result));
}

AnyView View::lineSpacing(CGFloat spacing) const {
    return modified(*this, valueModifier(ModifierKind::lineSpacing, spacing));
}

AnyView View::minimumScaleFactor(CGFloat factor) const {
    return modified(*this, valueModifier(ModifierKind::minimumScaleFactor, factor));
}

AnyView View::multilineTextAlignment(TextAlignment alignment) const {
    return modified(*this, enumModifier(ModifierKind::multilineTextAlignment, static_cast<int>(alignment)));
}

AnyView View::hyphenationFactor(CGFloat factor) const {
    return modified(*this, valueModifier(ModifierKind::hyphenationFactor, factor));
}

AnyView View::imageScale(ImageScale scale) const {
    return modified(*this, enumModifier(ModifierKind::imageScale, static_cast<int>(scale)));
}

AnyView View::environmentSizeCategory(ContentSizeCategory category) const {
    return modified(*this, enumModifier(ModifierKind::sizeCategory, static_cast<int>(category)));
}

AnyView View::environmentColorScheme(ColorScheme scheme) const {
    return modified(*this, enumModifier(ModifierKind::colorScheme, static_cast<int>(scheme)));
}

AnyView View::maximumSizeCategory(ContentSizeCategory category) const {
    return modified(*this, enumModifier(ModifierKind::maximumSizeCategory, static_cast<int>(category)));
}

// Background content placed by alignment. It shares its modifier kind with the overload below;
// flag stays at its default here, and that is what tells the two apart.
AnyView View::background(const View& content, Alignment alignment) const {
    auto result = modifier(ModifierKind::background);
    result.content = std::make_shared<const AnyView>(content.anyView());
    result.alignment = alignment;
    return modified(*this, std::move(result));
}

AnyView View::background(const View& style, Edge::Set ignoresSafeAreaEdges) const {
    auto result = enumModifier(ModifierKind::background, ignoresSafeAreaEdges);
    result.content = std::make_shared<const AnyView>(style.anyView());
    // Marks this as the safe area form: with flag set, enumValue holds the edges and alignment is
    // not used by description. Without it the edges would be ignored and the modifier described as
    // an aligned background.
    result.flag = true;
    return modified(*this, std::move(result));
}

AnyView View::overlay(const View& content, Alignment alignment) const {
    auto result = modifier(ModifierKind::overlay);
    result.content = std::make_shared<const AnyView>(content.anyView());
    result.alignment = alignment;
    return modified(*this, std::move(result));
}

// Slot a is the radius, b the horizontal offset and c the vertical one, unlike offset, where a and
// b are the two distances.
AnyView View::shadow(const Color& color, CGFloat radius, CGFloat x, CGFloat y) const {
    auto result = modifier(ModifierKind::shadow);
    result.color = std::make_shared<const Color>(color);
    result.a = radius;
    result.b = x;
    result.c = y;
    return modified(*this, std::move(result));
}

AnyView View::blendMode(BlendMode mode) const {
    return modified(*this, enumModifier(ModifierKind::blendMode, static_cast<int>(mode)));
}

AnyView View::clipped(bool antialiased) const {
    auto result = modifier(ModifierKind::clipped);
    // For the clipping kinds flag means antialiasing, whereas for a background it selects the
    // form, so it can be read only after checking the kind.
    result.flag = antialiased;
    return modified(*this, std::move(result));
}

AnyView View::clipShape(const Shape& shape, bool antialiased) const {
    auto result = modifier(ModifierKind::clipShape);
    result.shape = std::make_shared<const Shape>(shape);
    result.flag = antialiased;
    return modified(*this, std::move(result));
}

AnyView View::accessibilityAddTraits(AccessibilityTrait trait) const {
    return modified(*this, enumModifier(ModifierKind::accessibilityAddTraits, static_cast<int>(trait)));
}

AnyView View::accessibilityElement(AccessibilityChildBehavior children) const {
    return modified(*this, enumModifier(ModifierKind::accessibilityElement, static_cast<int>(children)));
}

// Keeps only the plain characters of the text. The label's own font, weight and colour play no
// part in what is stored.
AnyView View::accessibilityLabel(const Text& label) const {
    auto result = modifier(ModifierKind::accessibilityLabel);
    result.text = label.content();
    return modified(*this, std::move(result));
}

AnyView View::accessibilityValue(const Text& value) const {
    auto result = modifier(ModifierKind::accessibilityValue);
    result.text = value.content();
    return modified(*this, std::move(result));
}

// A nullopt is recorded as a modifier too, and description prints it as nil.
AnyView View::widgetURL(const std::optional<NSURL>& url) const {
    auto result = modifier(ModifierKind::widgetURL);
    result.url = url;
    return modified(*this, std::move(result));
}

// MARK: AnyView and the views

AnyView::AnyView() : _node(std::make_shared<const ViewNode>()) {
}

// Both tests are needed: an empty view with a modifier, such as one with a background, may still
// show something and so does not count as empty. Only the node itself is examined, so a Group
// whose children are all empty is not empty by this test.
bool AnyView::isEmpty() const {
    return _node->kind == ViewKind::empty && _node->modifiers.empty();
}

AnyView EmptyView() {
    return AnyView();
}

AnyView VStack(HorizontalAlignment alignment, std::optional<CGFloat> spacing, std::vector<AnyView> content) {
    ViewNode node;
    node.kind = ViewKind::vstack;
    // Only the horizontal half comes from the caller, since a vertical stack aligns its children
    // across its axis. The vertical half is filled with center to complete the pair; HStack does
    // the reverse.
    node.alignment = {alignment, VerticalAlignment::center};
    // Absent spacing stays absent, so the default spacing remains distinct from an explicit 0.
    node.spacing = spacing;
    node.children = std::move(content);
    return makeView(std::move(node));
}

AnyView HStack(VerticalAlignment alignment, std::optional<CGFloat> spacing, std::vector<AnyView> content) {
    ViewNode node;
    node.kind = ViewKind::hstack;
    node.alignment = {HorizontalAlignment::center, alignment};
    node.spacing = spacing;
    node.children = std::move(content);
    return makeView(std::move(node));
}

AnyView ZStack(Alignment alignment, std::vector<AnyView> content) {
    ViewNode node;
    node.kind = ViewKind::zstack;
    node.alignment = alignment;
    node.children = std::move(content);
    return makeView(std::move(node));
}

AnyView Group(std::vector<AnyView> content) {
    ViewNode node;
    node.kind = ViewKind::group;
    node.children = std::move(content);
    return makeView(std::move(node));
}

AnyView Spacer(std::optional<CGFloat> minLength) {
    ViewNode node;
    node.kind = ViewKind::spacer;
    node.minLength = minLength;
    return makeView(std::move(node));
}

AnyView Divider() {
    ViewNode node;
    node.kind = ViewKind::divider;
    return makeView(std::move(node));
}

// The closure is stored and not called here, because the size is not known until layout. Whatever
// it captures must stay valid for as long as any copy of the view may be laid out; the same holds
// for EnvironmentReader.
AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content) {
    ViewNode node;
    node.kind = ViewKind::geometryReader;
    node.geometryContent = std::move(content);
    return makeView(std::move(node));
}

AnyView EnvironmentReader(std::function<AnyView(const EnvironmentValues&)> content) {
    ViewNode node;
    node.kind = ViewKind::environmentReader;
    node.environmentContent = std::move(content);
    return makeView(std::move(node));
}

AnyView LinearGradient(std::vector<Color> colors, UnitPoint startPoint, UnitPoint endPoint) {
    ViewNode node;
    node.kind = ViewKind::linearGradient;
    node.gradientColors = std::move(colors);
    node.gradientStart = startPoint;
    node.gradientEnd = endPoint;
    return makeView(std::move(node));
}

// The content becomes the single child, and the destination is kept even when absent, so the node
// is a link in both cases.
AnyView Link(std::optional<NSURL> destination, AnyView content) {
    ViewNode node;
    node.kind = ViewKind::link;
    node.destination = std::move(destination);
    node.children.push_back(std::move(content));
    return makeView(std::move(node));
}

AnyView NamedView(std::string typeName, AnyView body) {
    ViewNode node;
    node.kind = ViewKind::named;
    // The type name goes into the same text field that a Text uses for its characters, so code
    // reading that field must look at the kind first.
    node.text = std::move(typeName);
    node.children.push_back(std::move(body));
    return makeView(std::move(node));
}

// Stands alone with no text behind it, unlike Text::placeholder, which keeps the text's node and
// changes how it is shown.
AnyView PlaceholderText(CGFloat scale) {
    ViewNode node;
    node.kind = ViewKind::placeholderText;
    node.scale = scale;
    return makeView(std::move(node));
}

// MARK: Values that are views

Color::Color(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
    : _kind(Kind::components), _red(red), _green(green), _blue(blue), _alpha(alpha) {
}

// A system colour is given by its bare name, an asset by its quoted name inside "asset(...)", and
// a colour made from components by its four numbers, alpha last.
std::string Color::description() const {
    switch (_kind) {
    case Kind::system:
        return _name;
    case Kind::asset:
        return "asset(" + ViewQuotedText(_name) + ")";
    case Kind::components:
        return fmt::format("rgba({}, {}, {}, {})", ViewFormatLength(_red), ViewFormatLength(_green),
                           ViewFormatLength(_blue), ViewFormatLength(_alpha));
    }
    // Reached only if the kind holds a value outside the enum; it also gives the function a result
    // on every path.
    return _name;
}

AnyView Color::anyView() const {
    ViewNode node;
    node.kind = ViewKind::color;
    // The node receives a copy of the colour, so the view does not depend on this object's
    // lifetime. Image and Shape do the same.
    node.color = std::make_shared<const Color>(*this);
    return makeView(std::move(node));
}

// The text's own settings go into fields of the node and not into its modifier list. They can thus
// be told apart from environment settings, over which they win. An absent colour becomes a null
// pointer, so readers must test it before use.
AnyView Text::anyView() const {
    ViewNode node;
    node.kind = ViewKind::text;
    node.text = _content;
    node.textFont = _font;
    node.textWeight = _weight;
    node.textColor = _color ? std::make_shared<const Color>(*_color) : nullptr;
    return makeView(std::move(node));
}

AnyView Text::placeholder(bool isPlaceholder, CGFloat scale) const {
    if (!isPlaceholder) {
        return anyView();
    }
    // The node must be copied within this statement: the AnyView that anyView returns is a
    // temporary, and a reference kept to its node could dangle afterwards. The copy retains the
    // characters and the text's own settings, and just the kind and scale are replaced.
    ViewNode node = anyView().node();
    node.kind = ViewKind::placeholderRendering;
    node.scale = scale;
    return makeView(std::move(node));
}

const std::string& PlaceholderString() {
    // Created on the first call and kept for the rest of the program, so callers may hold the
    // returned reference.
    static const std::string text = "Lorem ipsum dolor sit amet";
    return text;
}

std::string Image::description() const {
    switch (_source) {
    case Source::systemSymbol:
        return "symbol(" + ViewQuotedText(_symbolName) + ")";
    case Source::internalSymbol:
        return "internalSymbol(" + ViewQuotedText(_symbolName) + ")";
    // A platform image has no single form and is described after the switch, in this order: none
    // when there is no image object, then its name, then its size if the name is empty. The null
    // test has to come first because the later steps dereference the image.
    case Source::platformImage:
        break;
    }
    if (!_nsImage) {
        return "image(none)";
    }
    if (!_nsImage->name().empty()) {
        return "image(" + ViewQuotedText(_nsImage->name()) + ")";
    }
    return fmt::format("image({}x{})", ViewFormatLength(_nsImage->size().width),
                       ViewFormatLength(_nsImage->size().height));
}

AnyView Image::anyView() const {
    ViewNode node;
    node.kind = ViewKind::image;
    node.image = std::make_shared<const Image>(*this);
    return makeView(std::move(node));
}

AnyView Image::squareCrop() const {
    ViewNode node = anyView().node();
    // The crop is recorded twice, as a flag on the image node and as a modifier that description
    // prints as ".squareCrop()". Keep the two together. The node is freshly made by anyView, so
    // this modifier is the first in its list.
    node.squareCrop = true;
    node.modifiers.push_back(modifier(ModifierKind::squareCrop));
    return makeView(std::move(node));
}

std::string Shape::description() const {
    switch (_kind) {
    case Kind::rectangle:
        return "Rectangle";
    case Kind::circle:
        return "Circle";
    case Kind::roundedRectangle:
        return fmt::format("RoundedRectangle(cornerRadius: {}, style: {})", ViewFormatLength(_cornerRadius),
                           RoundedCornerStyleName(_cornerStyle));
    // Paths need a loop over their elements, so they are handled below the switch.
    case Kind::path:
        break;
    }
    std::string text;
    for (const auto& element : _elements) {
        // The separator is chosen before this element is appended, so the first one gets none. A
        // move followed by a line reads "Path(move (x, y), line (x, y))", and a path with no
        // elements reads "Path()".
        text += fmt::format("{}{} ({}, {})", text.empty() ? "" : ", ",
                            element.type == PathElement::Type::move ? "move" : "line",
                            ViewFormatLength(element.point.x), ViewFormatLength(element.point.y));
    }
    return "Path(" + text + ")";
}

// Sets no colour or drawing style, leaving those node fields at their defaults; fill, stroke and
// strokeBorder go through drawnShape to set them.
AnyView Shape::anyView() const {
    ViewNode node;
    node.kind = ViewKind::shape;
    node.shape = std::make_shared<const Shape>(*this);
    return makeView(std::move(node));
}

namespace {
// Shared by the three drawing methods, which differ only in the drawing mode and the stroke style.
// It starts from the shape's own fresh node, so there are no earlier modifiers to carry over.
AnyView drawnShape(const Shape& shape, const Color& color, ViewNode::ShapeDrawing drawing,
                   const StrokeStyle& style) {
    ViewNode node = shape.anyView().node();
    node.color = std::make_shared<const Color>(color);
    node.shapeDrawing = drawing;
    node.strokeStyle = style;
    return makeView(std::move(node));
}
} // namespace

AnyView Shape::fill(const Color& color) const {
    // A fill has no outline, so a default stroke style just completes the arguments.
    return drawnShape(*this, color, ViewNode::ShapeDrawing::fill, StrokeStyle());
}

AnyView Shape::stroke(const Color& color, const StrokeStyle& style) const {
    return drawnShape(*this, color, ViewNode::ShapeDrawing::stroke, style);
}

AnyView Shape::strokeBorder(const Color& color, const StrokeStyle& style) const {
    return drawnShape(*this, color, ViewNode::ShapeDrawing::strokeBorder, style);
}

// MARK: Names

std::string_view ViewKindName(ViewKind kind) {
    // The switch has no default case, which lets a compiler warn when a new kind is added without
    // a name.
    switch (kind) {
    case ViewKind::empty:
        return "EmptyView";
    case ViewKind::text:
        return "Text";
    case ViewKind::image:
        return "Image";
    case ViewKind::color:
        return "Color";
    case ViewKind::shape:
        return "Shape";
    case ViewKind::linearGradient:
        return "LinearGradient";
    case ViewKind::spacer:
        return "Spacer";
    case ViewKind::divider:
        return "Divider";
    case ViewKind::vstack:
        return "VStack";
    case ViewKind::hstack:
        return "HStack";
    case ViewKind::zstack:
        return "ZStack";
    case ViewKind::group:
        return "Group";
    case ViewKind::geometryReader:
        return "GeometryReader";
    case ViewKind::environmentReader:
        return "EnvironmentReader";
    case ViewKind::link:
        return "Link";
    case ViewKind::placeholderRendering:
        return "Placeholder";
    case ViewKind::placeholderText:
        return "PlaceholderText";
    case ViewKind::named:
        // Only the generic name is given here; the application's own type name is in the node's
        // text field, set by NamedView.
        return "View";
    }
    return "View";
}

// Reads back the slots that the modifier methods filled, in the form of the call that made them.
// The fallbacks in value_or matter only for a modifier whose slot was left absent. Nested content
// of backgrounds and overlays is not included.
std::string ViewModifier::description() const {
    switch (kind) {
    case ModifierKind::frame:
        // A centred alignment is the default and is left out, so a frame with no lengths and
        // centred alignment reads ".frame()". The flexible form prints under the same ".frame"
        // name and is recognised by its min and max labels.
        return fmt::format(
            ".frame({})",
            joined({optionalLength("width", a), optionalLength("height", b),
                    alignment == Alignment::center() ? std::string() : "alignment: " + alignment.name()}));
    case ModifierKind::flexibleFrame:
        return fmt::format(
            ".frame({})",
            joined({optionalLength("minWidth", a), optionalLength("maxWidth", b),
                    optionalLength("minHeight", c), optionalLength("maxHeight", d),
                    alignment == Alignment::center() ? std::string() : "alignment: " + alignment.name()}));
    case ModifierKind::padding:
        return fmt::format(".padding({}{})", EdgeSetName(static_cast<Edge::Set>(enumValue)),
                           a ? ", " + ViewFormatLength(*a) : std::string());
    case ModifierKind::offset:
        return fmt::format(".offset(x: {}, y: {})", ViewFormatLength(a.value_or(0)),
                           ViewFormatLength(b.value_or(0)));
    case ModifierKind::layoutPriority:
        return fmt::format(".layoutPriority({})", ViewFormatLength(a.value_or(0)));
    case ModifierKind::aspectRatio:
        return fmt::format(".aspectRatio({}, contentMode: {})", a ? ViewFormatLength(*a) : "nil",
                           ContentModeName(static_cast<ContentMode>(enumValue)));
    case ModifierKind::font:
        return ".font(" + (font ? font->description() : std::string("nil")) + ")";
    case ModifierKind::fontWeight:
        return ".fontWeight(" + std::string(FontWeightName(static_cast<Font::Weight>(enumValue))) + ")";
    case ModifierKind::foregroundColor:
        return ".foregroundColor(" + (color ? color->description() : std::string("nil")) + ")";
    case ModifierKind::lineLimit:
        // The limit was stored as a CGFloat in slot a, so it is printed with the length formatter;
        // absent means no limit.
        return ".lineLimit(" + (a ? ViewFormatLength(*a) : std::string("nil")) + ")";
    case ModifierKind::lineSpacing:
        return ".lineSpacing(" + ViewFormatLength(a.value_or(0)) + ")";
    case ModifierKind::minimumScaleFactor:
        // The fallback is 1, meaning no shrinking, where the other numeric cases fall back to 0.
        return ".minimumScaleFactor(" + ViewFormatLength(a.value_or(1)) + ")";
    case ModifierKind::multilineTextAlignment:
        return ".multilineTextAlignment(" +
               std::string(TextAlignmentName(static_cast<TextAlignment>(enumValue))) + ")";
    case ModifierKind::hyphenationFactor:
        return ".hyphenationFactor(" + ViewFormatLength(a.value_or(0)) + ")";
    case ModifierKind::imageScale:
        return ".imageScale(" + std::string(ImageScaleName(static_cast<ImageScale>(enumValue))) + ")";
    case ModifierKind::sizeCategory:
        return ".environment(sizeCategory: " +
               std::string(ContentSizeCategoryName(static_cast<ContentSizeCategory>(enumValue))) + ")";
    case ModifierKind::colorScheme:
        return ".environment(colorScheme: " +
               std::string(ColorSchemeName(static_cast<ColorScheme>(enumValue))) + ")";
    case ModifierKind::maximumSizeCategory:
        return ".maximumSizeCategory(" +
               std::string(ContentSizeCategoryName(static_cast<ContentSizeCategory>(enumValue))) + ")";
    case ModifierKind::background:
        // The flag decides which slot is meaningful: the edges in enumValue when set, the
        // alignment otherwise.
        return flag ? ".background(ignoresSafeAreaEdges: " + EdgeSetName(static_cast<Edge::Set>(enumValue)) +
                          ")"
                    : ".background(alignment: " + alignment.name() + ")";
    case ModifierKind::overlay:
        return ".overlay(alignment: " + alignment.name() + ")";
    case ModifierKind::shadow:
        return fmt::format(".shadow(color: {}, radius: {}, x: {}, y: {})",
                           color ? color->description() : std::string("nil"), ViewFormatLength(a.value_or(0)),
                           ViewFormatLength(b.value_or(0)), ViewFormatLength(c.value_or(0)));
    case ModifierKind::blendMode:
        return ".blendMode(" + std::string(BlendModeName(static_cast<BlendMode>(enumValue))) + ")";
    case ModifierKind::clipped:
        return fmt::format(".clipped(antialiased: {})", flag);
    case ModifierKind::clipShape:
        return fmt::format(".clipShape({}, antialiased: {})", shape ? shape->description() : "nil", flag);
    case ModifierKind::accessibilityAddTraits:
        return ".accessibilityAddTraits(" +
               std::string(AccessibilityTraitName(static_cast<AccessibilityTrait>(enumValue))) + ")";
    case ModifierKind::accessibilityElement:
        return ".accessibilityElement(children: " +
               std::string(
                   AccessibilityChildBehaviorName(static_cast<AccessibilityChildBehavior>(enumValue))) +
               ")";
    case ModifierKind::accessibilityLabel:
        return ".accessibilityLabel(" + ViewQuotedText(text, 400) + ")";
    case ModifierKind::accessibilityValue:
        return ".accessibilityValue(" + ViewQuotedText(text, 400) + ")";
    case ModifierKind::widgetURL:
        return ".widgetURL(" + (url ? url->absoluteString() : std::string("nil")) + ")";
    case ModifierKind::squareCrop:
        return ".squareCrop()";
    }
    // Reached only for a kind that has no case above.
    return ".modifier";
}
