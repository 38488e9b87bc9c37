#include "imageio/CGImagePixelSize.h"
#include "imageio/CGImageSource.h"

std::optional<NSSize> CGImagePixelSizeOfSource(const CGImageSource& source) {
    const NSDictionary properties = source.copyPropertiesAtIndex(0);
    auto value = [&](const std::string& key) -> int64_t {
        auto found = properties.find(key);
        return found == properties.end() ? 0 : found->second.integerValue();
    };
    const int64_t width = value(kCGImagePropertyPixelWidth);
    const int64_t height = value(kCGImagePropertyPixelHeight);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const auto orientation = static_cast<CGImagePropertyOrientation>(value(kCGImagePropertyOrientation));
    if (CGImageOrientationSwapsSides(orientation))
        return NSMakeSize(static_cast<CGFloat>(height), static_cast<CGFloat>(width));
    return NSMakeSize(static_cast<CGFloat>(width), static_cast<CGFloat>(height));
}

std::optional<NSSize> CGImagePixelSizeOfData(const NSData& data) {
    auto source = CGImageSource::createWithData(data);
    return source ? CGImagePixelSizeOfSource(*source) : std::nullopt;
}

std::optional<NSSize> CGImagePixelSizeOfURL(const NSURL& fileURL) {
    // The header is near the start of the file; a JPEG's frame header may follow a large
    // metadata block, and a TIFF's directory may be anywhere, so the whole file is read when the
    // first bytes did not give the size.
    constexpr size_t kHeaderBytes = 256 * 1024;
    auto head = CGImageSourceReadFile(fileURL, kHeaderBytes);
    if (!head)
        return std::nullopt;
    if (auto size = CGImagePixelSizeOfData(*head); size || head->length() < kHeaderBytes)
        return size;
    auto whole = CGImageSourceReadFile(fileURL);
    return whole ? CGImagePixelSizeOfData(*whole) : std::nullopt;
}
