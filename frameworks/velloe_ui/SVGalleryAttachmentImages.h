#pragma once
// Pictures of scanned pages and drawings, made synchronously (for printing, drag images and the
// attachment inspector; views otherwise load them off the main thread).
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <optional>

class NSImage;
class SVAttachment;
class SVDrawing;

// An image scaled down (never up) so that its shorter side is minDimension × scale pixels; the
// image itself when it is that small already or has no pixels.
std::shared_ptr<NSImage> sv_scaledImageMinDimension(const std::shared_ptr<NSImage>& image,
                                                    CGFloat minDimension, CGFloat scale);

// The picture of a page of a gallery (imageForSubAttachment:rotateForMacImageGallery:allowCached:):
// its largest preview image, else its media file decoded; nullptr when neither can be read. The
// rotation and cache flags are accepted for the callers' sake: pages are stored upright here and
// nothing is cached by this call.
std::shared_ptr<NSImage> SVGalleryAttachmentImageForSubAttachment(const std::shared_ptr<SVAttachment>& page,
                                                                  bool rotateForMacImageGallery,
                                                                  bool allowCached);

// A drawing's strokes drawn black on white into a PNG of the pixel size, the drawing's canvas
// fitted inside; nullopt for an empty size or one above the bitmap limit.
std::optional<NSData> SVDrawingPreviewPNGData(const SVDrawing& drawing, NSSize pixelSize);
