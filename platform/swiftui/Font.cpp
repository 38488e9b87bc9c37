/*
 * Resolves a font value to a point size, a weight and a platform font for a text size category,
 * and describes it in words. A fixed size takes precedence over the text style and ignores the
 * category; otherwise the style's base size is scaled by the category's factor. nsFont combines
 * the size and weight results, so a change to either rule reaches the platform font through it.
 */
#include "swiftui/Font.h"

#include "appkit/NSFont.h"
#include "swiftui/Environment.h"
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace {

// Sizes of the text styles at the category large.
CGFloat baseSize(Font::TextStyle style) {
    switch (style) {
    case Font::TextStyle::largeTitle:
        return 34;
    case Font::TextStyle::title:
        return 28;
    case Font::TextStyle::title2:
        return 22;
    case Font::TextStyle::title3:
        return 20;
    case Font::TextStyle::headline:
    case Font::TextStyle::body:
        // Headline and body share a size; what sets them apart is the default weight chosen in
        // fontWeight.
        return 17;
    case Font::TextStyle::callout:
        return 16;
    case Font::TextStyle::subheadline:
        return 15;
    case Font::TextStyle::footnote:
        return 13;
    case Font::TextStyle::caption:
        return 12;
    case Font::TextStyle::caption2:
        return 11;
    }
    return 17;
}

// How each ranked category grows or shrinks the text styles (rank 3, large, is 1).
constexpr std::array<CGFloat, 12> kCategoryFactors = {0.82, 0.88, 0.94, 1.0,  1.12, 1.24,
                                                      1.35, 1.65, 1.94, 2.35, 2.76, 3.12};

CGFloat platformWeight(Font::Weight weight) {
    switch (weight) {
    case Font::Weight::ultraLight:
        return NSFontWeightUltraLight;
    case Font::Weight::thin:
        return NSFontWeightThin;
    case Font::Weight::light:
        return NSFontWeightLight;
    case Font::Weight::regular:
        return NSFontWeightRegular;
    case Font::Weight::medium:
        return NSFontWeightMedium;
    case Font::Weight::semibold:
        return NSFontWeightSemibold;
    case Font::Weight::bold:
        return NSFontWeightBold;
    case Font::Weight::heavy:
        return NSFontWeightHeavy;
    case Font::Weight::black:
        return NSFontWeightBlack;
    }
    // Reached only by a value outside the enumerators, which is treated as regular.
    return NSFontWeightRegular;
}

} // namespace

Font::Weight Font::fontWeight() const {
    // An explicit weight wins over whatever the style implies.
    if (_weight) {
        return *_weight;
    }
    // The condition groups as (no fixed size and headline style), so a font with a fixed size
    // defaults to regular whatever style it holds.
    return !_size && _style == TextStyle::headline ? Weight::semibold : Weight::regular;
}

CGFloat Font::pointSize(ContentSizeCategory category) const {
    if (_size) {
        // Returned as given, neither scaled nor rounded.
        return *_size;
    }
    // The rank is within 0 to 11, matching the twelve factors; an unknown category ranks 3 and so
    // leaves the base size unchanged.
    const auto rank = static_cast<size_t>(ContentSizeCategoryRank(category));
    // Rounds to whole points: body at accessibilityMedium is 17 * 1.65 = 28.05, giving 28, and
    // caption2 at extraSmall is 11 * 0.82 = 9.02, giving 9.
    return std::round(baseSize(_style) * kCategoryFactors[rank]);
}

std::shared_ptr<NSFont> Font::nsFont(ContentSizeCategory category) const {
    return NSFont::systemFontOfSize(pointSize(category), platformWeight(fontWeight()));
}

std::string Font::description() const {
    // The single-line flag shows only for a text style; with a fixed size the text names the size
    // alone.
    std::string text =
        _size ? fmt::format("system(size: {})", *_size)
              : fmt::format("{}({})", _singleLine ? "systemSingleLine" : "system", FontTextStyleName(_style));
    // Only an explicit weight is written: bold body gives "system(body).weight(bold)", while a
    // plain headline gives "system(headline)" although it resolves to semibold.
    if (_weight) {
        text += fmt::format(".weight({})", FontWeightName(*_weight));
    }
    return text;
}

// description() embeds these names, so changing one changes its output.
std::string_view FontTextStyleName(Font::TextStyle style) {
    switch (style) {
    case Font::TextStyle::largeTitle:
        return "largeTitle";
    case Font::TextStyle::title:
        return "title";
    case Font::TextStyle::title2:
        return "title2";
    case Font::TextStyle::title3:
        return "title3";
    case Font::TextStyle::headline:
        return "headline";
    case Font::TextStyle::body:
        return "body";
    case Font::TextStyle::callout:
        return "callout";
    case Font::TextStyle::subheadline:
        return "subheadline";
    case Font::TextStyle::footnote:
        return "footnote";
    case Font::TextStyle::caption:
        return "caption";
    case Font::TextStyle::caption2:
        return "caption2";
    }
    return "body";
}

std::string_view FontWeightName(Font::Weight weight) {
    switch (weight) {
    case Font::Weight::ultraLight:
        return "ultraLight";
    case Font::Weight::thin:
        return "thin";
    case Font::Weight::light:
        return "light";
    case Font::Weight::regular:
        return "regular";
    case Font::Weight::medium:
        return "medium";
    case Font::Weight::semibold:
        return "semibold";
    case Font::Weight::bold:
        return "bold";
    case Font::Weight::heavy:
        return "heavy";
    case Font::Weight::black:
        return "black";
    }
    return "regular";
}
