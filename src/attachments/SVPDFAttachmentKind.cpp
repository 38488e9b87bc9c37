/*
 * Decides whether a PDF in note text appears as a page or as a card, and how large the page is.
 * The descriptor registered during static initialisation leads to useBrickView for the first
 * question and to pageSize for the second. The card rule may need to know whether the file opens
 * unencrypted; encryptedPDFState finds that out by opening the file and keeps the answer on the
 * text attachment, so that repeated layout does not open it again.
 */
#include "attachments/SVPDFAttachmentKind.h"

#include <algorithm>
#include <cmath>

#include "appkit/NSView.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "attachments/SVImageAttachmentKind.h"
#include "attachments/SVPDFAttachmentView.h"
#include "pdfkit/CGPDFDocument.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

const std::string kEncryptedPDFStateKey = "com.corvane.velloe.attachments.encryptedPDFState";

// The page size without the card rule (the descriptor applies it).
NSSize pageSize(SVPDFTextAttachment& textAttachment, const std::shared_ptr<NSTextContainer>& container) {
    const CGFloat width = textAttachment.availableWidthForTextContainer(container);
    CGFloat height = width;
    if (auto page = std::dynamic_pointer_cast<SVAttachmentViewPDFPage>(
            SVAttachmentViewInContainer(textAttachment, container))) {
        // At a width of 600, a crop box of 300 by 400 gives a height of 800. Without a view, a
        // page or a box of positive size the page is laid out square. The test also rules out a
        // division by zero.
        if (auto box = page->pageCropBox(); box && box->size.width > 0 && box->size.height > 0) {
            // A page box is what the file says: a page a thousand times taller than wide would
            // make the note endless, so it is laid out no taller than the largest extent.
            height = std::min(width * box->size.height / box->size.width, kSVAttachmentMaximumExtent);
            // A NaN passes through std::min, since comparisons with it are false, and would spoil
            // the layout of the text.
            if (!std::isfinite(height))
                height = width;
        }
    }
    return NSMakeSize(width, height);
}

SVAttachmentKind<SVPDFTextAttachment> SVPDFAttachmentKind() {
    SVAttachmentKind<SVPDFTextAttachment> kind;
    kind.name = "attachments.SVPDFTextAttachment";
    kind.viewClassName = SVPDFAttachmentViewClassName;
    kind.viewClass = SVAttachmentViewClass::of<SVPDFAttachmentView>(SVPDFAttachmentViewClassName);
    kind.brickViewClassName = SVBrickTextAttachmentViewClassName;
    kind.usesBrickView = [](SVPDFTextAttachment& textAttachment) { return useBrickView(textAttachment); };
    kind.sizeForTextContainer = pageSize;
    return kind;
}

const SVAttachmentKindRegistration pdfKindRegistration{SVPDFAttachmentKind()};

// Whether the PDF file opens, and whether it is encrypted (also one that opens without a
// password: it shows as a card).
NSUInteger probePDFDocument(const NSURL& url) {
    auto document = CGPDFDocument::createWithURL(url);
    if (!document)
        return SVEncryptedPDFStateCannotOpen;
    if (document->isEncrypted())
        return SVEncryptedPDFStateEncrypted;
    return SVEncryptedPDFStateReadable;
}

} // namespace

bool useBrickView(SVPDFTextAttachment& textAttachment) {
    // The cheap questions come first and the file is opened last. An undetermined state, as when
    // there is no media file yet, is not readable either and so gives a card.
    if (SVAttachmentViewTypeOfTextAttachment(textAttachment) == SVAttachmentViewTypeSmall)
        return true;
    auto attachment = textAttachment.attachment();
    auto model = attachment ? attachment->attachmentModel() : nullptr;
    if (model && model->hasZiravazs())
        return false;
    return encryptedPDFState(textAttachment) != SVEncryptedPDFStateReadable;
}

NSUInteger encryptedPDFState(SVPDFTextAttachment& textAttachment) {
    const NSAny stored = textAttachment.associatedValue(kEncryptedPDFStateKey);
    // A value that was not stored yet is not a number and counts as undetermined, which leads to
    // the probe.
    const NSUInteger state = stored.isNumber() ? static_cast<NSUInteger>(stored.integerValue()) : 0;
    if (state != SVEncryptedPDFStateUndetermined)
        return state;
    auto attachment = textAttachment.attachment();
    auto media = attachment ? attachment->media() : nullptr;
    auto url = media ? media->mediaURL() : std::nullopt;
    // Not stored, so a later call tries again once the media file is there.
    if (!url)
        return SVEncryptedPDFStateUndetermined;
    const NSUInteger probed = probePDFDocument(*url);
    // A failed opening is remembered like any other answer. It stands until setEncryptedPDFState
    // replaces it; storing the undetermined state makes the next call probe again.
    setEncryptedPDFState(textAttachment, probed);
    return probed;
}

void setEncryptedPDFState(SVPDFTextAttachment& textAttachment, NSUInteger state) {
    textAttachment.setAssociatedValue(kEncryptedPDFStateKey, NSAny(static_cast<int64_t>(state)));
}

NSSize SVPDFAttachmentSize(SVPDFTextAttachment& textAttachment,
                           const std::shared_ptr<NSTextContainer>& container) {
    if (useBrickView(textAttachment))
        return SVBrickModeAttachmentSize(textAttachment, container);
    return pageSize(textAttachment, container);
}
