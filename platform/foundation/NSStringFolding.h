#pragma once
// Texts folded the way NSString's searches compare them, for stores that narrow a search before
// running the exact test.
#include "foundation/NSString.h"
#include <string>
#include <string_view>

namespace NSString {
// The text as rangeOfString compares it under the options (case folded, marks stripped, ...):
// whenever rangeOfString finds `search` in `text`, foldedStringForSearch(search) occurs in
// foldedStringForSearch(text).
std::u16string foldedStringForSearch(std::u16string_view text, NSStringCompareOptions options);
std::string foldedStringForSearch(std::string_view text, NSStringCompareOptions options);
} // namespace NSString
