/*
 * Reads rich text into runs of UTF-16 text with one style each, and collects its pictures. Reader
 * makes a single pass: braces save and restore the group's state, a backslash leads to
 * controlSequence(), and other characters go to text(), which treats them according to the group's
 * destination. Font and color tables are filled on the way and looked up as each character is
 * added, so they have to come before the text that uses them. Data that does not start as rich
 * text, is too long or nests too deeply is refused, while unknown control words are passed over.
 */
#include "foundation/NSRTFReader.h"
#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>

namespace {

NSError corrupt(const std::string& reason) {
    return NSError(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                   NSDictionary{{NSLocalizedFailureReasonErrorKey, NSAny(reason)}});
}

// Windows-1252 for the bytes 0x80-0x9F; the other bytes are Latin-1.
char16_t fromWindows1252(uint8_t byte) {
    static constexpr std::array<char16_t, 32> high{
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // The index is the byte less 0x80, so the 32 entries cover exactly this range. 0xFFFD, the
    // replacement character, fills the unassigned places.
    if (byte >= 0x80 && byte <= 0x9F)
        return high[byte - 0x80];
    return static_cast<char16_t>(byte);
}

// Plain ranges do not depend on the locale and are defined for negative char values, which
// std::isalpha is not. Bytes from 0x80 up therefore end a control word.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decides what text() does with a character of the group: add it to the runs, drop it, collect it
// for a table entry, or read it as a hexadecimal digit of a picture.
enum class Destination { Text, Skip, FontTable, ColorTable, Picture };

// Destinations whose contents are not text of the document.
const std::set<std::string, std::less<>>& skippedDestinations() {
    // The transparent comparison lets a string_view be looked up without building a string. A
    // field's instruction is listed but its result is not, so the result remains in the text.
    static const std::set<std::string, std::less<>> words{"annotation",
                                                          "atnauthor",
                                                          "atnid",
                                                          "bkmkend",
                                                          "bkmkstart",
                                                          "colorschememapping",
                                                          "comment",
                                                          "datastore",
                                                          "filetbl",
                                                          "fldinst",
                                                          "footer",
                                                          "footerf",
                                                          "footerl",
                                                          "footerr",
                                                          "footnote",
                                                          "generator",
                                                          "header",
                                                          "headerf",
                                                          "headerl",
                                                          "headerr",
                                                          "info",
                                                          "latentstyles",
                                                          "listoverridetable",
                                                          "listtable",
                                                          "nonshppict",
                                                          "object",
                                                          "pgdsctbl",
                                                          "revtbl",
                                                          "rsidtbl",
                                                          "shp",
                                                          "shpinst",
                                                          "stylesheet",
                                                          "tc",
                                                          "themedata",
                                                          "txe",
                                                          "xe",
                                                          "xmlnstbl"};
    return words;
}

// What a group inherits from the one around it and gives back at its closing brace; the whole
// struct is copied at each opening brace. An index of -1 means that no color or font was chosen.
struct GroupState {
    Destination destination = Destination::Text;
    bool bold = false, italic = false, underline = false, strikethrough = false;
    int colorIndex = -1;
    int fontIndex = -1;
    double fontSize = 12.0;
    int fallbackCount = 1; // \ucN: characters that follow \uN as its fallback
};

class Reader {
public:
    explicit Reader(std::string_view input) : _in(input) {}

    std::expected<NSRTFDocument, NSError> read() {
        size_t start = 0;
        while (start < _in.size() &&
               (_in[start] == ' ' || _in[start] == '\t' || _in[start] == '\r' || _in[start] == '\n'))
            ++start;
        // start is at most the size of the input, so substr does not throw, and empty input simply
        // fails the comparison.
        if (_in.substr(start, 5) != "{\\rtf")
            return std::unexpected(corrupt("The data does not start a rich text document."));
        _pos = start;
        while (_pos < _in.size()) {
            const char c = _in[_pos];
            if (c == '{') {
                ++_pos;
                // Counts the group about to open, so exactly kNSRTFMaximumDepth open groups are
                // still accepted. The bound limits the memory the saved states can take.
                if (_stack.size() + 1 > kNSRTFMaximumDepth)
                    return std::unexpected(corrupt("The rich text nests its groups too deeply."));
                _stack.push_back(_state);
                // Fallback characters do not reach across a group's border, so either brace ends
                // the count.
                _pendingFallback = 0;
            } else if (c == '}') {
                ++_pos;
                endGroup();
                if (_stack.empty())
                    break; // the document's closing brace
            } else if (c == '\\') {
                ++_pos;
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++_pos; // line ends of the file are not text
            } else {
                ++_pos;
                if (c != '\0')
                    text(fromWindows1252(static_cast<uint8_t>(c)), true);
            }
        }
        // Input that ends with groups still open is not an error: the text read so far is
        // returned, though a picture whose group did not close is left out. The move is needed
        // because returning a member would copy it.
        return std::move(_document);
    }

private:
    void endGroup() {
        if (_stack.empty())
            return;
        // Read before the state is restored, since what has to be completed depends on the group
        // that ends.
        const Destination ending = _state.destination;
        if (ending == Destination::FontTable)
            finishFontName();
        _state = _stack.back();
        _stack.pop_back();
        // A group nested in a picture inherits its destination, so the picture is complete when
        // the state returns to something else.
        if (ending == Destination::Picture && _state.destination != Destination::Picture && _picture) {
            _document.pictures.push_back(std::move(*_picture));
            _picture.reset();
        }
        _pendingFallback = 0;
        // A font table entry in a group of its own ends with its group.
        if (ending == Destination::FontTable && _state.destination != Destination::FontTable)
            _fontNumber.reset();
    }

    void controlSequence() {
        if (_pos >= _in.size())
            return;
        const char c = _in[_pos];
        if (!isLetter(c)) {
            ++_pos;
            controlSymbol(c);
            return;
        }
        const size_t wordStart = _pos;
        // Takes at most 32 letters as the name, leaving any further ones to the main loop.
        while (_pos < _in.size() && isLetter(_in[_pos]) && _pos - wordStart < 32)
            ++_pos;
        std::string_view word = _in.substr(wordStart, _pos - wordStart);
        std::optional<int> parameter;
        const size_t numberStart = _pos;
        if (_pos < _in.size() && _in[_pos] == '-')
            ++_pos;
        const size_t digitsStart = _pos;
        // Ten digits fit a long long, so from_chars cannot overflow; the clamp below then brings
        // 9999999999 down to 2147483647.
        while (_pos < _in.size() && isDigit(_in[_pos]) && _pos - digitsStart < 10)
            ++_pos;
        if (_pos > digitsStart) {
            long long value = 0;
            std::from_chars(_in.data() + digitsStart, _in.data() + _pos, value);
            if (_in[numberStart] == '-')
                value = -value;
            parameter = static_cast<int>(std::clamp<long long>(value, -2147483647LL, 2147483647LL));
        } else {
            _pos = numberStart; // a lone '-' is text
        }
        // Takes one space and no more, so a second one is text. In \fs24 followed by a space, the
        // word is fs, the parameter 24, and the space is gone.
        if (_pos < _in.size() && _in[_pos] == ' ')
            ++_pos; // the delimiting space belongs to the control word
        controlWord(word, parameter);
    }

    void controlSymbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            text(static_cast<char16_t>(c), true);
            break;
        case '~':
            text(u'\u00A0', true);
            break;
        case '_':
            text(u'\u2011', true);
            break;
        case '*':
            // An ignorable destination: none of them is read here.
            _state.destination = Destination::Skip;
            break;
        case '\'': {
            if (_pos + 1 < _in.size()) {
                int high = hexValue(_in[_pos]), low = hexValue(_in[_pos + 1]);
                if (high >= 0 && low >= 0) {
                    _pos += 2;
                    // \'e9 gives 14 * 16 + 9 = 233, the letter é. Without two valid digits nothing
                    // is consumed, and what follows the apostrophe is read as ordinary characters.
                    text(fromWindows1252(static_cast<uint8_t>(high * 16 + low)), true);
                }
            }
            break;
        }
        case '\r':
        case '\n':
            // A backslash before a line end means a paragraph break, unlike a bare line end, which
            // read() drops.
            text(u'\n', false);
            break;
        default: // \- (optional hyphen), \| and \: (formula and index marks), and unknown symbols
            break;
        }
    }

    void controlWord(std::string_view word, std::optional<int> parameter) {
        // \b and \b1 switch bold on, \b0 switches it off.
        const bool on = !parameter || *parameter != 0;
        // The destination saved at this group's opening brace. _state cannot tell what surrounds
        // the group, because \* may have set it to Skip already.
        const Destination outer = _stack.empty() ? Destination::Text : _stack.back().destination;
        if (word == "shppict") {
            // The picture container; \* before it only marks it ignorable by older readers.
            _state.destination = outer == Destination::Text ? Destination::Text : Destination::Skip;
            return;
        }
        if (word == "pict") {
            // A picture is read when its group sits directly in body text and is not skipped
            // itself; one inside a skipped group or another picture is dropped.
            if (outer == Destination::Text && _state.destination != Destination::Skip) {
                _state.destination = Destination::Picture;
                _picture = NSRTFPicture{};
                // The place in the text, in UTF-16 units: a picture after "ab" has location 2.
                _picture->location = _textLength;
                _nibble = -1;
            } else {
                _state.destination = Destination::Skip;
            }
            return;
        }
        // Comes before the words below, so that the words of a picture change neither formatting
        // nor tables.
        if (_state.destination == Destination::Picture) {
            pictureWord(word, parameter);
            return;
        }
        if (skippedDestinations().contains(word)) {
            _state.destination = Destination::Skip;
            return;
        }
        if (word == "fonttbl") {
            _state.destination = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            _state.destination = Destination::ColorTable;
            _color = {};
            _colorSet = false;
            return;
        }
        if (_state.destination == Destination::ColorTable) {
            // Clamped before the narrowing cast: \red300 gives 255, where the cast alone would
            // give 44.
            const uint8_t value = static_cast<uint8_t>(std::clamp(parameter.value_or(0), 0, 255));
            if (word == "red")
                _color.red = value, _colorSet = true;
            else if (word == "green")
                _color.green = value, _colorSet = true;
            else if (word == "blue")
                _color.blue = value, _colorSet = true;
            return;
        }
        if (_state.destination == Destination::FontTable) {
            if (word == "f" && parameter) {
                // Stores the previous entry under its own number first, in case its name did not
                // end in a semicolon.
                finishFontName();
                _fontNumber = *parameter;
            }
            return;
        }
        if (word == "bin") {
            // Binary data of a picture or object: skipped whole, braces in it included.
            const size_t length = static_cast<size_t>(std::max(parameter.value_or(0), 0));
            // Reached in skipped groups as well, where raw bytes could otherwise close a group. A
            // length beyond the input stops at its end.
            _pos += std::min(length, _in.size() - _pos);
            return;
        }
        if (word == "u" && parameter) {
            int value = *parameter;
            if (value < 0)
                value += 65536;
            if (value >= 0 && value <= 0xFFFF)
                text(static_cast<char16_t>(value), false);
            _pendingFallback = _state.fallbackCount;
            return;
        }
        if (word == "uc") {
            _state.fallbackCount = std::clamp(parameter.value_or(1), 0, 16);
        } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            // A table row becomes a line with a tab after each cell: a\cell b\cell\row gives a,
            // tab, b, tab, line break.
            text(u'\n', false);
        } else if (word == "tab" || word == "cell") {
            text(u'\t', false);
        } else if (word == "emdash") {
            text(u'\u2014', false);
        } else if (word == "endash") {
            text(u'\u2013', false);
        } else if (word == "bullet") {
            text(u'\u2022', false);
        } else if (word == "lquote") {
            text(u'\u2018', false);
        } else if (word == "rquote") {
            text(u'\u2019', false);
        } else if (word == "ldblquote") {
            text(u'\u201C', false);
        } else if (word == "rdblquote") {
            text(u'\u201D', false);
        } else if (word == "b") {
            _state.bold = on;
        } else if (word == "i") {
            _state.italic = on;
        } else if (word == "ulnone") {
            // Has to come before the prefix test below, which would take ulnone for a kind of
            // underline.
            _state.underline = false;
        } else if (word.starts_with("ul") && word != "ulc") {
            _state.underline = word == "ul" ? on : true;
        } else if (word == "strike" || word == "striked") {
            _state.strikethrough = on;
        } else if (word == "fs") {
            // The size is in half points, so \fs24 is 12 points. A missing or out-of-range number
            // leaves the size as it was.
            if (parameter && *parameter > 0 && *parameter <= 3276)
                _state.fontSize = *parameter / 2.0;
        } else if (word == "cf") {
            _state.colorIndex = parameter.value_or(0);
        } else if (word == "f") {
            _state.fontIndex = parameter.value_or(-1);
        } else if (word == "deff") {
            // Keeps just the number, since \deff normally precedes the font table; the name is
            // looked up when text is added.
            _defaultFont = parameter.value_or(-1);
            _state.fontIndex = _defaultFont;
        } else if (word == "plain") {
            const GroupState kept = _state;
            _state = GroupState{};
            _state.destination = kept.destination;
            _state.fallbackCount = kept.fallbackCount;
            _state.fontIndex = _defaultFont;
        }
    }

    void pictureWord(std::string_view word, std::optional<int> parameter) {
        if (!_picture)
            return;
        if (word == "bin") {
            // These bytes are the picture itself, so they are copied without hexadecimal decoding.
            // The limit keeps _pos within the input when the stated length is too large.
            const size_t length =
                std::min(static_cast<size_t>(std::max(parameter.value_or(0), 0)), _in.size() - _pos);
            _picture->bytes.append(_in.substr(_pos, length));
            _pos += length;
            return;
        }
        static const std::map<std::string_view, NSRTFPictureFormat> formats{
            {"pngblip", NSRTFPictureFormat::PNG},  {"jpegblip", NSRTFPictureFormat::JPEG},
            {"emfblip", NSRTFPictureFormat::EMF},  {"wmetafile", NSRTFPictureFormat::WMF},
            {"macpict", NSRTFPictureFormat::PICT}, {"dibitmap", NSRTFPictureFormat::DIB},
            {"wbitmap", NSRTFPictureFormat::DDB},
        };
        // Other words of a picture, such as its measures, find no entry and leave the format
        // alone.
        if (auto format = formats.find(word); format != formats.end())
            _picture->format = format->second;
    }

    // A character of the document; `countsAsFallback` for characters that may stand in for the
    // last \uN.
    void text(char16_t c, bool countsAsFallback) {
        // Comes before the destination is looked at, so a fallback character is dropped wherever
        // it stands.
        if (countsAsFallback && _pendingFallback > 0) {
            --_pendingFallback;
            return;
        }
        switch (_state.destination) {
        case Destination::Skip:
            return;
        case Destination::Picture:
            // The range test precedes the cast to char, which would cut U+0141 down to the digit
            // A. Characters that are not digits are ignored, so line breaks and spaces may
            // separate the two digits of a byte.
            if (const int value = c < 0x80 ? hexValue(static_cast<char>(c)) : -1; value >= 0 && _picture) {
                if (_nibble < 0) {
                    // The first digit waits here for the second: 8 and then 9 give 8 * 16 + 9 =
                    // 137, the byte 0x89.
                    _nibble = value;
                } else {
                    _picture->bytes.push_back(static_cast<char>(_nibble * 16 + value));
                    _nibble = -1;
                }
            }
            return;
        case Destination::ColorTable:
            if (c == u';') {
                // An entry without components is stored as nullopt instead of being left out, so
                // later entries keep their numbers: after \colortbl;\red255; entry 0 is no color
                // and entry 1 is red.
                _colors.push_back(_colorSet ? std::optional(_color) : std::nullopt);
                _color = {};
                _colorSet = false;
            }
            return;
        case Destination::FontTable:
            if (c == u';')
                finishFontName();
            else if (c < 0x80)
                _fontName += static_cast<char>(c);
            return;
        case Destination::Text:
            break;
        }
        NSRTFStyle style;
        style.bold = _state.bold;
        style.italic = _state.italic;
        style.underline = _state.underline;
        style.strikethrough = _state.strikethrough;
        style.fontSize = _state.fontSize;
        // An index outside the table leaves the color unset, as does an entry stored as nullopt.
        if (_state.colorIndex >= 0 && static_cast<size_t>(_state.colorIndex) < _colors.size())
            style.color = _colors[static_cast<size_t>(_state.colorIndex)];
        if (auto font = _fonts.find(_state.fontIndex); font != _fonts.end())
            style.fontName = font->second;
        auto& runs = _document.runs;
        // Comparing styles rather than watching control words keeps one run across words that
        // change nothing, such as \b directly followed by \b0.
        if (runs.empty() || runs.back().style != style)
            runs.push_back(NSRTFRun{{}, std::move(style)});
        runs.back().text.push_back(c);
        // Kept along with the runs so that \pict knows its location without adding up their
        // lengths.
        ++_textLength;
    }

    void finishFontName() {
        auto first = _fontName.find_first_not_of(' ');
        auto last = _fontName.find_last_not_of(' ');
        // A blank name, or one with no \f number before it, stores nothing. If a number comes
        // twice, the later name replaces the earlier.
        if (_fontNumber && first != std::string::npos)
            _fonts[*_fontNumber] = _fontName.substr(first, last - first + 1);
        // Cleared even when nothing was stored, or the leftover would run into the next name.
        _fontName.clear();
    }

    std::string_view _in;
    size_t _pos = 0;
    std::vector<GroupState> _stack;
    GroupState _state;
    int _pendingFallback = 0;
    // In table order, since \cfN is an index into it.
    std::vector<std::optional<NSRTFColor>> _colors;
    NSRTFColor _color;
    bool _colorSet = false;
    std::map<int, std::string> _fonts;
    std::optional<int> _fontNumber;
    std::string _fontName;
    int _defaultFont = -1;
    std::optional<NSRTFPicture> _picture; // the picture being read
    int _nibble = -1;                     // its pending high hexadecimal digit
    size_t _textLength = 0;
    NSRTFDocument _document;
};

} // namespace

std::string NSRTFPictureFormatName(NSRTFPictureFormat format) {
    switch (format) {
    case NSRTFPictureFormat::PNG:
        return "PNG";
    case NSRTFPictureFormat::JPEG:
        return "JPEG";
    case NSRTFPictureFormat::EMF:
        return "enhanced metafile";
    case NSRTFPictureFormat::WMF:
        return "Windows metafile";
    case NSRTFPictureFormat::PICT:
        return "PICT";
    case NSRTFPictureFormat::DIB:
    case NSRTFPictureFormat::DDB:
        return "bitmap";
    case NSRTFPictureFormat::Unknown:
        break;
    }
    return "unknown format";
}

// Joins the runs in document order, so a picture's location is an offset into this string.
std::u16string NSRTFDocument::string() const {
    std::u16string result;
    for (const auto& run : runs)
        result += run.text;
    return result;
}

bool NSRTFLooksLikeRTF(std::string_view bytes) {
    // Skips the same white space as Reader::read(), so that both agree on how a document may
    // start.
    auto start = bytes.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && bytes.substr(start, 5) == "{\\rtf";
}

std::expected<NSRTFDocument, NSError> NSRTFRead(std::string_view bytes) {
    // Tested before any parsing, so input over the limit costs no work or memory here.
    if (bytes.size() > kNSRTFMaximumLength)
        return std::unexpected(corrupt("The rich text is too long."));
    return Reader(bytes).read();
}
