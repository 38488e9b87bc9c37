/*
 * Converts colour schemes, text size categories and alignments to names, and size categories to
 * ranks and back from names. The category functions rest on the enum's order: its first twelve
 * values serve both as ranks and as indexes into the name table.
 */
#include "swiftui/Environment.h"

#include <array>

std::string_view ColorSchemeName(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? "dark" : "light";
}

namespace {
// Must follow the order of ContentSizeCategory, with "unknown" last.
constexpr std::array<std::string_view, 13> kCategoryNames = {
    "extraSmall",
    "small",
    "medium",
    "large",
    "extraLarge",
    "extraExtraLarge",
    "extraExtraExtraLarge",
    "accessibilityMedium",
    "accessibilityLarge",
    "accessibilityExtraLarge",
    "accessibilityExtraExtraLarge",
    "accessibilityExtraExtraExtraLarge",
    "unknown",
};
constexpr int kLargeRank = 3;
} // namespace

int ContentSizeCategoryRank(ContentSizeCategory category) {
    const int value = static_cast<int>(category);
    // The result stays within 0 to 11, so callers can index a twelve-entry table with it;
    // `unknown` has the value 12 and gives 3.
    return value >= 0 && value < 12 ? value : kLargeRank;
}

bool ContentSizeCategoryIsAccessibilityCategory(ContentSizeCategory category) {
    return ContentSizeCategoryRank(category) >= static_cast<int>(ContentSizeCategory::accessibilityMedium);
}

std::string_view ContentSizeCategoryName(ContentSizeCategory category) {
    // A negative value turns into a huge size_t here and fails the bounds check below.
    const auto index = static_cast<size_t>(category);
    return index < kCategoryNames.size() ? kCategoryNames[index] : "unknown";
}

ContentSizeCategory ContentSizeCategoryFromName(std::string_view name) {
    // Stops before "unknown", which the fallback returns anyway. The match is exact, case
    // included.
    for (size_t index = 0; index < 12; ++index) {
        if (kCategoryNames[index] == name) {
            return static_cast<ContentSizeCategory>(index);
        }
    }
    return ContentSizeCategory::unknown;
}

const std::array<ContentSizeCategory, 12>& ContentSizeCategoryAllRanked() {
    // Built once, on the first call; later calls return a reference to the same array.
    static const std::array<ContentSizeCategory, 12> all = [] {
        std::array<ContentSizeCategory, 12> categories{};
        for (size_t index = 0; index < categories.size(); ++index) {
            categories[index] = static_cast<ContentSizeCategory>(index);
        }
        return categories;
    }();
    return all;
}

std::string_view TextAlignmentName(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::leading:
        return "leading";
    case TextAlignment::center:
        return "center";
    case TextAlignment::trailing:
        return "trailing";
    }
    return "leading";
}
