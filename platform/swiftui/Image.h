#pragma once
// An image value of the declarative UI framework, made from a platform image. Values made from
// the same platform image are equal.
#include "appkit/NSImage.h"
#include <memory>

class Image {
public:
    explicit Image(std::shared_ptr<NSImage> nsImage) : _nsImage(std::move(nsImage)) {}

    const std::shared_ptr<NSImage>& nsImage() const { return _nsImage; }

    bool operator==(const Image& other) const { return _nsImage == other._nsImage; }

private:
    std::shared_ptr<NSImage> _nsImage;
};
