/*
 * Answers a view's questions from the attachment's present state while holding the attachment
 * weakly, so the model does not keep it alive. Every query locks the weak pointer first, and an
 * attachment that has gone gives false or no pages. The need for previews builds on readiness: an
 * attachment that cannot be shown yet is not reported as needing them.
 */
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"

// The type is copied here, so attachmentType() still answers after the attachment is gone; a null
// attachment gives type 0.
SVAttachmentModel::SVAttachmentModel(const std::shared_ptr<SVAttachment>& attachment)
    : _attachment(attachment), _attachmentType(attachment ? attachment->attachmentType() : int16_t(0)) {
}

bool SVAttachmentModel::isReadyToPresent() const {
    auto attachment = this->attachment();
    if (!attachment || attachment->isUnsupported())
        return false;
    switch (attachment->attachmentType()) {
    case SVAttachmentTypeURL:
        return attachment->URL().has_value();
    case SVAttachmentTypeMap:
        // Either metadata or an address is enough for a map, while a link must have its address.
        return !attachment->metadata().empty() || attachment->URL().has_value();
    case SVAttachmentTypeTable:
    case SVAttachmentTypeInlineDrawingV1:
    case SVAttachmentTypeInlineDrawingV2: {
        auto data = attachment->mergeableData();
        return data && !data->empty();
    }
    case SVAttachmentTypeGallery:
        return !attachment->subAttachments().empty();
    // Any type not listed above is treated as a file kind, so a new type without a file needs its
    // own case.
    default: {
        auto media = attachment->media();
        return media && media->hasFile();
    }
    }
}

bool SVAttachmentModel::hasZiravazs() const {
    auto attachment = this->attachment();
    return attachment && attachment->hasZiravazImages();
}

bool SVAttachmentModel::needToGenerateZiravazs() const {
    auto attachment = this->attachment();
    if (!attachment || attachment->hasZiravazImages())
        return false;
    switch (attachment->attachmentType()) {
    case SVAttachmentTypeImage:
    case SVAttachmentTypeMovie:
    case SVAttachmentTypePDF:
    case SVAttachmentTypeGallery:
    case SVAttachmentTypeInlineDrawingV1:
    case SVAttachmentTypeInlineDrawingV2:
        return isReadyToPresent();
    default:
        return false;
    }
}

void SVAttachmentModel::enumerateSubAttachmentsWithBlock(
    const std::function<void(const std::shared_ptr<SVAttachment>&, NSUInteger, bool&)>& block) const {
    auto attachment = this->attachment();
    if (!attachment || !block)
        return;
    bool stop = false;
    NSUInteger index = 0;
    for (auto& page : attachment->subAttachments()) {
        block(page, index++, stop);
        // The flag is read after the block returns, so the page that sets it has been handed over:
        // stopping at index 1 visits pages 0 and 1.
        if (stop)
            break;
    }
}
