#pragma once
// A text value: a string shown as it is, with the settings that only text takes (its own font,
// weight and colour, which win over the environment's). Every other setting is a view modifier
// that the text reads from the environment when it is laid out.
#include "swiftui/Color.h"
#include "swiftui/Font.h"
#include "swiftui/Image.h"
#include "swiftui/View.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Text;

// One value filled into a text's format: a string shown as it is (never read as Markdown), an
// integer, a text with its own bold runs, or an image.
struct TextArgument {
    enum class Kind { string, integer, text, image };
    Kind kind = Kind::string;
    std::string string;
    int64_t integer = 0;
    std::shared_ptr<const Text> text;
    std::optional<Image> image;

    TextArgument(std::string value) : kind(Kind::string), string(std::move(value)) {}
    TextArgument(const char* value) : kind(Kind::string), string(value) {}
    TextArgument(int64_t value) : kind(Kind::integer), integer(value) {}
    TextArgument(int value) : kind(Kind::integer), integer(value) {}
    TextArgument(const Text& value);
    TextArgument(Image value) : kind(Kind::image), image(std::move(value)) {}
    bool operator==(const TextArgument& other) const;
};

// A piece of a text as it is shown: characters, bold or not, or an image in the line.
struct TextRun {
    std::string text;
    bool bold = false;
    std::optional<Image> image;
    bool operator==(const TextRun&) const = default;
};

class Text final : public View {
public:
    // Shown verbatim (no string-table lookup).
    explicit Text(std::string content) : _content(std::move(content)) { _runs.push_back({_content, false, {}}); }
    static Text verbatim(std::string content) { return Text(std::move(content)); }
    // The key looked up in the main bundle's string table (`value` when it has no entry, else the
    // key), read as Markdown (strong emphasis shows bold), then its %@ and %lld directives filled
    // with the arguments in order. The arguments are never read as Markdown.
    static Text localized(std::string key, std::vector<TextArgument> arguments = {}, std::string value = {});
    // An already localized format, read and filled the same way.
    static Text format(std::string format, std::vector<TextArgument> arguments = {});

    // The shown characters without Markdown markers (images leave nothing).
    const std::string& content() const { return _content; }
    const std::string& plainString() const { return _content; }
    // The shown text with its bold runs between "**" (characters that mark Markdown escaped with
    // a backslash, images as "[symbol]"), so it reads back as the same text.
    std::string markedString() const;
    const std::vector<TextRun>& runs() const { return _runs; }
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

    // Equal by parts: the same kind (verbatim, localized key, format), the same key or format and
    // the same arguments, and the same settings.
    bool operator==(const Text& other) const {
        return _kind == other._kind && _content == other._content && _key == other._key &&
               _value == other._value && _arguments == other._arguments && _font == other._font &&
               _weight == other._weight && _color == other._color;
    }

    AnyView anyView() const override;

private:
    enum class Kind { verbatim, localized, format };
    Kind _kind = Kind::verbatim;
    std::string _key;
    std::string _value;
    std::vector<TextArgument> _arguments;
    std::vector<TextRun> _runs;
    std::string _content;
    std::optional<Font> _font;
    std::optional<Font::Weight> _weight;
    std::optional<Color> _color;
};

// The UI framework's addition: the sample text that placeholder renderings stand for.
const std::string& PlaceholderString();
