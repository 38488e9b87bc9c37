/*
 * Connects CGImageDecode to NSImage's decoder hook, keeping a decoder that is already installed
 * and turning a decoding error into nullptr.
 */
#include "imageio/ImageIO.h"

std::shared_ptr<NSImage> NSImageFromData(const NSData& data) {
    imageioRegisterClasses();
    return NSImage::imageWithData(data);
}

void imageioRegisterClasses() {
    if (NSImage::hasDataDecoder())
        return;
    NSImage::setDataDecoder([](const NSData& data) -> std::shared_ptr<CGImage> {
        auto decoded = CGImageDecode(data);
        return decoded ? *decoded : nullptr;
    });
}
