#pragma once
// An image value: a platform image, or a symbol image by name (a system symbol, or one of the
// symbols the platform keeps for its own use, loaded by its internal name). Values made from the
// same platform image, or the same symbol, with the same settings are equal. An image is a view:
// at its own size unless made resizable, then as large as it is offered.
#include "appkit/NSImage.h"
#include "swiftui/View.h"
#include <memory>
#include <string>

class Image final : public View {
public:
    enum class Source { platformImage, systemSymbol, internalSymbol };

    explicit Image(std::shared_ptr<NSImage> nsImage)
        : _source(Source::platformImage), _nsImage(std::move(nsImage)) {}
    static Image systemName(std::string name) { return Image(Source::systemSymbol, std::move(name)); }
    static Image internalSystemName(std::string name) {
        return Image(Source::internalSymbol, std::move(name));
    }

    Source source() const { return _source; }
    // nullptr for symbols.
    const std::shared_ptr<NSImage>& nsImage() const { return _nsImage; }
    // The symbol's name; "" for a platform image.
    const std::string& symbolName() const { return _symbolName; }
    bool isResizable() const { return _resizable; }

    // Stretched to the size it is given (no cap insets).
    Image resizable(ImageResizingMode mode = ImageResizingMode::stretch) const {
        Image image = *this;
        image._resizable = true;
        image._resizingMode = mode;
        return image;
    }
    // The UI framework's addition: the image cut to its centred square.
    AnyView squareCrop() const;

    // "symbol(\"folder.fill\")", "internalSymbol(\"zipleaf\")", "image(32x20)", "image(\"name\")".
    std::string description() const;

    bool operator==(const Image& other) const {
        return _source == other._source && _nsImage == other._nsImage && _symbolName == other._symbolName &&
               _resizable == other._resizable;
    }

    AnyView anyView() const override;

private:
    Image(Source source, std::string symbolName) : _source(source), _symbolName(std::move(symbolName)) {}
    Source _source;
    std::shared_ptr<NSImage> _nsImage;
    std::string _symbolName;
    bool _resizable = false;
    ImageResizingMode _resizingMode = ImageResizingMode::stretch;
};
