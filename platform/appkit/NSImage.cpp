/*
 * Builds images from pixels, a solid colour, a symbol name or encoded data, and keeps a
 * process-wide registry of named images together with the installed data decoder. One mutex guards
 * both the names and the decoder. Drawing passes the image to the current graphics context, which
 * also records its dump name.
 */
#include "appkit/NSImage.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "quartzcore/CGGeometry.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace {
struct ImageRegistry {
    // Not recursive: a function holding it must not call another function here that locks it.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NSImage>> named;
    NSImage::DataDecoder decoder;
};
ImageRegistry& imageRegistry() {
    static ImageRegistry registry;
    return registry;
}
} // namespace

NSImage::NSImage(std::shared_ptr<CGImage> image, NSSize size) : _size(size), _cgImage(std::move(image)) {
    // One missing dimension replaces both: a size of 0 x 20 over 64 x 32 pixels becomes 64 x 32.
    // Without pixels the given size is kept.
    if ((_size.width <= 0 || _size.height <= 0) && _cgImage) {
        _size = NSMakeSize(static_cast<CGFloat>(_cgImage->width()), static_cast<CGFloat>(_cgImage->height()));
    }
}

std::shared_ptr<NSImage> NSImage::imageWithCGImage(std::shared_ptr<CGImage> image, NSSize size) {
    if (!image) {
        return nullptr;
    }
    return std::make_shared<NSImage>(std::move(image), size);
}

std::shared_ptr<NSImage> NSImage::imageWithColor(const NSColor& color, NSSize size) {
    // Fractions round up so the pixels cover the whole size, and negative sizes become 0. A size
    // of 10.2 x 4 gives 11 x 4 pixels, while the image still measures 10.2 x 4 points.
    size_t w = static_cast<size_t>(std::max(0.0, std::ceil(size.width)));
    size_t h = static_cast<size_t>(std::max(0.0, std::ceil(size.height)));
    auto c = color.cgColor();
    // Clamping comes before scaling so the result fits a byte; 0.5 becomes 127.5 and rounds to
    // 128.
    auto byte = [](CGFloat v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    std::vector<uint8_t> pixels(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        pixels[i * 4] = byte(c.red);
        pixels[i * 4 + 1] = byte(c.green);
        pixels[i * 4 + 2] = byte(c.blue);
        pixels[i * 4 + 3] = byte(c.alpha);
    }
    return std::make_shared<NSImage>(CGImage::make(w, h, std::move(pixels)), size);
}

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name) {
    auto& registry = imageRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.named.find(name);
    return it == registry.named.end() ? nullptr : it->second;
}

void NSImage::registerImageNamed(const std::string& name, std::shared_ptr<NSImage> image) {
    if (!image || name.empty()) {
        return;
    }
    image->_name = name;
    auto& registry = imageRegistry();
    std::lock_guard lock(registry.mutex);
    // A name already in use is replaced here without complaint; setName is the one that refuses a
    // taken name.
    registry.named[name] = std::move(image);
}

void NSImage::unregisterImageNamed(const std::string& name) {
    auto& registry = imageRegistry();
    std::lock_guard lock(registry.mutex);
    registry.named.erase(name);
}

bool NSImage::setName(const std::string& name) {
    if (name.empty()) {
        _name.clear();
        return true;
    }
    // The lookup takes and releases the registry lock by itself, and registerImageNamed locks
    // again below, so no lock is held across this function. Setting the name an image already
    // holds is allowed.
    if (auto existing = imageNamed(name); existing && existing.get() != this) {
        return false; // the name is taken
    }
    _name = name;
    if (auto me = self<NSImage>()) {
        registerImageNamed(name, me);
    }
    return true;
}

std::shared_ptr<NSImage> NSImage::imageWithSystemSymbolName(const std::string& symbolName,
                                                            const std::string& accessibilityDescription) {
    if (symbolName.empty()) {
        return nullptr;
    }
    // Each call makes a new image without pixels, and it is not put in the registry.
    auto image = std::make_shared<NSImage>(NSMakeSize(16, 16));
    image->_symbolName = symbolName;
    image->_template = true;
    image->_accessibilityDescription = accessibilityDescription;
    return image;
}

void NSImage::setDataDecoder(DataDecoder decoder) {
    auto& registry = imageRegistry();
    std::lock_guard lock(registry.mutex);
    registry.decoder = std::move(decoder);
}

bool NSImage::hasDataDecoder() {
    auto& registry = imageRegistry();
    std::lock_guard lock(registry.mutex);
    return static_cast<bool>(registry.decoder);
}

std::shared_ptr<NSImage> NSImage::imageWithData(const NSData& data) {
    DataDecoder decoder;
    {
        auto& registry = imageRegistry();
        std::lock_guard lock(registry.mutex);
        // The decoder is copied under the lock but run after its release, so slow decoding blocks
        // no lookups and a decoder may itself use the registry.
        decoder = registry.decoder;
    }
    if (!decoder || data.empty()) {
        return nullptr;
    }
    auto pixels = decoder(data);
    if (!pixels || pixels->width() == 0 || pixels->height() == 0) {
        return nullptr;
    }
    // The empty size makes the constructor take the pixel size as the size in points.
    auto image = std::make_shared<NSImage>(std::move(pixels), NSSize{});
    image->_sourceData = data;
    return image;
}

void NSImage::drawInRect(NSRect rect, CGFloat alpha) const {
    if (auto context = NSGraphicsContext::currentContext()) {
        context->drawImage(*this, rect, alpha);
    }
}

void NSImage::drawAtPoint(NSPoint point, CGFloat alpha) const {
    drawInRect(NSRect{point, _size}, alpha);
}

std::string NSImage::standin_dumpName() const {
    // A registered name wins over a symbol name, and the size is the last resort.
    if (!_name.empty()) {
        return _name;
    }
    if (!_symbolName.empty()) {
        return "symbol:" + _symbolName;
    }
    return CGSizeDescription(_size);
}

std::string NSImage::description() const {
    return fmt::format("<NSImage {} {}>", standin_dumpName(), CGSizeDescription(_size));
}
