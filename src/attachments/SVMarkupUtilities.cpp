/*
 * Checks whether an attachment's image or PDF can be marked up, hands out its media bytes for
 * editing and writes edited bytes back. Nothing is kept between calls: the bytes live in the
 * attachment's SVMedia, and failures come back as NSError values in SVErrorDomain. Edited bytes
 * arrive as data, as a file URL or through an item provider; the first two are only checked and
 * returned, so the caller still has to pass them to applyMarkupModelData.
 */
#include "attachments/SVMarkupUtilities.h"

#include "extensionkit/context/NSItemProvider.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"

namespace {
const std::string kTypeData = "public.data";

NSError markupError(const std::string& description) {
    return NSError::withDescription(SVErrorDomain, SVErrorCodeMediaFile, description);
}
} // namespace

bool SVMarkupUtilities::canMarkup(const SVAttachment& attachment) {
    if (attachment.isUnsupported())
        return false;
    if (!attachment.isImage() && !attachment.isPDF())
        return false;
    auto media = attachment.media();
    // Media without a file behind it counts as not editable, just like an attachment with no
    // media.
    return media && media->hasFile();
}

bool SVMarkupUtilities::shouldEmbedMarkupDataInMedia(const SVAttachment& attachment) {
    return (attachment.isImage() || attachment.isPDF()) && !attachment.isPasswordProtected();
}

std::optional<NSData> SVMarkupUtilities::dataToEditForAttachment(const SVAttachment& attachment,
                                                                 bool includeMarkupModelData) {
    (void)includeMarkupModelData;
    auto media = attachment.media();
    auto data = media ? media->data() : std::nullopt;
    // Zero-length data becomes nullopt, so a caller that gets a value has at least one byte.
    if (data && data->empty())
        return std::nullopt;
    return data;
}

std::expected<NSData, NSError> SVMarkupUtilities::markupModelDataFromData(const NSData& data) {
    if (data.empty())
        return std::unexpected(markupError("The edited item holds no markup data."));
    return data;
}

std::expected<NSData, NSError> SVMarkupUtilities::markupModelDataFromDataAtURL(const NSURL& url) {
    if (!url.isFileURL())
        return std::unexpected(markupError("The edited item is not a file."));
    auto data = NSDataWithContentsOfFile(url.path());
    if (!data)
        return std::unexpected(data.error());
    // Reuses the empty check, so a zero-byte file yields an error, not empty data.
    return markupModelDataFromData(*data);
}

std::expected<void, NSError> SVMarkupUtilities::applyMarkupModelData(const NSData& data,
                                                                     SVAttachment& attachment) {
    auto media = attachment.media();
    if (!media)
        return std::unexpected(markupError("The attachment has no media to take the markup."));
    auto written = media->writeData(data);
    if (!written)
        return std::unexpected(written.error());
    // Reached only after a successful write; a failed one returns earlier and announces no change.
    attachment.attachmentDidChange();
    return {};
}

// Writes to the media alone, with no attachmentDidChange call as in applyMarkupModelData. The
// result goes to completionBlock, where a null error means success.
void SVMarkupUtilities::writeDataFromItemProvider(
    const std::shared_ptr<SVMedia>& media, const std::shared_ptr<NSItemProvider>& itemProvider,
    bool checkForMarkupData, std::function<void(std::shared_ptr<NSError> error)> completionBlock) {
    (void)checkForMarkupData;
    if (!media || !itemProvider) {
        if (completionBlock)
            completionBlock(std::make_shared<NSError>(markupError("Nothing to write the markup into.")));
        return;
    }
    // The callback captures media by shared pointer, which keeps it alive until the data arrives.
    itemProvider->loadDataRepresentationForTypeIdentifier(
        kTypeData, [media, completionBlock](std::optional<NSData> data, std::shared_ptr<NSError> error) {
            // An error from the provider takes precedence; otherwise missing or empty data becomes
            // one, which the dereference below relies on.
            if (!error && (!data || data->empty())) {
                error = std::make_shared<NSError>(markupError("The edited item holds no data."));
            }
            if (!error) {
                auto written = media->writeData(*data);
                if (!written)
                    error = std::make_shared<NSError>(written.error());
            }
            if (completionBlock)
                completionBlock(error);
        });
}
