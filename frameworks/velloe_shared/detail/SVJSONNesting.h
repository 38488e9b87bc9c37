#pragma once
// Whether JSON text nests no deeper than `limit` (brackets inside strings do not count): stored
// documents are checked before they are parsed, so that hostile or damaged bytes cannot exhaust
// the stack of a recursive reader.
#include <string_view>

inline bool SVJSONNestingWithinLimit(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}
