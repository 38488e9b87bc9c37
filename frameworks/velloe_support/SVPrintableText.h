#pragma once
// Text as a terminal may show it, for values (titles, identifiers, note text) inside readable
// output and log lines: every control character (C0 including the line break, DEL and C1) is
// escaped ("\n", "\r", "\t", else "\x1b" or "\u009b"), as are the line and paragraph separators
// (U+2028, U+2029: readers that split lines on them would see a line end), the bidirectional embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069: "\u202e"), and each byte that is not part of
// well-formed UTF-8 reads "\xff". Everything else, backslashes included, stays as it is, so a
// value can neither end a line early nor send a terminal an escape sequence.
#include <string>
#include <string_view>

std::string SVPrintableText(std::string_view text);
// The same, keeping line breaks: for whole outputs whose lines are the program's own.
std::string SVPrintableLines(std::string_view text);
// The bidirectional embeddings, overrides and isolates: invisible, they reorder what follows them,
// so that a title "Invoice \u202efdp.exe" would show as "Invoice exe.pdf".
bool SVIsBidirectionalControl(char32_t codePoint);
