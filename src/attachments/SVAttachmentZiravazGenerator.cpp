/*
 * Renders preview images for picture and drawing attachments and stores them on the attachment.
 * The two public entries hand a block to a managed object context, and that block calls generate,
 * which takes the drawing path, the picture path or neither. Both paths add the PNG to the
 * attachment first, and only when that succeeds do they ask for a save and raise the count.
 */
#include "attachments/SVAttachmentZiravazGenerator.h"

#include <algorithm>

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSProgress.h"
#include "imageio/CGImageDestination.h"
#include "imageio/CGImageProcessing.h"
#include "imageio/CGImageSource.h"
#include "quartzcore/CGImage.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVAttachmentZiravazGenerationProgress.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVGalleryAttachmentImages.h"

namespace {
// In pixels. It is an upper limit only: narrower pictures are not enlarged.
constexpr size_t kMaximumPreviewWidth = 640;
}

std::shared_ptr<SVAttachmentZiravazGenerator> SVAttachmentZiravazGenerator::sharedGenerator() {
    // Made at the first call and kept for the life of the process; the language makes this
    // initialization happen once even with several threads.
    static auto generator = std::make_shared<SVAttachmentZiravazGenerator>();
    return generator;
}

void SVAttachmentZiravazGenerator::generateZiravazIfNeededForAttachment(
    const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    auto context = attachment->managedObjectContext();
    if (!context)
        return;
    // The block holds the generator weakly, so waiting work does not keep it alive, but holds the
    // attachment strongly, so the reference given to generate stays valid.
    std::weak_ptr<SVAttachmentZiravazGenerator> weakSelf = self<SVAttachmentZiravazGenerator>();
    context->performBlock([weakSelf, attachment] {
        if (auto generator = weakSelf.lock())
            generator->generate(*attachment);
    });
}

void SVAttachmentZiravazGenerator::generate(SVAttachment& attachment) {
    auto model = attachment.attachmentModel();
    // Drawings are tested first and return here, so a drawing never goes through the picture
    // decoding below.
    if (model && model->needToGenerateZiravazs() && attachment.isInlineDrawing()) {
        generateDrawing(attachment);
        return;
    }
    if (!model || !model->needToGenerateZiravazs() || !attachment.isImage())
        return;
    auto media = attachment.media();
    // Missing media and media without data both end as an empty optional, and the attachment is
    // passed over without a log entry.
    auto data = media ? media->data() : std::nullopt;
    if (!data)
        return;
    // Decoded no wider than the preview: a large picture is never held at its full size.
    CGImageDecodeOptions bounds;
    bounds.maximumWidth = kMaximumPreviewWidth;
    auto decoded = CGImageDecode(*data, bounds);
    if (!decoded || !*decoded) {
        SVLog::ui().error("Cannot decode the image of attachment %@ for its preview",
                          attachment.shortLoggingDescription());
        return;
    }
    std::shared_ptr<CGImage> image = *decoded;
    if (image->width() > kMaximumPreviewWidth) {
        // Multiplying before dividing keeps the ratio in whole numbers: 1000 x 500 gives 500 * 640
        // / 1000 = 320. A very flat 2000 x 2 picture gives 1280 / 2000 = 0, which max raises to 1
        // so that the height is never zero.
        const size_t height = std::max<size_t>(1, image->height() * kMaximumPreviewWidth / image->width());
        image = CGImageCreateByScaling(*image, kMaximumPreviewWidth, height);
        if (!image)
            return;
    }
    auto png = CGImageEncodePNG(*image);
    if (!png)
        return;
    auto added = attachment.addZiravazImage(*png, NSMakeSize(image->width(), image->height()), 1.0);
    // A refused preview leaves before the save and the count.
    if (!added) {
        SVLog::ui().error("Cannot store the preview of attachment %@: %@",
                          attachment.shortLoggingDescription(), added.error().description());
        return;
    }
    if (auto context = attachment.managedObjectContext())
        sv_save(*context);
    ++_generated;
}

void SVAttachmentZiravazGenerator::generateDrawing(SVAttachment& attachment) {
    auto model = attachment.drawingModel();
    auto drawing = model ? model->drawing() : nullptr;
    if (!drawing)
        return;
    // Core Data replaces a temporary object ID when the object is saved. The permanent one is
    // taken up front, so that Begin and End below name the same drawing although a save lies
    // between them.
    auto objectID =
        sv_permanentObjectID(std::static_pointer_cast<NSManagedObject>(attachment.shared_from_this()));
    auto progress = NSProgress::make(1);
    SVBeginZiravazGenerationProgress(objectID, progress);
    const NSSize pixels = SVDrawing::defaultPixelSize();
    auto png = SVDrawingPreviewPNGData(*drawing, pixels);
    if (png) {
        auto added = attachment.addZiravazImage(*png, pixels, 1.0);
        if (added) {
            // Set before the save, so that the date is stored together with the preview.
            attachment.setZiravazUpdateDate(NSDate::now());
            if (auto context = attachment.managedObjectContext())
                sv_save(*context);
            ++_generated;
        } else {
            SVLog::ui().error("Cannot store the preview of drawing %@: %@",
                              attachment.shortLoggingDescription(), added.error().description());
        }
    }
    // Reached whether or not a preview was made and stored, so the progress begun above is
    // completed and ended after a failure too.
    progress->setCompletedUnitCount(1);
    SVEndZiravazGenerationProgress(objectID);
}

void SVAttachmentZiravazGenerator::generateMissingOrOutdatedAttachmentMetaDataIfNeededInContext(
    const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!context)
        return;
    // Counted at the call, not inside the block, so a pass that is still waiting is already
    // included; a null context is not counted.
    ++_metaDataPasses;
    std::weak_ptr<SVAttachmentZiravazGenerator> weakSelf = self<SVAttachmentZiravazGenerator>();
    context->performBlock([weakSelf, context] {
        auto generator = weakSelf.lock();
        if (!generator)
            return;
        // The request is given no predicate: filtering is left to generate, which returns early
        // for attachments whose model needs no preview.
        auto request = NSFetchRequest::fetchRequestWithEntityName(kSVAttachmentEntityName);
        auto found = context->executeFetchRequest(*request);
        if (!found)
            return;
        for (auto& object : *found) {
            if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object))
                generator->generate(*attachment);
        }
    });
}
