#pragma once
// The model of a scanned-document gallery: its pages are sub-attachments, in order.
#include "velloe_shared/SVAttachmentModel.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SVAttachmentGalleryModel final : public SVAttachmentModel {
public:
    using SVAttachmentModel::SVAttachmentModel;

    // Hands out each page with its identifier, in gallery order; stop by setting the flag.
    void enumerateSubAttachmentsWithBlock(
        const std::function<void(const std::shared_ptr<SVAttachment>& page, const std::string& identifier,
                                 bool& stop)>& block) const;
    // The pages and their count.
    std::vector<std::shared_ptr<SVAttachment>> subAttachments() const;
    NSUInteger subAttachmentCount() const;
    // The first page (the gallery's cover), nullptr for an empty gallery.
    std::shared_ptr<SVAttachment> firstSubAttachment() const;
};
