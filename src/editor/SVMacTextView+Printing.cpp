// Printing the editor text view: the view takes the page's width (or its own printing size)
// before the print system asks for pages, and page breaks move up so that no line is cut.
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVMacTextView.h"
#include "editor/SVMacTextViewPrintingUtilities.h"
#include "velloe_support/SVLog.h"
#include <algorithm>
#include <cmath>

namespace {
const std::string kInvalidRepresentedObject = "Invalid representedObject type %@ expects NSPrintInfo";
const std::string kNoPrintInfo = "No print info found for text view %@";
// The tolerance of "the line starts at the strip's top", in single precision as the page
// geometry is compared there.
constexpr double kEpsilon = static_cast<double>(1e-6f);
} // namespace

bool SVMacTextView::knowsPageRange(NSRange* range) {
    std::shared_ptr<NSPrintInfo> printInfo;
    bool found = false;
    if (_printPanelAccessoryController) {
        auto represented = _printPanelAccessoryController->representedObject();
        printInfo = std::dynamic_pointer_cast<NSPrintInfo>(represented);
        if (printInfo)
            found = true;
        else
            SVLog::ui().error(kInvalidRepresentedObject,
                              represented ? represented->className() : std::string("nil"));
    }
    if (!found) {
        auto operation = NSPrintOperation::currentOperation();
        printInfo = operation ? operation->printInfo() : nullptr;
        if (!printInfo)
            SVLog::ui().error(kNoPrintInfo, className());
    }
    const NSSize size = SVMacTextViewPrintingUtilities::documentSizeForPrintInfo(printInfo);
    const bool wrap = _printPanelAccessoryController ? _printPanelAccessoryController->wrappingToFit() : true;
    const bool prepared = size.width == _previousValueOfDocumentSizeInPage.width &&
                          size.height == _previousValueOfDocumentSizeInPage.height &&
                          _previousValueOfWrappingToFit && *_previousValueOfWrappingToFit == wrap;
    if (!prepared) {
        _previousValueOfDocumentSizeInPage = size;
        _previousValueOfWrappingToFit = wrap;
        auto layout = textContainer() ? textContainer()->layoutManager() : nullptr;
        if (wrap) {
            setFrame(NSMakeRect(0, 0, size.width, size.height));
            if (layout)
                layout->setDefaultAttachmentScaling(NSImageScaling::ProportionallyDown);
        } else {
            setFrame(NSMakeRect(0, 0, _originalPrintingSize.width, _originalPrintingSize.height));
            if (layout)
                layout->setDefaultAttachmentScaling(NSImageScaling::None);
        }
        SVMacTextViewPrintingUtilities::doForegroundLayoutForTextView(self(), NSNotFound);
    }
    return SVMacBaseTextView::knowsPageRange(range);
}

void SVMacTextView::adjustPageHeightNew(CGFloat* newBottom, CGFloat top, CGFloat proposedBottom,
                                        CGFloat bottomLimit) {
    auto container = textContainer();
    auto layout = container ? container->layoutManager() : nullptr;
    NSRect strip = bounds();
    strip.origin.y = top;
    strip.size.height = proposedBottom - top;
    // Glyph geometry is in the container's coordinates: the view's less its container origin.
    const NSPoint origin = textContainerOrigin();
    NSRect containerStrip = strip;
    containerStrip.origin.x -= origin.x;
    containerStrip.origin.y -= origin.y;
    NSRange glyphs = layout ? layout->glyphRangeForBoundingRect(containerStrip, container) : NSRange{};
    if (!layout || glyphs.length == 0)
        return SVMacBaseTextView::adjustPageHeightNew(newBottom, top, proposedBottom, bottomLimit);
    // The line of the strip's last glyph, whole: a newline glyph alone has no height of its own.
    NSRange lineGlyphs{};
    NSRect last = layout->lineFragmentRectForGlyphAtIndex(NSMaxRange(glyphs) - 1, &lineGlyphs);
    last.origin.x += origin.x;
    last.origin.y += origin.y;
    if (NSMaxY(last) <= proposedBottom)
        return SVMacBaseTextView::adjustPageHeightNew(newBottom, top, proposedBottom, bottomLimit);
    const double lineTop = NSMinY(last);
    if (lineTop == top || std::fabs(lineTop - top) < std::fabs(lineTop) * kEpsilon)
        return; // taller than a page
    // The page ends below the whole lines before the cut one (their bounding rectangle ends where
    // the cut line begins), but never above the limit.
    CGFloat before = lineTop;
    if (lineGlyphs.location > glyphs.location) {
        NSRect whole = layout->boundingRectForGlyphRange(
            NSMakeRange(glyphs.location, lineGlyphs.location - glyphs.location), container);
        before = std::min<CGFloat>(lineTop, NSMaxY(whole) + origin.y);
    }
    const CGFloat bottom = std::max(before, bottomLimit);
    SVMacBaseTextView::adjustPageHeightNew(newBottom, top, bottom, bottomLimit);
}
