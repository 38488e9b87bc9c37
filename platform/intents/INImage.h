#pragma once
// An image of an intent parameter (what the system's parameter picker shows beside an object):
// image data, or a named image of the platform.
#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>

class INImage : public NSObject {
public:
    static std::shared_ptr<INImage> imageNamed(const std::string& name);
    static std::shared_ptr<INImage> imageWithImageData(NSData imageData);

    // Empty for a named image.
    const NSData& imageData() const { return _data; }
    // Empty for an image made from data.
    const std::string& name() const { return _name; }

    // "<INImage named folder>" or "<INImage 1234 bytes>".
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;

    INImage() = default;

private:
    NSData _data;
    std::string _name;
};
