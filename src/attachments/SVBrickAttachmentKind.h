#pragma once
// Cards: the kind of links, map items, contacts, audio and other files without a view of their
// own, and the card form other kinds (PDF, gallery) switch to. A card view sizes itself.
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NSTextContainer;
class SVAttachment;
class SVTextAttachment;

inline const std::string SVBrickTextAttachmentViewClassName = "SVBrickTextAttachmentView";

// Adopted by card views: the size the card takes in the container.
class SVAttachmentViewSizing {
public:
    virtual ~SVAttachmentViewSizing() = default;
    virtual NSSize attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container) = 0;
};

// The sizes of the framework's cards (its older brick view), by size class.
enum class SVAttachmentBrickSize { Compact = 0, Small = 1, Large = 2 };
[[nodiscard]] NSSize SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize size);
// The largest card the attachment can fill: large for a link or map item with a preview image.
[[nodiscard]] SVAttachmentBrickSize
SVAttachmentMaximumBrickSizeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          SVAttachmentBrickSize defaultSize);

// The card's view answer (for a view not made yet, the answer it would give, worked out from
// the model); without a layout manager that keeps views a small card in a small-images note,
// else the largest card the attachment can fill.
[[nodiscard]] NSSize SVBrickAttachmentSize(SVTextAttachment& textAttachment,
                                           const std::shared_ptr<NSTextContainer>& container);
