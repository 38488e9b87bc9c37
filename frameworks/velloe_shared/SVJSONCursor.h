#pragma once
// A cursor over JSON text for the readers that take one known shape in one pass (a stored list of
// activity records, a plain text's document, a fixture file's lists) without building a tree of
// the whole text. It reads only the pieces those shapes are made of, or passes over a value whole;
// a reader stops at anything else and leaves the text to the JSON library.
#include <cstddef>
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
};
