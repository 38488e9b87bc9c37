#pragma once
// A cursor over JSON text for the readers that take one known shape in one pass (a stored list of
// activity records, a plain text's document, a table record's rows, a fixture file's lists)
// without building a tree of the whole text. It reads only the pieces those shapes are made of, or
// passes over a value whole; a reader stops at anything else and leaves the text to the JSON library.
#include "foundation/NSString.h"
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

class SVJSONCursor {
public:
    explicit SVJSONCursor(std::string_view bytes) : _bytes(bytes) {}

protected:
    void skipSpace() {
        while (_at < _bytes.size() &&
               (_bytes[_at] == ' ' || _bytes[_at] == '\t' || _bytes[_at] == '\n' || _bytes[_at] == '\r'))
            ++_at;
    }
    // Takes `c` after any spaces.
    bool take(char c) {
        skipSpace();
        if (_at < _bytes.size() && _bytes[_at] == c) {
            ++_at;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return _at < _bytes.size() && _bytes[_at] == c;
    }
    bool takeNull() {
        skipSpace();
        if (_bytes.substr(_at, 4) != "null")
            return false;
        _at += 4;
        return true;
    }
    // A string without escapes or control characters, as it stands in the text.
    bool rawString(std::string_view& value) {
        if (!take('"'))
            return false;
        const size_t start = _at;
        while (_at < _bytes.size() && _bytes[_at] != '"') {
            if (_bytes[_at] == '\\' || static_cast<unsigned char>(_bytes[_at]) < 0x20)
                return false;
            ++_at;
        }
        if (_at == _bytes.size())
            return false;
        value = _bytes.substr(start, _at++ - start);
        return true;
    }
    // A string's characters as the JSON library reads them, appended to `value`: each escape
    // stands for its character (a \u escape of a surrogate only beside its other half), and the
    // rest must be UTF-8.
    bool string(std::string& value) {
        if (!take('"'))
            return false;
        for (size_t start = _at; _at < _bytes.size(); start = _at) {
            while (_at < _bytes.size() && _bytes[_at] != '"' && _bytes[_at] != '\\' &&
                   static_cast<unsigned char>(_bytes[_at]) >= 0x20)
                ++_at;
            const std::string_view characters = _bytes.substr(start, _at - start);
            if (!NSIsValidUTF8(characters))
                return false;
            value.append(characters);
            if (_at == _bytes.size() || static_cast<unsigned char>(_bytes[_at]) < 0x20)
                return false;
            if (_bytes[_at++] == '"')
                return true;
            if (_at == _bytes.size())
                return false;
            const char escape = _bytes[_at++];
            if (escape == 'u') {
                if (!codePoint(value))
                    return false;
                continue;
            }
            static constexpr std::string_view kEscaped = "\"\\/bfnrt", kMeant = "\"\\/\b\f\n\r\t";
            const size_t meant = kEscaped.find(escape);
            if (meant == std::string_view::npos)
                return false;
            value.push_back(kMeant[meant]);
        }
        return false;
    }
    // Passes over a string, escapes and all; false when the text ends inside it.
    bool skipString() {
        if (!take('"'))
            return false;
        while (_at < _bytes.size()) {
            const char c = _bytes[_at++];
            if (c == '\\' && _at < _bytes.size())
                ++_at;
            else if (c == '"')
                return true;
        }
        return false;
    }
    // Passes over one value of text known to be JSON (NSJSONValue::check), whatever it holds;
    // false when there is none before the end of the text or the end of its list or object.
    bool skipValue() {
        skipSpace();
        const size_t start = _at;
        size_t depth = 0;
        while (_at < _bytes.size()) {
            const char c = _bytes[_at];
            if (c == '"') {
                if (!skipString())
                    return false;
            } else if (c == '[' || c == '{') {
                ++depth;
                ++_at;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    break;
                --depth;
                ++_at;
            } else if (depth == 0 &&
                       (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                break;
            } else {
                ++_at;
            }
            if (depth == 0 && (c == '"' || c == ']' || c == '}'))
                break;
        }
        return depth == 0 && _at > start;
    }
    bool atEnd() {
        skipSpace();
        return _at == _bytes.size();
    }

    std::string_view _bytes;
    size_t _at = 0;

private:
    // The character of a \u escape (its "\u" read), a surrogate pair's two escapes as one.
    bool codePoint(std::string& value) {
        char32_t unit = 0;
        if (!hexUnit(unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (_bytes.substr(_at, 2) != "\\u")
                return false;
            _at += 2;
            if (!hexUnit(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        NSAppendUTF8(value, unit);
        return true;
    }
    bool hexUnit(char32_t& unit) {
        if (_at + 4 > _bytes.size())
            return false;
        unsigned digits = 0;
        const char* begin = _bytes.data() + _at;
        const auto [end, error] = std::from_chars(begin, begin + 4, digits, 16);
        if (error != std::errc() || end != begin + 4)
            return false;
        _at += 4;
        unit = digits;
        return true;
    }
};
