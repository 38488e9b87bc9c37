/*
 * Builds fonts from a family name, a size and trait bits, and measures text by a fixed rule for
 * each UTF-16 unit. The factory methods and the font manager only choose arguments for the NSFont
 * constructor, which corrects the size, filters the traits and composes the font name. A
 * conversion makes a new font and leaves the given one as it was. Equality and hash both rest on
 * the composed name and the size.
 */
#include "appkit/NSFont.h"

#include "foundation/NSString.h"
#include "quartzcore/CGGeometry.h"
#include <fmt/format.h>

namespace {
const std::string kSystemFamily = "SystemFont";
const std::string kSystemMonoFamily = "SystemFont-Mono";
constexpr CGFloat kDefaultSize = 12;

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Only bold and italic show in the name; fixed pitch, narrow and the other traits leave it
// unchanged.
std::string composeName(const std::string& family, NSFontTraitMask traits) {
    bool bold = traits & NSBoldFontMask, italic = traits & NSItalicFontMask;
    if (bold && italic) {
        return family + "-BoldItalic";
    }
    if (bold) {
        return family + "-Bold";
    }
    if (italic) {
        return family + "-Italic";
    }
    return family;
}

bool inRange(char16_t c, char16_t lo, char16_t hi) {
    return c >= lo && c <= hi;
}
} // namespace

// Request bits such as NSUnboldFontMask are masked out, so they are never stored as traits. A size
// of 0 or less becomes 12. The name is composed last because it depends on the filtered traits.
NSFont::NSFont(std::string familyName, CGFloat pointSize, NSFontTraitMask traits)
    : _familyName(std::move(familyName)), _pointSize(pointSize > 0 ? pointSize : kDefaultSize),
      _traits(traits & (NSBoldFontMask | NSItalicFontMask | NSFixedPitchFontMask | NSNarrowFontMask |
                        NSExpandedFontMask | NSCondensedFontMask | NSSmallCapsFontMask)) {
    // The family name decides here whatever the caller passed, so removing the fixed-pitch trait
    // from a "Courier" font has no effect.
    if (contains(_familyName, "Mono") || contains(_familyName, "Courier")) {
        _traits |= NSFixedPitchFontMask;
    }
    _fontName = composeName(_familyName, _traits);
}

// Splits a known style off the name and lets the constructor compose the name again, so the result
// can differ from the request: "Helvetica-BoldOblique" becomes family "Helvetica" with both traits
// and is named "Helvetica-BoldItalic".
std::shared_ptr<NSFont> NSFont::fontWithName(const std::string& name, CGFloat size) {
    if (name.empty()) {
        return nullptr;
    }
    std::string family = name;
    NSFontTraitMask traits = 0;
    // Only the part after the last dash can be a style. "SystemFont-Mono" stays whole because
    // "Mono" is no style, while "SystemFont-Mono-Bold" gives the family "SystemFont-Mono" in bold.
    // A dash at the very start belongs to the family.
    auto dash = name.rfind('-');
    if (dash != std::string::npos && dash > 0) {
        std::string style = name.substr(dash + 1);
        bool bold = contains(style, "Bold") || contains(style, "Black") || contains(style, "Heavy");
        bool italic = contains(style, "Italic") || contains(style, "Oblique");
        // These four styles are cut off but add no trait, so "Helvetica-Light" comes out as plain
        // "Helvetica".
        if (bold || italic || style == "Regular" || style == "Roman" || style == "Medium" ||
            style == "Light") {
            family = name.substr(0, dash);
            traits = (bold ? NSBoldFontMask : 0) | (italic ? NSItalicFontMask : 0);
        }
    }
    return std::make_shared<NSFont>(family, size, traits);
}

const std::string& NSFont::systemFontFamilyName() {
    return kSystemFamily;
}

std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size) {
    // The fallback is chosen here because the constructor's own would be 12, not the system size
    // 13.
    return std::make_shared<NSFont>(kSystemFamily, size > 0 ? size : systemFontSize());
}
std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size, CGFloat weight) {
    // Weights collapse to bold or plain: medium (0.23) stays plain, semibold (0.3) and above turns
    // bold.
    return std::make_shared<NSFont>(kSystemFamily, size > 0 ? size : systemFontSize(),
                                    weight >= NSFontWeightSemibold ? NSBoldFontMask : 0);
}
std::shared_ptr<NSFont> NSFont::menuFontOfSize(CGFloat size) {
    return std::make_shared<NSFont>(kSystemFamily, size > 0 ? size : 14);
}
std::shared_ptr<NSFont> NSFont::boldSystemFontOfSize(CGFloat size) {
    return std::make_shared<NSFont>(kSystemFamily, size > 0 ? size : systemFontSize(), NSBoldFontMask);
}
std::shared_ptr<NSFont> NSFont::monospacedSystemFontOfSize(CGFloat size, CGFloat weight) {
    return std::make_shared<NSFont>(kSystemMonoFamily, size > 0 ? size : systemFontSize(),
                                    NSFixedPitchFontMask |
                                        (weight >= NSFontWeightSemibold ? NSBoldFontMask : 0));
}
std::shared_ptr<NSFont> NSFont::userFontOfSize(CGFloat size) {
    return systemFontOfSize(size);
}
std::shared_ptr<NSFont> NSFont::userFixedPitchFontOfSize(CGFloat size) {
    return monospacedSystemFontOfSize(size);
}
std::shared_ptr<NSFont> NSFont::labelFontOfSize(CGFloat size) {
    // The label size 10 must be put in before the call; systemFontOfSize would turn 0 into 13.
    return systemFontOfSize(size > 0 ? size : labelFontSize());
}
std::shared_ptr<NSFont> NSFont::messageFontOfSize(CGFloat size) {
    return systemFontOfSize(size);
}

std::shared_ptr<NSFont> NSFont::fontWithSize(CGFloat size) const {
    // A size of 0 or less gives 12, not this font's present size.
    return std::make_shared<NSFont>(_familyName, size, _traits);
}

NSRect NSFont::boundingRectForFont() const {
    // The baseline lies at y = 0: at 12 points the box is (0, -3, 12, 12).
    return NSMakeRect(0, descender(), _pointSize, lineHeight());
}

// Works on single UTF-16 units without looking at neighbours. At 12 points "a" advances 6, a
// Chinese character 12, and an emoji stored as a pair 12 for its lead half plus 0 for the trailing
// one.
CGFloat NSFont::advanceForCharacter(char16_t c) const {
    if (c >= 0x20 && c < 0x7F)
        return _pointSize * 0.5; // printable ASCII, the common case
    // Zero-width: controls, combining marks, joiners and direction marks (the Arabic letter mark,
    // the embeddings, overrides and isolates among them), separators of lines and paragraphs,
    // invisible operators and the deprecated format controls, variation selectors, the byte order mark, the
    // trailing half of a pair, and the attachment character (sized by its attachment).
    if (c < 0x20 || inRange(c, 0x7F, 0x9F) || inRange(c, 0x0300, 0x036F) || inRange(c, 0x1AB0, 0x1AFF) ||
        inRange(c, 0x1DC0, 0x1DFF) || inRange(c, 0x200B, 0x200F) || inRange(c, 0x2028, 0x202E) ||
        inRange(c, 0x2060, 0x206F) || c == 0x061C || inRange(c, 0x20D0, 0x20FF) ||
        inRange(c, 0xFE00, 0xFE0F) || inRange(c, 0xFE20, 0xFE2F) || c == 0xFEFF ||
        NSString::isLowSurrogate(c) || c == NSAttachmentCharacter) {
        return 0;
    }
    // Full width: the lead half of a pair (emoji and other astral characters) and East Asian wide forms.
    if (NSString::isHighSurrogate(c) || inRange(c, 0x1100, 0x115F) || inRange(c, 0x2E80, 0x303E) ||
        inRange(c, 0x3041, 0x33FF) || inRange(c, 0x3400, 0x4DBF) || inRange(c, 0x4E00, 0x9FFF) ||
        inRange(c, 0xA000, 0xA4CF) || inRange(c, 0xAC00, 0xD7A3) || inRange(c, 0xF900, 0xFAFF) ||
        inRange(c, 0xFE30, 0xFE4F) || inRange(c, 0xFF00, 0xFF60) || inRange(c, 0xFFE0, 0xFFE6)) {
        // The zero-width and full-width ranges don't overlap, so the order of the two tests
        // doesn't matter; a range added to one list must stay out of the other.
        return _pointSize;
    }
    // Everything else is half width, including the halfwidth katakana from U+FF61, just past the
    // full-width range.
    return _pointSize * 0.5;
}

// There is no kerning or shaping, so the widths of two pieces add up to the width of the joined
// text.
CGFloat NSFont::widthOfString(std::u16string_view text) const {
    CGFloat width = 0;
    for (char16_t c : text) {
        width += advanceForCharacter(c);
    }
    return width;
}

CGFloat NSFont::widthOfString(std::string_view utf8) const {
    // Advances are defined for UTF-16 units; counting UTF-8 bytes would measure "é" twice.
    return widthOfString(NSUTF16(utf8));
}

// Family, bold and italic count through the composed name; the other traits are not compared. hash
// must use no field that this ignores, or equal fonts could hash differently.
bool NSFont::isEqual(const NSObject& other) const {
    auto* font = dynamic_cast<const NSFont*>(&other);
    return font && font->_fontName == _fontName && font->_pointSize == _pointSize;
}

size_t NSFont::hash() const {
    return std::hash<std::string>{}(_fontName) ^ std::hash<double>{}(_pointSize);
}

std::string NSFont::description() const {
    return fmt::format("{} {}", _fontName, CGFloatDescription(_pointSize));
}

// ---- NSFontManager ----

std::shared_ptr<NSFontManager> NSFontManager::sharedFontManager() {
    // Callers share this one manager, so setEnabled on it is seen by all of them.
    static auto manager = std::make_shared<NSFontManager>();
    return manager;
}

std::shared_ptr<NSFont> NSFontManager::convertFont(const std::shared_ptr<NSFont>& font,
                                                   NSFontTraitMask toHaveTrait) const {
    if (!font) {
        return nullptr;
    }
    // Clearing comes before adding, so a mask holding both NSUnboldFontMask and NSBoldFontMask
    // ends up bold. The two clearing bits themselves are left out of the result.
    NSFontTraitMask traits = font->traits();
    if (toHaveTrait & NSUnboldFontMask) {
        traits &= ~NSBoldFontMask;
    }
    if (toHaveTrait & NSUnitalicFontMask) {
        traits &= ~NSItalicFontMask;
    }
    traits |= toHaveTrait & ~(NSUnboldFontMask | NSUnitalicFontMask);
    return std::make_shared<NSFont>(font->familyName(), font->pointSize(), traits);
}

std::shared_ptr<NSFont> NSFontManager::convertFontToNotHaveTrait(const std::shared_ptr<NSFont>& font,
                                                                 NSFontTraitMask trait) const {
    if (!font) {
        return nullptr;
    }
    return std::make_shared<NSFont>(font->familyName(), font->pointSize(), font->traits() & ~trait);
}

std::shared_ptr<NSFont> NSFontManager::convertFontToSize(const std::shared_ptr<NSFont>& font,
                                                         CGFloat size) const {
    return font ? font->fontWithSize(size) : nullptr;
}

std::shared_ptr<NSFont> NSFontManager::convertFontToFamily(const std::shared_ptr<NSFont>& font,
                                                           const std::string& family) const {
    if (!font) {
        return nullptr;
    }
    // Fixed pitch may stem from the old family's name, so it is dropped and the constructor
    // decides anew: Courier to Helvetica loses it, Helvetica to Courier gains it.
    return std::make_shared<NSFont>(family, font->pointSize(), font->traits() & ~NSFixedPitchFontMask);
}

NSFontTraitMask NSFontManager::traitsOfFont(const std::shared_ptr<NSFont>& font) const {
    return font ? font->traits() : 0;
}

std::shared_ptr<NSFont> NSFontManager::fontWithFamily(const std::string& family, NSFontTraitMask traits,
                                                      NSInteger weight, CGFloat size) const {
    if (family.empty()) {
        return nullptr;
    }
    // Weight can only add bold: a weight of 5 with NSBoldFontMask in the traits still gives a bold
    // font.
    if (weight >= 9) {
        traits |= NSBoldFontMask;
    }
    return std::make_shared<NSFont>(family, size, traits);
}
