#pragma once
// A font value: a text style of the system font (sized by the content size category) or a
// system font of a fixed size, with a weight. Sizes resolve to the text system's fonts, whose
// metrics are fixed (appkit/NSFont.h), so that text layout is exact.
#include "foundation/NSTypes.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NSFont;
enum class ContentSizeCategory;

class Font {
public:
    enum class TextStyle {
        largeTitle,
        title,
        title2,
        title3,
        headline,
        body,
        callout,
        subheadline,
        footnote,
        caption,
        caption2,
    };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

    static Font system(TextStyle style) { return Font(style, std::nullopt, false); }
    static Font system(CGFloat size, std::optional<Weight> weight = std::nullopt) {
        Font font(TextStyle::body, size, false);
        font._weight = weight;
        return font;
    }
    static Font body() { return system(TextStyle::body); }
    static Font subheadline() { return system(TextStyle::subheadline); }
    static Font footnote() { return system(TextStyle::footnote); }

    // The UI framework's addition: the system font of a text style for text set on one line
    // (it never takes the extra leading the style gives paragraphs).
    static Font systemSingleLine(TextStyle style) { return Font(style, std::nullopt, true); }

    // The same font with another weight.
    Font weight(Weight weight) const {
        Font font = *this;
        font._weight = weight;
        return font;
    }

    std::optional<TextStyle> textStyle() const { return _size ? std::nullopt : std::optional(_style); }
    Weight fontWeight() const;
    bool isSingleLine() const { return _singleLine; }
    // The point size at the content size category: a fixed size as given, a text style's size
    // from its table (an unknown category sizes as large).
    CGFloat pointSize(ContentSizeCategory category) const;
    // The text system's font of that size and weight.
    std::shared_ptr<NSFont> nsFont(ContentSizeCategory category) const;

    // "systemSingleLine(subheadline).weight(semibold)", "system(size: 12)".
    std::string description() const;
    bool operator==(const Font& other) const = default;

private:
    Font(TextStyle style, std::optional<CGFloat> size, bool singleLine)
        : _style(style), _size(size), _singleLine(singleLine) {}
    TextStyle _style;
    std::optional<CGFloat> _size;
    bool _singleLine;
    std::optional<Weight> _weight;
};

std::string_view FontTextStyleName(Font::TextStyle style);
std::string_view FontWeightName(Font::Weight weight);
