#pragma once
// Sizes of scanned-document galleries: the limits of a page's shape, the size of a page at a
// strip height, and the size of a gallery view for the width the text offers.
//
// A gallery view is a title above a row of pages. For a content width it shows the first page
// whole (the first two when the width is over 500 points) at a height taken from the first page
// and kept between the view's limits, and lets the next page peek in by 50 points when there is
// one; when the pages do not fit, the row takes the whole width and the height shrinks.
#include "foundation/NSGeometry.h"
#include <memory>
#include <vector>

class SVAttachment;

// The shapes (width / height) a page is shown with; pages outside are pinned and faded.
inline constexpr CGFloat SVGalleryAttachmentMinAspectRatio = 0.5;
inline constexpr CGFloat SVGalleryAttachmentMaxAspectRatio = 2.0;
// The margin around and between the pages of a strip.
inline constexpr CGFloat SVGalleryAttachmentInterItemSpacing = 8.0;
// The grey of a page's place while its thumbnail loads.
inline constexpr CGFloat SVGalleryAttachmentImageLoadingGrayscaleValue = 0.9;

// What a gallery view's size depends on.
struct SVGalleryViewMetrics {
    CGFloat leftRightMargins = SVGalleryAttachmentInterItemSpacing; // also the gap between pages
    CGFloat topBottomMargins = SVGalleryAttachmentInterItemSpacing;
    CGFloat topButtonHeight = 24.0; // the title above the row
    CGFloat maxHeight = 240.0;      // of a page in the row
    CGFloat minHeight = 80.0;
};

struct SVGalleryAttachmentUtilities {
    // The shape a page counts with: 0.75 when a side is 0, else width / height within the limits.
    static CGFloat effectiveAspectRatio(CGFloat width, CGFloat height);
    // A page at a strip height: as wide as its shape makes it.
    static NSSize sizeOfSubAttachment(const std::shared_ptr<SVAttachment>& page, CGFloat height);
    // The size of a view for pages of these sizes (in order) and a content width: 160 by 160 for
    // no pages or no width; otherwise the rule above.
    static NSSize sizeOfViewForPageSizes(const std::vector<NSSize>& pageSizes, CGFloat textViewContentWidth,
                                         const SVGalleryViewMetrics& metrics);
    // The size of the gallery view of the preview for a gallery attachment.
    static NSSize sizeOfViewForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          CGFloat textViewContentWidth);
    // The metrics of that view.
    static SVGalleryViewMetrics macGalleryViewMetrics() { return {}; }
};
