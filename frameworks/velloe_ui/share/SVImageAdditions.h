#pragma once
// Image helpers of the note store's UI: the rectangle of non-transparent content, cutting, scaling
// and JPEG/PNG bytes of an NSImage. Rectangles are in the image's points with the origin at the
// bottom-left corner, as image coordinates are on the platform; an image's pixels per point is its
// pixel width over its width in points.
#include "appkit/NSImage.h"
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <optional>

// The rectangle of pixels that are not fully transparent; the zero rectangle when every pixel is
// transparent or the image has no pixels.
NSRect sv_cropRectZeroAlpha(const NSImage& image);
// The part of the image inside the rectangle (clipped to the image); nullptr when nothing is left
// or the image has no pixels.
std::shared_ptr<NSImage> sv_imageFromRect(const NSImage& image, NSRect rect);
// The image scaled so its shorter side is `minDimension` points, keeping its aspect ratio, with
// `scale` pixels per point (1 when 0 or less). An image whose shorter side is already at most that
// keeps its size in points (nothing is enlarged). nullptr without pixels.
std::shared_ptr<NSImage> sv_scaledImageMinDimension(const NSImage& image, CGFloat minDimension,
                                                    CGFloat scale);
// JPEG bytes (quality 0.8); nullopt for an image without pixels.
std::optional<NSData> sv_JPEGData(const NSImage& image);
// PNG bytes; nullopt for an image without pixels.
std::optional<NSData> sv_PNGData(const NSImage& image);
