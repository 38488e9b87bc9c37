/*
 * Stands in for an attachment that cannot be shown, drawing a picture on a framed field.
 * shownImage picks the picture anew on each call, and both drawing and the state text go through
 * it, so they agree on what is seen. Whether the base view has a stored attachment decides between
 * missing and unsupported.
 */
#include "velloe_ui/SVUnsupportedAttachmentView.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include <algorithm>
#include <fmt/format.h>

namespace {

// The symbol of an attachment that cannot be shown, and the largest it is drawn.
const std::string kUnsupportedSymbolName = "exclamationmark.triangle";
constexpr CGFloat kSymbolSide = 32;

} // namespace

std::shared_ptr<SVUnsupportedAttachmentView>
SVUnsupportedAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                  bool forManualRendering) {
    (void)forManualRendering;
    auto view = std::make_shared<SVUnsupportedAttachmentView>();
    view->showTextAttachment(textAttachment);
    return view;
}

std::shared_ptr<NSImage> SVUnsupportedAttachmentView::shownImage() const {
    if (auto stored = attachment()) {
        // Absent, empty or undecodable data all fall through to the symbol.
        if (auto data = stored->fallbackImageData(); data && !data->empty()) {
            if (auto image = NSImage::imageWithData(*data); image && image->isValid())
                return image;
        }
    }
    return NSImage::imageWithSystemSymbolName(kUnsupportedSymbolName, "Attachment cannot be shown");
}

std::string SVUnsupportedAttachmentView::shownState() const {
    auto image = shownImage();
    // An empty symbol name marks a picture decoded from data. A null image is reported as the
    // symbol too, which keeps the size from being read through a null pointer.
    const std::string picture =
        image && image->symbolName().empty()
            ? fmt::format("fallback image {:g}x{:g}", image->size().width, image->size().height)
            : "symbol " + kUnsupportedSymbolName;
    return fmt::format("{}, {}", isMissing() ? "attachment missing from the store" : "unsupported attachment",
                       picture);
}

void SVUnsupportedAttachmentView::drawRect(NSRect dirtyRect) {
    auto context = NSGraphicsContext::currentContext();
    // Without a context only the field is skipped; the base class still gets its call.
    if (context) {
        const NSRect field = bounds();
        context->fillRect(field, *NSColor::quaternaryLabelColor());
        context->strokeRect(field, *NSColor::gridColor(), 1);
        if (auto image = shownImage()) {
            // A fallback image keeps its proportions inside the field; the symbol is small and centred.
            NSSize size = image->symbolName().empty() ? image->size() : NSMakeSize(kSymbolSide, kSymbolSide);
            // Guards the divisions below against an image with no extent.
            if (size.width > 0 && size.height > 0) {
                // The 1 keeps small pictures from being enlarged. A 640 by 480 image in a 320 by
                // 120 field scales by min(1, 0.5, 0.25) = 0.25 to 160 by 120, placed 80 from the
                // left edge; the symbol stays 32 by 32 there.
                const CGFloat scale =
                    std::min<CGFloat>({1, field.size.width / size.width, field.size.height / size.height});
                size = NSMakeSize(size.width * scale, size.height * scale);
                context->drawImage(*image,
                                   NSMakeRect(field.origin.x + (field.size.width - size.width) / 2,
                                              field.origin.y + (field.size.height - size.height) / 2,
                                              size.width, size.height),
                                   foregroundAlpha());
            }
        }
    }
    // Highlights and selection over the field.
    SVBaseAttachmentView::drawRect(dirtyRect);
}

void SVUnsupportedAttachmentView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    SVBaseAttachmentView::standin_viewTreeDumpAttributes(attributes);
    attributes.push_back(isMissing() ? "missing=YES" : "unsupported=YES");
}

std::string SVUnsupportedAttachmentView::viewIdentifier() const {
    // A missing attachment is named by the text's reference to it, which is all that is left.
    if (auto textAttachment = this->textAttachment(); textAttachment && !attachment())
        return textAttachment->viewIdentifier();
    // Reached when the store has the attachment, or when there is no text attachment to take a
    // name from.
    return SVBaseAttachmentView::viewIdentifier();
}
