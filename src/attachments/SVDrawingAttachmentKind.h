#pragma once
// Inline drawings in note text: as wide as the container allows, as high as the drawing's
// reference size keeps its aspect.
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NSTextContainer;
class SVTextAttachment;

inline const std::string SVDrawingInlineAttachmentViewClassName = "SVDrawingInlineAttachmentView";

// Adopted by the drawing view: its drawing's bounds for display.
class SVAttachmentViewDrawingBounds {
public:
    virtual ~SVAttachmentViewDrawingBounds() = default;
    virtual NSRect boundsForDisplay() const = 0;
};

// Without a usable reference width (no drawing or view yet) the framework's fallback size.
[[nodiscard]] NSSize SVDrawingAttachmentSize(SVTextAttachment& textAttachment,
                                             const std::shared_ptr<NSTextContainer>& container);
