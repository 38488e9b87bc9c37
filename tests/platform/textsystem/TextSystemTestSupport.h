#pragma once
// What the text system's tests have in common.
#include "appkit/NSFont.h"
#include "foundation/NSAttributedString.h"

// Helvetica 12 and nothing else.
inline NSAttributes plain() {
    return {{NSFontAttributeName, NSAny(NSFont::fontWithName("Helvetica", 12))}};
}
