/*
 * Works out how large an image or movie attachment is laid out in a text container, and builds and
 * registers the image kind, whose size callback leads here. SVImageAttachmentSize starts from the
 * stored intrinsic size, or a substitute when that is unusable, fits it to the container, the
 * print page or the thumbnail height, and finally clamps both sides. The substitute may come from
 * the view that already exists for the attachment, so layout run after its image has loaded can
 * give a different size than before. The print page size is shared state, read and written under a
 * mutex.
 */
#include "attachments/SVImageAttachmentKind.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "appkit/NSImage.h"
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

// Constructed with the program's static objects, so no function has to be called to hand the kind
// over. The view class name is an inline variable from a header included above, hence initialized
// before this object reads it.
const SVAttachmentKindRegistration imageKindRegistration{SVImageAttachmentKind()};

// The size of a placeholder: its height, and its width where the container gives none.
constexpr CGFloat kPlaceholderWidth = 100;
constexpr CGFloat kPlaceholderHeight = 100;

struct PrintPage {
    std::mutex mutex;
    // The default is a 612 by 792 page less 72 on each side, which leaves 468 by 648.
    NSSize size = NSMakeSize(612 - 2 * 72, 792 - 2 * 72);
};
PrintPage& printPage() {
    static PrintPage shared;
    return shared;
}

// The size of a picture or movie saved without one (by a program that could not read it, or
// before sizes were kept): that of the image its view has loaded (the picture, the movie's
// poster), else the default attachment size, which the view fills with its placeholder until
// the image arrives and the text is laid out again. Never nothing: an attachment of no size
// cannot be seen, clicked or opened.
NSSize unstoredImageSize(SVTextAttachment& textAttachment,
                         const std::shared_ptr<NSTextContainer>& container) {
    if (auto layoutManager = SVAttachmentLayoutManagerOfContainer(container)) {
        auto self =
            std::dynamic_pointer_cast<SVAbstractTextAttachment>(textAttachment.weak_from_this().lock());
        auto view = std::dynamic_pointer_cast<SVImageAttachmentView>(
            layoutManager->existingViewForTextAttachment(self));
        // The view refers to its image weakly, so this can be null even after a successful load;
        // the default size below then applies.
        if (auto image = view ? view->image() : nullptr) {
            const NSSize size = image->size();
            if (size.width > 0 && size.height > 0)
                return size;
        }
    }
    // The default attachment size: the available width, a placeholder's height.
    const CGFloat width = textAttachment.availableWidthForTextContainer(container);
    return NSMakeSize(width > 0 ? width : kPlaceholderWidth, kPlaceholderHeight);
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
    // A 500-wide container with a padding of 5 leaves 490. A missing container leaves 0, and the
    // clamp in SVImageAttachmentSize then raises the result to the minimum extent.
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
            // On a 468 by 648 page a 600 by 1296 image gets min(0.87 * 648 / 1296, 0.87 * 468 /
            // 600) = 0.435, so it prints at 261 by 563.76.
            CGFloat scale = 0.87 * page.height / ih;
            if (iw > 0)
                scale = std::min(scale, 0.87 * page.width / iw);
            result = NSMakeSize(std::max<CGFloat>(0, iw) * scale, ih * scale);
        } else if (iw > 0) {
            result = NSMakeSize(fitWidth, ih * fitWidth / iw);
        }
    } else if (iw > 0) {
        // Keeps the proportions: 980 by 400 in 490 available becomes 490 by 200. An image narrower
        // than the container is not enlarged, because fitWidth stops at iw.
        result = NSMakeSize(fitWidth, ih * fitWidth / iw);
    }
    // Comes last because it replaces the fitted or print result. The test on ih guards the
    // division below.
    if (textAttachment.supportsThumbnailView() &&
        SVAttachmentViewTypeOfTextAttachment(textAttachment) == SVAttachmentViewTypeSmall && ih > 0) {
        const CGFloat thumbnailHeight = attachmentThumbnailViewHeight(textAttachment);
        const CGFloat h = std::min(ih, thumbnailHeight);
        const CGFloat w = std::max<CGFloat>(1.0, iw * h / ih);
        // Too wide a thumbnail is shrunk again in proportion. With a thumbnail height of 100, a
        // 300 by 200 image gives 150 by 100, and 120 available turns that into 120 by 80.
        result = w > avail ? NSMakeSize(avail, std::max<CGFloat>(1.0, h * avail / w)) : NSMakeSize(w, h);
    }
    return result;
}

NSSize SVAttachmentBoundedSize(NSSize size) {
    auto bounded = [](CGFloat extent) {
        if (!std::isfinite(extent) && extent > 0)
            return kSVAttachmentMaximumExtent;
        // Written as a negation so that NaN, for which the comparison is false, takes the minimum
        // too. Each side is clamped by itself, so 300 by 2 becomes 300 by 8 and the proportions
        // change.
        if (!(extent >= kSVAttachmentMinimumExtent))
            return kSVAttachmentMinimumExtent;
        return std::min(extent, kSVAttachmentMaximumExtent);
    };
    return NSMakeSize(bounded(size.width), bounded(size.height));
}

NSSize SVImageAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container) {
    NSSize intrinsic{};
    if (auto image = dynamic_cast<SVImageTextAttachment*>(&textAttachment)) {
        intrinsic = image->intrinsicContentSize();
    } else if (auto movie = dynamic_cast<SVMovieTextAttachment*>(&textAttachment)) {
        intrinsic = movie->intrinsicContentSize();
    }
    // An attachment that is neither image nor movie still has 0 by 0 here and takes the substitute
    // as well. NaN fails the comparisons, and infinity fails isfinite.
    if (!(intrinsic.width > 0 && intrinsic.height > 0 && std::isfinite(intrinsic.width) &&
          std::isfinite(intrinsic.height)))
        intrinsic = unstoredImageSize(textAttachment, container);
    return SVAttachmentBoundedSize(
        attachmentSizeForImageInTextContainer(textAttachment, container, intrinsic));
}
