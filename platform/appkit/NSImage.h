#pragma once
// Images: a size in points, optional RGBA pixels (a CGImage), a name when registered, and symbol
// images by symbol name. Decoding PNG/JPEG data goes through a decoder hook that a codec
// library installs (imageWithData answers nullptr while none is installed).
#include "appkit/Forward.h"
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "quartzcore/CGImage.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSBitmapImageRep;

class NSImage : public NSObject {
public:
    NSImage() = default;
    explicit NSImage(NSSize size) : _size(size) {}
    // An image of the CGImage's pixels; size in points (the pixel size when zero).
    NSImage(std::shared_ptr<CGImage> image, NSSize size);
    static std::shared_ptr<NSImage> imageWithSize(NSSize size) { return std::make_shared<NSImage>(size); }
    static std::shared_ptr<NSImage> imageWithCGImage(std::shared_ptr<CGImage> image, NSSize size = {});
    // A solid image of the colour (pixels made at 1 pixel per point).
    static std::shared_ptr<NSImage> imageWithColor(const NSColor& color, NSSize size);

    // Named images: those registered (application resources), nullptr otherwise.
    static std::shared_ptr<NSImage> imageNamed(const std::string& name);
    static void registerImageNamed(const std::string& name, std::shared_ptr<NSImage> image);
    static void unregisterImageNamed(const std::string& name);
    // Symbol images: every non-empty symbol name answers a template image of 16 x 16 points that
    // knows its symbol name; an empty name answers nullptr.
    static std::shared_ptr<NSImage>
    imageWithSystemSymbolName(const std::string& symbolName,
                              const std::string& accessibilityDescription = {});

    // Decoding image files. The decoder answers pixels and a size for data it understands.
    using DataDecoder = std::function<std::shared_ptr<CGImage>(const NSData& data)>;
    static void setDataDecoder(DataDecoder decoder);
    static bool hasDataDecoder();
    // nullptr when no decoder is installed or it cannot read the data.
    static std::shared_ptr<NSImage> imageWithData(const NSData& data);

    NSSize size() const { return _size; }
    void setSize(NSSize size) { _size = size; }
    bool isValid() const { return _size.width > 0 && _size.height > 0; }
    const std::string& name() const { return _name; }
    bool setName(const std::string& name);
    const std::string& symbolName() const { return _symbolName; }
    bool isTemplate() const { return _template; }
    void setTemplate(bool isTemplate) { _template = isTemplate; }
    const std::string& accessibilityDescription() const { return _accessibilityDescription; }
    void setAccessibilityDescription(std::string text) { _accessibilityDescription = std::move(text); }
    // The pixels, when the image has any.
    std::shared_ptr<CGImage> cgImage() const { return _cgImage; }
    void setCGImage(std::shared_ptr<CGImage> image) { _cgImage = std::move(image); }
    // The data the image was decoded from (empty otherwise).
    const NSData& sourceData() const { return _sourceData; }

    // Draws into the current graphics context.
    void drawInRect(NSRect rect, CGFloat alpha = 1) const;
    void drawAtPoint(NSPoint point, CGFloat alpha = 1) const;

    // Representations added to the image (a cached bitmap of a view for a drag image).
    void addRepresentation(std::shared_ptr<NSBitmapImageRep> rep) {
        _representations.push_back(std::move(rep));
    }
    const std::vector<std::shared_ptr<NSBitmapImageRep>>& representations() const { return _representations; }

    // "name", "symbol:gear", or "WxH" for dumps.
    std::string standin_dumpName() const;
    std::string description() const override;

private:
    NSSize _size{};
    std::string _name;
    std::string _symbolName;
    bool _template = false;
    std::string _accessibilityDescription;
    std::shared_ptr<CGImage> _cgImage;
    NSData _sourceData;
    std::vector<std::shared_ptr<NSBitmapImageRep>> _representations;
};
