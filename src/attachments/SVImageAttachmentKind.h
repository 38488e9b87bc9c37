#pragma once
// Images in note text: as wide as they are, down to the width the container allows (a page while
// the layout manager renders for print), and as small as a thumbnail in a small-images note.
// Movies are sized by the same rule (SVMovieAttachmentKind).
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NSTextContainer;
class SVTextAttachment;

inline const std::string SVImageAttachmentViewClassName = "SVImageAttachmentView";

// The page size printing lays images out on (points). Settable for printing set-ups and tests.
[[nodiscard]] NSSize SVAttachmentPrintDocumentSize();
void SVSetAttachmentPrintDocumentSize(NSSize size);

// attachmentSizeForImageInTextContainer:intrinsicImageSize: fit to the available width (a page
// while the layout manager renders for print), then the small-images override.
[[nodiscard]] NSSize attachmentSizeForImageInTextContainer(SVTextAttachment& textAttachment,
                                                           const std::shared_ptr<NSTextContainer>& container,
                                                           NSSize intrinsicImageSize);
// The class value defaultAttachmentThumbnailViewHeight of the attachment's class.
[[nodiscard]] CGFloat attachmentThumbnailViewHeight(const SVTextAttachment& textAttachment);

// The tallest or widest an attachment is laid out (points): sizes come from files and stores
// other programs wrote, and a page or picture of absurd shape would make the note endless.
inline constexpr CGFloat kSVAttachmentMaximumExtent = 100000;
// The thinnest an image or drawing is laid out (points): a panorama or a drawing of extreme shape
// stays visible and can be clicked.
inline constexpr CGFloat kSVAttachmentMinimumExtent = 8;
// The size held to those limits (a size that is not a number takes the minimum).
[[nodiscard]] NSSize SVAttachmentBoundedSize(NSSize size);

// The size of an image or movie attachment from its intrinsic size; one saved without a size
// (or with one that is not a number) takes that of the image its view loaded, else the default
// attachment size, under the placeholder.
[[nodiscard]] NSSize SVImageAttachmentSize(SVTextAttachment& textAttachment,
                                           const std::shared_ptr<NSTextContainer>& container);
