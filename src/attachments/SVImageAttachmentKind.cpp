#include "attachments/SVImageAttachmentKind.h"

#include <algorithm>
#include <mutex>

#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVImageAttachmentView.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

SVAttachmentKind<SVImageTextAttachment> SVImageAttachmentKind() {
    SVAttachmentKind<SVImageTextAttachment> kind;
    kind.name = "attachments.SVImageTextAttachment";
    kind.viewClassName = SVImageAttachmentViewClassName;
    kind.viewClass = SVAttachmentViewClass::of<SVImageAttachmentView>(SVImageAttachmentViewClassName);
    kind.sizeForTextContainer = [](SVImageTextAttachment& textAttachment,
                                   const std::shared_ptr<NSTextContainer>& container) {
        return SVImageAttachmentSize(textAttachment, container);
    };
    return kind;
}

const SVAttachmentKindRegistration imageKindRegistration{SVImageAttachmentKind()};

struct PrintPage {
    std::mutex mutex;
    NSSize size = NSMakeSize(612 - 2 * 72, 792 - 2 * 72);
};
PrintPage& printPage() {
    static PrintPage shared;
    return shared;
}

} // namespace

NSSize SVAttachmentPrintDocumentSize() {
    auto& shared = printPage();
    std::lock_guard lock(shared.mutex);
    return shared.size;
}

void SVSetAttachmentPrintDocumentSize(NSSize size) {
    auto& shared = printPage();
    std::lock_guard lock(shared.mutex);
    shared.size = size;
}

CGFloat attachmentThumbnailViewHeight(const SVTextAttachment& textAttachment) {
    (void)textAttachment;
    return SVTextAttachment::defaultAttachmentThumbnailViewHeight();
}

NSSize attachmentSizeForImageInTextContainer(SVTextAttachment& textAttachment,
                                             const std::shared_ptr<NSTextContainer>& container,
                                             NSSize intrinsicImageSize) {
    const CGFloat iw = intrinsicImageSize.width;
    const CGFloat ih = intrinsicImageSize.height;
    const CGFloat avail =
        container
            ? std::max<CGFloat>(0, container->containerSize().width - 2 * container->lineFragmentPadding())
            : 0;
    const CGFloat fitWidth = std::min(avail, iw);
    auto layoutManager = SVAttachmentLayoutManagerOfContainer(container);
    const bool printing = layoutManager && layoutManager->isRenderingImageForPrint();
    NSSize result{};
    if (printing) {
        SVLog::ui().debug("svLayoutManager.isRenderingImageForPrint is YES.");
        const NSSize page = SVAttachmentPrintDocumentSize();
        if (ih > page.height) {
            SVLog::ui().debug(
                "svLayoutManager.isRenderingImageForPrint is YES. This image's height is larger than "
                "print page size.");
            CGFloat scale = 0.87 * page.height / ih;
            if (iw > 0)
                scale = std::min(scale, 0.87 * page.width / iw);
            result = NSMakeSize(std::max<CGFloat>(0, iw) * scale, ih * scale);
        } else if (iw > 0) {
            result = NSMakeSize(fitWidth, ih * fitWidth / iw);
        }
    } else if (iw > 0) {
        result = NSMakeSize(fitWidth, ih * fitWidth / iw);
    }
    if (textAttachment.supportsThumbnailView() &&
        SVAttachmentViewTypeOfTextAttachment(textAttachment) == SVAttachmentViewTypeSmall && ih > 0) {
        const CGFloat thumbnailHeight = attachmentThumbnailViewHeight(textAttachment);
        const CGFloat h = std::min(ih, thumbnailHeight);
        const CGFloat w = std::max<CGFloat>(1.0, iw * h / ih);
        result = w > avail ? NSMakeSize(avail, std::max<CGFloat>(1.0, h * avail / w)) : NSMakeSize(w, h);
    }
    return result;
}

NSSize SVImageAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container) {
    NSSize intrinsic{};
    if (auto image = dynamic_cast<SVImageTextAttachment*>(&textAttachment)) {
        intrinsic = image->intrinsicContentSize();
    } else if (auto movie = dynamic_cast<SVMovieTextAttachment*>(&textAttachment)) {
        intrinsic = movie->intrinsicContentSize();
    }
    return attachmentSizeForImageInTextContainer(textAttachment, container, intrinsic);
}
