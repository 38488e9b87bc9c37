#pragma once
// Text in double quotes as the dumps and descriptions show it, one line whatever it holds:
// quotes, backslashes and line breaks escaped (\" \\ \n \r \t), other control characters as
// \xNN (C1 controls as \uNNNN), the line and paragraph separators as \u2028 and \u2029, each
// byte that is not part of well-formed UTF-8 as \xNN. With a maxLength, the text is cut after
// that many bytes with "...".
#include <cstddef>
#include <string>
#include <string_view>

std::string NSQuotedText(std::string_view text, size_t maxLength = 0);
