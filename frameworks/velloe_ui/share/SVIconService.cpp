#include "velloe_ui/share/SVIconService.h"
#include <map>
#include <mutex>

namespace {

struct IconRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NSImage>> icons;
};

IconRegistry& registry() {
    static IconRegistry shared;
    return shared;
}

// A rounded square in the application's colour on a transparent ground, 128 x 128 pixels, drawn
// when first shown: the sheet sets it on views that are often never drawn.
std::shared_ptr<NSImage> genericApplicationIcon(const std::string& bundleIdentifier) {
    constexpr size_t side = 128, radius = 24;
    auto draw = [] {
        std::vector<uint8_t> pixels(side * side * 4, 0);
        for (size_t y = 0; y < side; ++y) {
            for (size_t x = 0; x < side; ++x) {
                size_t cx = x < radius ? radius - x : (x >= side - radius ? x - (side - radius - 1) : 0);
                size_t cy = y < radius ? radius - y : (y >= side - radius ? y - (side - radius - 1) : 0);
                if (cx * cx + cy * cy > radius * radius)
                    continue;
                uint8_t* pixel = &pixels[(y * side + x) * 4];
                // A warm paper colour with a darker band at the top, like a notepad.
                bool band = y < side / 4;
                pixel[0] = band ? 0xE8 : 0xFF;
                pixel[1] = band ? 0xB3 : 0xF4;
                pixel[2] = band ? 0x1C : 0xC6;
                pixel[3] = 0xFF;
            }
        }
        return pixels;
    };
    auto image =
        NSImage::imageWithCGImage(CGImage::makeDrawnOnDemand(side, side, draw, "icon:" + bundleIdentifier),
                                  NSSize{static_cast<CGFloat>(side), static_cast<CGFloat>(side)});
    image->setAccessibilityDescription(bundleIdentifier);
    return image;
}

} // namespace

std::shared_ptr<NSImage> SVIconService::iconForBundleIdentifier(const std::string& bundleIdentifier) {
    {
        auto& shared = registry();
        std::lock_guard lock(shared.mutex);
        auto found = shared.icons.find(bundleIdentifier);
        if (found != shared.icons.end())
            return found->second;
    }
    if (bundleIdentifier == kSVVelloeBundleIdentifier) {
        if (auto named = NSImage::imageNamed("AppIcon"))
            return named;
    }
    auto icon = genericApplicationIcon(bundleIdentifier);
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // The same object for every later ask, as an icon cache answers.
    return shared.icons.emplace(bundleIdentifier, icon).first->second;
}

void SVIconService::standin_setIconForBundleIdentifier(const std::string& bundleIdentifier,
                                                       std::shared_ptr<NSImage> icon) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (icon) {
        shared.icons[bundleIdentifier] = std::move(icon);
    } else {
        shared.icons.erase(bundleIdentifier);
    }
}
