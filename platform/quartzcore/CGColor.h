#pragma once
// A colour as the drawing layer sees it: RGBA components in 0...1 (device RGB).
#include "foundation/NSTypes.h"
#include <string>

struct CGColor {
    CGFloat red = 0, green = 0, blue = 0, alpha = 1;

    static CGColor rgba(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1) { return CGColor{r, g, b, a}; }
    static CGColor white(CGFloat w, CGFloat a = 1) { return CGColor{w, w, w, a}; }
    static CGColor clear() { return CGColor{0, 0, 0, 0}; }

    CGColor withAlpha(CGFloat a) const { return CGColor{red, green, blue, a}; }
    bool operator==(const CGColor&) const = default;
    // "#RRGGBBAA" (components rounded to 8 bits).
    std::string description() const;
};
