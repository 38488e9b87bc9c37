/*
 * Builds an image from either a name or raw bytes, leaving the other field empty.
 */
#include "intents/INImage.h"

#include <fmt/format.h>

std::shared_ptr<INImage> INImage::imageNamed(const std::string& name) {
    auto image = std::make_shared<INImage>();
    image->_name = name;
    return image;
}

std::shared_ptr<INImage> INImage::imageWithImageData(NSData imageData) {
    auto image = std::make_shared<INImage>();
    image->_data = std::move(imageData);
    return image;
}

std::string INImage::description() const {
    // An empty name selects the byte form, so a default-constructed image prints as 0 bytes.
    if (!_name.empty()) {
        return fmt::format("<INImage named {}>", _name);
    }
    return fmt::format("<INImage {} bytes>", _data.length());
}

// Compares both fields; an object not derived from INImage gives false.
bool INImage::isEqual(const NSObject& other) const {
    auto* image = dynamic_cast<const INImage*>(&other);
    return image && image->_name == _name && image->_data == _data;
}
