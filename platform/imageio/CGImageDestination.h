#pragma once
// Writing image files into memory: JPEG (TurboJPEG, with a quality) and PNG (libpng).
//
//   auto destination = CGImageDestination::createWithData("public.jpeg");
//   destination->addImage(image, {{kCGImageDestinationLossyCompressionQuality, 0.8}});
//   if (destination->finalize()) use(destination->data());
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "quartzcore/CGImage.h"
#include <expected>
#include <memory>
#include <string>

// Properties of addImage:
// JPEG quality from 0.0 (smallest) to 1.0 (best); 0.85 when not given.
extern const std::string kCGImageDestinationLossyCompressionQuality;
// The largest side of the written image in pixels; larger images are scaled down to it, keeping
// their aspect ratio. Ignored when 0 or missing.
extern const std::string kCGImageDestinationImageMaxPixelSize;

class CGImageDestination : public NSObject {
public:
    // A destination writing one image of the type ("public.jpeg" or "public.png"); nullptr for
    // any other type.
    [[nodiscard]] static std::shared_ptr<CGImageDestination> createWithData(const std::string& type);

    const std::string& type() const { return _type; }
    // The image to write, with its properties (see above). A second image replaces the first.
    void addImage(std::shared_ptr<CGImage> image, NSDictionary properties = {});
    // Encodes; false when there is no image with pixels or encoding failed (status() says why).
    bool finalize();
    // The encoded bytes after a successful finalize.
    const NSData& data() const { return _data; }
    std::shared_ptr<NSError> status() const { return _status; }

    explicit CGImageDestination(std::string type) : _type(std::move(type)) {}

private:
    std::string _type;
    std::shared_ptr<CGImage> _image;
    NSDictionary _properties;
    NSData _data;
    std::shared_ptr<NSError> _status;
};

// JPEG of the image (quality 0...1). Transparent pixels are laid over white, as JPEG has no alpha.
[[nodiscard]] std::expected<NSData, NSError> CGImageEncodeJPEG(const CGImage& image, double quality = 0.85);
[[nodiscard]] std::expected<NSData, NSError> CGImageEncodePNG(const CGImage& image);
