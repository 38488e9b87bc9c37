#pragma once
// The image library: reading (CGImageSource), writing (CGImageDestination) and pixel work
// (CGImageProcessing), plus making NSImage from file bytes.
#include "appkit/NSImage.h"
#include "foundation/NSData.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageSource.h"
#include <memory>

// An image of PNG or JPEG bytes: pixels decoded, size in points equal to the pixel size, the bytes
// kept as its source data. nullptr for anything else (unsupported formats included). Goes through
// NSImage's data decoder, installing this library's when none is installed.
std::shared_ptr<NSImage> NSImageFromData(const NSData& data);

// Installs this library as NSImage's data decoder, so NSImage::imageWithData decodes PNG and JPEG.
// Programs call it once at start; NSImageFromData works without it.
void imageioRegisterClasses();
