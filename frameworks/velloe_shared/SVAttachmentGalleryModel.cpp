/*
 * Gives a gallery's live pages, with enumeration, count and cover all built on the one filtered
 * list that subAttachments() makes afresh on each call.
 */
#include "velloe_shared/SVAttachmentGalleryModel.h"

#include "velloe_shared/SVAttachment.h"

void SVAttachmentGalleryModel::enumerateSubAttachmentsWithBlock(
    const std::function<void(const std::shared_ptr<SVAttachment>&, const std::string&, bool&)>& block) const {
    if (!block)
        return;
    bool stop = false;
    // The loop runs over its own list of shared pointers, so pages stay alive even if the block
    // changes the gallery.
    for (auto& page : subAttachments()) {
        block(page, page->identifier(), stop);
        if (stop)
            break;
    }
}

std::vector<std::shared_ptr<SVAttachment>> SVAttachmentGalleryModel::subAttachments() const {
    auto gallery = attachment();
    if (!gallery)
        return {};
    auto pages = gallery->subAttachments();
    // Pages marked for deletion drop out here: with the first of three marked, the count is 2 and
    // the second becomes the cover.
    std::erase_if(
        pages, [](const std::shared_ptr<SVAttachment>& page) { return !page || page->markedForDeletion(); });
    return pages;
}

NSUInteger SVAttachmentGalleryModel::subAttachmentCount() const {
    return subAttachments().size();
}

std::shared_ptr<SVAttachment> SVAttachmentGalleryModel::firstSubAttachment() const {
    auto pages = subAttachments();
    return pages.empty() ? nullptr : pages.front();
}
