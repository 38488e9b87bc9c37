#pragma once
// Joins items into a list phrase in the style of a locale ("A", "A and B", "A, B, and C" in
// English), through ICU's list formatter.
#include "foundation/NSLocale.h"
#include <string>
#include <vector>

class NSListFormatter {
public:
    // In the current locale's style.
    static std::string localizedStringByJoiningStrings(const std::vector<std::string>& strings);
    static std::string stringByJoiningStrings(const std::vector<std::string>& strings, const NSLocale& locale);
};
