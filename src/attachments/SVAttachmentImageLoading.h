#pragma once
// The images of attachments as their views ask for them: the full image (or, for a movie, its
// poster, which is the store's preview image) decoded off the main thread, a square thumbnail,
// the rendered picture a view hands back for later (a PDF's first page), and the generic card
// picture of a kind.
//
// Decoded images are kept in a process-wide cache bounded by bytes; a view that asks again for an
// image still in the cache gets it at once, on its own thread.
#include "foundation/NSGeometry.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

class DispatchQueue;
class NSImage;
class SVAttachment;

// Cancels a load: its completion is not called after this returns. Empty when nothing is left to
// cancel (the image came from the cache).
using SVImageLoadCancelBlock = std::function<void()>;

// The completion of a load: the image (nullptr when the file is missing or cannot be decoded)
// and whether it was delivered synchronously from the cache (on the calling thread, before the
// load call returned); otherwise it runs on the loading queue.
using SVImageLoadCompletion = std::function<void(std::shared_ptr<NSImage> image, bool fromCache)>;

// loadImage:aboutToLoadHandler:forceFullSizeImage: the attachment's image. `aboutToLoad` runs on
// the calling thread just before a load that does not come from the cache. Without
// `forceFullSizeImage`, an attachment that has preview images shows its largest one (a movie
// always does: its preview is its poster; a movie without a preview shows its first picture,
// read from the movie file, which also gives its duration).
SVImageLoadCancelBlock SVAttachmentLoadImage(const std::shared_ptr<SVAttachment>& attachment,
                                             SVImageLoadCompletion completion,
                                             std::function<void()> aboutToLoad = {},
                                             bool forceFullSizeImage = false);

// The thumbnail fetch: a square image of minSize × scale pixels cut from the middle of the
// attachment's image. The completion runs on the main queue with the thumbnail, or with the
// fallback's picture when the image cannot be had.
void SVAttachmentFetchThumbnailImage(
    const std::shared_ptr<SVAttachment>& attachment, NSSize minSize, double scale,
    std::function<void(std::shared_ptr<NSImage>)> completion,
    std::function<std::shared_ptr<NSImage>(const std::shared_ptr<SVAttachment>&)> fallback,
    std::function<void()> aboutToLoad = {});

// The attachment's image (its largest preview when it has one) decoded only as large as a
// picture whose shorter side is minDimension points at `scale` needs, its aspect kept. Requests for
// one attachment and size while its decode runs share that decode.
SVImageLoadCancelBlock SVAttachmentLoadImageWithMinDimension(const std::shared_ptr<SVAttachment>& attachment,
                                                             CGFloat minDimension, double scale,
                                                             SVImageLoadCompletion completion);

// How often this process decoded an attachment's images, and the pixel size of the last decode
// (the view-tree dump reports it, so that the cost of a view can be read from outside).
struct SVAttachmentImageDecodes {
    size_t count = 0;
    size_t pixelWidth = 0, pixelHeight = 0;
};
SVAttachmentImageDecodes SVAttachmentImageDecodeRecord(const SVAttachment& attachment);

// The generic card picture of the attachment's kind (genericBrickThumbnailCreator).
std::shared_ptr<NSImage> SVGenericBrickThumbnail(const std::shared_ptr<SVAttachment>& attachment);

// The rendered picture kept for the attachment (cachedImage / setCachedImage: /
// clearCachedImages); nullptr when none is kept.
std::shared_ptr<NSImage> SVAttachmentCachedImage(const SVAttachment& attachment);
void SVAttachmentSetCachedImage(const SVAttachment& attachment, std::shared_ptr<NSImage> image);
// Drops the rendered picture and the decoded images of the attachment.
void SVAttachmentClearCachedImages(const SVAttachment& attachment);
// The duration in seconds of a movie whose poster was read from its file (0 when the file does
// not say); nullopt before then, and for a movie shown by the store's preview image.
std::optional<double> SVAttachmentMovieDuration(const SVAttachment& attachment);

// The serial queue the loads decode on (tests wait on it with sync).
std::shared_ptr<DispatchQueue> SVAttachmentImageLoadingQueue();
// The byte budget of the cache of decoded and rendered images (pixels × 4).
size_t SVAttachmentImageCacheByteLimit();
void SVSetAttachmentImageCacheByteLimit(size_t bytes);
void SVAttachmentImageCacheRemoveAll();
