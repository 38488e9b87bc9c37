#pragma once
// Galleries of scanned pages in note text: sized by their view class (its class-level size),
// a card in a small-images note.
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NSTextContainer;
class SVGalleryTextAttachment;

inline const std::string SVMGalleryAttachmentViewClassName = "SVMGalleryAttachmentView";
inline const std::string SVBrickGalleryAttachmentViewClassName = "SVBrickGalleryAttachmentView";

// The card rule.
[[nodiscard]] bool useBrickView(SVGalleryTextAttachment& textAttachment);
// The size in a container (the card's size when the gallery shows as a card).
[[nodiscard]] NSSize SVGalleryAttachmentSize(SVGalleryTextAttachment& textAttachment,
                                             const std::shared_ptr<NSTextContainer>& container);
