/*
 * Builds a small stack of pictures, a thumbnail in front and two thin slivers behind it, and fills
 * it slot by slot. Each picture is reduced once, when it is set, to just cover its slot, and the
 * image views then show it without scaling. The front slot also keeps the unreduced image and
 * whether it is a movie, which the two setters must keep in step.
 */
#include "share/SVSEMacImagesView.h"
#include "appkit/NSImage.h"
#include "imageio/CGImageProcessing.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

SVSEMacImagesThumbnailView::SVSEMacImagesThumbnailView(NSRect frame, bool showMovieDuration)
    : NSView(frame), _showMovieDuration(showMovieDuration) {
    _imageView = std::make_shared<NSImageView>(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    // No scaling here, because setImage hands over a picture already reduced in its own
    // proportions.
    _imageView->setImageScaling(NSImageScaling::None);
    _imageView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    adoptSubviewInConstructor(_imageView);
}

std::shared_ptr<SVSEMacImagesThumbnailView> SVSEMacImagesThumbnailView::make(NSRect frame,
                                                                             bool showMovieDuration) {
    return std::make_shared<SVSEMacImagesThumbnailView>(frame, showMovieDuration);
}

std::string SVSEMacImagesThumbnailView::durationString(double seconds) {
    // Rounding comes before the split into fields, so 59.6 seconds gives 60 and reads "1:00",
    // never "0:60". Negative durations count as zero.
    auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (total >= 3600)
        return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

void SVSEMacImagesThumbnailView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    if (_showAsMovie) {
        attributes.push_back("movie");
        if (_showMovieDuration && _movieDuration)
            attributes.push_back("duration=" + durationString(*_movieDuration));
    }
}

SVSEMacImagesView::SVSEMacImagesView(NSRect frame) : NSView(frame) {
    const CGFloat w = frame.size.width;
    const CGFloat h = frame.size.height;
    setWantsLayer(true);
    // The view is flipped, so y = 8 leaves a strip above the thumbnail for the slivers. At a width
    // of 100 the thumbnail spans 0 to 92 and the slivers 4 to 88 and 8 to 84, all centred on 46.
    _thumbnail = SVSEMacImagesThumbnailView::make(NSMakeRect(0, 8, w - 8, h - 8), true);
    _thumbnail->setForceSquareImageAspectRatio(true);
    const CGFloat alphas[2] = {0.8, 0.6};
    for (size_t i = 0; i < 2; ++i) {
        const CGFloat inset = 4 * static_cast<CGFloat>(i + 1);
        // (4, 4, w - 16, 3) and (8, 0, w - 24, 3): centred on the thumbnail, above its top edge.
        auto sliver = std::make_shared<NSImageView>(NSMakeRect(inset, 8 - inset, w - 8 - 2 * inset, 3));
        sliver->setAlphaValue(alphas[i]);
        sliver->setImageFrameStyle(NSImageFrameStyle::None);
        sliver->setImageScaling(NSImageScaling::None);
        sliver->setImageAlignment(NSImageAlignment::Top);
        _slivers[i] = sliver;
    }
    // Back to front: the farthest sliver, the nearer one, the thumbnail.
    adoptSubviewInConstructor(_slivers[1]);
    adoptSubviewInConstructor(_slivers[0]);
    adoptSubviewInConstructor(_thumbnail);
}

std::shared_ptr<SVSEMacImagesView> SVSEMacImagesView::make(NSRect frame) {
    return std::make_shared<SVSEMacImagesView>(frame);
}

std::shared_ptr<NSImageView> SVSEMacImagesView::sliverViewAtIndex(size_t index) const {
    // Slivers are numbered from 1 but stored from 0. Index 0 or anything above 2 gives null, which
    // makes setImage ignore an index out of range.
    return index >= 1 && index <= 2 ? _slivers[index - 1] : nullptr;
}

std::shared_ptr<NSImage> SVSEMacImagesView::imageScaledToMinSize(const std::shared_ptr<NSImage>& image,
                                                                 NSSize size) {
    if (!image)
        return nullptr;
    NSSize original = image->size();
    if (original.width <= 0 || original.height <= 0)
        return image;
    // The larger ratio makes both sides reach the target: 400 x 200 into 100 x 100 takes 0.5, not
    // 0.25, and becomes 200 x 100. A factor of 1 or more would enlarge the image, so it is
    // returned as it is.
    const CGFloat factor = std::max(size.width / original.width, size.height / original.height);
    if (factor >= 1)
        return image;
    NSSize scaled = NSMakeSize(std::ceil(original.width * factor), std::ceil(original.height * factor));
    auto pixels = image->cgImage();
    if (!pixels)
        return NSImage::imageWithSize(scaled);
    // Keep the image's pixels per point.
    const double density = static_cast<double>(pixels->width()) / original.width;
    // An image 800 pixels wide at 400 points has a density of 2, so 200 points become 400 pixels.
    // The floor of 1 keeps a very thin image from rounding to zero pixels.
    auto resized = CGImageCreateByScaling(
        *pixels, std::max<size_t>(1, static_cast<size_t>(std::lround(scaled.width * density))),
        std::max<size_t>(1, static_cast<size_t>(std::lround(scaled.height * density))));
    return resized ? NSImage::imageWithCGImage(resized, scaled) : NSImage::imageWithSize(scaled);
}

void SVSEMacImagesView::setImage(const std::shared_ptr<NSImage>& image, size_t index) {
    if (index == 0) {
        const auto& inner = _thumbnail->imageView();
        // The copy is sized for the frame as it is now; resizing the view later does not scale the
        // picture again.
        inner->setImage(imageScaledToMinSize(image, inner->frame().size));
        _thumbnail->setImage(image);
        // Clears the mark a movie may have left in this slot. Its old duration stays stored but is
        // not reported while the mark is off.
        _thumbnail->setShowAsMovie(false);
    } else if (auto sliver = sliverViewAtIndex(index)) {
        sliver->setImage(imageScaledToMinSize(image, sliver->frame().size));
    }
}

void SVSEMacImagesView::setImage(const std::shared_ptr<NSImage>& image, double movieDuration, size_t index) {
    if (index != 0) {
        // Two arguments pick the still-image overload, so this does not recurse, and the duration
        // is dropped.
        setImage(image, index);
        return;
    }
    _thumbnail->setImage(image);
    _thumbnail->imageView()->setImage(imageScaledToMinSize(image, _thumbnail->imageView()->frame().size));
    _thumbnail->setShowAsMovie(true);
    _thumbnail->setMovieDuration(movieDuration);
}
