#pragma once
// Image work of the widgets on platform images.
#include "appkit/NSImage.h"
#include "foundation/NSData.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <optional>
#include <string>

// The image scaled so that its larger side is `maxDimension` points, with pixels resampled for
// `scale` pixels per point when it has pixels. nullptr for an image without area.
std::shared_ptr<NSImage> sv_scaledImageMaxDimension(const NSImage& image, CGFloat maxDimension,
                                                    CGFloat scale);

// The image as an uncompressed RGBA TIFF file (transparent pixels at its point size when it has
// none). Its description tag holds the image's name, symbol name or pixel name.
NSData sv_TIFFRepresentation(const NSImage& image);
// The description tag of a TIFF file made by sv_TIFFRepresentation (little-endian TIFF); nullopt
// when the data is no such file or has no description.
std::optional<std::string> sv_TIFFImageDescription(const NSData& data);

// The image in a file the platform's decoders read; nullptr when it cannot be read or decoded.
std::shared_ptr<NSImage> sv_imageWithContentsOfFile(const std::string& path);

// Whether the interface runs right to left.
bool sv_isRTL();

// The scale of the main screen (pixels per point).
CGFloat sv_screenScale();
