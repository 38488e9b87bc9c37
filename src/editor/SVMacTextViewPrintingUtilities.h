#pragma once
// The printable document size of a print info and forced layout of a text view, for printing
// the editor text view and sizing images for the page.
#include "foundation/NSGeometry.h"
#include <memory>

class NSPrintInfo;
class NSTextView;

class SVMacTextViewPrintingUtilities {
public:
    // The line-fragment padding of a new text container (computed once per process).
    static CGFloat defaultTextPadding();
    // Paper less the margins; the width gains the default padding on each side. A missing print
    // info reads as all zeros.
    static NSSize documentSizeForPrintInfo(const std::shared_ptr<NSPrintInfo>& printInfo);
    // Lays the text out up to the character (NSNotFound: the whole text).
    static void doForegroundLayoutForTextView(const std::shared_ptr<NSTextView>& textView,
                                              NSUInteger toCharacterIndex);
};
