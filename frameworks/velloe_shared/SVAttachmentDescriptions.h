#pragma once
// Names of attachment values for people: the attachment type, the orientation of a page's
// image, and the filter of a scanned page (document-scanning filter types).
#include <cstdint>
#include <string>

// "Image", "Gallery", "InlineDrawing", ... ; "Unknown (n)" for a value no client wrote.
std::string NSStringFromSVAttachmentType(int16_t attachmentType);
// "Up", "Down", "Left", "Right", and their mirrored forms; "Unknown (n)" otherwise.
std::string NSStringFromSVImageClassOrientation(int16_t orientation);

// The filters a scanned page can be shown with (`imageFilterType`).
enum : int16_t {
    SVDocCamImageFilterNone = 0,
    SVDocCamImageFilterColor = 1,
    SVDocCamImageFilterGrayscale = 2,
    SVDocCamImageFilterBlackAndWhite = 3,
    SVDocCamImageFilterPhoto = 4,
};

struct SVDocCamImageFilters {
    // The filter's name in the user's language ("Color", "Grayscale", ...); the name of no filter
    // for a value no client wrote.
    static std::string localizedImageFilterNameForType(int16_t type);
};
