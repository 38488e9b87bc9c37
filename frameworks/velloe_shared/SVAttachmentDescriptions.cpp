/*
 * Turns stored 16-bit attachment values into names by plain switches that keep no state.
 * Attachment types and image orientations give fixed English strings, while filter names go
 * through NSLocalizedString and so follow the user's language. A value outside the known set still
 * gives a result in each function, never an error.
 */
#include "velloe_shared/SVAttachmentDescriptions.h"

#include "foundation/NSBundle.h"
#include "velloe_shared/SVAttachment.h"
#include <fmt/format.h>

std::string NSStringFromSVAttachmentType(int16_t attachmentType) {
    switch (attachmentType) {
    case SVAttachmentTypeFile:
        return "File";
    case SVAttachmentTypeImage:
        return "Image";
    case SVAttachmentTypeMovie:
        return "Movie";
    case SVAttachmentTypeAudio:
        return "Audio";
    case SVAttachmentTypePDF:
        return "PDF";
    case SVAttachmentTypeURL:
        return "URL";
    case SVAttachmentTypeMap:
        return "Map";
    case SVAttachmentTypeVCard:
        return "VCard";
    // The two drawing kinds keep different names, so the text tells them apart: 10 gives
    // "InlineDrawing" and 13 gives "Drawing".
    case SVAttachmentTypeInlineDrawingV1:
        return "InlineDrawing";
    case SVAttachmentTypeGallery:
        return "Gallery";
    case SVAttachmentTypeTable:
        return "Table";
    case SVAttachmentTypeInlineDrawingV2:
        return "Drawing";
    default:
        // The number stays in the text, so 9 reads "Unknown (9)".
        return fmt::format("Unknown ({})", attachmentType);
    }
}

std::string NSStringFromSVImageClassOrientation(int16_t orientation) {
    // The values of image orientations (1 up ... 8), as image files name them.
    switch (orientation) {
    // 0 lies outside the 1 to 8 range and is read as upright, the same as 1.
    case 0:
    case 1:
        return "Up";
    case 2:
        return "UpMirrored";
    case 3:
        return "Down";
    case 4:
        return "DownMirrored";
    case 5:
        return "LeftMirrored";
    case 6:
        return "Right";
    case 7:
        return "RightMirrored";
    case 8:
        return "Left";
    default:
        return fmt::format("Unknown ({})", orientation);
    }
}

std::string SVDocCamImageFilters::localizedImageFilterNameForType(int16_t type) {
    switch (type) {
    case SVDocCamImageFilterColor:
        return NSLocalizedString("Color");
    case SVDocCamImageFilterGrayscale:
        return NSLocalizedString("Grayscale");
    case SVDocCamImageFilterBlackAndWhite:
        return NSLocalizedString("Black & White");
    case SVDocCamImageFilterPhoto:
        return NSLocalizedString("Photo");
    // SVDocCamImageFilterNone has no case of its own: 0 lands here together with values outside
    // the enum, such as 7.
    default:
        return NSLocalizedString("Original");
    }
}
