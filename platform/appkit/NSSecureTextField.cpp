/*
 * Gives display and accessibility a masked form of the field's value; both take it from
 * displayedString, so they show the same bullets.
 */
#include "appkit/NSSecureTextField.h"
#include "appkit/NSAccessibility.h"
#include "foundation/NSString.h"

std::string NSSecureTextField::displayedString() const {
    // One bullet per character the user sees (UTF-16 units of a surrogate pair count once).
    size_t count = 0;
    // Skipping the low surrogates (0xDC00 to 0xDFFF) counts a pair once: "a" plus an emoji beyond
    // U+FFFF is three units but gives two bullets.
    for (char16_t unit : NSUTF16(stringValue()))
        if (unit < 0xDC00 || unit > 0xDFFF)
            ++count;
    std::string bullets;
    for (size_t i = 0; i < count; ++i)
        bullets += "\u2022";
    return bullets;
}

std::string NSSecureTextField::accessibilityRole() const {
    return NSAccessibilityTextFieldRole;
}

NSAny NSSecureTextField::accessibilityValue() const {
    return NSAny(displayedString());
}

void NSSecureTextField::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSTextField::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back("secure");
}
