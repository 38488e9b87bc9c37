#include "attachments/SVAttachmentImageLoading.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "appkit/NSImage.h"
#include "foundation/Dispatch.h"
#include "foundation/NSFileManager.h"
#include "imageio/CGImagePixelSize.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageSource.h"
#include "imageio/CGMovieSource.h"
#include "velloe_shared/SVAttachment.h"

namespace {

// A least-recently-used cache of images by key, bounded by the bytes of their pixels.
class ImageCache {
public:
    std::shared_ptr<NSImage> image(const std::string& key) {
        std::lock_guard lock(_mutex);
        auto it = _index.find(key);
        if (it == _index.end())
            return nullptr;
        _order.splice(_order.begin(), _order, it->second);
        return it->second->second;
    }
    void setImage(const std::string& key, std::shared_ptr<NSImage> image) {
        std::lock_guard lock(_mutex);
        eraseLocked(key);
        if (!image)
            return;
        _order.emplace_front(key, std::move(image));
        _index[key] = _order.begin();
        _bytes += bytesOf(*_order.front().second);
        trimLocked();
    }
    void removeWithPrefix(const std::string& prefix) {
        std::lock_guard lock(_mutex);
        std::vector<std::string> keys;
        for (const auto& [key, it] : _index)
            if (key.starts_with(prefix))
                keys.push_back(key);
        for (const auto& key : keys)
            eraseLocked(key);
    }
    void removeAll() {
        std::lock_guard lock(_mutex);
        _order.clear();
        _index.clear();
        _bytes = 0;
    }
    size_t limit() const {
        std::lock_guard lock(_mutex);
        return _limit;
    }
    void setLimit(size_t bytes) {
        std::lock_guard lock(_mutex);
        _limit = bytes;
        trimLocked();
    }

private:
    using Entry = std::pair<std::string, std::shared_ptr<NSImage>>;
    static size_t bytesOf(const NSImage& image) {
        auto cg = image.cgImage();
        return cg ? cg->width() * cg->height() * 4 : 0;
    }
    void eraseLocked(const std::string& key) {
        auto it = _index.find(key);
        if (it == _index.end())
            return;
        _bytes -= bytesOf(*it->second->second);
        _order.erase(it->second);
        _index.erase(it);
    }
    void trimLocked() {
        // The newest image stays even when it alone is over the budget: it is the one on screen.
        while (_bytes > _limit && _order.size() > 1)
            eraseLocked(_order.back().first);
    }

    mutable std::mutex _mutex;
    std::list<Entry> _order;
    std::unordered_map<std::string, std::list<Entry>::iterator> _index;
    size_t _bytes = 0;
    size_t _limit = 256u * 1024u * 1024u;
};

ImageCache& cache() {
    static ImageCache shared;
    return shared;
}

// The durations of movies whose poster was read from the movie file, by attachment identifier.
class DurationCache {
public:
    std::optional<double> duration(const std::string& identifier) const {
        std::lock_guard lock(_mutex);
        auto it = _durations.find(identifier);
        return it == _durations.end() ? std::nullopt : std::optional<double>(it->second);
    }
    void setDuration(const std::string& identifier, double seconds) {
        std::lock_guard lock(_mutex);
        _durations[identifier] = seconds;
    }
    void remove(const std::string& identifier) {
        std::lock_guard lock(_mutex);
        _durations.erase(identifier);
    }
    void removeAll() {
        std::lock_guard lock(_mutex);
        _durations.clear();
    }

private:
    mutable std::mutex _mutex;
    std::unordered_map<std::string, double> _durations;
};

DurationCache& durations() {
    static DurationCache shared;
    return shared;
}

// How often the images of each attachment were decoded, and the pixel size of the last decode.
class DecodeCounts {
public:
    void count(const std::string& identifier, size_t width, size_t height) {
        std::lock_guard lock(_mutex);
        auto& record = _records[identifier];
        ++record.count;
        record.pixelWidth = width;
        record.pixelHeight = height;
    }
    SVAttachmentImageDecodes record(const std::string& identifier) const {
        std::lock_guard lock(_mutex);
        auto it = _records.find(identifier);
        return it == _records.end() ? SVAttachmentImageDecodes{} : it->second;
    }

private:
    mutable std::mutex _mutex;
    std::unordered_map<std::string, SVAttachmentImageDecodes> _records;
};

DecodeCounts& decodeCounts() {
    static DecodeCounts shared;
    return shared;
}

// Loads started and not yet delivered, by cache key: a request for an image already being
// decoded waits for that decode instead of starting its own.
class LoadsInFlight {
public:
    struct Waiter {
        std::shared_ptr<std::atomic<bool>> cancelled;
        SVImageLoadCompletion completion;
    };
    // Adds the waiter to the load of `key` and answers true when there is one; else notes a new
    // load with this waiter and answers false (the caller starts it).
    bool join(const std::string& key, Waiter waiter) {
        std::lock_guard lock(_mutex);
        auto [it, inserted] = _waiters.try_emplace(key);
        it->second.push_back(std::move(waiter));
        return !inserted;
    }
    std::vector<Waiter> finish(const std::string& key) {
        std::lock_guard lock(_mutex);
        auto it = _waiters.find(key);
        if (it == _waiters.end())
            return {};
        auto waiters = std::move(it->second);
        _waiters.erase(it);
        return waiters;
    }

private:
    std::mutex _mutex;
    std::unordered_map<std::string, std::vector<Waiter>> _waiters;
};

LoadsInFlight& loadsInFlight() {
    static LoadsInFlight shared;
    return shared;
}

std::string keyPrefix(const SVAttachment& attachment) {
    return attachment.identifier() + "/";
}

// The widest an image is decoded for a note: a note's text column at twice the screen's scale is
// narrower. An image is shown no wider than the column, so more pixels would only cost memory.
constexpr size_t kMaximumShownPixelWidth = 2048;

// The decode bounds of a load, for the image's size in its file.
using SVImageDecodeBounds = std::function<CGImageDecodeOptions(NSSize sourcePixelSize)>;

CGImageDecodeOptions shownImageBounds(NSSize) {
    CGImageDecodeOptions options;
    options.maximumWidth = kMaximumShownPixelWidth;
    return options;
}

// The image at the size the bounds ask for; its size in points stays the file's pixel size, so
// that it lays out as the whole image would.
std::shared_ptr<NSImage> decode(const NSData& data, const SVImageDecodeBounds& bounds) {
    const NSSize sourceSize = CGImagePixelSizeOfData(data).value_or(NSSize{});
    CGImageDecodeReport report;
    auto decoded = CGImageDecode(data, bounds(sourceSize), &report);
    if (!decoded || !*decoded)
        return nullptr;
    auto cg = *decoded;
    const NSSize size = report.sourceWidth > 0 && report.sourceHeight > 0
                            ? NSMakeSize(report.sourceWidth, report.sourceHeight)
                            : NSMakeSize(cg->width(), cg->height());
    return NSImage::imageWithCGImage(cg, size);
}

// What a load reads: the media file or a preview image file.
std::optional<NSURL> sourceURL(const SVAttachment& attachment, bool forceFullSizeImage, std::string& kind) {
    const auto previews = attachment.ziravazImages();
    const bool usePreview = attachment.isMovie() || (!forceFullSizeImage && !previews.empty());
    if (usePreview) {
        kind = "preview";
        // The largest preview: the best poster the store has.
        auto largest = attachment.attachmentZiravazImageWithMinSize(NSMakeSize(1e9, 1e9), 1.0);
        if (largest)
            return largest->ziravazImageURL;
        if (!attachment.isMovie())
            return std::nullopt;
        // A movie the store has no preview of: its first picture, read from the movie itself.
        kind = "poster";
        return attachment.mediaURL();
    }
    kind = "full";
    return attachment.mediaURL();
}

} // namespace

std::shared_ptr<DispatchQueue> SVAttachmentImageLoadingQueue() {
    static const auto queue = DispatchQueue::makeSerial("com.corvane.velloe.attachment-image-loading");
    return queue;
}

namespace {

// A load whose decode is bounded as `bounds` says; `variant` names those bounds in the cache.
SVImageLoadCancelBlock loadImage(const std::shared_ptr<SVAttachment>& attachment,
                                 SVImageLoadCompletion completion, std::function<void()> aboutToLoad,
                                 bool forceFullSizeImage, SVImageDecodeBounds bounds,
                                 const std::string& variant) {
    if (!attachment) {
        if (completion)
            completion(nullptr, true);
        return {};
    }
    std::string kind;
    const std::optional<NSURL> url = sourceURL(*attachment, forceFullSizeImage, kind);
    const std::string key = keyPrefix(*attachment) + kind + variant;
    if (auto cached = cache().image(key)) {
        if (completion)
            completion(cached, true);
        return {};
    }
    if (aboutToLoad)
        aboutToLoad();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const SVImageLoadCancelBlock cancel = [cancelled] { cancelled->store(true); };
    if (loadsInFlight().join(key, {cancelled, std::move(completion)}))
        return cancel; // the image is being decoded already: one decode answers every request
    if (auto cached = cache().image(key)) {
        // A decode of the key ended between the look above and now.
        for (const auto& waiter : loadsInFlight().finish(key)) {
            if (!waiter.cancelled->load() && waiter.completion)
                waiter.completion(cached, false);
        }
        return cancel;
    }
    const bool moviePoster = kind == "poster";
    SVAttachmentImageLoadingQueue()->async(
        [url, key, moviePoster, bounds = std::move(bounds), identifier = attachment->identifier()] {
            std::shared_ptr<NSImage> image;
            if (url && moviePoster) {
                // The same reader as the share sheet's: bounded, and an error rather than a crash
                // for a movie it cannot read.
                if (auto movie = CGMovieReadURL(*url)) {
                    durations().setDuration(identifier, movie->duration);
                    if (movie->posterFrame) {
                        // Shown at the movie's display size (its pixel aspect applied).
                        const auto& frame = movie->posterFrame;
                        const NSSize size = movie->pixelSize.width > 0 && movie->pixelSize.height > 0
                                                ? movie->pixelSize
                                                : NSMakeSize(frame->width(), frame->height());
                        image = NSImage::imageWithCGImage(frame, size);
                    }
                }
            } else if (url) {
                if (auto data = CGImageSourceReadFile(*url)) {
                    image = decode(*data, bounds);
                    auto cg = image ? image->cgImage() : nullptr;
                    decodeCounts().count(identifier, cg ? cg->width() : 0, cg ? cg->height() : 0);
                }
            }
            if (image)
                cache().setImage(key, image);
            for (const auto& waiter : loadsInFlight().finish(key)) {
                if (!waiter.cancelled->load() && waiter.completion)
                    waiter.completion(image, false);
            }
        });
    return cancel;
}

} // namespace

SVImageLoadCancelBlock SVAttachmentLoadImage(const std::shared_ptr<SVAttachment>& attachment,
                                             SVImageLoadCompletion completion,
                                             std::function<void()> aboutToLoad, bool forceFullSizeImage) {
    return loadImage(attachment, std::move(completion), std::move(aboutToLoad), forceFullSizeImage,
                     shownImageBounds, "");
}

void SVAttachmentFetchThumbnailImage(
    const std::shared_ptr<SVAttachment>& attachment, NSSize minSize, double scale,
    std::function<void(std::shared_ptr<NSImage>)> completion,
    std::function<std::shared_ptr<NSImage>(const std::shared_ptr<SVAttachment>&)> fallback,
    std::function<void()> aboutToLoad) {
    const auto side =
        static_cast<size_t>(std::max(1.0, std::ceil(std::max(minSize.width, minSize.height) * scale)));
    auto deliver = [attachment, side, minSize, completion = std::move(completion),
                    fallback = std::move(fallback)](std::shared_ptr<NSImage> image, bool) {
        std::shared_ptr<NSImage> thumbnail;
        if (image && image->cgImage() && image->cgImage()->width() > 0 && image->cgImage()->height() > 0) {
            const auto& cg = *image->cgImage();
            const size_t edge = std::min(cg.width(), cg.height());
            auto square = CGImageCreateByCropping(
                cg, CGPixelRect{(cg.width() - edge) / 2, (cg.height() - edge) / 2, edge, edge});
            auto scaled = square ? CGImageCreateByScaling(*square, side, side) : nullptr;
            if (scaled)
                thumbnail = NSImage::imageWithCGImage(scaled, minSize);
        }
        if (!thumbnail && fallback)
            thumbnail = fallback(attachment);
        DispatchQueue::main()->async([completion, thumbnail] {
            if (completion)
                completion(thumbnail);
        });
    };
    // The image is decoded only as large as the square needs: its shorter side is the square's.
    auto bounds = [side](NSSize source) {
        CGImageDecodeOptions options;
        const double shorter = std::min(source.width, source.height);
        if (shorter > 0) {
            options.maximumWidth = static_cast<size_t>(std::ceil(side * source.width / shorter));
            options.maximumHeight = static_cast<size_t>(std::ceil(side * source.height / shorter));
        }
        return options;
    };
    (void)loadImage(attachment, std::move(deliver), std::move(aboutToLoad), true, bounds,
                    "@" + std::to_string(side));
}

SVImageLoadCancelBlock SVAttachmentLoadImageWithMinDimension(const std::shared_ptr<SVAttachment>& attachment,
                                                             CGFloat minDimension, double scale,
                                                             SVImageLoadCompletion completion) {
    const auto side = static_cast<size_t>(std::max(1.0, std::ceil(minDimension * std::max(1.0, scale))));
    // Decoded so that its shorter side is the side asked for (never enlarged), its aspect kept.
    auto bounds = [side](NSSize source) {
        CGImageDecodeOptions options;
        const double shorter = std::min(source.width, source.height);
        if (shorter > side) {
            options.maximumWidth = static_cast<size_t>(std::ceil(side * source.width / shorter));
            options.maximumHeight = static_cast<size_t>(std::ceil(side * source.height / shorter));
        }
        return options;
    };
    return loadImage(attachment, std::move(completion), {}, false, bounds, "~" + std::to_string(side));
}

SVAttachmentImageDecodes SVAttachmentImageDecodeRecord(const SVAttachment& attachment) {
    return decodeCounts().record(attachment.identifier());
}

std::shared_ptr<NSImage> SVGenericBrickThumbnail(const std::shared_ptr<SVAttachment>& attachment) {
    std::string symbol = "doc";
    if (attachment) {
        if (attachment->isURL())
            symbol = "link";
        else if (attachment->isPDF())
            symbol = "doc.richtext";
        else if (attachment->isMovie())
            symbol = "film";
        else if (attachment->isImage())
            symbol = "photo";
    }
    return NSImage::imageWithSystemSymbolName(symbol);
}

std::shared_ptr<NSImage> SVAttachmentCachedImage(const SVAttachment& attachment) {
    return cache().image(keyPrefix(attachment) + "rendered");
}

void SVAttachmentSetCachedImage(const SVAttachment& attachment, std::shared_ptr<NSImage> image) {
    cache().setImage(keyPrefix(attachment) + "rendered", std::move(image));
}

void SVAttachmentClearCachedImages(const SVAttachment& attachment) {
    cache().removeWithPrefix(keyPrefix(attachment));
    durations().remove(attachment.identifier());
}

std::optional<double> SVAttachmentMovieDuration(const SVAttachment& attachment) {
    return durations().duration(attachment.identifier());
}

size_t SVAttachmentImageCacheByteLimit() {
    return cache().limit();
}

void SVSetAttachmentImageCacheByteLimit(size_t bytes) {
    cache().setLimit(bytes);
}

void SVAttachmentImageCacheRemoveAll() {
    cache().removeAll();
    durations().removeAll();
}
