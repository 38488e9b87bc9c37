#pragma once
// Fonts with fixed metrics. There are no font files: every font exists, and its metrics follow
// from its point size alone, so that text layout is deterministic and tests can assert exact
// rectangles:
//   ascender = 0.75 * size, descender = -0.25 * size, leading = 0, lineHeight = size,
//   capHeight = 0.7 * size, xHeight = 0.5 * size,
//   advance of a character = 0.5 * size (wide East Asian characters and the lead unit of a
//   surrogate pair: 1.0 * size; combining marks, zero-width characters, controls and the
//   trailing unit of a surrogate pair and the attachment character U+FFFC, whose size the text
//   system takes from the attachment: 0).
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>
#include <string_view>

using NSFontTraitMask = NSUInteger;
inline constexpr NSFontTraitMask NSItalicFontMask = 0x00000001;
inline constexpr NSFontTraitMask NSBoldFontMask = 0x00000002;
inline constexpr NSFontTraitMask NSUnboldFontMask = 0x00000004;
inline constexpr NSFontTraitMask NSNonStandardCharacterSetFontMask = 0x00000008;
inline constexpr NSFontTraitMask NSNarrowFontMask = 0x00000010;
inline constexpr NSFontTraitMask NSExpandedFontMask = 0x00000020;
inline constexpr NSFontTraitMask NSCondensedFontMask = 0x00000040;
inline constexpr NSFontTraitMask NSSmallCapsFontMask = 0x00000080;
inline constexpr NSFontTraitMask NSPosterFontMask = 0x00000100;
inline constexpr NSFontTraitMask NSCompressedFontMask = 0x00000200;
inline constexpr NSFontTraitMask NSFixedPitchFontMask = 0x00000400;
inline constexpr NSFontTraitMask NSUnitalicFontMask = 0x01000000;

// Font weights as the platform numbers them (-1 ... 1).
inline constexpr CGFloat NSFontWeightUltraLight = -0.8;
inline constexpr CGFloat NSFontWeightThin = -0.6;
inline constexpr CGFloat NSFontWeightLight = -0.4;
inline constexpr CGFloat NSFontWeightRegular = 0.0;
inline constexpr CGFloat NSFontWeightMedium = 0.23;
inline constexpr CGFloat NSFontWeightSemibold = 0.3;
inline constexpr CGFloat NSFontWeightBold = 0.4;
inline constexpr CGFloat NSFontWeightHeavy = 0.56;
inline constexpr CGFloat NSFontWeightBlack = 0.62;

class NSFont : public NSObject {
public:
    // A font of the family with the traits. The font name is the family name, followed by
    // "-Bold", "-Italic" or "-BoldItalic" when it has those traits.
    NSFont(std::string familyName, CGFloat pointSize, NSFontTraitMask traits = 0);

    // fontWithName: traits follow from the name ("Helvetica-BoldOblique" is bold and italic);
    // a size of 0 or less gives the default size 12. Never nullptr for a non-empty name.
    static std::shared_ptr<NSFont> fontWithName(const std::string& name, CGFloat size);
    static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size, CGFloat weight);
    static std::shared_ptr<NSFont> boldSystemFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> monospacedSystemFontOfSize(CGFloat size,
                                                              CGFloat weight = NSFontWeightRegular);
    static std::shared_ptr<NSFont> userFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> userFixedPitchFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> labelFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> messageFontOfSize(CGFloat size);
    // The font of menu items: the system font, 14 points at size 0 or less.
    static std::shared_ptr<NSFont> menuFontOfSize(CGFloat size);
    static CGFloat systemFontSize() { return 13; }
    static CGFloat smallSystemFontSize() { return 11; }
    static CGFloat labelFontSize() { return 10; }
    // The system font family's name.
    static const std::string& systemFontFamilyName();

    const std::string& fontName() const { return _fontName; }
    const std::string& familyName() const { return _familyName; }
    const std::string& displayName() const { return _fontName; }
    CGFloat pointSize() const { return _pointSize; }
    NSFontTraitMask traits() const { return _traits; }
    bool isBold() const { return (_traits & NSBoldFontMask) != 0; }
    bool isItalic() const { return (_traits & NSItalicFontMask) != 0; }
    bool isFixedPitch() const { return (_traits & NSFixedPitchFontMask) != 0; }
    // The same family and traits at another size.
    std::shared_ptr<NSFont> fontWithSize(CGFloat size) const;

    // Fixed metrics (see the top of this file).
    CGFloat ascender() const { return _pointSize * 0.75; }
    CGFloat descender() const { return -_pointSize * 0.25; }
    CGFloat leading() const { return 0; }
    CGFloat lineHeight() const { return ascender() - descender() + leading(); }
    CGFloat capHeight() const { return _pointSize * 0.7; }
    CGFloat xHeight() const { return _pointSize * 0.5; }
    CGFloat italicAngle() const { return isItalic() ? -12 : 0; }
    CGFloat underlinePosition() const { return -_pointSize * 0.1; }
    CGFloat underlineThickness() const { return _pointSize / 16; }
    // The bounding box of every glyph: (0, descender, size, lineHeight).
    NSRect boundingRectForFont() const;
    CGFloat advanceForCharacter(char16_t character) const;
    // Sum of the advances of the string's UTF-16 units.
    CGFloat widthOfString(std::u16string_view text) const;
    CGFloat widthOfString(std::string_view utf8) const;
    NSSize maximumAdvancement() const { return NSSize{_pointSize, 0}; }

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    // "Helvetica-Bold 12"
    std::string description() const override;

private:
    std::string _familyName;
    std::string _fontName;
    CGFloat _pointSize;
    NSFontTraitMask _traits;
};

// Converting fonts between traits and sizes.
class NSFontManager : public NSObject {
public:
    static std::shared_ptr<NSFontManager> sharedFontManager();

    std::shared_ptr<NSFont> convertFont(const std::shared_ptr<NSFont>& font,
                                        NSFontTraitMask toHaveTrait) const;
    std::shared_ptr<NSFont> convertFontToNotHaveTrait(const std::shared_ptr<NSFont>& font,
                                                      NSFontTraitMask trait) const;
    std::shared_ptr<NSFont> convertFontToSize(const std::shared_ptr<NSFont>& font, CGFloat size) const;
    std::shared_ptr<NSFont> convertFontToFamily(const std::shared_ptr<NSFont>& font,
                                                const std::string& family) const;
    NSFontTraitMask traitsOfFont(const std::shared_ptr<NSFont>& font) const;
    // A font of the family with the traits, weight (0...15, 5 regular, 9 bold) and size.
    std::shared_ptr<NSFont> fontWithFamily(const std::string& family, NSFontTraitMask traits,
                                           NSInteger weight, CGFloat size) const;
    // Whether the font panel and the font menu's items act (a read-only text turns them off).
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

private:
    bool _enabled = true;
};
