#pragma once
// A text value: a string shown as it is, with the settings that only text takes (its own font,
// weight and colour, which win over the environment's). Every other setting is a view modifier
// that the text reads from the environment when it is laid out.
#include "swiftui/Color.h"
#include "swiftui/Font.h"
#include "swiftui/View.h"
#include <optional>
#include <string>

class Text final : public View {
public:
    // Shown verbatim (no string-table lookup).
    explicit Text(std::string content) : _content(std::move(content)) {}

    const std::string& content() const { return _content; }
    const std::optional<Font>& textFont() const { return _font; }
    const std::optional<Font::Weight>& textWeight() const { return _weight; }
    const std::optional<Color>& textColor() const { return _color; }

    Text font(const Font& font) const {
        Text text = *this;
        text._font = font;
        return text;
    }
    Text fontWeight(Font::Weight weight) const {
        Text text = *this;
        text._weight = weight;
        return text;
    }
    Text foregroundColor(const Color& color) const {
        Text text = *this;
        text._color = color;
        return text;
    }

    // The UI framework's addition: the text itself when `isPlaceholder` is clear, else its
    // placeholder rendering (bars as high as its lines, `scale` of the width it is given wide).
    AnyView placeholder(bool isPlaceholder, CGFloat scale) const;

    bool operator==(const Text& other) const {
        return _content == other._content && _font == other._font && _weight == other._weight &&
               _color == other._color;
    }

    AnyView anyView() const override;

private:
    std::string _content;
    std::optional<Font> _font;
    std::optional<Font::Weight> _weight;
    std::optional<Color> _color;
};

// The UI framework's addition: the sample text that placeholder renderings stand for.
const std::string& PlaceholderString();
