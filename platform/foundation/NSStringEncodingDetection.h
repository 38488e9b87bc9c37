#pragma once
// Reading bytes of text whose encoding nobody gave (what the platform's encoding detection
// answers), behind one call so that only foundation includes ICU's detector.
#include <string>
#include <string_view>

// The bytes as UTF-8 text: UTF-8 stays as it is; a byte order mark gives UTF-16 or UTF-32;
// otherwise the encoding ICU's detector is confident of, else Windows-1252 (Latin-1's superset,
// the common encoding of older text files). A byte that encoding leaves undefined becomes
// U+FFFD. Never fails and never drops text.
std::string NSStringFromBytesOfLikelyEncoding(std::string_view bytes);
