#pragma once
// What an attachment's view needs to know about the attachment, apart from the attachment
// itself: whether it can be shown yet and whether preview images exist.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>

class SVAttachment;

class SVAttachmentModel : public NSObject {
public:
    explicit SVAttachmentModel(const std::shared_ptr<SVAttachment>& attachment);
    // The model of the attachment's kind: SVAttachmentGalleryModel for a gallery,
    // SVAttachmentInlineDrawingModel for a drawing, this class for the rest.
    static std::shared_ptr<SVAttachmentModel>
    modelForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // The attachment type the model was made for.
    int16_t attachmentType() const { return _attachmentType; }

    std::shared_ptr<SVAttachment> attachment() const { return _attachment.lock(); }

    // The attachment has what it needs to be shown: its media file for a file kind, its data
    // for a table or drawing, its URL for a link, its pages for a gallery.
    bool isReadyToPresent() const;
    // Preview (ziravaz) images exist.
    bool hasZiravazs() const;
    // Previews are missing for a kind that has them.
    bool needToGenerateZiravazs() const;
    // Gallery pages, in order; stop by setting the flag.
    void enumerateSubAttachmentsWithBlock(
        const std::function<void(const std::shared_ptr<SVAttachment>&, NSUInteger, bool&)>& block) const;

private:
    std::weak_ptr<SVAttachment> _attachment;
    int16_t _attachmentType = 0;
};
