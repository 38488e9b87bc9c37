#pragma once
// The environment a view is laid out in: what the host sets for the whole view (colour scheme,
// content size category, and values of frameworks built on this one, such as the widget family)
// and what views set for their descendants (font, colours, text settings). A view reads the
// environment at its own place in the tree; a modifier changes it for the view it modifies and
// everything inside.
#include "foundation/NSTypes.h"
#include "swiftui/Color.h"
#include "swiftui/Font.h"
#include "swiftui/ViewTypes.h"
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <typeinfo>

enum class ColorScheme { light, dark };
std::string_view ColorSchemeName(ColorScheme scheme);

// The user's preferred text size. Twelve ranked categories; `unknown` stands for a category the
// framework does not know and is ranked as `large`.
enum class ContentSizeCategory {
    extraSmall,
    small,
    medium,
    large,
    extraLarge,
    extraExtraLarge,
    extraExtraExtraLarge,
    accessibilityMedium,
    accessibilityLarge,
    accessibilityExtraLarge,
    accessibilityExtraExtraLarge,
    accessibilityExtraExtraExtraLarge,
    unknown,
};
// 0 (extraSmall) ... 11 (accessibilityExtraExtraExtraLarge); unknown: 3.
int ContentSizeCategoryRank(ContentSizeCategory category);
bool ContentSizeCategoryIsAccessibilityCategory(ContentSizeCategory category);
std::string_view ContentSizeCategoryName(ContentSizeCategory category);
// Any other name is `unknown`.
ContentSizeCategory ContentSizeCategoryFromName(std::string_view name);
// The twelve ranked categories, smallest first.
const std::array<ContentSizeCategory, 12>& ContentSizeCategoryAllRanked();

enum class TextAlignment { leading, center, trailing };
std::string_view TextAlignmentName(TextAlignment alignment);

class EnvironmentValues {
public:
    ColorScheme colorScheme = ColorScheme::light;
    ContentSizeCategory sizeCategory = ContentSizeCategory::large;

    // Text settings inherited by every text inside.
    Font font = Font::body();
    Color foregroundColor = Color::primary();
    std::optional<int> lineLimit; // nullopt: as many lines as the text needs
    CGFloat lineSpacing = 0;
    CGFloat minimumScaleFactor = 1;
    // A line that would be filled less than this fraction without hyphenation breaks its next
    // word with a hyphen (0: never).
    CGFloat hyphenationFactor = 0;
    TextAlignment multilineTextAlignment = TextAlignment::leading;
    ImageScale imageScale = ImageScale::medium;

    // A value that a framework built on this one keeps in the environment, under a key type of
    // its own: `struct Key { using Value = ...; static Value defaultValue(); };` (the widget
    // framework's WidgetFamilyEnvironmentKey). The key's default until a value is set.
    template <class Key> typename Key::Value value() const {
        const auto found = _values.find(std::type_index(typeid(Key)));
        if (found == _values.end()) {
            return Key::defaultValue();
        }
        return *std::static_pointer_cast<const typename Key::Value>(found->second);
    }
    template <class Key> void setValue(typename Key::Value value) {
        _values[std::type_index(typeid(Key))] = std::make_shared<const typename Key::Value>(std::move(value));
    }

private:
    // Set values are never changed in place, so copies of the environment share them.
    std::map<std::type_index, std::shared_ptr<const void>> _values;
};
