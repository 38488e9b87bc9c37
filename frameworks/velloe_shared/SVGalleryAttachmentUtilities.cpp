/*
 * Works out gallery sizes as pure arithmetic, with no state between calls. Reading sizes from an
 * attachment's model is kept apart from the layout, which sees only numbers. The layout picks a
 * height, sums the page widths, and shrinks the row where it would overflow.
 */
#include "velloe_shared/SVGalleryAttachmentUtilities.h"

#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include <algorithm>
#include <cmath>

namespace {

constexpr CGFloat kEmptyViewSide = 160.0;
constexpr CGFloat kMinimumRowWidth = 160.0;
constexpr CGFloat kPeekWidth = 50.0;
constexpr CGFloat kTwoPagesWidth = 500.0;

} // namespace

CGFloat SVGalleryAttachmentUtilities::effectiveAspectRatio(CGFloat width, CGFloat height) {
    // Handled before the division; a page without a usable size gets an upright shape.
    if (width == 0 || height == 0 || !std::isfinite(width) || !std::isfinite(height))
        return 0.75;
    return std::min(std::max(width / height, SVGalleryAttachmentMinAspectRatio),
                    SVGalleryAttachmentMaxAspectRatio);
}

NSSize SVGalleryAttachmentUtilities::sizeOfSubAttachment(const std::shared_ptr<SVAttachment>& page,
                                                         CGFloat height) {
    // A null page counts as 0 by 0, so at height 240 it is 180 wide.
    const NSSize size = page ? page->size() : NSSize{};
    return NSMakeSize(std::round(effectiveAspectRatio(size.width, size.height) * height), height);
}

NSSize SVGalleryAttachmentUtilities::sizeOfViewForPageSizes(const std::vector<NSSize>& pageSizes,
                                                            CGFloat textViewContentWidth,
                                                            const SVGalleryViewMetrics& metrics) {
    const size_t n = pageSizes.size();
    if (n == 0)
        return NSMakeSize(kEmptyViewSide, kEmptyViewSide);
    const CGFloat width = std::floor(textViewContentWidth);
    if (!(width > 0))
        return NSMakeSize(kEmptyViewSide, kEmptyViewSide);
    const CGFloat L = metrics.leftRightMargins;
    auto ratio = [&](size_t i) { return effectiveAspectRatio(pageSizes[i].width, pageSizes[i].height); };

    CGFloat h = std::max(std::min(pageSizes[0].height, metrics.maxHeight), metrics.minHeight);
    // At exactly 500 one page is still shown whole; the limit n keeps ratio(1) from reading past a
    // single page.
    const size_t k = width > kTwoPagesWidth ? std::min<size_t>(n, 2) : 1;
    const CGFloat frame = 2 * L + CGFloat(k - 1) * L;
    const CGFloat avail = width - frame;
    CGFloat content = 0, ratios = 0;
    for (size_t i = 0; i < k; ++i) {
        content += std::round(ratio(i) * h);
        ratios += ratio(i);
    }
    content = std::max(kMinimumRowWidth, content);
    if (content > avail) {
        // Page widths are ratio times height, so this height makes them fill the row: two pages of
        // ratio 2 in 576 points give 144.
        h = std::round(avail / ratios);
        content = avail;
    }
    if (n > k) {
        // With default metrics, width 200 and two 300 by 400 pages, avail is 184 and peek 8 + 50 +
        // 180 = 238, so the height drops from 240 to 186.
        const CGFloat peek = L + kPeekWidth + content;
        if (peek > avail) {
            h = std::round(avail * h / peek);
            content = avail;
        } else {
            content = peek;
        }
    }
    return NSMakeSize(frame + content, metrics.topButtonHeight + 2 * metrics.topBottomMargins + h);
}

NSSize SVGalleryAttachmentUtilities::sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                                             CGFloat textViewContentWidth) {
    std::vector<NSSize> sizes;
    // Without an attachment or model the list stays empty, which gives the 160 by 160 size.
    if (auto model = attachment ? attachment->galleryModel() : nullptr) {
        for (auto& page : model->subAttachments())
            sizes.push_back(page->size());
    }
    return sizeOfViewForPageSizes(sizes, textViewContentWidth, macGalleryViewMetrics());
}
